// The window's view of the attached unit, end to end: a simulated unit on the bus, the worker on its own thread, and
// the window showing what the worker read: connection line, model and serial, versions, component rows, pairing page,
// setting buttons, colour boxes, the warning line and the first-generation model choice.
#include "LabelFit.h"
#include "Prompts.h"
#include "HeldWorker.h"
#include "SimController.h"
#include "SimEnvironment.h"
#include "SimLpcBootloader.h"
#include "SimRadio.h"
#include "SimRadioModule.h"
#include "SimXmegaDfu.h"
#include "ModelCatalogue.h"
#include "VornCommsThread.h"
#include "FirmwarePackageInfo.h"
#include "ModelDialogs.h"
#include "WindowTestSupport.h"
#include "WorkerTurns.h"
#include "updatesdialog.h"

#include <QtTest>
#include <QtWidgets>

#include <functional>
#include <memory>

namespace {

// Answers nothing; a view that asks the user anything through the prompts is caught.
class RecordingPrompts : public Prompts
{
public:
    // Each override below appends its title, caption or URL here before it answers, so an empty
    // list proves that the window asked nothing through the prompts. init() clears it for each
    // test row.
    QStringList asked;
    QMessageBox::StandardButton message(QMessageBox::Icon, QWidget *, const QString &title, const QString &,
                                        QMessageBox::StandardButtons, QMessageBox::StandardButton) override
    {
        asked << title;
        // NoButton is neither a yes nor a no, so a question that reaches this class gets no
        // consent.
        return QMessageBox::NoButton;
    }
    // The comma operator records the caption first and then returns a null QString, which is what
    // QFileDialog gives for a cancelled choice. The next two overrides work the same way.
    QString openFileName(QWidget *, const QString &c, const QString &, const QString &) override { return asked << c, QString(); }
    QString saveFileName(QWidget *, const QString &c, const QString &, const QString &) override { return asked << c, QString(); }
    QString existingDirectory(QWidget *, const QString &c, const QString &) override { return asked << c, QString(); }
    bool textInput(QWidget *, const QString &t, const QString &, const QString &, QString *) override
    {
        // Returning false stands for a cancelled input; the output string is left untouched, so a
        // caller has to look at the result before it reads the text.
        asked << t;
        return false;
    }
    bool openUrl(const QUrl &url) override
    {
        asked << url.toString();
        return false;
    }
};

// The using-declarations make these members public so that the tests can call slots, set
// presetsModified and reach the dialogs directly, without going through mouse events. No behaviour
// is overridden.
class Window : public updatesdialog
{
public:
    using updatesdialog::deviceInfoChanged;
    using updatesdialog::firstGenModelIdentity;
    using updatesdialog::on_irCmdSetupBtn_clicked;
    using updatesdialog::on_wiredPairingModeButton_clicked;
    using updatesdialog::originalModelDialog;
    using updatesdialog::presetsModified;
    using updatesdialog::serialText;
    using updatesdialog::shownIdentity;
    using updatesdialog::technicianMode;
};

// Row visibility of the component table as a bit mask, bit n for row n shown.
int shownRows(const QWidget &window)
{
    auto *table = formChild<QTableWidget>(window, "tableWidget");
    int mask = 0;
    // Eight rows give a mask of eight bits: rows 0, 1, 5 and 7 shown make 0b10100011, and no row
    // shown makes 0. isRowHidden reads the table's own row state, so it works although the window
    // is not on screen.
    for (int row = 0; row < 8; ++row) {
        if (!table->isRowHidden(row))
            mask |= 1 << row;
    }
    return mask;
}

// Column 1 holds the text that the tests compare. A cell without an item reads as an empty string,
// so a missing item and an empty one look the same to the caller.
QString rowText(const QWidget &window, int row)
{
    auto *table = formChild<QTableWidget>(window, "tableWidget");
    const QTableWidgetItem *item = table->item(row, 1);
    return item ? item->text() : QString();
}

using WindowTestSupport::named;

// isHidden, not isVisible: the window is never shown in these tests.
bool shown(const QWidget &window, const char *name)
{
    return !named(window, name)->isHidden();
}

// Acts on a modal dialog once it is up, from inside its own event loop.
void whenShown(QDialog *dialog, std::function<void()> act)
{
    // The timer is a child of the dialog, so when the dialog never comes up it goes on polling
    // every 5 ms and ends with the dialog at the latest.
    auto *timer = new QTimer(dialog);
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, dialog, [dialog, timer, act] {
        // A modal dialog blocks its caller in a nested event loop, and this timer still fires
        // inside that loop. Until the dialog is up, each tick returns here and tries again.
        if (!dialog->isVisible())
            return;
        // Stopped before act() runs, so one call of whenShown acts once even if act() spins the
        // event loop. The timer is deleted later because this lambda is running from its own
        // signal and is owned by that connection.
        timer->stop();
        timer->deleteLater();
        act();
    });
    timer->start();
}

// The trailing space belongs to the sentence: the tests compare the whole label text, prefix
// included, so a changed space fails them.
const QString kFanSentence = QStringLiteral(
    "The Fan Mode Setting is invalid! Please go to the Settings Tab to select and set the Fan Mode. ");
const QString kAudioSentence = QStringLiteral("The Audio Phase Detection Setting is invalid! Please go to the "
                                              "Settings Tab to select and set the Audio Phase Detection Mode. ");

} // namespace

// QTest::addColumn and QFETCH carry the profile through Qt's meta-type system, which needs this
// declaration. It has to stand at global scope, outside the anonymous namespace and ahead of the
// first use.
Q_DECLARE_METATYPE(SimProfile)

class TestDeviceView : public QObject
{
    Q_OBJECT

private:
    // Created anew in init() and dropped in cleanup(), so each data row starts with its own bus.
    // The tests attach their unit to it before they open a window.
    std::unique_ptr<SimEnvironment> m_env;
    RecordingPrompts m_prompts;
    QTemporaryDir m_home;

    // The caller owns the window. As a local of the test function it is destroyed before cleanup()
    // resets m_env, so the simulated bus outlives the window that looks at it.
    std::unique_ptr<Window> openWindow()
    {
        auto window = std::make_unique<Window>();
        window->setWindowFlags(mainWindowFlags());
        return window;
    }

    // The view has shown the unit once the identity is in and the worker has read the controller version.
    static bool showsUnit(const Window &window, const QString &modelName)
    {
        // The label is checked first, so gCommsThread is only asked once the name matches. An
        // all-zero version means not read yet; any other value, such as 2.34.1, counts as read.
        return named<QLabel>(window, "deviceTypeLabel")->text() == modelName &&
               gCommsThread->getControllerVersion() != FwVersion3{};
    }

private slots:
    void initTestCase()
    {
        // Has to run before the first QSettings object is made in init(), which would otherwise
        // clear the settings of the user who runs the tests. Qt Test calls initTestCase() once,
        // ahead of every init().
        VORN_ISOLATE_SETTINGS(m_home.path());
    }

    // Runs before each data row, not just before each test function, so nothing a row leaves in
    // the settings, the prompts or the global package information reaches the next one.
    void init()
    {
        QSettings(QStringLiteral("Marovin"), QStringLiteral("VornManager")).clear();
        // Skip the consent question at start-up.
        QSettings s(QStringLiteral("Marovin"), QStringLiteral("VornManager"));
        m_env = std::make_unique<SimEnvironment>();
        m_prompts.asked.clear();
        Prompts::setInstance(&m_prompts);
        // gFirmwarePackageInfo is a global that outlives the windows; without this reset a row
        // could compare against the serial or versions of the unit before it.
        gFirmwarePackageInfo.setNotConnected();
    }

    // Qt Test runs this after a failed row too. The prompts pointer is taken back here so that it
    // does not outlast the row it was set for.
    void cleanup()
    {
        Prompts::setInstance(nullptr);
        m_env.reset();
    }

    // A value of -1 for the rows or the page, and an empty string for a component text, mean that
    // this row does not check that item. A mask of 0 is a real expectation: no component row
    // shown.
    void controllerUnitIsShown_data()
    {
        QTest::addColumn<SimProfile>("profile");
        QTest::addColumn<QString>("serial");
        QTest::addColumn<int>("rows"); // bit n: row n shown
        QTest::addColumn<QString>("controller");
        QTest::addColumn<QString>("videoProcessor");
        QTest::addColumn<QString>("usbDriver");
        QTest::addColumn<QString>("ble");
        QTest::addColumn<int>("pairingPage");
        QTest::addColumn<bool>("fanButton");
        QTest::addColumn<bool>("unpairAll");

        // One profile is changed from row to row and each newRow stores a copy, so a field keeps
        // its value until it is set again or p is replaced by a fresh SimProfile.
        SimProfile p;
        p.modelId = 2302;
        p.serialNumber = 230200012;
        p.hwRevision = 1;
        p.controllerVersion = {2, 34, 1};
        // The low byte is the major number and the high byte the minor one: 0x0201 is shown as
        // "1.2".
        p.bleVersion = 0x0201;
        QTest::newRow("4th gen") << p << "230200012 A" << 0b10100011 << "2.34" << "1.12.0" << "N/A" << "1.2"
                                 << 11 << false << true;

        // A zero version shows as "Not available" while the row itself stays visible: the expected
        // mask is the same as above. Revision 26 is Z, the last one that has a letter.
        p.bleVersion = 0;
        p.hwRevision = 26;
        QTest::newRow("4th gen, BLE 0.0, revision Z")
            << p << "230200012 Z" << 0b10100011 << "2.34" << "1.12.0" << "N/A" << "Not available" << 11 << false
            << true;

        p = SimProfile();
        p.modelId = 906;
        // The model number leads and the last five digits number the unit: 906 * 100000 + 12345 =
        // 90612345.
        p.serialNumber = 906 * 100000 + 12345;
        p.hwRevision = 3;
        QTest::newRow("906 rev C") << p << "90612345 C" << -1 << "2.40" << "" << "" << "" << -1 << false << true;

        // 27 lies past Z, so the serial is shown without a letter and without a trailing space.
        p.hwRevision = 27;
        QTest::newRow("906 rev 27") << p << "90612345" << -1 << "2.40" << "" << "" << "" << -1 << false << true;

        // The serial and revision C are set, yet the view shows "N/A": first-generation units get
        // no serial text. They also show the fan mode button and hide the button that unpairs all.
        p = SimProfile();
        p.modelId = 725;
        p.serialNumber = 72500123;
        p.hwRevision = 3;
        QTest::newRow("1st gen DAX RX") << p << "N/A" << -1 << "" << "" << "" << "" << 0 << true << false;

        p.modelId = 768;
        p.serialNumber = 76800123;
        p.hwRevision = 2;
        QTest::newRow("2000 TX") << p << "N/A" << -1 << "" << "" << "" << "" << 1 << true << false;

        // Not in the catalogue: nothing is known of its parts, so no component row shows, not even the radios.
        p.modelId = 650;
        // 65000001 is below the range that reads "N/A" in these tests, so the digits are shown.
        // Row 0 keeps its "...retrieving..." text even though the worker has read a controller
        // version by then.
        p.serialNumber = 65000001;
        p.hwRevision = 0;
        QTest::newRow("unknown model") << p << "65000001" << 0 << "...retrieving..." << "" << "" << "" << 7 << false
                                       << false;
    }

    void controllerUnitIsShown()
    {
        QFETCH(SimProfile, profile);
        QFETCH(QString, serial);
        QFETCH(int, rows);
        QFETCH(QString, controller);
        QFETCH(QString, videoProcessor);
        QFETCH(QString, usbDriver);
        QFETCH(QString, ble);
        QFETCH(int, pairingPage);
        QFETCH(bool, fanButton);
        QFETCH(bool, unpairAll);

        // Attached before the window opens, so the unit is already on the bus when the worker
        // first looks.
        m_env->bus().attach(std::make_shared<SimController>(profile));
        auto window = openWindow();
        const QString modelName = getModelName(profile.modelId);
        // The items arrive in queued reports of the worker thread: each is waited for, never a fixed time.
        QTRY_VERIFY_WITH_TIMEOUT(showsUnit(*window, modelName), 10000);

        QTRY_COMPARE(named<QLabel>(*window, "connectionStatusLabel")->text(),
                 QStringLiteral("<font color=#99FF99>Connected</font>"));
        QTRY_COMPARE(named<QLabel>(*window, "serialNumLabel")->text(), serial);
        QTRY_COMPARE(gFirmwarePackageInfo.deviceSerialText, serial);
        QTRY_VERIFY(shown(*window, "deviceTypeLabel"));
        // A controller names its own model, so the label is shown and the box for choosing a model
        // by hand stays hidden.
        QTRY_VERIFY(!shown(*window, "origVornComboBox"));
        if (rows >= 0)
            QTRY_COMPARE(shownRows(*window), rows);
        if (!controller.isEmpty())
            QTRY_COMPARE(rowText(*window, 0), controller);
        if (!videoProcessor.isEmpty())
            QTRY_COMPARE(rowText(*window, 1), videoProcessor);
        if (!usbDriver.isEmpty())
            QTRY_COMPARE(rowText(*window, 2), usbDriver);
        if (!ble.isEmpty())
            QTRY_COMPARE(rowText(*window, 7), ble);
        if (pairingPage >= 0)
            QTRY_COMPARE(named<QStackedWidget>(*window, "pairingStackedWidget")->currentIndex(), pairingPage);
        QTRY_COMPARE(shown(*window, "selectFanModeButton"), fanButton);
        QCOMPARE(shown(*window, "selectRegionButton"), false);
        // Unlike the widgets above, this button is looked up with a null check, so the comparison
        // is made only when the form has it.
        if (QWidget *w = formChild(*window, "unpairAllButton_ThirdGen"))
            QCOMPARE(!w->isHidden(), unpairAll);
        QVERIFY(m_prompts.asked.isEmpty());
    }

    void unplugShowsNotConnected()
    {
        auto unit = std::make_shared<SimController>();
        m_env->bus().attach(unit);
        auto window = openWindow();
        // The unit has to be shown first; detaching earlier would test a failed search and not the
        // loss of a link.
        QTRY_VERIFY_WITH_TIMEOUT(showsUnit(*window, getModelName(2302)), 10000);
        m_env->bus().detach(*unit);
        QTRY_COMPARE_WITH_TIMEOUT(named<QLabel>(*window, "connectionStatusLabel")->text(),
                                  QStringLiteral("<font color='red'>...not connected...</font>"), 10000);
        // Page 6 is the pairing page without a unit. From here on nothing is waited for: once the
        // connection line has changed, the rest of the view is expected to be in place.
        QCOMPARE(named<QStackedWidget>(*window, "pairingStackedWidget")->currentIndex(), 6);
        QVERIFY(window->consoleText().contains(QStringLiteral("Connection Status - Disconnected from Vorn device.")));
        QVERIFY(!shown(*window, "loadLutGroupBox"));
        QVERIFY(shown(*window, "colorProcessingLabel"));
        QVERIFY(named<QLabel>(*window, "warningStatusLabel")->text().isEmpty());
    }

    // However the unit goes, the console says so once: the link's loss and the search that finds nothing after it
    // are one event for the user. A request the worker holds when the unit goes (an on-screen key press, a wired
    // pairing run) fails with the link.
    void unplugIsReportedOnce_data()
    {
        QTest::addColumn<QString>("pending");
        QTest::newRow("nothing pending") << QString();
        QTest::newRow("screen control press pending") << QStringLiteral("screen control");
        QTest::newRow("wired pairing run pending") << QStringLiteral("wired pairing");
    }

    void unplugIsReportedOnce()
    {
        QFETCH(QString, pending);
        SimProfile profile;
        profile.modelId = 912;
        profile.serialNumber = 91200007;
        auto unit = std::make_shared<SimController>(profile);
        // The radio is put on the unit before the unit goes on the bus, so the worker's first look
        // at the unit already finds it.
        unit->attachRadio(std::make_shared<SimRadio>());
        m_env->bus().attach(unit);
        auto window = openWindow();
        QTRY_VERIFY_WITH_TIMEOUT(showsUnit(*window, getModelName(912)), 10000);
        // The keys are pressed through the radio: it has answered.
        QTRY_VERIFY_WITH_TIMEOUT(gCommsThread->getRadioVersions()[0] != 0, 10000);
        const QString gone = QStringLiteral("Connection Status - Disconnected from Vorn device.\n");
        // Checked before the unplug, so that the count of 1 at the end can only come from the
        // unit's removal.
        QCOMPARE(window->consoleText().count(gone), 0);
        {
            // The worker is held for the length of this block. The request is made and the unit
            // removed while it stands still, so it cannot serve the request in between; when the
            // block ends it goes on with the unit already gone.
            HeldWorker held(*unit);
            QVERIFY(held.waitUntilInside());
            if (pending == QLatin1String("screen control"))
                window->on_irCmdSetupBtn_clicked();
            else if (pending == QLatin1String("wired pairing"))
                window->on_wiredPairingModeButton_clicked();
            // Proves that the click really left a request behind, and that the row without one
            // left none; otherwise the three rows could pass while testing the same case.
            QCOMPARE(gCommsThread->pendingSettingsMask() != 0, !pending.isEmpty());
            m_env->bus().detach(*unit);
        }

        // The worker finds nothing on the bus, then turns twice more; the turns are counted through the event
        // queue, behind every report the worker made before them.
        QTRY_COMPARE_WITH_TIMEOUT(gCommsThread->getUsbCommsMode(), 0, 10000);
        int turns = 0;
        // The context object lives in the test's thread, so the queued lambda runs there and turns
        // needs no lock. Declared after turns, it is destroyed first, and the connection goes with
        // it.
        QObject counter;
        connect(gCommsThread, &VornCommsThread::updateRadioNoteLabelonAdvFwUpgrade, &counter, [&turns] { ++turns; },
                Qt::QueuedConnection);
        QTRY_VERIFY_WITH_TIMEOUT(turns >= 2, 10000);
        QCOMPARE(window->consoleText().count(gone), 1);
        // The failed request is dropped and does not stay pending for the next unit that is
        // plugged in.
        QCOMPARE(gCommsThread->pendingSettingsMask(), 0u);
        QCOMPARE(named<QLabel>(*window, "connectionStatusLabel")->text(),
                 QStringLiteral("<font color='red'>...not connected...</font>"));
    }

    void warningLine_data()
    {
        QTest::addColumn<int>("fanMode");
        QTest::addColumn<bool>("modified");
        QTest::addColumn<QString>("expected");
        QTest::newRow("valid") << 1 << false << QString();
        QTest::newRow("highest valid") << 2 << false << QString();
        QTest::newRow("invalid") << 3 << false << QStringLiteral("WARNING: ") + kFanSentence;
        // The fan mode is still 3 here, but the note about unsent changes takes the place of the
        // warning; the two are not joined.
        QTest::newRow("presets modified") << 3 << true
                                          << QStringLiteral("NOTE: Change will not take effect until you click "
                                                            "'Send to Vorn'");
    }

    void warningLine()
    {
        QFETCH(int, fanMode);
        QFETCH(bool, modified);
        QFETCH(QString, expected);
        // The DAX SDI receiver is the unit whose fan mode the worker reads after the identity.
        SimProfile p;
        p.modelId = 725;
        p.serialNumber = 72500001;
        p.fanMode = quint8(fanMode);
        m_env->bus().attach(std::make_shared<SimController>(p));
        auto window = openWindow();
        // Set before the waiting below lets the worker's queued reports in, so the first fan mode
        // report already finds the flag.
        window->presetsModified = modified;
        QTRY_VERIFY_WITH_TIMEOUT(showsUnit(*window, getModelName(725)), 10000);
        QTRY_COMPARE(named<QLabel>(*window, "warningStatusLabel")->text(), expected);
        QVERIFY(WorkerTurns::wait()); // the worker's next reports leave it as it is
        QCOMPARE(named<QLabel>(*window, "warningStatusLabel")->text(), expected);
    }

    void warningSentencesKeepTheirOrder()
    {
        // The worker reads the audio phase only from a transmitter whose side it learnt from the radio, which the
        // simulated controller does not carry; the fan mode comes from the unit, the audio phase is set here.
        SimProfile p;
        p.modelId = 725;
        p.serialNumber = 72500001;
        p.fanMode = 3;
        m_env->bus().attach(std::make_shared<SimController>(p));
        auto window = openWindow();
        QTRY_VERIFY_WITH_TIMEOUT(showsUnit(*window, getModelName(725)), 10000);
        QTRY_COMPARE(named<QLabel>(*window, "warningStatusLabel")->text(), QStringLiteral("WARNING: ") + kFanSentence);
        // A report of the audio phase alone (0, valid) does not touch the fan mode's verdict: the sentence stays.
        window->deviceInfoChanged(0x80000);
        // deviceInfoChanged is called directly in this thread and is done when it returns, so the
        // label can be compared at once.
        QCOMPARE(named<QLabel>(*window, "warningStatusLabel")->text(), QStringLiteral("WARNING: ") + kFanSentence);
    }

    void sameIdentityTwiceKeepsThePackageSelection()
    {
        m_env->bus().attach(std::make_shared<SimController>());
        auto window = openWindow();
        QTRY_VERIFY_WITH_TIMEOUT(showsUnit(*window, getModelName(2302)), 10000);
        // These two values stand for a package the user has already selected; they show whether
        // the next identity report throws the selection away.
        gFirmwarePackageInfo.corvelstorage.fileName = QStringLiteral("storage.bin");
        gFirmwarePackageInfo.xmega.packageVersion = QStringLiteral("2.41");
        // The value 2 reports the identity. It is the same as before, so the view must not start
        // the package selection over.
        window->deviceInfoChanged(2);
        QCOMPARE(gFirmwarePackageInfo.xmega.packageVersion, QStringLiteral("2.41"));
        QCOMPARE(shownRows(*window) & (1 << 6), 1 << 6); // storage shown: the package has a file for it

        // Another revision is another layout: the selection is made again from scratch, and the next report
        // follows it (no storage file any more).
        gCommsThread->setModelInfo({2302, 230200012, 2, 1, 0}, true);
        // Only the revision differs from the identity shown so far, 2 in place of the old one, and
        // that is enough to clear the selection.
        window->deviceInfoChanged(2);
        QVERIFY(gFirmwarePackageInfo.xmega.packageVersion.isEmpty());
        QVERIFY(gFirmwarePackageInfo.corvelstorage.fileName.isEmpty());
        // The first report cleared the file name; it takes this second one for row 6 to be hidden,
        // as row visibility follows the file names found when a report comes in.
        window->deviceInfoChanged(2);
        QCOMPARE(shownRows(*window) & (1 << 6), 0);
    }

    // The choice is the index in the dialog: 0 installs model 700, while 1 keeps the 720 that the
    // unit reports.
    void firstGenProductLineIsAskedFor720_data()
    {
        QTest::addColumn<int>("choice");
        QTest::addColumn<quint32>("model");
        QTest::newRow("original line") << 0 << 700u;
        QTest::newRow("DAX line") << 1 << 720u;
    }

    void firstGenProductLineIsAskedFor720()
    {
        QFETCH(int, choice);
        QFETCH(quint32, model);
        SimProfile p;
        p.modelId = 720;
        p.serialNumber = 72000077;
        p.hwRevision = 6;
        m_env->bus().attach(std::make_shared<SimController>(p));
        auto window = openWindow();
        int asked = 0;
        // Has to be armed before the event loop runs: the dialog opens while the wait below
        // handles a report, and that wait cannot go on until the dialog is closed.
        whenShown(window->originalModelDialog(), [&] {
            ++asked;
            window->originalModelDialog()->setModelIndex(choice);
            window->originalModelDialog()->accept();
        });
        QTRY_VERIFY_WITH_TIMEOUT(showsUnit(*window, getModelName(model)), 10000);
        QCOMPARE(asked, 1);
        const VornModelInfo identity = gCommsThread->getModelInfo();
        QCOMPARE(identity.modelId, model);
        // The unit's own 72000077 is replaced by model * 100000: choice 0 gives 70000000 and
        // choice 1 gives 72000000.
        QCOMPARE(identity.serialNumber, model * 100000u);
        // Only the low byte is the revision, here the 6 the unit reported; the higher bits are
        // left out of the comparison.
        QCOMPARE(identity.hwRevision & 0xFF, 6u);
        QVERIFY(!gCommsThread->isModelSelectionPending());
        QCOMPARE(named<QLabel>(*window, "serialNumLabel")->text(), QStringLiteral("N/A"));
        QCOMPARE(named<QStackedWidget>(*window, "pairingStackedWidget")->currentIndex(), 2);

        // The same identity again does not ask again.
        window->deviceInfoChanged(2);
        QCOMPARE(asked, 1);
    }

    void declinedProductLineAsksAgain()
    {
        SimProfile p;
        p.modelId = 720;
        p.serialNumber = 72000077;
        m_env->bus().attach(std::make_shared<SimController>(p));
        auto window = openWindow();
        int asked = 0;
        // A named std::function, because the lambda passes itself to whenShown again. It captures
        // by reference, so the function object has to live until the second dialog has been
        // closed.
        std::function<void()> decline = [&] {
            ++asked;
            window->originalModelDialog()->reject();
            // Armed for the second question while the first is closing. reject() has hidden the
            // dialog already, so the new timer waits until it is shown again; the limit of two
            // ends the chain.
            if (asked < 2)
                whenShown(window->originalModelDialog(), decline);
        };
        whenShown(window->originalModelDialog(), decline);
        QTRY_COMPARE_WITH_TIMEOUT(asked, 1, 10000);
        // Declining leaves the selection pending, and that is why the same identity asks again
        // below, while an accepted answer does not.
        QVERIFY(gCommsThread->isModelSelectionPending());
        window->deviceInfoChanged(2);
        // No wait is needed: the report opens the dialog modally and returns only after decline
        // has rejected it.
        QCOMPARE(asked, 2);
    }

    void modelComboInstallsTheChosenModel_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<quint32>("model");
        QTest::addColumn<quint32>("revision");
        QTest::addColumn<QString>("serial");
        QTest::addColumn<int>("pairingPage");
        QTest::newRow("SDI RX") << 1 << 705u << 0u << "N/A" << 0;
        QTest::newRow("DAX SDI TX rev F") << 7 << 720u << 6u << "N/A" << 2;
        QTest::newRow("2000 981 serials") << 12 << 768u << 2u << "N/A" << 1;
        QTest::newRow("2000 RX") << 13 << 769u << 0u << "N/A" << 4;
        // "Other" has the model id 0xFFFFFFFF. Times 100000 in 32 bits this wraps to 0xFFFE7960,
        // which read as a signed number is the -100000 shown as the serial.
        QTest::newRow("Other") << 14 << 0xFFFFFFFFu << 0u << "-100000" << 7;
    }

    void modelComboInstallsTheChosenModel()
    {
        QFETCH(int, code);
        QFETCH(quint32, model);
        QFETCH(quint32, revision);
        QFETCH(QString, serial);
        QFETCH(int, pairingPage);
        m_env->bus().attach(std::make_shared<SimController>());
        auto window = openWindow();
        QTRY_VERIFY_WITH_TIMEOUT(showsUnit(*window, getModelName(2302)), 10000);

        auto *combo = named<QComboBox>(*window, "origVornComboBox");
        combo->setCurrentIndex(code);
        // QComboBox emits activated only for a choice made by the user, not for setCurrentIndex,
        // so the signal is sent by hand. Sender and window share a thread, so the handler has run
        // when this returns.
        QMetaObject::invokeMethod(combo, "activated", Q_ARG(int, code));

        const VornModelInfo identity = gCommsThread->getModelInfo();
        QCOMPARE(identity.modelId, model);
        // The cast keeps the product at 32 bits, so the wrapped value for "Other" compares equal
        // too.
        QCOMPARE(identity.serialNumber, quint32(model * 100000u));
        QCOMPARE(identity.hwRevision, revision);
        // The combo box and the selection dialog share one set of codes, and a choice made in one
        // has to show up in the other.
        QCOMPARE(window->modelSelectionDialog()->selectedModelCode(), code);
        QCOMPARE(gFirmwarePackageInfo.deviceSerialText, serial);
        QCOMPARE(gFirmwarePackageInfo.deviceModelName, getModelName(model));
        QCOMPARE(named<QStackedWidget>(*window, "pairingStackedWidget")->currentIndex(), pairingPage);
    }

    void xmegaBootloaderAsksForTheModel()
    {
        m_env->bus().attach(std::make_shared<SimXmegaDfu>());
        auto window = openWindow();
        // The bootloader link leaves the model to the user. Code 9 stands for model 725 with
        // revision 3, as the checks below show.
        whenShown(window->modelSelectionDialog(), [&] {
            window->modelSelectionDialog()->setSelectedModelCode(9);
            window->modelSelectionDialog()->accept();
        });
        QTRY_COMPARE_WITH_TIMEOUT(named<QLabel>(*window, "connectionStatusLabel")->text(),
                                  QStringLiteral("<font color='green'>Connected to Vorn device Bootloader</font>"),
                                  10000);
        // Waited for, because the connection line can be up before the dialog has been answered
        // and its model installed.
        QTRY_COMPARE(gCommsThread->getModelInfo().modelId, 725u);
        QCOMPARE(gCommsThread->getModelInfo().hwRevision, 3u);
        QCOMPARE(named<QComboBox>(*window, "origVornComboBox")->currentIndex(), 9);
        QVERIFY(shown(*window, "origVornComboBox"));
        QVERIFY(!shown(*window, "deviceTypeLabel"));
        QCOMPARE(gFirmwarePackageInfo.deviceModelName, getModelName(725));
        // The mask covers rows 3 to 6; rows 0, 1, 2 and 7 are not checked here.
        QCOMPARE(shownRows(*window) & 0b01111000, 0); // no radio rows through the bootloader
    }

    void radioModuleAsksForTheModel()
    {
        m_env->bus().attach(std::make_shared<SimRadioModule>());
        auto window = openWindow();
        bool asked = false;
        whenShown(window->modelSelectionDialog(), [&] {
            asked = true;
            // Declining leaves the model open: the controller version then reads "Unknown", and
            // the combo box stays on offer for a later choice.
            window->modelSelectionDialog()->reject();
        });
        QTRY_COMPARE_WITH_TIMEOUT(named<QLabel>(*window, "connectionStatusLabel")->text(),
                                  QStringLiteral("<font color='green'>Connected to Radio 1</font>"), 10000);
        // The connection line alone does not prove that the question came, so the flag set by the
        // dialog action is waited for separately.
        QTRY_VERIFY(asked);
        QCOMPARE(gFirmwarePackageInfo.xmega.installedVersion, QStringLiteral("Unknown"));
        QCOMPARE(rowText(*window, 0), QStringLiteral("Unknown"));
        QVERIFY(shown(*window, "origVornComboBox"));
    }

    void hidBootloaderIdentityShowsDfuMode()
    {
        SimLpcIdentity identity;
        identity.modelId = 2302;
        identity.serialNumber = 77;
        m_env->bus().attach(std::make_shared<SimLpcBootloader>(identity));
        auto window = openWindow();
        QTRY_COMPARE_WITH_TIMEOUT(named<QLabel>(*window, "connectionStatusLabel")->text(),
                                  QStringLiteral("<font color='orange'>Connected to DFU Mode device</font>"), 10000);
        QCOMPARE(rowText(*window, 0), QStringLiteral("DFU Mode"));
        QCOMPARE(named<QLabel>(*window, "deviceTypeLabel")->text(), getModelName(2302));
        // The identity carries only the unit number, and the model is put in front for display:
        // 2302 * 100000 + 77 = 230200077.
        QCOMPARE(named<QLabel>(*window, "serialNumLabel")->text(), QStringLiteral("230200077"));
    }

    // The connection line and the region note are set by the view into labels of fixed size: every text they get
    // is shown whole, not cut at the label's edge.
    void viewTextsFitTheirLabels_data()
    {
        // The name picks the simulated device in the test below. The model column is used for
        // "controller" alone, so the other rows carry 0.
        QTest::addColumn<QString>("unit");
        QTest::addColumn<quint32>("model");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("contains"); // the label has the text in question once this is in it

        QTest::newRow("bootloader") << "xmega" << 0u << "connectionStatusLabel" << "Bootloader";
        QTest::newRow("DFU mode") << "lpc" << 0u << "connectionStatusLabel" << "DFU Mode";
        QTest::newRow("radio module") << "radio" << 0u << "connectionStatusLabel" << "Radio 1";
        QTest::newRow("controller") << "controller" << 2302u << "connectionStatusLabel" << "Connected";
        QTest::newRow("region note, 4th gen") << "controller" << 2302u << "warningLabel" << "same region settings";
        QTest::newRow("region note, older") << "controller" << 906u << "warningLabel" << "next time they are linked";
    }

    void viewTextsFitTheirLabels()
    {
        QFETCH(QString, unit);
        QFETCH(quint32, model);
        QFETCH(QString, label);
        QFETCH(QString, contains);

        if (unit == QLatin1String("xmega")) {
            m_env->bus().attach(std::make_shared<SimXmegaDfu>());
        } else if (unit == QLatin1String("lpc")) {
            SimLpcIdentity identity;
            identity.modelId = 2302;
            m_env->bus().attach(std::make_shared<SimLpcBootloader>(identity));
        } else if (unit == QLatin1String("radio")) {
            m_env->bus().attach(std::make_shared<SimRadioModule>());
        } else {
            SimProfile profile;
            profile.modelId = model;
            profile.serialNumber = model * 100000 + 12;
            m_env->bus().attach(std::make_shared<SimController>(profile));
        }
        auto window = openWindow();
        // The model question of the bootloader and radio links is not what this looks at.
        whenShown(window->modelSelectionDialog(), [&] { window->modelSelectionDialog()->reject(); });
        // The QByteArray is a temporary that lives to the end of this statement, long enough for
        // the lookup by name; the pointer must not be kept beyond it.
        auto *target = named<QLabel>(*window, label.toLatin1().constData());
        // Clipping depends on the width of the glyphs. With a font of other metrics the result
        // would say nothing about the real label, so the row is skipped, not failed.
        if (!hasArialMetrics(target))
            QSKIP("neither Arial nor Liberation Sans is installed (scripts/install-deps)");
        QTRY_VERIFY_WITH_TIMEOUT(target->text().contains(contains), 10000);
        // An empty result means the text fits; otherwise it describes what is cut and becomes the
        // failure message.
        const QString clipped = labelTextClipped(target);
        QVERIFY2(clipped.isEmpty(), qPrintable(clipped));
    }

    void serialTexts_data()
    {
        QTest::addColumn<quint32>("serial");
        QTest::addColumn<quint32>("revision");
        QTest::addColumn<QString>("text");
        QTest::newRow("revision C") << 90612345u << 3u << "90612345 C";
        QTest::newRow("revision 0") << 90612345u << 0u << "90612345";
        QTest::newRow("revision 27") << 90612345u << 27u << "90612345";
        // 0x101 masked to its low byte is 1, which gives the letter A.
        QTest::newRow("only the low byte counts") << 90612345u << 0x101u << "90612345 A";
        // Serials from 70000000 to 76900000 read "N/A" across these tests, whatever their
        // revision, and 80000000 is shown as digits again.
        QTest::newRow("first generation") << 72000000u << 6u << "N/A";
        QTest::newRow("just above first generation") << 80000000u << 0u << "80000000";
        QTest::newRow("no model") << 0xFFFE7960u << 0u << "-100000";
    }

    void serialTexts()
    {
        QFETCH(quint32, serial);
        QFETCH(quint32, revision);
        QFETCH(QString, text);
        // Only the serial and revision are filled in. serialText is static and needs neither a
        // window nor a unit on the bus, so its edge cases are checked here without any waiting.
        VornModelInfo info;
        info.serialNumber = serial;
        info.hwRevision = revision;
        QCOMPARE(Window::serialText(info), text);
    }
};

QTEST_MAIN(TestDeviceView)
#include "tst_deviceview.moc"
