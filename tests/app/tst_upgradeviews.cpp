// The upgrade tab's views, end to end: the real window with a simulated unit attached and real packages loaded
// through the window's loader. What the component table says the unit has and the package offers, which components
// may be ticked, the wizard's summary of both, the package contents tree's order, the wizard's page moves, and that
// texts from a package are never taken as markup.
#include "QuietPrompts.h"
#include "AnalyticsAcceptDialog.h"
#include "FirmwarePackageInfo.h"
#include "ModelCatalogue.h"
#include "PackageFixtures.h"
#include "Prompts.h"
#include "SimController.h"
#include "SimEnvironment.h"
#include "SimLpcBootloader.h"
#include "SimXmegaDfu.h"
#include "VornCommsThread.h"
#include "ModelDialogs.h"
#include "WindowTestSupport.h"
#include "updatesdialog.h"

#include <QtTest>
#include <QtWidgets>

#include <functional>
#include <memory>

namespace {

using WindowTestSupport::RecordingPrompts; // built with kinds off: "title|text"

// The using-declarations republish inherited members as public, so tests can call the loader, the
// tree sort and the summary update directly instead of going through the widgets that trigger
// them.
class Window : public updatesdialog
{
public:
    using updatesdialog::loadFirmwarePackage;
    using updatesdialog::packageTreeItemLess;
    using updatesdialog::sortPackageTreeItem;
    using updatesdialog::updateDeviceFirmwareSummary;
};

using WindowTestSupport::named;

QTableWidget *table(const QWidget &window)
{
    // The table is looked up by object name, so renaming it in the form breaks the helpers built
    // on this one: cell, column, checkBox and checkableRows.
    return named<QTableWidget>(window, "tableWidget");
}

QString cell(const QWidget &window, int row, int column)
{
    // An empty cell has a null item. Returning a marker text lets the comparison fail with a
    // readable value instead of dereferencing null.
    const QTableWidgetItem *item = table(window)->item(row, column);
    return item ? item->text() : QStringLiteral("<no item>");
}

QStringList column(const QWidget &window, int column)
{
    QStringList texts;
    // Reads the eight component rows, 0 to 7, whether hidden or not, because the items exist
    // independently of row visibility. A ninth row in the table would go unnoticed here.
    for (int row = 0; row < 8; ++row)
        texts << cell(window, row, column);
    return texts;
}

QCheckBox *checkBox(const QWidget &window, int row)
{
    // Column 3 holds a container widget with the check box as its child, so the box has to be
    // searched for inside it. The result is null where the cell has no widget, as in the BLE row,
    // and callers that may reach that row must test for it.
    QWidget *container = table(window)->cellWidget(row, 3);
    return container ? container->findChild<QCheckBox *>() : nullptr;
}

// Bit n: the check box of row n is enabled.
int checkableRows(const QWidget &window)
{
    int mask = 0;
    // Stops before row 7, BLE, which has no check box. Example: boxes enabled in rows 0, 1 and 5
    // give 1 + 2 + 32 = 0x23.
    for (int row = 0; row < 7; ++row) {
        if (checkBox(window, row) && checkBox(window, row)->isEnabled())
            mask |= 1 << row;
    }
    return mask;
}

QString summary(const QWidget &window)
{
    // Returns the label's raw text, tags included, so expected values have to match the markup
    // character for character.
    return named<QLabel>(window, "s2_vornDeviceFwInfoLabel")->text();
}

// The summary as the wizard writes it, from "label:status" rows (status S scheduled, U up to date).
QString summaryText(const QStringList &rows)
{
    QString text = QStringLiteral("<table width=\"100%\">");
    bool scheduled = false;
    for (const QString &row : rows) {
        // Splits at the last colon and keeps it in the label. "Radio :S" becomes the label "Radio
        // :", with its space, and the status "S". A status other than S is written as up to date,
        // so a mistyped letter does not show up here.
        const int colon = row.lastIndexOf(QLatin1Char(':'));
        const bool s = row.mid(colon + 1) == QLatin1String("S");
        // One scheduled row is enough to choose the closing text that recommends an upgrade; the
        // other closing needs each row to be up to date.
        scheduled = scheduled || s;
        text += QStringLiteral("<tr><td width=\"25%\"></td><td width=\"25%\">- ") + row.left(colon + 1) +
                QStringLiteral("</td><td width=\"50%\"><i>") +
                (s ? QStringLiteral("Scheduled for update") : QStringLiteral("Up-to-date")) +
                QStringLiteral("</i></td></tr>");
    }
    text += QStringLiteral("</table>");
    return text + (scheduled ? QStringLiteral("<br><br><br>There are Vorn components that are scheduled for "
                                              "updates...<br>A firmware upgrade is recommended.<br>")
                             : QStringLiteral("<br><br><br>Vorn device firmware is already up-to-date...<br>No "
                                              "firmware upgrade is necessary.<br>"));
}

const QString kUnsupportedSummary = QStringLiteral("( Firmware upgrade file does not support current device )<br>");
// Expected in column 2 for a component the package lacks although it fits the unit. When the
// package does not fit, kNS is expected in all eight rows instead.
const QString kNI = QStringLiteral("Not Included");
const QString kNS = QStringLiteral("...not supported...");

// Acts on a modal dialog once it is up, from inside its own event loop.
void whenShown(QDialog *dialog, std::function<void()> act)
{
    // The dialog is both the timer's parent and the connection's context, so polling ends with the
    // dialog even if it never appears. The callback is copied, but what it captures by reference
    // must live until the dialog has been shown.
    auto *timer = new QTimer(dialog);
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, dialog, [dialog, timer, act] {
        if (!dialog->isVisible())
            return;
        // Stopped before acting, because the action may close the dialog or run an event loop of
        // its own, and another tick would then act twice. The timer is inside its own timeout
        // signal here, hence deleteLater rather than delete.
        timer->stop();
        timer->deleteLater();
        act();
    });
    timer->start();
}

QByteArray blob(const char *name)
{
    // Gives each image different bytes, for example "image of fpga", so that no two files in a
    // package have the same content.
    return QByteArray("image of ") + name;
}

} // namespace

// QTest stores data columns as QVariant, so SimProfile must be a declared metatype before
// addColumn and QFETCH use it. The macro specialises a Qt template and therefore has to stand
// outside the anonymous namespace.
Q_DECLARE_METATYPE(SimProfile)

class TestUpgradeViews : public QObject
{
    Q_OBJECT

private:
    // Receives the settings and data of the test run; m_packages holds the package files. Both
    // directories are removed when the test object is destroyed, so packages built once in
    // initTestCase serve all tests.
    QTemporaryDir m_home;
    QTemporaryDir m_packages;
    // Lives for one test or data row: init creates it and cleanup resets it. Windows are locals of
    // the test functions, so they are destroyed before the environment they were opened in.
    std::unique_ptr<SimEnvironment> m_env;
    // Installed by init in place of the real prompts. Tests that end by checking for an empty
    // message list prove that nothing was asked or reported along the way.
    RecordingPrompts m_prompts{false};

    QByteArray package(const QString &name) const
    {
        // Yields the file's contents, not its path, because the window's loader is handed bytes.
        // The suffix must match the one initTestCase appends when it builds the packages.
        return PackageFixtures::read(m_packages.filePath(name + QStringLiteral(".bin")));
    }

    std::unique_ptr<Window> openWindow()
    {
        // The window is returned without being shown, so tests must ask for isHidden, which
        // reports an explicit hide. isVisible would be false for each of its widgets.
        auto window = std::make_unique<Window>();
        window->setWindowFlags(mainWindowFlags());
        return window;
    }

    // The unit is laid out and its versions are in: the Current Version texts that the test relies on are shown.
    static bool showsCurrent(const Window &window, const QStringList &current)
    {
        // A version equal to a default-constructed one counts as not reported yet. Without this
        // check, rows that already show the expected text could end the wait before the unit has
        // answered.
        if (gCommsThread->getControllerVersion() == FwVersion3{})
            return false;
        for (int row = 0; row < current.size(); ++row) {
            // An empty entry leaves its row out of the wait, and rows past the end of the list are
            // not looked at. With {"2.40", "1.12.0", "Not programmed", ""} rows 0 to 2 must match
            // and row 3 may show anything.
            if (!current[row].isEmpty() && cell(window, row, 1) != current[row])
                return false;
        }
        return true;
    }

private slots:
    void initTestCase()
    {
        VORN_ISOLATE_SETTINGS(m_home.path());
        // Set before the first window exists, so that code which resolves its data directory
        // through XDG_DATA_HOME ends up in the temporary directory and not in the user's own.
        qputenv("XDG_DATA_HOME", (m_home.path() + QStringLiteral("/data")).toLocal8Bit());
        QVERIFY(m_packages.isValid());

        using namespace PackageFixtures;
        // Made for model 2302, revisions A to C. Against the simulated unit's controller 2.40 and
        // video processor 1.12.0 it offers one newer version and one equal version, so a single
        // package covers both summary states.
        const QJsonObject full{{"xmega", component("2.41", "xmega.bin")},
                               {"fpga", component("1.12.0", "fpga.bin")},
                               {"corveldual", component("7.9.0", "dual.bin")},
                               {"ble", component("2.1", "ble.bin")}};
        // The controller, video processor and BLE versions equal those of the default unit, which
        // leaves storage as the one component that can be scheduled.
        const QJsonObject storage{{"xmega", component("2.40", "xmega.bin")},
                                  {"fpga", component("1.12.0", "fpga.bin")},
                                  {"corvelstorage", component("1.0.4", "storage.txt")},
                                  {"ble", component("2.1", "ble.bin")}};
        // Each package carries the full set of images, including ones its index does not name.
        // What a test sees offered therefore depends on the index alone.
        const QList<QPair<QByteArray, QByteArray>> images = {
            {"xmega.bin", blob("xmega")}, {"fpga.bin", blob("fpga")},       {"dual.bin", blob("dual")},
            {"ble.bin", blob("ble")},     {"storage.txt", blob("storage")}, {"app.hex", blob("app")},
            {"mac.bin", blob("mac")}};
        auto withIndex = [&images](const QByteArray &json) {
            QList<QPair<QByteArray, QByteArray>> files{{"packageinfo.json", json}};
            return files + images;
        };
        // Each index is keyed by model number, then by a revision or revision range, then by
        // component. The keys decide whether a package fits: "2302" with "A-C" covers a revision B
        // unit, while "2302" with "A" is for revision A.
        const QList<Package> packages = {
            {"full", withIndex(index("4.2.0", "Better range.", {{"2302", QJsonObject{{"A-C", full}}}}))},
            {"storage", withIndex(index("4.2.1", "Storage.", {{"2302", QJsonObject{{"A", storage}}}}))},
            {"controller",
             withIndex(index("4.2.2", "Controller only.",
                             {{"2302", QJsonObject{{"A", QJsonObject{{"xmega", component("2.40", "xmega.bin")}}}}}}))},
            {"kalo5", withIndex(index("4.3.0", "Kalo5.",
                                      {{"2138", QJsonObject{{"A", QJsonObject{{"xmega", component("2.40", "xmega.bin")},
                                                                              {"ble", component("1.0", "ble.bin")}}}}}}))},
            {"radio", withIndex(index("3.9.0", "Radio.",
                                      {{"987", QJsonObject{{"A", QJsonObject{{"corvelapp", component("7.8.18", "app.hex")},
                                                                             {"corvelmac",
                                                                              component("7.8.18.2", "mac.bin")}}}}}}))},
            {"dax", withIndex(index("1.9.0", "DAX.",
                                    {{"725", QJsonObject{{"C", QJsonObject{{"xmega", component("1.5", "xmega.bin")},
                                                                           {"corvelapp", component("7.1.1", "app.hex")}}}}}}))},
            {"markup",
             withIndex(index("<b>9.9</b>", "<i>notes</i> & <a href=\"https://x.invalid\">link</a>\nsecond line",
                             {{"2302", QJsonObject{{"A", QJsonObject{{"xmega", component("<u>2.41</u>", "xmega.bin")}}}}}}))},
        };
        // A copy is needed because the list above is const. Inside this function the local name
        // hides the named() lookup helper.
        QList<Package> named = packages;
        for (Package &p : named)
            p.file += QStringLiteral(".bin");
        // Returns an error text that is empty on success. A failure here makes QTest skip the test
        // functions, which could not load their packages anyway.
        const QString error = make(m_packages.path(), named);
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    void init()
    {
        // Runs before each test function and again before each data row, so settings changed or
        // messages recorded by one row cannot reach the next.
        WindowTestSupport::resetSettings();
        PackageFixtures::storePassphrases();
        m_env = std::make_unique<SimEnvironment>();
        m_prompts.messages.clear();
        Prompts::setInstance(&m_prompts);
    }

    void cleanup()
    {
        // Runs after failed tests too. The recorder is taken out before the simulated environment
        // is torn down, so a prompt raised during the teardown is not recorded.
        Prompts::setInstance(nullptr);
        m_env.reset();
    }

    void startsWithoutUnitOrPackage()
    {
        // No unit is attached and no event loop pass follows, so the checks below see the state
        // the constructor leaves behind.
        auto window = openWindow();
        QTableWidget *t = table(*window);
        const QStringList names = {"Controller:", "Video Processor:", "USB Driver:", "Radio 1:",
                                   "Radio 2:",    "Radio:",           "Storage:",    "BLE:"};
        QCOMPARE(column(*window, 0), names);
        for (int row = 0; row < 8; ++row) {
            QVERIFY(t->isRowHidden(row));
            t->setRowHidden(row, false); // a hidden row has no height to read
            QCOMPARE(t->rowHeight(row), 24);
            t->setRowHidden(row, true);
            const QTableWidgetItem *name = t->item(row, 0);
            QVERIFY(name->font().bold());
            QVERIFY(name->font().italic());
            QCOMPARE(name->background().color(), QColor(0, 0, 0, 15));
            // Covers the three text columns. Neither flag may be set, so a component's name or
            // versions can be neither selected nor edited in place.
            for (int c = 0; c < 3; ++c)
                QVERIFY(!(t->item(row, c)->flags() & (Qt::ItemIsSelectable | Qt::ItemIsEditable)));
            // BLE has no check box and no progress bar; every other row has both, unticked and disabled.
            QCheckBox *box = checkBox(*window, row);
            QWidget *progressCell = t->cellWidget(row, 4);
            if (row == 7) {
                QVERIFY(!box);
                QVERIFY(!progressCell);
                continue;
            }
            QVERIFY(box);
            QVERIFY(!box->isEnabled());
            QVERIFY(!box->isChecked());
            auto *bar = progressCell->findChild<QProgressBar *>();
            QVERIFY(bar);
            QCOMPARE(bar->value(), 0);
            QCOMPARE(bar->maximum(), 100);
            // The highlight is checked for the active and the disabled colour group, because a
            // palette may hold a different colour for each and the bar would then change its look
            // when disabled.
            QCOMPARE(bar->palette().color(QPalette::Active, QPalette::Highlight), QColor(102, 255, 255));
            QCOMPARE(bar->palette().color(QPalette::Disabled, QPalette::Highlight), QColor(102, 255, 255));
        }
        QCOMPARE(QStringList(column(*window, 2)), QStringList(QVector<QString>(8, "...not loaded...").toList()));
        QCOMPARE(t->columnWidth(0), 115);
        QCOMPARE(t->columnWidth(2), 115);
        QCOMPARE(t->columnWidth(3), 80);
        QCOMPARE(t->horizontalHeader()->height(), 25);
        QCOMPARE(t->horizontalHeader()->sectionResizeMode(0), QHeaderView::Fixed);
        QCOMPARE(t->verticalHeader()->width(), 80);
        QCOMPARE(t->focusPolicy(), Qt::NoFocus);
        QCOMPARE(t->selectionMode(), QAbstractItemView::NoSelection);

        // Index 1 is the first wizard page, which Back on page 2 and the simplify button on page 0
        // also lead to.
        QCOMPARE(named<QStackedWidget>(*window, "upgradeStackedWidget")->currentIndex(), 1);
        QCOMPARE(named<QLabel>(*window, "fwVerLabel")->text(), QStringLiteral("...not loaded..."));
        QCOMPARE(named<QLabel>(*window, "s1_fwVerLabel")->text(), QStringLiteral("...not loaded..."));
        QVERIFY(named<QLabel>(*window, "deviceCompatibleLabel")->text().isEmpty());
        QVERIFY(!named(*window, "upgradeBtn")->isEnabled());
        for (const char *n : {"s1_releaseNotesTextBrowser", "s1_releaseNotesLabel", "s1_nextBtn", "s1_nextBtnLabel"})
            QVERIFY2(named(*window, n)->isHidden(), n);
        // Until the first connection report the summary is the form's own text.
        QCOMPARE(summary(*window), QStringLiteral("Vorn Device is not connected...<br>Please connect Vorn!"));
        QCOMPARE(named<QGroupBox>(*window, "s2_vornDeviceFwInfoGroupBox")->title(), QStringLiteral("Vorn Firmware Info"));
        // Tab walks the advanced page's sources, then the check boxes in table order, then Upgrade.
        QWidget *w = named(*window, "updateFromFileBtn");
        for (int row = 0; row < 7; ++row) {
            // nextInFocusChain also returns widgets that do not accept focus. A widget inserted
            // between these in the chain therefore fails the comparison even if Tab would skip it.
            w = w->nextInFocusChain();
            QCOMPARE(w, static_cast<QWidget *>(checkBox(*window, row)));
        }
        QCOMPARE(w->nextInFocusChain(), named(*window, "upgradeBtn"));
        QVERIFY(m_prompts.messages.isEmpty());
    }

    void zeroForms_data()
    {
        // Installed texts of Video Processor, USB Driver, Radio 1, Radio 2, Radio and BLE, and what rows 1 to 7 show.
        QTest::addColumn<QStringList>("installed");
        QTest::addColumn<QStringList>("shown");
        // A zero version reads "Not programmed" only if the parts it is read through are
        // programmed, otherwise "Unknown". USB Driver, Radio 1 and Radio depend on the video
        // processor; Radio 2 depends on both the video processor and Radio 1; BLE depends on
        // neither.
        QTest::newRow("everything blank")
            << QStringList{"0.0.0", "0.0.0", "0.0.0", "0.0.0.0", "0.0.0.0", "0.0.0"}
            << QStringList{"Not programmed", "Unknown", "Unknown", "Unknown", "Unknown", "N/A", "Not programmed"};
        QTest::newRow("video processor programmed")
            << QStringList{"1.12.0", "0.0.0", "0.0.0", "0.0.0.0", "0.0.0.0", "0.0.0"}
            << QStringList{"1.12.0", "Not programmed", "Not programmed", "Unknown", "Not programmed", "N/A",
                           "Not programmed"};
        QTest::newRow("video processor and radio 1 programmed")
            << QStringList{"1.12.0", "1.3.0", "7.8.18", "0.0.0.0", "7.9.0", "1.2"}
            << QStringList{"1.12.0", "1.3.0", "7.8.18", "Not programmed", "7.9.0", "N/A", "1.2"};
        // Non-zero texts stay although the video processor is blank: 1.3.0 and 7.8.18 are shown as
        // they are. Radio 2 is still unknown, so a programmed Radio 1 alone is not enough to call
        // it blank.
        QTest::newRow("radio 1 programmed, video processor blank")
            << QStringList{"0.0.0", "1.3.0", "7.8.18", "0.0.0.0", "0.0.0.0", "1.2"}
            << QStringList{"Not programmed", "1.3.0", "7.8.18", "Unknown", "Unknown", "N/A", "1.2"};
        // Only the exact zero form of each component is replaced.
        QTest::newRow("near misses stay")
            << QStringList{"0.0.0.0", "0.0.0.0", "0.0", "0.0.0", "0.0.0", "0.0"}
            << QStringList{"0.0.0.0", "0.0.0.0", "0.0", "0.0.0", "0.0.0", "N/A", "0.0"};
        QTest::newRow("placeholders")
            << QStringList{"...retrieving...", "N/A", "...retrieving...", "...retrieving...", "..retrieving..",
                           "Not available"}
            << QStringList{"...retrieving...", "N/A", "...retrieving...", "...retrieving...", "..retrieving..", "N/A",
                           "Not available"};
    }

    void zeroForms()
    {
        QFETCH(QStringList, installed);
        QFETCH(QStringList, shown);
        auto window = openWindow();
        // A reference to the global object the window reads from. The texts are set and shown
        // without running the event loop, so nothing can overwrite them in between.
        FirmwarePackageInfo &r = gFirmwarePackageInfo;
        r.xmega.installedVersion = QStringLiteral("0.0.0"); // the controller's text is always shown as it is
        r.fpga.installedVersion = installed[0];
        r.fx3.installedVersion = installed[1];
        r.corvelapp.installedVersion = installed[2];
        r.corvelmac.installedVersion = installed[3];
        r.corveldual.installedVersion = installed[4];
        r.ble.installedVersion = installed[5];
        window->refreshDeviceFirmwareVersions();
        QCOMPARE(column(*window, 1), QStringList{"0.0.0"} + shown);
    }

    void blankUnitVersions_data()
    {
        QTest::addColumn<SimProfile>("profile");
        QTest::addColumn<QStringList>("current"); // rows 0 to 3
        SimProfile p;
        p.modelId = 987;
        p.serialNumber = 98700001;
        p.videoProcessorVersion = {0, 0, 0};
        p.usbDriverVersion = {0, 0, 0};
        // A blank video processor cannot pass the radio's version on: the radio reads as unknown too.
        QTest::newRow("blank video processor and USB driver")
            << p << QStringList{"2.40", "Not programmed", "Unknown", "Unknown"};
        // Streaming p into the first row stored a copy, so changing it here affects just the row
        // below.
        p.videoProcessorVersion = {1, 12, 0};
        QTest::newRow("blank USB driver") << p << QStringList{"2.40", "1.12.0", "Not programmed", ""};
    }

    void blankUnitVersions()
    {
        QFETCH(SimProfile, profile);
        QFETCH(QStringList, current);
        m_env->bus().attach(std::make_shared<SimController>(profile));
        auto window = openWindow();
        // The versions arrive through the communication thread, so the test keeps the event loop
        // running until they are shown, for ten seconds at most.
        QTRY_VERIFY_WITH_TIMEOUT(showsCurrent(*window, current), 10000);
        QVERIFY2(!table(*window)->isRowHidden(2), "a model with a USB driver shows its row");
    }

    void unitAgainstPackage_data()
    {
        QTest::addColumn<SimProfile>("profile");
        QTest::addColumn<QStringList>("current");      // rows 0, 1 (empty: not waited for)
        QTest::addColumn<QString>("packageName");
        QTest::addColumn<QStringList>("newVersions");  // column 2, rows 0 to 7
        QTest::addColumn<int>("checkable");            // bit n: row n's check box enabled
        QTest::addColumn<QString>("compatibility");
        QTest::addColumn<bool>("storageShown");
        QTest::addColumn<QStringList>("summaryRows"); // empty with supported false: the refusal
        QTest::addColumn<bool>("supported");

        const QString supports = QStringLiteral("( supports current device )");
        SimProfile p; // 2302 revision A: controller 2.40, video processor 1.12.0, BLE 2.1
        const QStringList current{"2.40", "1.12.0"};
        // 0x23 means rows 0, 1 and 5: Controller, Video Processor and Radio. The controller goes
        // from 2.40 to 2.41 and is scheduled, while 1.12.0 and BLE 2.1 are equal. BLE appears in
        // the summary but not in the mask, having no check box.
        QTest::newRow("4th gen, full package")
            << p << current << "full" << QStringList{"2.41", "1.12.0", kNI, kNI, kNI, "7.9.0", kNI, "2.1"} << 0x23
            << supports << false
            << QStringList{"Controller:S", "Video Processor:U", "Radio :S", "BLE:U"} << true;
        // 0x43 means rows 0, 1 and 6. The table shows N/A for the installed storage version, so
        // there is nothing to compare 1.0.4 with and storage is scheduled each time.
        QTest::newRow("4th gen, storage always scheduled")
            << p << current << "storage" << QStringList{"2.40", "1.12.0", kNI, kNI, kNI, kNI, "1.0.4", "2.1"} << 0x43
            << supports << true << QStringList{"Controller:U", "Video Processor:U", "Storage:S", "BLE:U"} << true;
        QTest::newRow("4th gen, controller only and up to date")
            << p << current << "controller" << QStringList{"2.40", kNI, kNI, kNI, kNI, kNI, kNI, kNI} << 0x01
            << supports << false << QStringList{"Controller:U"} << true;
        SimProfile revD = p;
        // The package covers revisions A to C, so hardware revision 4 falls outside it although
        // the model matches.
        revD.hwRevision = 4;
        QTest::newRow("revision outside the package")
            << revD << current << "full" << QStringList(QVector<QString>(8, kNS).toList()) << 0
            << "( does not support current device )" << false << QStringList() << false;
        SimProfile kalo5;
        kalo5.modelId = 2138;
        kalo5.serialNumber = 213800005;
        // The offered BLE version 1.0 still fills column 2, but the summary is expected to list
        // the controller alone.
        QTest::newRow("Kalo5: BLE file but no BLE row")
            << kalo5 << QStringList{"2.40", "N/A"} << "kalo5" << QStringList{"2.40", kNI, kNI, kNI, kNI, kNI, kNI, "1.0"}
            << 0x01 << supports << false << QStringList{"Controller:U"} << true;
    }

    void unitAgainstPackage()
    {
        QFETCH(SimProfile, profile);
        QFETCH(QStringList, current);
        QFETCH(QString, packageName);
        QFETCH(QStringList, newVersions);
        QFETCH(int, checkable);
        QFETCH(QString, compatibility);
        QFETCH(bool, storageShown);
        QFETCH(QStringList, summaryRows);
        QFETCH(bool, supported);

        m_env->bus().attach(std::make_shared<SimController>(profile));
        auto window = openWindow();
        QTRY_VERIFY_WITH_TIMEOUT(showsCurrent(*window, current), 10000);
        // Waits for the connected state as well, since the versions can be in before the summary
        // is redone. Loading the package earlier would let a late connection report interfere with
        // the checks.
        QTRY_COMPARE_WITH_TIMEOUT(summary(*window),
                                  QStringLiteral("...No firmware upgrade file has been loaded yet...<br>Please load "
                                                 "firmware upgrade file!"),
                                  10000);

        QVERIFY(window->loadFirmwarePackage(package(packageName), false, false));
        QCOMPARE(column(*window, 2), newVersions);
        QCOMPARE(checkableRows(*window), checkable);
        QCOMPARE(named<QLabel>(*window, "deviceCompatibleLabel")->text(), compatibility);
        QCOMPARE(named<QLabel>(*window, "s1_deviceCompatibleLabel")->text(), compatibility);
        QCOMPARE(!table(*window)->isRowHidden(6), storageShown);
        // Versions read later redo the summary; wait for the one that fits what the unit has settled on.
        QTRY_COMPARE_WITH_TIMEOUT(summary(*window), supported ? summaryText(summaryRows) : kUnsupportedSummary, 10000);
        QCOMPARE(named(*window, "s2_upgradeBtn")->isEnabled(), supported);
        QVERIFY(named(*window, "upgradeBtn")->isEnabled()); // a package is loaded, whether it fits or not

        // Ticks survive a refresh where the package fits; a package that does not fit unticks everything.
        for (int row = 0; row < 7; ++row)
            checkBox(*window, row)->setChecked(true);
        // setChecked works on disabled boxes too, so all seven are ticked at this point. In a
        // fitting package even rows marked Not Included must keep their tick; enabled state and
        // tick are separate.
        window->refreshPackageComponentView();
        for (int row = 0; row < 7; ++row)
            QCOMPARE(checkBox(*window, row)->isChecked(), supported);
        QVERIFY(m_prompts.messages.isEmpty());
    }

    void summaryFollowsTheConnection()
    {
        // The pointer is kept because detach needs the same unit that was attached.
        auto unit = std::make_shared<SimController>();
        m_env->bus().attach(unit);
        auto window = openWindow();
        QTRY_COMPARE_WITH_TIMEOUT(summary(*window),
                                  QStringLiteral("...No firmware upgrade file has been loaded yet...<br>Please load "
                                                 "firmware upgrade file!"),
                                  10000);
        m_env->bus().detach(*unit);
        // This wording differs from the form's initial text, which says "Vorn Device" and "connect
        // Vorn!". Seeing it proves that the summary was rewritten on disconnect and not merely
        // left alone.
        QTRY_COMPARE_WITH_TIMEOUT(summary(*window),
                                  QStringLiteral("Vorn device is not connected...<br>Please connect Vorn device!"), 10000);
        QCOMPARE(named<QGroupBox>(*window, "s2_vornDeviceFwInfoGroupBox")->title(), QStringLiteral("Vorn Firmware Info"));
    }

    void radio2Summary_data()
    {
        QTest::addColumn<QString>("installed"); // Radio 2 of the unit; the package offers 7.8.18.2
        QTest::addColumn<bool>("scheduled");
        QTest::newRow("older fourth field") << "7.8.18.1" << true;
        QTest::newRow("same") << "7.8.18.2" << false;
        QTest::newRow("three fields only") << "7.8.18" << false;
        QTest::newRow("older third field") << "7.8.17.2" << true;
        QTest::newRow("newer second field") << "7.9.18.2" << true;
        QTest::newRow("not programmed") << "0.0.0.0" << false;
        QTest::newRow("five fields") << "7.8.18.2.9" << false;
        QTest::newRow("empty fields kept") << "7..18.2" << true;
    }

    void radio2Summary()
    {
        QFETCH(QString, installed);
        QFETCH(bool, scheduled);
        SimProfile p;
        p.modelId = 987;
        p.serialNumber = 98700001;
        m_env->bus().attach(std::make_shared<SimController>(p));
        auto window = openWindow();
        // The unit's own versions must have arrived first; otherwise a later report could replace
        // the texts set below.
        QTRY_VERIFY_WITH_TIMEOUT(showsCurrent(*window, {"2.40", "1.12.0"}), 10000);
        QVERIFY(window->loadFirmwarePackage(package(QStringLiteral("radio")), false, false));

        // Set and shown without a pass of the event loop in between, so no report of the worker interferes.
        gFirmwarePackageInfo.corvelapp.installedVersion = QStringLiteral("7.8.18");
        // Radio 1 above is set to the version the package offers, so it must come out up to date.
        // It also has to be non-zero, or a blank Radio 2 would read "Unknown" instead of "Not
        // programmed".
        gFirmwarePackageInfo.corvelmac.installedVersion = installed;
        // The table is refreshed before the summary, so that both reflect the texts just written.
        window->refreshDeviceFirmwareVersions();
        window->updateDeviceFirmwareSummary();
        // Matches from the row label up to the start of its status, which ties the status to Radio
        // 2 and ignores the rows around it.
        const QString radio2Row = QStringLiteral("- Radio 2:</td><td width=\"50%\"><i>") +
                                  (scheduled ? QStringLiteral("Scheduled for update") : QStringLiteral("Up-to-date"));
        QVERIFY2(summary(*window).contains(radio2Row), qPrintable(summary(*window)));
        QVERIFY(summary(*window).contains(QStringLiteral("- Radio 1:</td><td width=\"50%\"><i>Up-to-date")));
    }

    void dfuBootloaderSummaryHasOnlyTheController()
    {
        m_env->bus().attach(std::make_shared<SimXmegaDfu>());
        auto window = openWindow();
        // Prepared before waiting, because the dialog opens from inside the event loop that the
        // wait below runs. Without it the modal dialog would stay open and the model would never
        // be chosen.
        whenShown(window->modelSelectionDialog(), [&] {
            window->modelSelectionDialog()->setSelectedModelCode(9); // DAX SDI RX, revision C and above
            window->modelSelectionDialog()->accept();
        });
        QTRY_COMPARE_WITH_TIMEOUT(gCommsThread->getModelInfo().modelId, 725u, 10000);
        QTRY_COMPARE(cell(*window, 0, 1), QStringLiteral("Unknown"));
        // The title is the caller's in this mode: the summary leaves it alone.
        named<QGroupBox>(*window, "s2_vornDeviceFwInfoGroupBox")->setTitle(QStringLiteral("untouched"));
        QVERIFY(window->loadFirmwarePackage(package(QStringLiteral("dax")), false, false));
        QCOMPARE(cell(*window, 3, 2), QStringLiteral("7.1.1")); // offered, but not summed up through the bootloader
        // The package also holds a radio image, but one scheduled row is all that may appear while
        // the unit is in its bootloader.
        QCOMPARE(summary(*window), summaryText({"Controller:S"}));
        QCOMPARE(named<QGroupBox>(*window, "s2_vornDeviceFwInfoGroupBox")->title(), QStringLiteral("untouched"));
        QVERIFY(named(*window, "s2_upgradeBtn")->isEnabled());
    }

    void lpcBootloaderUnit()
    {
        // A unit waiting in its HID bootloader: identity from the bootloader, no link to its application.
        SimLpcIdentity identity;
        identity.serialNumber = 77;
        m_env->bus().attach(std::make_shared<SimLpcBootloader>(identity));
        auto window = openWindow();
        QTRY_COMPARE_WITH_TIMEOUT(cell(*window, 0, 1), QStringLiteral("DFU Mode"), 10000);
        QCOMPARE(named<QLabel>(*window, "deviceTypeLabel")->text(), getModelName(2302));
        // The displayed number is the model number followed by the serial in five digits: 2302 *
        // 100000 + 77 = 230200077.
        QCOMPARE(named<QLabel>(*window, "serialNumLabel")->text(), QStringLiteral("230200077"));
        QVERIFY(window->loadFirmwarePackage(package(QStringLiteral("full")), false, false));
        // The package is matched against the bootloader's identity, revision A.
        QCOMPARE(named<QLabel>(*window, "deviceCompatibleLabel")->text(), QStringLiteral("( supports current device )"));
        QCOMPARE(cell(*window, 0, 2), QStringLiteral("2.41"));
        QVERIFY(checkBox(*window, 0)->isEnabled());
        // A fitting package enables the controller's check box, yet the summary still reports no
        // connection, because it follows the link to the application and not the presence of a
        // bootloader.
        QCOMPARE(summary(*window), QStringLiteral("Vorn device is not connected...<br>Please connect Vorn device!"));
    }

    void packageTextsAreNeverMarkup()
    {
        m_env->bus().attach(std::make_shared<SimController>());
        auto window = openWindow();
        QTRY_VERIFY_WITH_TIMEOUT(showsCurrent(*window, {"2.40"}), 10000);
        QVERIFY(window->loadFirmwarePackage(package(QStringLiteral("markup")), false, false));

        for (const char *name : {"fwVerLabel", "s1_fwVerLabel"}) {
            auto *label = named<QLabel>(*window, name);
            // text() returns the string as it was set whatever the format, so this alone would
            // also pass for a label that renders bold. The textFormat check is what rules that
            // out.
            QCOMPARE(label->text(), QStringLiteral("<b>9.9</b>"));
            QCOMPARE(label->textFormat(), Qt::PlainText);
        }
        // Taken as markup, the notes would read "notes & link"; as plain text they read as the package wrote them.
        auto *notes = named<QTextBrowser>(*window, "s1_releaseNotesTextBrowser");
        QCOMPARE(notes->toPlainText(),
                 QStringLiteral("<i>notes</i> & <a href=\"https://x.invalid\">link</a>\nsecond line"));
        // The escaped "&lt;" in the generated HTML shows that the document holds the tag as
        // characters and not as a link.
        QVERIFY(notes->document()->toHtml().contains(QStringLiteral("&lt;a href=")));
        QCOMPARE(cell(*window, 0, 2), QStringLiteral("<u>2.41</u>"));
        QTRY_VERIFY(summary(*window).startsWith(QStringLiteral("<table")));
        // The summary label does contain markup of its own, so a version copied into it would be
        // rendered. Neither the component's version nor the package's may appear there.
        QVERIFY2(!summary(*window).contains(QStringLiteral("<u>")) && !summary(*window).contains(QStringLiteral("9.9")),
                 qPrintable(summary(*window)));
        // The search must be recursive because component lines sit below the top level. An exact
        // match on the unescaped version shows that the tree received the text unchanged.
        const QList<QTreeWidgetItem *> lines = named<QTreeWidget>(*window, "fwpackageTreeWidget")
                                                   ->findItems(QStringLiteral("( Controller: <u>2.41</u> )"),
                                                               Qt::MatchExactly | Qt::MatchRecursive);
        QCOMPARE(lines.size(), 1);
    }

    void treeOrder_data()
    {
        QTest::addColumn<QStringList>("children");
        QTest::addColumn<QStringList>("sorted");
        // Texts containing "Rev" come first, in ascending order; the others follow in descending
        // order. That puts "( Controller" before " 1st rev: ", since a parenthesis sorts after a
        // space, and lower-case "rev" does not count as a revision.
        QTest::newRow("revisions, a component line and the first revision")
            << QStringList{"( Controller: 2.41 )", " Rev B :", " Rev A :", " 1st rev: "}
            << QStringList{" Rev A :", " Rev B :", "( Controller: 2.41 )", " 1st rev: "};
        QTest::newRow("component lines in descending order")
            << QStringList{"( BLE: 2.1 )", "( Video Processor: 1.12.0 )", "( Radio: 7.9.0 )", " Rev C :"}
            << QStringList{" Rev C :", "( Video Processor: 1.12.0 )", "( Radio: 7.9.0 )", "( BLE: 2.1 )"};
        QTest::newRow("Rev is case-sensitive") << QStringList{" rev A :", " Rev Z :", "Zeta"}
                                               << QStringList{" Rev Z :", "Zeta", " rev A :"};
        QTest::newRow("one child") << QStringList{"only"} << QStringList{"only"};
    }

    void treeOrder()
    {
        QFETCH(QStringList, children);
        QFETCH(QStringList, sorted);
        auto window = openWindow();
        // A tree of its own, so the order depends on these items alone and not on what the
        // window's tree holds.
        QTreeWidget tree;
        auto *model = new QTreeWidgetItem(&tree, QStringList{QStringLiteral("model")});
        for (const QString &text : children) {
            auto *child = new QTreeWidgetItem(model, QStringList{text});
            // Each child gets a child named after it, which later shows whether subtrees moved
            // along with their parents.
            child->addChild(new QTreeWidgetItem(QStringList{text + QStringLiteral(" child")}));
        }
        window->sortPackageTreeItem(model, 0);
        QStringList order;
        for (int i = 0; i < model->childCount(); ++i) {
            order << model->child(i)->text(0);
            // Items move with their own children.
            QCOMPARE(model->child(i)->child(0)->text(0), model->child(i)->text(0) + QStringLiteral(" child"));
        }
        QCOMPARE(order, sorted);
    }

    void wizardNavigation()
    {
        auto window = openWindow();
        auto *pages = named<QStackedWidget>(*window, "upgradeStackedWidget");
        QCOMPARE(pages->currentIndex(), 1);
        // This button starts out hidden, as no package is loaded. click() still works on a hidden
        // button, though not on a disabled one, so navigation can be tested without loading
        // anything.
        named<QPushButton>(*window, "s1_nextBtn")->click();
        QCOMPARE(pages->currentIndex(), 2);
        named<QPushButton>(*window, "s2_backBtn")->click();
        QCOMPARE(pages->currentIndex(), 1);
        // Page 0 is set directly, so that the simplify button is tested for leading from there to
        // the first wizard page.
        pages->setCurrentIndex(0);
        named<QPushButton>(*window, "simplifyUpgradeOptionsBtn")->click();
        QCOMPARE(pages->currentIndex(), 1);
    }
};

QTEST_MAIN(TestUpgradeViews)
#include "tst_upgradeviews.moc"
