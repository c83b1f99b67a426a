// What the window shows of a running upgrade: the texts and bars of progress reports, the box, console line and
// usage event of every result, the dialogs of the steps that need the user's hands, cancel and its end when nothing
// reports back, and the estimate that bridges a long erase. The reports are the worker's slots called as its queued
// signals would call them, except the estimate, which runs end to end against a simulated unit.
#include "AnalyticsAcceptDialog.h"
#include "FirmwarePackageInfo.h"
#include "GoogleAnalytics.h"
#include "PackageFixtures.h"
#include "PlatformFacts.h"
#include "SimController.h"
#include "SimEnvironment.h"
#include "UpgradeFixture.h"
#include "WindowTestSupport.h"

#include <QtTest>
#include <QtWidgets>

#include <memory>

using namespace UpgradeFixture;

namespace {

// The prompts helper gives each message box as title and text joined by "|", while the console
// joins the same two with " - ", so one message needs two constants.
const QString kSucceeded = QStringLiteral("Upgrade Status|Firmware upgrade completed successfully.");
const QString kSucceededLine = QStringLiteral("Upgrade Status - Firmware upgrade completed successfully.");

// Reaches the worker's estimate members, which only the uploads and the window's timer touch.
class EstimateProbe : public VornCommsThread
{
public:
    using VornCommsThread::timerProgressStep;
    using VornCommsThread::timerProgressTicks;
    using VornCommsThread::timerProgressTotal;
};

} // namespace

// Each test builds its own Window, writes the upgrade's counters straight into its fields as a
// planned upgrade would leave them, and then calls upgradeProgess, upgradeFinished or
// cancelUpgrade on the GUI thread. Such a call returns with its work done, so most checks follow
// at once. Checks that wait with QTRY are for effects that need the event loop or the worker
// behind gCommsThread.
class TestUpgradeResults : public QObject
{
    Q_OBJECT

private:
    // Holds the isolated settings and the data directory for the whole run. As a member it
    // outlives every window the tests open.
    QTemporaryDir m_home;
    // Handed to startCase before a test and to endCase after it. The erase test attaches its
    // simulated unit to this environment's bus.
    std::unique_ptr<SimEnvironment> m_env;
    // Collects the message boxes a test raises, so none waits for a click. The tests read boxes
    // for count and icon, and lines() for the wording.
    ScriptedPrompts m_prompts;

    // Returns a window whose start-up download has ended, so its outcome cannot arrive in the
    // middle of a test and change what the window shows.
    std::unique_ptr<Window> openWindow()
    {
        auto window = std::make_unique<Window>();
        window->setWindowFlags(mainWindowFlags());
        // It goes out from the event loop once the window is up, so it has ended only once it has had a result.
        [&] {
            // QTRY_VERIFY leaves its function with a plain return, which would not compile in a
            // function that returns a pointer, hence the void lambda. On a timeout only the lambda
            // is left: the failure is recorded and the caller still gets its window. A failed
            // download counts as ended too, as only the end matters here.
            QTRY_VERIFY_WITH_TIMEOUT(window->downloadManager.status == DM_STATUS_FINISHED ||
                                         window->downloadManager.status == DM_STATUS_FAILED,
                                     10000);
        }();
        return window;
    }

private slots:
    void initTestCase()
    {
        // Runs once, before any window or settings object of these tests exists, so nothing is
        // read from the real user's settings first.
        VORN_ISOLATE_SETTINGS(m_home.path());
        // Qt's standard paths on Linux follow this variable, so data files land in the temporary
        // directory as well.
        qputenv("XDG_DATA_HOME", (m_home.path() + QStringLiteral("/data")).toLocal8Bit());
    }

    void init()
    {
        // Qt Test calls init before every test and again before every data row, so no row sees
        // boxes or units left by the one before.
        WindowTestSupport::startCase(m_env, m_prompts);
    }

    // Runs after a failed test too. The windows are locals of the tests, so they are already
    // destroyed when the environment ends.
    void cleanup() { WindowTestSupport::endCase(m_env); }

    void progressTexts_data()
    {
        // Qt Test checks each streamed value against the type of its column, which is why the rows
        // spell out qint64(...) and the LL suffix. Plain string literals are accepted for the
        // QString column.
        QTest::addColumn<qint64>("total");     // of the whole upgrade
        QTest::addColumn<qint64>("done");      // components finished before
        QTest::addColumn<qlonglong>("bytesRead");
        QTest::addColumn<qlonglong>("totalBytes");
        // The ids are single bits. 1 and 64 both stand for the controller and share row 0; 2, 4,
        // 8, 16, 512 and 32 use rows 1 to 6; 256 is the radio restart and has no row.
        QTest::addColumn<int>("fileId");
        QTest::addColumn<QString>("label");
        QTest::addColumn<int>("row");          // -1: no bar
        // 0 stands for a range of 0 to 0, which QProgressBar draws as a moving, indeterminate bar;
        // 100 means the row counts in percent.
        QTest::addColumn<int>("rowMaximum");
        QTest::addColumn<int>("rowValue");
        // 1000 because the busy bar counts in tenths of a percent, so 8.1 % is 81. The rows
        // without a total expect the 100 that the test itself set.
        QTest::addColumn<int>("barMaximum");   // the busy dialog's bar
        QTest::addColumn<int>("barValue");
        QTest::addColumn<int>("percent");
        QTest::addColumn<bool>("cancelOffered");

        // The busy bar starts at 42 of 100 in every row, so a bar left alone shows.
        QTest::newRow("0.05 %: start text, indeterminate row")
            << qint64(20000) << qint64(0) << 5LL << 10000LL << 2
            << "Initializing Video Processor component upgrade...\n(Total upgrade progress: 0.0%)" << 1 << 0 << 0
            << 1000 << 0 << 0 << true;
        // The first report with the writing text: 10 of 10000 is 0.1 % of the component, where the
        // 0.05 % of the row above still gave the start text. The busy bar moves to 1 of 1000 while
        // the whole percent stays 0.
        QTest::newRow("0.1 %: writing text with both counts")
            << qint64(10000) << qint64(0) << 10LL << 10000LL << 4
            << "Upgrading USB Driver component (10 / 10000)\n(Total upgrade progress: 0.1%)" << 2 << 100 << 0 << 1000
            << 1 << 0 << true;
        // Finished components count towards the total but not towards the row: (300 + 350) / 1000
        // is 65.0 %, while the row shows 350 / 700, which is 50.
        QTest::newRow("second component on top of the first")
            << qint64(1000) << qint64(300) << 350LL << 700LL << 4
            << "Upgrading USB Driver component (350 / 700)\n(Total upgrade progress: 65.0%)" << 2 << 100 << 50
            << 1000 << 650 << 65 << true;
        // 125 / 1000 is 12.5 %. The row cuts this down to 12, upgradePercent rounds it up to 13,
        // and the busy bar holds it exactly as 125 tenths.
        QTest::newRow("half a percent rounds away from zero")
            << qint64(1000) << qint64(0) << 125LL << 1000LL << 8
            << "Upgrading Radio 1 component (125 / 1000)\n(Total upgrade progress: 12.5%)" << 3 << 100 << 12 << 1000
            << 125 << 13 << true;
        // With an upgrade total of 0 there is nothing to divide by, so the text says 0.0 % and the
        // busy bar keeps 42 of 100. The row has its own total and still shows 500 / 1000 as 50.
        QTest::newRow("no total: 0.0 % and the bar left alone")
            << qint64(0) << qint64(0) << 500LL << 1000LL << 512
            << "Upgrading Radio component (500 / 1000)\n(Total upgrade progress: 0.0%)" << 5 << 100 << 50 << 100 << 42
            << 0 << true;
        // Both totals are 0, so neither share can be worked out; the report is treated as a start,
        // with an indeterminate row.
        QTest::newRow("nothing of nothing: start text")
            << qint64(0) << qint64(0) << 0LL << 0LL << 32
            << "Initializing Storage component upgrade...\n(Total upgrade progress: 0.0%)" << 6 << 0 << 0 << 100 << 42
            << 0 << true;
        QTest::newRow("Radio 2")
            << qint64(1000) << qint64(0) << 500LL << 1000LL << 16
            << "Upgrading Radio 2 component (500 / 1000)\n(Total upgrade progress: 50.0%)" << 4 << 100 << 50 << 1000
            << 500 << 50 << true;
        // 57 / 700 is 8.14 %: 8.1 in the text, 81 on the busy bar, 8 in the row and in
        // upgradePercent.
        QTest::newRow("controller write: no cancel")
            << qint64(700) << qint64(0) << 57LL << 700LL << 1
            << "Upgrading Controller component (57 / 700)\n(Total upgrade progress: 8.1%)" << 0 << 100 << 8 << 1000
            << 81 << 8 << false;
        QTest::newRow("controller through the DFU tool: no cancel")
            << qint64(700) << qint64(0) << 350LL << 700LL << 64
            << "Upgrading Controller component (350 / 700)\n(Total upgrade progress: 50.0%)" << 0 << 100 << 50 << 1000
            << 500 << 50 << false;
        // Only the bars are limited. The text and upgradePercent carry the 120 % as it was worked
        // out.
        QTest::newRow("report past its total stays inside the bars")
            << qint64(1000) << qint64(0) << 1200LL << 1000LL << 32
            << "Upgrading Storage component (1200 / 1000)\n(Total upgrade progress: 120.0%)" << 6 << 100 << 100
            << 1000 << 1000 << 120 << true;
        // The label starts with the line break because no component text precedes it, and the 50.0
        // % comes from the finished 500 of 1000 alone.
        QTest::newRow("radio restart elsewhere than model 769: total only")
            << qint64(1000) << qint64(500) << 0LL << 0LL << 256 << "\n(Total upgrade progress: 50.0%)" << -1 << 0 << 0
            << 1000 << 500 << 50 << true;
    }

    void progressTexts()
    {
        QFETCH(qint64, total);
        QFETCH(qint64, done);
        QFETCH(qlonglong, bytesRead);
        QFETCH(qlonglong, totalBytes);
        QFETCH(int, fileId);
        QFETCH(QString, label);
        QFETCH(int, row);
        QFETCH(int, rowMaximum);
        QFETCH(int, rowValue);
        QFETCH(int, barMaximum);
        QFETCH(int, barValue);
        QFETCH(int, percent);
        QFETCH(bool, cancelOffered);

        auto window = openWindow();
        // The fields are set by hand because no upgrade was started; upgradeProgess reads both to
        // work out the total percentage.
        window->upgradeTotalBytes = total;
        window->upgradeDoneBytes = done;
        // A value none of the rows expects, so the rows that expect 0 prove that the report wrote
        // it.
        window->upgradePercent = -7;
        // The range has to come first: QProgressBar ignores a value outside its current range, and
        // 42 might then never be set.
        window->busyBar()->setRange(0, 100);
        window->busyBar()->setValue(42);
        window->upgradeProgess(bytesRead, totalBytes, fileId);

        QVERIFY(window->busyDialog()->isVisible());
        QCOMPARE(window->busyDialog()->labelText(), label);
        if (row >= 0) {
            QCOMPARE(rowBar(*window, row)->maximum(), rowMaximum);
            QCOMPARE(rowBar(*window, row)->value(), rowValue);
            QVERIFY(rowBar(*window, row)->isTextVisible());
        }
        QCOMPARE(window->busyBar()->maximum(), barMaximum);
        QCOMPARE(window->busyBar()->value(), barValue);
        QCOMPARE(window->upgradePercent, percent);
        // The button's presence and the title bar's close button must agree, or the user could
        // close a dialog that offers no cancel.
        QCOMPARE(cancelButton(*window) != nullptr, cancelOffered);
        QCOMPARE(bool(window->busyDialog()->windowFlags() & Qt::WindowCloseButtonHint), cancelOffered);
        // Without a cancel button the helper gives null, so its text may be read only in the rows
        // that offer one.
        if (cancelOffered)
            QCOMPARE(cancelButton(*window)->text(), QStringLiteral("Cancel"));
    }

    void results_data()
    {
        QTest::addColumn<bool>("succeeded");
        QTest::addColumn<qlonglong>("fileId");
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("libusbCode");
        QTest::addColumn<QString>("box");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QString>("eventLabel"); // "-": no event
        QTest::addColumn<int>("eventValue");

        // Every success row expects the same box and two console lines, the component's own and
        // then the closing one. That holds because results() counts the component as the whole
        // upgrade, so its success is also the end.
        auto success = [](const char *name, qlonglong fileId, const char *line) {
            QTest::newRow(name) << true << fileId << 0 << 0 << kSucceeded << QStringList{line, kSucceededLine} << "-"
                                << 0;
        };
        success("Controller done", 1, "Upgrade Status - Controler firmware upgrade completed successfully.");
        success("DFU controller done", 64, "Upgrade Status - Controler firmware upgrade completed successfully.");
        success("Video Processor done", 2, "Upgrade Status - Video Processor firmware upgrade completed successfully.");
        success("USB Driver done", 4, "Upgrade Status - USB Driver firmware upgrade completed successfully.");
        success("Radio 1 done", 8, "Upgrade Status - Radio 1 firmware upgrade completed successfully.");
        success("Radio 2 done", 16, "Upgrade Status - Radio 2 firmware upgrade completed successfully.");
        success("Radio done", 512, "Upgrade Status - Radio firmware upgrade completed successfully.");
        // Storage is worded without "firmware", here and in its failure row, so its text does not
        // follow the pattern of the other components.
        success("Storage done", 32, "Upgrade Status - Storage upgrade completed successfully.");

        // The 37 at the end is the upgradePercent that results() sets before the call: a
        // component's failure event carries how far the upgrade had got. The box adds "Please try
        // again." on a second line, which the console line leaves out.
        auto failure = [](const char *name, qlonglong fileId, int code, const char *box, const char *line,
                          const char *label) {
            QTest::newRow(name) << false << fileId << code << 0 << QStringLiteral("Upgrade Status|") + box
                                << QStringList{line, QStringLiteral("\tError Code: %1").arg(code)} << label << 37;
        };
        failure("Controller failed", 1, 10, "Controller firmware upgrade appears to have failed.\nPlease try again.",
                "Upgrade Status - Controller firmware upgrade appears to have failed.", "Xmega");
        failure("DFU tool failed", 64, 3, "Controller firmware upgrade appears to have failed.\nPlease try again.",
                "Upgrade Status - Controller firmware upgrade appears to have failed.", "Xmega");
        failure("Video Processor failed", 2, 12,
                "Video Processor firmware upgrade appears to have failed.\nPlease try again.",
                "Upgrade Status - Video Processor firmware upgrade appears to have failed.", "FPGA");
        failure("USB Driver failed", 4, 14, "USB Driver firmware upgrade appears to have failed.\nPlease try again.",
                "Upgrade Status - USB Driver firmware upgrade appears to have failed.", "FX3");
        failure("Radio 1 failed", 8, 7, "Radio 1 firmware upgrade appears to have failed.\nPlease try again.",
                "Upgrade Status - Radio 1 firmware upgrade appears to have failed.", "CorvelApp");
        failure("Radio 2 failed", 16, 8, "Radio 2 firmware upgrade appears to have failed.\nPlease try again.",
                "Upgrade Status - Radio 2 firmware upgrade appears to have failed.", "CorvelMac");
        failure("Storage failed", 32, 9, "Storage upgrade appears to have failed.\nPlease try again.",
                "Upgrade Status - Storage upgrade appears to have failed.", "CorvelStorage");
        // A second code that is not 0 turns the line into "Error Codes: 23, -4". The failure rows
        // above pass 0 and get a single "Error Code".
        QTest::newRow("Radio failed, with the updater's result")
            << false << 512LL << 23 << -4
            << "Upgrade Status|Radio firmware upgrade appears to have failed.\nPlease try again."
            << QStringList{"Upgrade Status - Radio firmware upgrade appears to have failed.", "\tError Codes: 23, -4"}
            << "CorvelDual" << 37;
        // No component failed here, so nothing goes to the console, the box shows no code, and the
        // event's value is -1 instead of the percentage.
        QTest::newRow("no reconnect after an upload")
            << false << 128LL << 11 << 0
            << "Upgrade Status|Failed to reconnect during/following firmware upgrade. Please try again if necessary."
            << QStringList() << "Failed Restart" << -1;
        // The whole remaining queue given up (the unit went away): still reported, without a component.
        QTest::newRow("remaining queue of two components")
            << false << 6LL << 31 << 0 << "Upgrade Status|Firmware upgrade appears to have failed.\nPlease try again."
            << QStringList{"Upgrade Status - Firmware upgrade appears to have failed.", "\tError Code: 31"} << "" << -1;
    }

    void results()
    {
        QFETCH(bool, succeeded);
        QFETCH(qlonglong, fileId);
        QFETCH(int, code);
        QFETCH(int, libusbCode);
        QFETCH(QString, box);
        QFETCH(QStringList, lines);
        QFETCH(QString, eventLabel);
        QFETCH(int, eventValue);

        auto window = openWindow();
        window->upgradeTotalBytes = 1000;
        window->upgradeDoneBytes = 0;
        // Has to match the event value in the failure rows.
        window->upgradePercent = 37;
        // Gives the component all 1000 bytes of the total, so that one successful result completes
        // the upgrade.
        window->upgradeComponentBytes.insert(int(fileId), 1000);
        // Both dialogs are opened first so that the checks below prove the result closed them, not
        // that they were never shown.
        window->busyDialog()->show();
        window->reconnectCableDialog()->show();
        window->analytics->clearEvent();
        // A marker for the success rows, which must leave the event alone. It is set after
        // clearEvent, which could otherwise wipe it.
        window->analytics->currentEvent.category = QStringLiteral("untouched");
        // The console already holds text from opening the window; linesSince compares against this
        // copy to get only what the result added.
        const QString before = console(*window);

        window->upgradeFinished(succeeded, fileId, code, libusbCode);

        // Comparing the whole list also proves that there was exactly one box.
        QCOMPARE(m_prompts.lines(), QStringList{box});
        QCOMPARE(m_prompts.boxes.first().icon, succeeded ? QMessageBox::Information : QMessageBox::Warning);
        QCOMPARE(linesSince(*window, before), lines);
        QVERIFY(!window->busyDialog()->isVisible());
        QVERIFY(!window->reconnectCableDialog()->isVisible());
        const AnalyticsEvent event = window->analytics->currentEvent;
        if (eventLabel == QLatin1String("-")) {
            QCOMPARE(event.category, QStringLiteral("untouched"));
        } else {
            QCOMPARE(event.category, QStringLiteral("Firmware Upgrade"));
            QCOMPARE(event.action, QStringLiteral("Error"));
            QCOMPARE(event.label, eventLabel);
            QCOMPARE(event.value, eventValue);
        }
        // Only the Video Processor's success has its size remembered: the 1000 bytes entered for
        // id 2 above must be found in the settings.
        if (succeeded && fileId == 2) {
            QSettings settings(QStringLiteral("Marovin"), QStringLiteral("VornManager"));
            QCOMPARE(settings.value(QStringLiteral("Settings/FPGAFirmwareSize")).toUInt(), 1000u);
        }
    }

    void componentsAddUpToTheTotal()
    {
        auto window = openWindow();
        window->upgradeTotalBytes = 1000;
        // Two components that together make up the total, so the first success leaves 700 bytes
        // open and only the second closes the upgrade.
        window->upgradeComponentBytes = {{2, 300}, {4, 700}};
        window->busyDialog()->show();
        // Done goes from 0 to 300 of 1000: 30.0 %, the busy dialog stays, and there is no box yet.
        window->upgradeFinished(true, 2, 0, 0);
        QCOMPARE(window->busyDialog()->labelText(),
                 QStringLiteral("Initializing next upgrade phase... please wait...\n(Total upgrade progress: 30.0%)"));
        QVERIFY(window->busyDialog()->isVisible());
        QVERIFY(m_prompts.boxes.isEmpty());
        // 300 + 700 reaches the total of 1000, which brings the closing box and hides the busy
        // dialog.
        window->upgradeFinished(true, 4, 0, 0);
        QCOMPARE(m_prompts.lines(), QStringList{kSucceeded});
        QVERIFY(!window->busyDialog()->isVisible());

        // Nothing counted at all: the first success ends the upgrade.
        m_prompts.boxes.clear();
        // With a total of 0 the finished bytes already equal it, so a component without a recorded
        // size must still end the upgrade instead of leaving the busy dialog waiting.
        window->upgradeTotalBytes = 0;
        window->upgradeDoneBytes = 0;
        window->upgradeComponentBytes.clear();
        window->upgradeFinished(true, 8, 0, 0);
        QCOMPARE(m_prompts.lines(), QStringList{kSucceeded});
    }

    void cancelIsBackOnceTheControllerIsWritten()
    {
        auto window = openWindow();
        window->upgradeTotalBytes = 1700;
        // The controller has 700 of 1700 bytes. The remaining 1000 are not tied to a component
        // here; they only keep the upgrade from ending with the controller.
        window->upgradeComponentBytes.insert(1, 700);
        window->upgradeProgess(57, 700, 1);
        QVERIFY(!cancelButton(*window));
        // Cancel that gets through anyway (the dialog closed from outside) is refused while the image is written.
        window->cancelUpgrade();
        // An accepted cancel would have replaced this text with "Canceling upgrade...".
        QVERIFY(window->busyDialog()->labelText().startsWith(QStringLiteral("Upgrading Controller component")));
        // Polled rather than checked once, so it also holds if the dialog is shown again only from
        // the event loop.
        QTRY_VERIFY_WITH_TIMEOUT(window->busyDialog()->isVisible(), 10000);
        // Written: the wait for the unit to come back may be cancelled.
        window->upgradeFinished(true, 1, 0, 0);
        // 700 / 1700 is 41.18 %, shown as 41.2 %. The upgrade goes on, but no longer in the step
        // that must not be interrupted.
        QVERIFY(window->busyDialog()->isVisible());
        QVERIFY(cancelButton(*window));
        QVERIFY(window->busyDialog()->windowFlags() & Qt::WindowCloseButtonHint);
        QCOMPARE(window->busyDialog()->labelText(),
                 QStringLiteral("Initializing next upgrade phase... please wait...\n(Total upgrade progress: 41.2%)"));
    }

    void stepsThatNeedTheUser()
    {
        auto window = openWindow();
        VornModelInfo model768;
        model768.modelId = 768;
        // The window picks the picture in the directions by the model known to the worker, so the
        // model has to be set before the report.
        gCommsThread->setModelInfo(model768, true);
        window->upgradeTotalBytes = 700;
        window->busyDialog()->show();

        // The controller must be restarted into its DFU bootloader by hand.
        window->upgradeProgess(-1, 700, 64);
        QVERIFY(!window->busyDialog()->isVisible());
        QVERIFY(window->resetDirectionsDialog()->isVisible());
        // The 2000-series transmitter's picture, the only one shown.
        for (const char *picture : {"sdi2ktxLabel", "sdi300txLabel", "sdi300rxLabel"})
            QCOMPARE(named(*window->resetDirectionsDialog(), picture)->isVisible(),
                     qstrcmp(picture, "sdi2ktxLabel") == 0);
        QCOMPARE(window->busyDialog()->labelText(),
                 QStringLiteral("USER ACTION REQUIRED!\nPlease power cycle Vorn device while holding down the reset "
                                "button..."));
        // The next report of any kind puts the busy dialog back.
        window->upgradeProgess(0, 700, 64);
        QVERIFY(!window->resetDirectionsDialog()->isVisible());
        QVERIFY(window->busyDialog()->isVisible());

        // Closing the directions while they wait cancels the upgrade.
        window->upgradeProgess(-1, 700, 64);
        window->resetDirectionsDialog()->close();
        QVERIFY(!window->resetDirectionsDialog()->isVisible());
        QVERIFY(window->busyDialog()->isVisible());
        QCOMPARE(window->busyDialog()->labelText(), QStringLiteral("Canceling upgrade...\nPlease wait..."));
        // A cancelled component still reports its result, and that result takes the busy dialog
        // down.
        window->upgradeFinished(false, 64, 5, 0);
        QVERIFY(!window->busyDialog()->isVisible());

        // Model 769's radio restart on Windows 8 and 8.1 needs the cable plugged in again.
        PlatformFacts facts = platformFacts();
        // Both conditions are needed, the platform and model 769 below. The radio restart row of
        // progressTexts has the other case, where the same id only updates the total.
        facts.windows8or81 = true;
        setPlatformFacts(facts);
        VornModelInfo model769;
        model769.modelId = 769;
        gCommsThread->setModelInfo(model769, true);
        window->busyDialog()->show();
        window->upgradeProgess(0, 0, 256);
        QVERIFY(!window->busyDialog()->isVisible());
        QVERIFY(window->reconnectCableDialog()->isVisible());
        // Any progress of the next component shows that the unit is back, so the request for the
        // cable gives way to the busy dialog.
        window->upgradeProgess(10, 100, 16);
        QVERIFY(!window->reconnectCableDialog()->isVisible());
        QVERIFY(window->busyDialog()->isVisible());
    }

    void cancelWithNothingToReport()
    {
        auto window = openWindow();
        window->upgradeTotalBytes = 1000;
        window->upgradeProgess(100, 1000, 2);
        const QString before = console(*window);
        window->cancelUpgrade();
        QCOMPARE(window->busyDialog()->labelText(), QStringLiteral("Canceling upgrade...\nPlease wait..."));
        QVERIFY(!cancelButton(*window));
        // A maximum of 0 makes the bar indeterminate, as there is no telling how long the worker
        // needs to stop.
        QCOMPARE(window->busyBar()->maximum(), 0);
        // A report in between brings the button back.
        window->upgradeProgess(200, 1000, 2);
        QVERIFY(cancelButton(*window));
        // No component was running, so none reports: the dialog goes once the worker has moved on.
        QTRY_VERIFY_WITH_TIMEOUT(!window->busyDialog()->isVisible(), 10000);
        // One console line and no box: the user asked for this end, so it needs no confirming. No
        // upgradeFinished was called; the window got here through its event loop.
        QCOMPARE(linesSince(*window, before), QStringList{"Upgrade Status - Firmware upgrade canceled."});
        QVERIFY(m_prompts.boxes.isEmpty());
    }

    void componentThatEndsDespiteCancel()
    {
        auto window = openWindow();
        window->upgradeTotalBytes = 1000;
        // 400 of 1000 bytes, so without the cancel this success would lead on to the next phase
        // instead of ending the upgrade.
        window->upgradeComponentBytes.insert(8, 400);
        window->upgradeProgess(100, 400, 8);
        const QString before = console(*window);
        window->cancelUpgrade();
        // The radio application upload has no cancel check and ends well; what followed it was dropped.
        window->upgradeFinished(true, 8, 0, 0);
        // The component's success is still logged as such, and the cancel line follows it. The
        // closing success line and box must not appear, because the upgrade as a whole was not
        // completed.
        QCOMPARE(linesSince(*window, before),
                 (QStringList{"Upgrade Status - Radio 1 firmware upgrade completed successfully.",
                              "Upgrade Status - Firmware upgrade canceled."}));
        QVERIFY(!window->busyDialog()->isVisible());
        QVERIFY(m_prompts.boxes.isEmpty());
    }

    void estimateStopsShortOfItsTotal()
    {
        // The test starts no thread for this object; it calls advanceTimerProgress itself, once
        // for each tick the window's timer would give.
        EstimateProbe worker;
        worker.timerProgressStep = 1000;
        worker.timerProgressTotal = 2500;
        worker.timerProgressTicks = 0;
        QList<qint64> shown;
        qint64 bytes = 0;
        qint64 total = 0;
        for (int tick = 0; tick < 4; ++tick) {
            // Ticks one and two give 1000 and 2000. The third would give 3000, past 2500, so it
            // and the fourth return false and the last shown value stands.
            if (worker.advanceTimerProgress(&bytes, &total)) {
                shown << bytes;
                QCOMPARE(total, qint64(2500));
            }
        }
        QCOMPARE(shown, (QList<qint64>{1000, 2000}));
        // Refused ticks are not counted, so the counter stays at 2 however long the erase lasts.
        QCOMPARE(worker.timerProgressTicks, 2u);
    }

    void estimateWhileTheUnitErases()
    {
        QTemporaryDir packages;
        using namespace PackageFixtures;
        PlatformFacts facts = platformFacts();
        // Keeps the application data of this test inside its own temporary directory.
        facts.appDataDir = packages.path() + QStringLiteral("/data/Marovin/");
        setPlatformFacts(facts);
        storePassphrases();
        // The size sets the pace of the estimate: 3000 / 375 is 8 bytes a second.
        const QByteArray video(3000, '\x11');
        // Builds a package that offers version 1.13.0 to model 907. make returns an error text,
        // which is empty when it worked.
        const QString error = make(
            packages.path(),
            {{"vp.bin",
              {{"packageinfo.json",
                index("5.0.0", "VP.",
                      {{"907", QJsonObject{{"@-Z", QJsonObject{{"fpga", component("1.13.0", "vp.bin")}}}}}})},
               {"vp.bin", video}}}});
        QVERIFY2(error.isEmpty(), qPrintable(error));

        SimProfile p;
        p.modelId = 907;
        p.serialNumber = 90700012;
        // Shared with the bus, so the test can still read the flashed image from its own pointer
        // at the end.
        auto unit = std::make_shared<SimController>(p);
        m_env->bus().attach(unit);
        auto window = openWindow();
        // Wait for the worker's version and for the table, since the cell is filled only after the
        // unit has been read. 1.12.0 in row 1 is older than the package's 1.13.0.
        QTRY_VERIFY_WITH_TIMEOUT(gCommsThread->getControllerVersion() != FwVersion3{} &&
                                     cell(*window, 1, 1) == QLatin1String("1.12.0"),
                                 10000);
        QVERIFY(window->loadFirmwarePackage(read(packages.filePath("vp.bin")), false, false));

        // The worker has set up the estimate and is about to send the erase: held there, the window's timer shows
        // the estimate (3000 / 375 = 8 bytes a second), one tick a second.
        WorkerGate gate;
        // Must be in place before the click, or the worker could pass this point first. The
        // condition lets every other use of the signal through and stops only at the start for id
        // 2.
        gate.holdAt(gCommsThread, &VornCommsThread::upgradeProgressByTimer,
                    [](bool start, int fileId) { return start && fileId == 2; });
        checkBox(*window, 1)->setChecked(true);
        named<QPushButton>(*window, "upgradeBtn")->click();
        // From here the worker stands still, so whatever the dialog shows next can come only from
        // the window's timer.
        QTRY_VERIFY_WITH_TIMEOUT(gate.holding(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(window->progressTimer->isActive(), 10000);
        QCOMPARE(window->progressTimer->interval(), 1000);
        // 16 is the second tick, 2 times 8 bytes, and 16 / 3000 is 0.53 %, shown as 0.5 %. The
        // text lasts about a second until the next tick, and QTRY looks far more often than that.
        QTRY_COMPARE_WITH_TIMEOUT(window->busyDialog()->labelText(),
                                  QStringLiteral("Upgrading Video Processor component (16 / 3000)\n(Total upgrade "
                                                 "progress: 0.5%)"),
                                  10000);
        // Only now can the worker send the erase and finish; while it is held, the closing box
        // below would never come.
        gate.release();

        QTRY_VERIFY_WITH_TIMEOUT(!m_prompts.boxes.isEmpty(), 10000);
        QCOMPARE(m_prompts.lines(), QStringList{kSucceeded});
        // A timer left running would go on writing estimates over a finished upgrade.
        QVERIFY(!window->progressTimer->isActive());
        // Shows that the real write followed the estimate: the unit holds exactly the 3000 bytes
        // of the package.
        QCOMPARE(unit->flashedImage(SimComponent::VideoProcessor), video);
        QCOMPARE(rowBar(*window, 1)->value(), 100);
    }
};

// Creates the QApplication the windows need, as QtWidgets is included, and runs the private slots.
// The moc file has to be included below because the Q_OBJECT class is defined in a source file,
// not in a header.
QTEST_MAIN(TestUpgradeResults)
#include "tst_upgraderesults.moc"
