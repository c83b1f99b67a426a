// Upgrades started from the upgrade tab, end to end: the real window, the worker on its own thread and a simulated
// unit, with real packages loaded through the window's loader. What reaches the unit (compared byte for byte with
// what its controller flashed) and in which order, the downgrade rules and the LUT question, the refusals, a failure
// in the middle of an upload, cancel during a video processor upload and no cancel while the controller is written,
// the radio uploads that fail while the radio does not answer, the region conversion question, and a second press
// while a run waits for the unit.
#include "AnalyticsAcceptDialog.h"
#include "FirmwarePackageInfo.h"
#include "GoogleAnalytics.h"
#include "PackageFixtures.h"
#include "PlatformFacts.h"
#include "SimController.h"
#include "SimDfuTool.h"
#include "SimEnvironment.h"
#include "SimLyraxTunnel.h"
#include "SimRadioModule.h"
#include "ModelCatalogue.h"
#include "SimXmegaDfu.h"
#include "UpgradeFixture.h"
#include "WindowTestSupport.h"

#include <QtTest>
#include <QtWidgets>

#include <atomic>
#include <memory>

using namespace UpgradeFixture;

namespace {

// Rows of the component table.
enum { kController = 0, kVideoProcessor = 1, kUsbDriver = 2, kRadio1 = 3, kRadio2 = 4, kRadio = 5, kStorage = 6 };

// Bytes that never form a whole erased block, followed by an erased tail that the uploads leave out.
QByteArray image(int length, int erasedTail, quint8 seed)
{
    // The body takes values 0 to 250, so no byte of it is 0xFF and the erased tail is the one
    // stretch an upload can leave out. With seed 2 the bytes run 2, 9, 16 and so on, and byte 36
    // is (252 + 2) % 251 = 3. The pattern repeats after 251 bytes, which does not line up with
    // blocks of a power of two, so swapped or repeated blocks show in a comparison.
    QByteArray bytes(length, Qt::Uninitialized);
    for (int i = 0; i < length; ++i)
        bytes[i] = char((i * 7 + seed) % 251);
    // The tail comes on top of length: image(3000, 512, 2) is 3512 bytes long, and left(3000)
    // gives back the part that has to reach the unit.
    return bytes + QByteArray(erasedTail, char(0xFF));
}

// Each image has its own seed and length, so an image sent to the wrong component fails the byte
// comparison. This one has no erased tail and is therefore compared whole.
const QByteArray kController700 = image(700, 0, 1);
const QByteArray kVideo = image(3000, 512, 2); // 3000 bytes after trimming
const QByteArray kUsb = image(1500, 256, 3);   // 1500 after trimming; counted whole (1756) in the total
const QByteArray kDual = image(400, 0, 4);

// Boxes are compared as "title|text", the form that line() of a recorded box gives. Console lines
// have no bar in them.
const QString kSucceeded = QStringLiteral("Upgrade Status|Firmware upgrade completed successfully.");
// The advanced page and the wizard announce a run with texts that differ in one capital letter.
// Comparing them exactly also shows which of the two pages started the run.
const QString kStarted = QStringLiteral("Upgrade Status - upgrade process has started.");
const QString kWizardStarted = QStringLiteral("Upgrade Status - Upgrade process has started.");
const QString kBreaks = QStringLiteral("Upgrade Warning|Downgrade will not be allowed. Downgrading to this version "
                                       "will break the unit");
// The one question among these boxes: controllerRules() expects a question icon with Yes and No
// for it, and a critical icon for kBreaks.
const QString kLutQuestion = QStringLiteral("Upgrade Warning|Downgrading to this version may erase your device\u2019s "
                                            "current LUT list. Would you like to proceed?");

SimProfile profile907()
{
    // Each component is one step behind the "vorn907" package (2.41, 1.13.0, 1.4.0), so all three
    // rows can be ticked. "wizard907" repeats the video processor's 1.12.0, which leaves that
    // component with nothing to upgrade.
    SimProfile p;
    p.modelId = 907;
    p.serialNumber = 90700012;
    p.hwRevision = 1;
    p.controllerVersion = {2, 40, 0};
    p.videoProcessorVersion = {1, 12, 0};
    p.usbDriverVersion = {1, 3, 0};
    return p;
}

SimProfile profileKr(quint32 model, quint32 revision, FwVersion3 controller)
{
    // Only what the downgrade rules look at is set here: model, revision and controller version.
    // The other fields keep the defaults of SimProfile.
    SimProfile p;
    p.modelId = model;
    // Model 2202 gives 220200007, the serial number that dfuBootloaderTakesTheController() enters
    // by hand. The product fits 32 bits for models up to 42949.
    p.serialNumber = model * 100000 + 7;
    p.hwRevision = revision;
    p.controllerVersion = controller;
    return p;
}

// Versions and file names of one package component.
QJsonObject part(const QString &version, const QString &file)
{
    return PackageFixtures::component(version, file);
}

} // namespace

// The test tables carry a SimProfile as a column, and QtTest stores columns through the meta-type
// system. The declaration has to stand outside the unnamed namespace and before the first
// addColumn<SimProfile>().
Q_DECLARE_METATYPE(SimProfile)

// A second of real time before the stand-in DFU tool does anything is not thirty seconds of the clock: while a step
// the worker started (it says so right after starting it) has not settled, the clock stands still, so a tool slow to
// start on a loaded machine is not taken for a hung one.
struct ClockHeldWhileToolWorks
{
    // The guard needs the environment and the tool to outlive it, as it keeps references to both.
    // Declare it after the tool and the window, as the two DFU tests do, so that it is destroyed
    // first.
    ClockHeldWhileToolWorks(SimEnvironment &env, const SimDfuTool &tool, QObject *context) : clock(env.clock())
    {
        // The count is shared with the connection, which the worker may still call while the window goes.
        auto started = stepsStarted;
        // The connection is direct, so the counter goes up in the worker's thread before the emit
        // returns. A queued connection would count later, in the window's thread, and the clock
        // could run on in between although a step had been started. The counter is atomic because
        // the clock's gate reads it too.
        QObject::connect(
            gCommsThread, &VornCommsThread::sendDebugOutput, context,
            [started](const QString &text) {
                // The texts are matched whole, line break included. Other debug output passes
                // without being counted, so the count stays in step with the tool's runs.
                static const QStringList steps{QStringLiteral("Erasing Controller\n"),
                                               QStringLiteral("Flashing Controller\n"),
                                               QStringLiteral("Starting Controller\n")};
                if (steps.contains(text))
                    ++*started;
            },
            Qt::DirectConnection);
        // The gate opens when the tool has settled as many runs as steps were announced. With two
        // steps started and one settled it stays shut, 1 >= 2 being false; before the first step 0
        // >= 0 lets the clock run freely.
        clock.setWaitGate([started, &tool] { return tool.settledRuns() >= started->load(); });
    }
    // The clock belongs to the environment and lives on after the test function, while the gate
    // refers to that function's tool. Emptying the gate here keeps the clock from calling into a
    // tool that is gone.
    ~ClockHeldWhileToolWorks() { clock.setWaitGate({}); }
    VirtualClock &clock;
    // Initialised before the constructor's body runs, which is why the body can copy the pointer
    // into its lambdas. The copies keep the counter alive after this object is destroyed.
    std::shared_ptr<std::atomic<int>> stepsStarted = std::make_shared<std::atomic<int>>(0);
};

// QtTest runs init() and cleanup() around each row of a test's table, and cleanup() comes after
// the test function has returned. A window held in a local variable is therefore gone before the
// environment is ended, also when a check failed and the function returned early.
class TestUpgradeRun : public QObject
{
    Q_OBJECT

private:
    // The two folders serve the whole run: initTestCase() points settings and application data
    // into the first and writes the packages into the second.
    QTemporaryDir m_home;
    QTemporaryDir m_packages;
    // The environment, its data folder and the prompts are handed to startPackageCase() before
    // each case. Tests reach the bus and the clock through m_env and script their answers in
    // m_prompts.
    std::unique_ptr<SimEnvironment> m_env;
    std::unique_ptr<QTemporaryDir> m_data;
    ScriptedPrompts m_prompts;

    QByteArray package(const QString &name) const
    {
        // Takes the name without its ending, as the test tables give it; initTestCase() appended
        // the same ".bin" when it wrote the packages.
        return PackageFixtures::read(m_packages.filePath(name + QStringLiteral(".bin")));
    }

    std::shared_ptr<SimController> attach(const SimProfile &profile)
    {
        // The unit is shared between the bus and the test, so the test can read what was flashed
        // and received after the run. Versions after an upload can be set on it after attaching,
        // before the upload begins.
        auto unit = std::make_shared<SimController>(profile);
        // A fourth-generation unit's radio stays silent behind its tunnel; the controller answers its own commands.
        if (isFourthGenModel(profile.modelId))
            SimLyraxTunnel::attachTo(*unit, m_env->clock()).setSilent(true);
        // The unit goes on the bus last, with its tunnel in place and already silent. Otherwise
        // the worker could find it first and read a radio version that these tests do not expect.
        m_env->bus().attach(unit);
        return unit;
    }

    std::unique_ptr<Window> openWindow()
    {
        // Builds the window and waits until its start-up check is over. The DFU tests make their
        // window themselves, because the event loop runs in here, before they could arrange for
        // the model question to be dismissed.
        auto window = std::make_unique<Window>();
        window->setWindowFlags(mainWindowFlags());
        // The start-up program check ends quietly; it must not do so in the middle of an upgrade's busy dialog.
        // It goes out from the event loop once the window is up, so it has ended only once it has had a result.
        [&] {
            // The QTRY macros leave the enclosing function with a bare return when they time out,
            // which a function with a result does not allow; hence the lambda around them. After a
            // timeout the case counts as failed, though the window is still handed back.
            QTRY_VERIFY_WITH_TIMEOUT(window->downloadManager.status == DM_STATUS_FINISHED ||
                                         window->downloadManager.status == DM_STATUS_FAILED,
                                     10000);
        }();
        return window;
    }

    // The unit is laid out with its versions (row texts given for rows 0.., empty: not waited for) and the package is
    // loaded for it.
    std::unique_ptr<Window> openWithPackage(const QStringList &current, const QString &packageName)
    {
        // The unit has to be on the bus before this call, or the wait below times out. A null
        // result means that a wait or the loading failed, so callers check the window before they
        // use it.
        auto window = openWindow();
        // Set on the last line of the lambda. A macro that times out leaves the lambda before
        // that, and the flag is how the outer function learns of it.
        bool shown = false;
        [&] {
            // A controller version other than 0.0.0 and a model name in place of the placeholder
            // together show that the unit has been identified. A profile with controller version
            // 0.0.0 would never get past this wait.
            QTRY_VERIFY_WITH_TIMEOUT(gCommsThread->getControllerVersion() != FwVersion3{} &&
                                         gFirmwarePackageInfo.deviceModelName != QLatin1String("...retrieving..."),
                                     10000);
            for (int row = 0; row < current.size(); ++row) {
                // Column 1 holds the version on the unit. The rows are waited for because the
                // versions arrive one after another; {"2.40", "Not programmed"} for example waits
                // for rows 0 and 1 and leaves the rest open.
                if (!current[row].isEmpty())
                    QTRY_COMPARE_WITH_TIMEOUT(cell(*window, row, 1), current[row], 10000);
            }
            shown = true;
        }();
        if (!shown)
            return nullptr;
        // An empty name leaves the window without a package, which is what the "no package"
        // refusal needs.
        if (!packageName.isEmpty() && !window->loadFirmwarePackage(package(packageName), false, false))
            return nullptr;
        return window;
    }

    static void tick(Window &window, const QList<int> &rows)
    {
        for (int row : rows) {
            // setChecked() works on a disabled box as well, so without this check a row the window
            // does not offer would be ticked unnoticed. A failed check returns from this helper
            // alone: the case is marked as failed, but its test function goes on.
            QVERIFY2(checkBox(window, row)->isEnabled(), qPrintable(QStringLiteral("row %1 not offered").arg(row)));
            checkBox(window, row)->setChecked(true);
        }
    }

    // The run has ended with the given box (the last one shown).
    void waitForEnd(const QString &box)
    {
        // The wait runs the event loop, which is how the worker's queued results reach the window.
        // Looking at the last box lets a question come before the result. The list is tested for
        // being empty first, as last() needs an element.
        QTRY_VERIFY_WITH_TIMEOUT(!m_prompts.boxes.isEmpty() && m_prompts.boxes.last().line() == box, 10000);
    }

private slots:
    void initTestCase()
    {
        // Has to come before the first window or QSettings object, so that nothing is read from or
        // written to the settings of the person running the tests.
        VORN_ISOLATE_SETTINGS(m_home.path());
        // On Linux the per-user data folder is taken from this variable, so downloads and
        // temporary radio files land in the temporary home.
        qputenv("XDG_DATA_HOME", (m_home.path() + QStringLiteral("/data")).toLocal8Bit());
        QVERIFY(m_packages.isValid());

        using namespace PackageFixtures;
        // The files that go into the packages, by the names the indexes below refer to.
        // "absent.bin" is left out on purpose: "vorn2302" names it, and the refusal for a missing
        // file rests on that.
        const QList<QPair<QByteArray, QByteArray>> images = {
            {"ctrl.bin", kController700}, {"vp.bin", kVideo},          {"fx3.bin", kUsb},
            {"dual.cvl", kDual},          {"app.hex", "radio app"},    {"app.txt", "app script\0tail"},
            {"mac.bin", "radio mac"},     {"storage.txt", "; storage script\ncorvelrestore=1\n"}};
        // Each package gets its own index and the same set of files. What a package offers thus
        // depends on the index alone, and files the index does not name are simply carried along.
        auto withIndex = [&images](const QByteArray &json) {
            QList<QPair<QByteArray, QByteArray>> files{{"packageinfo.json", json}};
            return files + images;
        };
        const QJsonObject full907{{"xmega", part("2.41", "ctrl.bin")},
                                  {"fpga", part("1.13.0", "vp.bin")},
                                  {"fx3", part("1.4.0", "fx3.bin")}};
        // Differs from full907 in the video processor's version alone, which equals the one in
        // profile907(). The wizard has to leave that component out and take the other two.
        const QJsonObject wizard907{{"xmega", part("2.41", "ctrl.bin")},
                                    {"fpga", part("1.12.0", "vp.bin")},
                                    {"fx3", part("1.4.0", "fx3.bin")}};
        // The video processor's entry names a file that is not packed, while the Radio entry names
        // one that is. So one package serves both the missing-file refusal and the Radio upload.
        const QJsonObject full2302{{"xmega", part("2.41", "ctrl.bin")},
                                   {"fpga", part("1.13.0", "absent.bin")},
                                   {"corveldual", part("7.9.0", "dual.cvl")}};
        // The versions match those of a default SimProfile, so the wizard finds nothing to upgrade
        // on such a unit.
        const QJsonObject equal2302{{"xmega", part("2.40", "ctrl.bin")}, {"fpga", part("1.12.0", "vp.bin")}};
        const QJsonObject controller768{{"xmega", part("2.41", "ctrl.bin")}};
        // The video processor's version equals the unit's, so the radio rows are what this package
        // adds. It has neither a controller nor a USB driver entry.
        const QJsonObject radio987{{"fpga", part("1.12.0", "vp.bin")},
                                   {"corvelapp", part("7.8.18", "app.hex")},
                                   {"corvelappupgradestorage", part("1", "app.txt")},
                                   {"corvelmac", part("7.8.18.2", "mac.bin")},
                                   {"corvelstorage", part("1.0.4", "storage.txt")}};
        QList<Package> packages = {
            {"vorn907", withIndex(index("5.0.0", "907.", {{"907", QJsonObject{{"@-Z", full907}}}}))},
            {"wizard907", withIndex(index("5.0.1", "907.", {{"907", QJsonObject{{"@-Z", wizard907}}}}))},
            {"vorn2302", withIndex(index("5.1.0", "2302.", {{"2302", QJsonObject{{"@-Z", full2302}}}}))},
            {"equal2302", withIndex(index("5.1.1", "2302.", {{"2302", QJsonObject{{"@-Z", equal2302}}}}))},
            {"radio987", withIndex(index("3.9.0", "987.", {{"987", QJsonObject{{"@-Z", radio987}}}}))},
            {"vorn768", withIndex(index("5.2.0", "768.", {{"768", QJsonObject{{"@-Z", controller768}}}}))},
        };
        // Controller-only packages for the entry-tier pair, one per version the downgrade rules look at.
        for (const char *version : {"2.18.0", "2.27", "2.27.1", "2.26.0", "2.20.0", "xmega"}) {
            // The version text is the thing under test and the image is the same in all six
            // packages. "xmega" is not a version at all; it stands for the text that lifts the
            // downgrade rules.
            const QJsonObject controller{{"xmega", part(QLatin1String(version), "ctrl.bin")}};
            packages.append({QStringLiteral("kr-") + QLatin1String(version),
                             withIndex(index("6.0.0", "KR.", {{"2201,2202", QJsonObject{{"@-Z", controller}}}}))});
        }
        // The ending is added in one place for the fixed and the generated packages, so the tables
        // can name them without it.
        for (Package &p : packages)
            p.file += QStringLiteral(".bin");
        // make() reports trouble as a text and success as an empty one. Stopping here gives the
        // cause once, instead of a failed load in test after test.
        const QString error = make(m_packages.path(), packages);
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    void init()
    {
        UpgradeFixture::startPackageCase(m_env, m_data, m_prompts);
    }

    void cleanup()
    {
        // A question the case had scripted no answer for makes the case fail here, even when its
        // own checks did not look at the boxes.
        QCOMPARE(m_prompts.unscriptedQuestions, 0);
        WindowTestSupport::endCase(m_env);
    }

    // ---- Uploads that succeed ----

    void uploadsReachTheUnit_data()
    {
        QTest::addColumn<QList<int>>("rows");
        QTest::addColumn<QList<int>>("startCommands"); // in the order the unit received them
        QTest::addColumn<QStringList>("lines");        // the upgrade's console lines, in order
        // Commands 17, 33 and 65 start the upload of the controller, the video processor and the
        // USB driver. This row leaves 17 out, so it also shows that an unticked controller is not
        // touched.
        QTest::newRow("video processor and USB driver")
            << QList<int>{kVideoProcessor, kUsbDriver} << QList<int>{33, 65}
            << QStringList{kStarted,
                           "Upgrade Status - starting FPGA upgrade",
                           "Upgrade Status - Video Processor firmware upgrade completed successfully.",
                           "Upgrade Status - starting FX3 upgrade",
                           "Upgrade Status - USB Driver firmware upgrade completed successfully.",
                           "Upgrade Status - Firmware upgrade completed successfully."};
        // Ticked in the table's order, run in the worker's: the controller first, the USB driver last.
        QTest::newRow("controller, video processor and USB driver")
            << QList<int>{kUsbDriver, kController, kVideoProcessor} << QList<int>{17, 33, 65}
            << QStringList{kStarted,
                           "Upgrade Status - starting MK22 upgrade",
                           "Upgrade Status - Controler firmware upgrade completed successfully.",
                           "Upgrade Status - starting FPGA upgrade",
                           "Upgrade Status - Video Processor firmware upgrade completed successfully.",
                           "Upgrade Status - starting FX3 upgrade",
                           "Upgrade Status - USB Driver firmware upgrade completed successfully.",
                           "Upgrade Status - Firmware upgrade completed successfully."};
    }

    void uploadsReachTheUnit()
    {
        QFETCH(QList<int>, rows);
        QFETCH(QList<int>, startCommands);
        QFETCH(QStringList, lines);

        auto unit = attach(profile907());
        // Tells the unit which versions to report once the images are in. Without it the last two
        // checks could not tell a fresh reading from the old text in the table.
        unit->setVersionAfterUpload(SimComponent::VideoProcessor, {1, 13, 0});
        unit->setVersionAfterUpload(SimComponent::UsbBridge, {1, 4, 0});
        auto window = openWithPackage({"2.40", "1.12.0", "1.3.0"}, "vorn907");
        QVERIFY(window);
        tick(*window, rows);
        // Taken right before the press, so that linesSince() yields what the upgrade wrote and not
        // the lines from connecting and loading.
        const QString before = console(*window);
        named<QPushButton>(*window, "upgradeBtn")->click();

        // Handed over; nothing has come back yet.
        QVERIFY(window->busyDialog()->isVisible());
        // The click handler runs to its end before the event loop turns again, and the worker's
        // reports arrive through that loop. These checks therefore see the dialog as the press
        // left it.
        QCOMPARE(window->busyDialog()->windowTitle(), QStringLiteral("Firmware Upgrade Status"));
        QCOMPARE(window->busyDialog()->labelText(), QStringLiteral("Initializing firmware upgrade process..."));
        QVERIFY(cancelButton(*window));
        const qint64 controllerBytes = rows.contains(kController) ? kController700.size() : 0;
        // The video processor counts with its 3000 trimmed bytes and the USB driver with all 1756.
        // That makes 4756 bytes without the controller and 5456 with it.
        QCOMPARE(window->upgradeTotalBytes, controllerBytes + 3000 + kUsb.size());

        waitForEnd(kSucceeded);
        // Comparing the whole list shows that no warning or question came before the success box.
        QCOMPARE(m_prompts.lines(), QStringList{kSucceeded});
        QCOMPARE(m_prompts.boxes.first().icon, QMessageBox::Information);
        QStringList upgradeLines;
        // The console also takes lines from other work, such as reading the versions again, so
        // just the upgrade's own lines are kept. Their order and number are then compared exactly.
        for (const QString &line : linesSince(*window, before)) {
            if (line.startsWith(QLatin1String("Upgrade Status")))
                upgradeLines << line;
        }
        QCOMPARE(upgradeLines, lines);
        QVERIFY(!window->busyDialog()->isVisible());
        // Holds although 256 erased bytes of the USB driver's image were not sent: they are part
        // of the total and have to be counted as done too, or the progress would end short of 100
        // percent.
        QCOMPARE(window->upgradeDoneBytes, window->upgradeTotalBytes);

        // What the unit flashed is the image without its erased tail, byte for byte.
        QCOMPARE(unit->flashedImage(SimComponent::VideoProcessor), kVideo.left(3000));
        QCOMPARE(unit->flashedImage(SimComponent::UsbBridge), kUsb.left(1500));
        // The count is checked in both rows of the table: one upload when the controller was
        // ticked, none when it was not.
        QCOMPARE(unit->completedUploads(SimComponent::Controller), rows.contains(kController) ? 1 : 0);
        if (rows.contains(kController)) {
            QCOMPARE(unit->flashedImage(SimComponent::Controller), kController700);
            QVERIFY(unit->controllerCrcMatched());
        }
        // Data and query frames lie between the start commands and are skipped. As the lists are
        // compared whole, a component started twice would fail here just like one out of order.
        QList<int> starts;
        for (const SimFrame &frame : unit->receivedFrames()) {
            if (frame.command == 17 || frame.command == 33 || frame.command == 65)
                starts << frame.command;
        }
        QCOMPARE(starts, startCommands);
        QVERIFY(unit->protocolErrors().isEmpty());

        for (int row : rows) {
            // A maximum of 100 shows that the bar has left its indeterminate state, in which a Qt
            // progress bar has a maximum of 0.
            QCOMPARE(rowBar(*window, row)->maximum(), 100);
            QCOMPARE(rowBar(*window, row)->value(), 100);
        }
        QSettings settings(QStringLiteral("Marovin"), QStringLiteral("VornManager"));
        // The stored size is that of the trimmed image, 3000 and not the file's 3512 bytes.
        QCOMPARE(settings.value(QStringLiteral("Settings/FPGAFirmwareSize")).toUInt(), 3000u);
        // The unit restarts into the new firmware and the window reads its versions again.
        QTRY_COMPARE_WITH_TIMEOUT(cell(*window, kVideoProcessor, 1), QStringLiteral("1.13.0"), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(cell(*window, kUsbDriver, 1), QStringLiteral("1.4.0"), 10000);
    }

    void wizardUpgradesWhatDiffers()
    {
        auto unit = attach(profile907());
        auto window = openWithPackage({"2.40", "1.12.0", "1.3.0"}, "wizard907");
        QVERIFY(window);
        // Page 2 of the stack is the wizard's upgrade page. Its button becomes enabled some time
        // after the page is shown, hence the wait two lines on.
        named<QStackedWidget>(*window, "upgradeStackedWidget")->setCurrentIndex(2);
        QPushButton *upgrade = named<QPushButton>(*window, "s2_upgradeBtn");
        QTRY_VERIFY(upgrade->isEnabled());
        const QString before = console(*window);
        upgrade->click();
        QCOMPARE(window->busyDialog()->labelText(),
                 QStringLiteral("Initializing firmware upgrade process...\nPlease wait..."));
        // At this moment the start line is the only new one, as the event loop has not run since
        // the click.
        QCOMPARE(linesSince(*window, before), QStringList{kWizardStarted});
        // The video processor already runs the package's version; the controller and the USB driver do not.
        QCOMPARE(window->upgradeTotalBytes, qint64(kController700.size() + kUsb.size()));
        waitForEnd(kSucceeded);
        QCOMPARE(unit->completedUploads(SimComponent::Controller), 1);
        QCOMPARE(unit->completedUploads(SimComponent::VideoProcessor), 0);
        QCOMPARE(unit->flashedImage(SimComponent::UsbBridge), kUsb.left(1500));
    }

    // ---- Controller rules ----

    void controllerRules_data()
    {
        QTest::addColumn<SimProfile>("profile");
        QTest::addColumn<QString>("packageName");
        QTest::addColumn<bool>("wizard");
        // The answers are kept as int so that the column needs no meta-type of its own;
        // controllerRules() turns them back into buttons.
        QTest::addColumn<QList<int>>("answers"); // QMessageBox::StandardButton per question
        QTest::addColumn<QStringList>("boxes");  // before the upgrade's own result
        QTest::addColumn<bool>("upgraded");

        // The two versions lie on either side of the limits: 2.30.1 makes the packages from 2.18.0
        // to 2.27.1 downgrades, and 2.26.1 is the lowest version in the table from which a
        // downgrade raises the LUT question.
        const FwVersion3 v2301{2, 30, 1};
        const FwVersion3 v2261{2, 26, 1};
        const int yes = QMessageBox::Yes;
        const int no = QMessageBox::No;
        for (bool wizard : {false, true}) {
            const char *page = wizard ? "wizard: " : "advanced: ";
            // The return type is spelled out because a lambda would otherwise drop the reference
            // and try to copy the row, and the values have to be streamed into the row QtTest
            // keeps. The page's name in front keeps the row names apart.
            auto row = [page](const char *name) -> QTestData & {
                return QTest::newRow(qPrintable(QLatin1String(page) + QLatin1String(name)));
            };
            // 2.18.0 lies below the limit of 2.19.0, so the press ends with the critical box and
            // no question. Revisions 2 and 5 stand for this group, 8 and 9 for the group with the
            // higher limit.
            row("revision group A refuses below 2.19.0")
                << profileKr(2202, 2, v2301) << "kr-2.18.0" << wizard << QList<int>{} << QStringList{kBreaks} << false;
            row("revision group A of a transmitter")
                << profileKr(2201, 5, v2301) << "kr-2.18.0" << wizard << QList<int>{} << QStringList{kBreaks} << false;
            // The limit of this group is 2.27.1. A text of two parts gets a patch of 0, so "2.27"
            // is one step below it and refused, while the next row offers the limit itself and is
            // taken.
            row("revision group B reads 2.27 as 2.27.0")
                << profileKr(2202, 8, v2301) << "kr-2.27" << wizard << QList<int>{} << QStringList{kBreaks} << false;
            row("revision group B takes 2.27.1")
                << profileKr(2202, 9, v2301) << "kr-2.27.1" << wizard << QList<int>{} << QStringList{} << true;
            // Going from 2.26.1 to 2.26.0 crosses the limit by a single step, which makes this the
            // closest downgrade that asks. The next row differs in the answer alone.
            row("LUT question answered Yes")
                << profileKr(2202, 1, v2261) << "kr-2.26.0" << wizard << QList<int>{yes} << QStringList{kLutQuestion}
                << true;
            row("LUT question answered No")
                << profileKr(2202, 1, v2261) << "kr-2.26.0" << wizard << QList<int>{no} << QStringList{kLutQuestion}
                << false;
            // The unit is already below 2.26.1, so a downgrade from 2.26.0 to 2.20.0 does not
            // cross the limit and nothing is asked.
            row("unit below 2.26.1 keeps its LUTs anyway")
                << profileKr(2202, 1, {2, 26, 0}) << "kr-2.20.0" << wizard << QList<int>{} << QStringList{} << true;
            row("a transmitter has no LUTs")
                << profileKr(2201, 1, v2261) << "kr-2.20.0" << wizard << QList<int>{} << QStringList{} << true;
            // The unit is one that the first row refuses. Read as a version the text would give
            // 0.0.0, like "beta.x" in packageVersionTexts_data(), and so fall below both limits;
            // the upgrade goes ahead because the text itself is recognised.
            row("XMEGA in any case lifts every rule")
                << profileKr(2202, 2, v2301) << "kr-xmega" << wizard << QList<int>{} << QStringList{} << true;
        }
        // Below 2.19.0 the wizard leaves the LUT question out; the advanced page asks it.
        QTest::newRow("advanced: LUT question below 2.19.0")
            << profileKr(2202, 1, v2261) << "kr-2.18.0" << false << QList<int>{no} << QStringList{kLutQuestion}
            << false;
        // Unit and package are those of the row before, and the page is the only input that
        // differs. Here the upgrade runs without a question, there the question comes and No stops
        // it.
        QTest::newRow("wizard: no LUT question below 2.19.0")
            << profileKr(2202, 1, v2261) << "kr-2.18.0" << true << QList<int>{} << QStringList{} << true;
    }

    void controllerRules()
    {
        QFETCH(SimProfile, profile);
        QFETCH(QString, packageName);
        QFETCH(bool, wizard);
        QFETCH(QList<int>, answers);
        QFETCH(QStringList, boxes);
        QFETCH(bool, upgraded);

        auto unit = attach(profile);
        // No row texts are waited for, since the profiles differ in their controller version. The
        // wait for the identity already covers what the rules need.
        auto window = openWithPackage({}, packageName);
        QVERIFY(window);
        // Scripted before the press, because the question is put and answered while the click is
        // still being handled.
        for (int answer : answers)
            m_prompts.answers << QMessageBox::StandardButton(answer);
        const QString before = console(*window);
        if (wizard) {
            named<QStackedWidget>(*window, "upgradeStackedWidget")->setCurrentIndex(2);
            QTRY_VERIFY(named<QPushButton>(*window, "s2_upgradeBtn")->isEnabled());
            named<QPushButton>(*window, "s2_upgradeBtn")->click();
        } else {
            tick(*window, {kController});
            named<QPushButton>(*window, "upgradeBtn")->click();
        }
        // The rules are applied inside the click, so their boxes are there as soon as it returns.
        // The result of the upgrade comes later through the event loop and cannot be in this list
        // yet.
        QCOMPARE(m_prompts.lines(), boxes);
        for (const Box &box : m_prompts.boxes) {
            QCOMPARE(box.icon, box.line() == kBreaks ? QMessageBox::Critical : QMessageBox::Question);
            if (box.line() == kLutQuestion)
                QCOMPARE(box.buttons, QMessageBox::Yes | QMessageBox::No);
        }
        QCOMPARE(window->busyDialog()->isVisible(), upgraded);
        QCOMPARE(linesSince(*window, before), upgraded ? QStringList{wizard ? kWizardStarted : kStarted} : QStringList());
        if (!upgraded) {
            // A refused press must leave nothing queued, or the worker would carry out later what
            // the user has just been denied.
            QCOMPARE(gCommsThread->pendingUpgradeMask(), quint64(0));
            return;
        }
        waitForEnd(kSucceeded);
        // Model 906 and above: the controller's own upload, not the DFU tool.
        QCOMPARE(unit->flashedImage(SimComponent::Controller), kController700);
    }

    // Through the DFU bootloader what runs on the controller is not known: the advanced page hands the image to the
    // DFU tool whatever the model, without rules; the wizard still judges it by the model the user named.
    void dfuBootloaderTakesTheController_data()
    {
        QTest::addColumn<bool>("wizard");
        QTest::newRow("advanced page") << false;
        QTest::newRow("wizard") << true;
    }

    void dfuBootloaderTakesTheController()
    {
        QFETCH(bool, wizard);
        SimDfuTool tool(QCoreApplication::applicationDirPath() + QStringLiteral("/utils"));
        m_env->bus().attach(std::make_shared<SimXmegaDfu>());
        std::unique_ptr<Window> window(new Window);
        // In place before the event loop first runs, so no announcement of a step can be missed by
        // the counter.
        ClockHeldWhileToolWorks held(*m_env, tool, window.get());
        window->setWindowFlags(mainWindowFlags());
        // The bootloader cannot say which model it is: the window asks, and the question is dismissed.
        wheneverShown(window->modelSelectionDialog(), [&] { window->modelSelectionDialog()->reject(); });
        // The wait also takes in the model question, which turns up while the window connects and
        // is rejected by the handler above.
        QTRY_COMPARE_WITH_TIMEOUT(named<QLabel>(*window, "connectionStatusLabel")->text(),
                                  QStringLiteral("<font color='green'>Connected to Vorn device Bootloader</font>"),
                                  10000);
        // The unit named by hand: an entry-tier receiver of revision group A, which no controller below 2.19.0 may
        // reach through its own upload.
        VornModelInfo identity;
        identity.modelId = 2202;
        identity.serialNumber = 220200007;
        identity.hwRevision = 2;
        // The identity is set in the worker object and the window is then told of it by a direct
        // call, as the bootloader gives no reading that would do this. The table and the rules
        // work from this identity afterwards.
        gCommsThread->setModelInfo(identity, true);
        window->deviceInfoChanged(qlonglong(DeviceInfoBit::Identity));
        // Mode 3 goes with the DFU bootloader; the next test sees mode 1 once the unit is back on
        // its controller. Checked because a hand-set identity must not change how the unit is
        // connected.
        QCOMPARE(gCommsThread->getUsbCommsMode(), 3);
        QVERIFY(window->loadFirmwarePackage(package(QStringLiteral("kr-2.18.0")), false, false));

        if (wizard) {
            // The slot is called directly, so the page shown and the state of the button play no
            // part in the outcome.
            window->on_s2_upgradeBtn_clicked();
            QCOMPARE(m_prompts.lines(), QStringList{kBreaks});
            QCOMPARE(gCommsThread->pendingUpgradeMask(), quint64(0));
            return;
        }
        tick(*window, {kController});
        named<QPushButton>(*window, "upgradeBtn")->click();
        QVERIFY(m_prompts.boxes.isEmpty());
        // Bit 64 is the only one allowed. The controller's own upload would show as bit 1, as in
        // controllerWriteCannotBeCancelled(). Masking instead of comparing lets 0 pass as well, so
        // the check does not depend on how far the worker has got.
        QCOMPARE(gCommsThread->pendingUpgradeMask() & ~quint64(64), quint64(0));
        waitForEnd(kSucceeded);
        QCOMPARE(m_prompts.lines(), QStringList{kSucceeded});
        QCOMPARE(tool.flashedImage(), kController700);
        QCOMPARE(rowBar(*window, kController)->value(), 100);
    }

    // A run that waits for the unit to be put into its DFU bootloader by hand shows the directions in place of the
    // busy dialog, so the window can be used meanwhile; with the radio module attached directly the unit counts as
    // connected. "Start Upgrade!" pressed then starts nothing: the one run goes on and ends once, having flashed once.
    void secondPressWhileTheUnitRestarts_data()
    {
        QTest::addColumn<QString>("second"); // the button pressed while the run waits
        QTest::newRow("advanced page") << "upgradeBtn";
        QTest::newRow("wizard") << "s2_upgradeBtn";
    }

    void secondPressWhileTheUnitRestarts()
    {
        QFETCH(QString, second);
        SimDfuTool tool(QCoreApplication::applicationDirPath() + QStringLiteral("/utils"));
        // Three devices take turns on the bus: the radio module first, the bootloader when the
        // user has reset the unit, and the controller after the flash. Just the radio is attached
        // at the start.
        auto radio = std::make_shared<SimRadioModule>();
        auto dfu = std::make_shared<SimXmegaDfu>();
        SimProfile restarted;
        restarted.modelId = 768;
        restarted.serialNumber = 76800012;
        restarted.hwRevision = 2;
        restarted.controllerType = 2;
        auto unit = std::make_shared<SimController>(restarted);
        m_env->bus().attach(radio);
        std::unique_ptr<Window> window(new Window);
        ClockHeldWhileToolWorks held(*m_env, tool, window.get());
        window->setWindowFlags(mainWindowFlags());
        // Needed here because the test clicks with the mouse and asks whether buttons are visible;
        // a child widget is not visible while its window is hidden.
        window->show();
        wheneverShown(window->modelSelectionDialog(), [&] { window->modelSelectionDialog()->reject(); });
        QTRY_COMPARE_WITH_TIMEOUT(named<QLabel>(*window, "connectionStatusLabel")->text(),
                                  QStringLiteral("<font color='green'>Connected to Radio 1</font>"), 10000);
        VornModelInfo identity;
        // Model, serial number and revision equal those of the profile above, so the controller
        // that returns after the flash is the same unit as the one named by hand.
        identity.modelId = 768;
        identity.serialNumber = 76800012;
        identity.hwRevision = 2;
        gCommsThread->setModelInfo(identity, true);
        window->deviceInfoChanged(qlonglong(DeviceInfoBit::Identity));
        QVERIFY(window->loadFirmwarePackage(package(QStringLiteral("vorn768")), false, false));

        // The worker is held where it has asked for the bootloader; once let go it finds it, and after the flash
        // the controller comes back with its new application.
        WorkerGate gate;
        // The report with a negative count marks the wait for the bootloader. Holding the worker
        // there gives the test as long as it needs for the second press, without racing the run.
        gate.holdAt(gCommsThread, &VornCommsThread::upgradeProgess, [](qlonglong done, qlonglong, int fileId) {
            return done < 0 && fileId == FileId::XmegaController;
        });
        // Serves as the context of the connection below. It is destroyed before the devices the
        // lambda refers to, and the connection ends with it.
        QObject listener;
        // Direct, so the exchange of devices happens in the worker's thread before the worker goes
        // on. It then finds the controller when it next looks for the unit, and not the bootloader
        // once more.
        connect(gCommsThread, &VornCommsThread::upgradeFinished, &listener, [&](bool ok, qlonglong fileId) {
            if (ok && fileId == FileId::XmegaController) {
                m_env->bus().detach(*dfu);
                m_env->bus().attach(unit);
            }
        }, Qt::DirectConnection);

        // The user's way to a button: the Upgrade tab, and the button's page of it.
        auto reach = [&](const char *name) {
            named<QTabWidget>(*window, "vornOptionsTabs")->setCurrentIndex(3);
            auto *pages = named<QStackedWidget>(*window, "upgradeStackedWidget");
            QWidget *page = named(*window, name);
            // A stack can only switch to one of its own pages, and the button may sit several
            // levels down. The loop climbs until the parent is the stack; for a widget outside the
            // stack it ends with null.
            while (page && page->parentWidget() != pages)
                page = page->parentWidget();
            pages->setCurrentWidget(page);
            return named<QPushButton>(*window, name);
        };
        tick(*window, {kController});
        QPushButton *start = reach("upgradeBtn");
        // Checked before the click, since a mouse event sent to a hidden or disabled button would
        // do nothing and the failure would surface much later.
        QVERIFY(start->isVisible() && start->isEnabled());
        QTest::mouseClick(start, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(gate.holding(), 10000);
        QTRY_VERIFY(window->resetDirectionsDialog()->isVisible());
        QVERIFY(!window->busyDialog()->isVisible());
        // With no modal dialog open the user really can reach the button a second time. A modal
        // dialog would make this whole case impossible.
        QCOMPARE(QApplication::activeModalWidget(), nullptr);
        // Taken after the first press, so the start line of the running upgrade lies before it. A
        // start line found later could only come from the second press.
        const QString before = console(*window);
        const qint64 total = window->upgradeTotalBytes;

        QPushButton *again = reach(second.toLatin1().constData());
        QVERIFY(again->isVisible() && again->isEnabled());
        QTest::mouseClick(again, Qt::LeftButton);
        // The refusal is the one box so far. The checks after it show that the press left the
        // console, the byte total and both dialogs as they were.
        QCOMPARE(m_prompts.lines(),
                 QStringList{QStringLiteral("Upgrade Status|Error - A firmware upgrade is already in progress!")});
        QCOMPARE(console(*window), before);
        QCOMPARE(window->upgradeTotalBytes, total);
        QVERIFY(!window->busyDialog()->isVisible());
        QVERIFY(window->resetDirectionsDialog()->isVisible());

        // The devices are changed while the worker is still held. Releasing it first would let it
        // search a bus that holds just the radio.
        m_env->bus().detach(*radio);
        m_env->bus().attach(dfu);
        gate.release();
        waitForEnd(kSucceeded);
        QCOMPARE(tool.flashedImage(), kController700);
        QCOMPARE(tool.startCount(), 1);
        QCOMPARE(linesSince(*window, before).count(kStarted), 0);
        // One refusal and one success: the run ended once, although the button was pressed twice.
        QCOMPARE(m_prompts.boxes.size(), 2);
        QCOMPARE(window->upgradeDoneBytes, window->upgradeTotalBytes);
        QCOMPARE(gCommsThread->pendingUpgradeMask(), quint64(0));
        // The run is over: the unit back on its controller takes a new one.
        QTRY_VERIFY_WITH_TIMEOUT(gCommsThread->isDeviceOpen() && gCommsThread->getUsbCommsMode() == 1, 20000);
    }

    // ---- Refusals ----

    void refusals_data()
    {
        QTest::addColumn<bool>("attached");
        QTest::addColumn<SimProfile>("profile");
        QTest::addColumn<QString>("packageName"); // empty: none loaded
        QTest::addColumn<QList<int>>("rows");     // ticked on the advanced page
        QTest::addColumn<bool>("wizard");
        QTest::addColumn<bool>("retrieving");     // the identity is still on its way
        QTest::addColumn<QString>("box");

        const SimProfile p907 = profile907();
        SimProfile blankVideo = p907;
        // Version 0.0.0 stands for a component that was never programmed; the table shows it as
        // "Not programmed".
        blankVideo.videoProcessorVersion = {0, 0, 0};
        // Copied from blankVideo, so the video processor is blank on this unit too. That is why
        // the radio row further down ticks the video processor along with Radio 2: the first rule
        // is met and the one about Radio 1 is left to refuse.
        SimProfile blankRadio = blankVideo;
        blankRadio.modelId = 987;
        blankRadio.serialNumber = 98700001;
        SimProfile unknown = p907;
        // A model number the window does not recognise. The serial number is changed with it so
        // that the two stay consistent.
        unknown.modelId = 650;
        unknown.serialNumber = 65000001;
        SimProfile p2302;

        QTest::newRow("no unit") << false << p907 << "vorn907" << QList<int>{} << false << false
                                 << "Upgrade Status|Error - Vorn device is not connected!";
        QTest::newRow("wizard, no unit") << false << p907 << "vorn907" << QList<int>{} << true << false
                                         << "Upgrade Status|Error - Vorn device is not connected!";
        QTest::newRow("no package") << true << p907 << "" << QList<int>{} << false << false
                                    << "Upgrade Status|Error - The firmware file is not loaded!";
        // The video processor is ticked so that "nothing ticked" cannot be the reason for the
        // refusal. The wizard's row below expects a slightly different wording, "information" in
        // place of "info".
        QTest::newRow("identity on its way") << true << p907 << "vorn907" << QList<int>{kVideoProcessor} << false << true
                                             << "Upgrade Status|Error - Please wait for Vorn device firmware info to "
                                                "be retrieved!";
        QTest::newRow("wizard, identity on its way")
            << true << p907 << "vorn907" << QList<int>{} << true << true
            << "Upgrade Status|Error - Please wait for Vorn device firmware information to be retrieved!";
        QTest::newRow("nothing ticked") << true << p907 << "vorn907" << QList<int>{} << false << false
                                        << "Upgrade Status|Error - No upgrades have been checked!";
        // A package for another unit offers nothing to tick.
        QTest::newRow("unit not supported") << true << p2302 << "vorn907" << QList<int>{} << false << false
                                            << "Upgrade Status|Error - No upgrades have been checked!";
        QTest::newRow("wizard, unknown model") << true << unknown << "vorn907" << QList<int>{} << true << false
                                               << "Upgrade Status|Error - Unrecognized Vorn device model!";
        QTest::newRow("wizard, everything up to date")
            << true << p2302 << "equal2302" << QList<int>{} << true << false
            << "Upgrade Status|There are no component upgrades available!";
        // The package holds the video processor as well, but it is left unticked. Ticking the USB
        // driver alone is what breaks the order.
        QTest::newRow("video processor never programmed")
            << true << blankVideo << "vorn907" << QList<int>{kUsbDriver} << false << false
            << "Upgrade Warning|Error - Please upgrade the Video Processor component before the USB Driver, Radio 1, "
               "Radio 2, or Storage components!";
        QTest::newRow("radio 1 never programmed")
            << true << blankRadio << "radio987" << QList<int>{kVideoProcessor, kRadio2} << false << false
            << "Upgrade Warning|Error - Please upgrade the Radio-1 component before the Radio-2 or Storage components!";
        QTest::newRow("file missing from the package")
            << true << p2302 << "vorn2302" << QList<int>{kVideoProcessor} << false << false
            << "Upgrade Fault|Error - There is no upgrade file for the Video Processor!";
    }

    void refusals()
    {
        QFETCH(bool, attached);
        QFETCH(SimProfile, profile);
        QFETCH(QString, packageName);
        QFETCH(QList<int>, rows);
        QFETCH(bool, wizard);
        QFETCH(bool, retrieving);
        QFETCH(QString, box);

        std::unique_ptr<Window> window;
        if (attached) {
            attach(profile);
            window = openWithPackage({}, packageName);
        } else {
            // Without a unit openWithPackage() would wait in vain for an identity, so the window
            // is opened plainly and the package loaded on its own.
            window = openWindow();
            if (!packageName.isEmpty())
                QVERIFY(window->loadFirmwarePackage(package(packageName), false, false));
        }
        QVERIFY(window);
        tick(*window, rows);
        // Put back by hand after the window was filled and the rows ticked. openWithPackage()
        // waits for this very placeholder to disappear, so it cannot be there from the start.
        if (retrieving)
            gFirmwarePackageInfo.deviceModelName = QStringLiteral("...retrieving...");
        const QString before = console(*window);
        // The slots are called directly instead of clicking, so the refusal itself is tested
        // whatever state the buttons are in.
        if (wizard)
            window->on_s2_upgradeBtn_clicked();
        else
            window->on_upgradeBtn_clicked();

        QCOMPARE(m_prompts.lines(), QStringList{box});
        QCOMPARE(m_prompts.boxes.first().icon, QMessageBox::Warning);
        // Nothing may have been handed to the worker; together with the missing start line below
        // this shows that the press stopped before the run began.
        QCOMPARE(gCommsThread->pendingUpgradeMask(), quint64(0));
        QVERIFY(!window->busyDialog()->isVisible());
        QCOMPARE(linesSince(*window, before), QStringList());
    }

    void blankVideoProcessorAllowsTheControllerAlone()
    {
        SimProfile p = profile907();
        p.videoProcessorVersion = {0, 0, 0};
        auto unit = attach(p);
        // The counterpart of the "video processor never programmed" refusal: the unit is equally
        // blank, but the controller is not among the components that have to wait for the video
        // processor.
        auto window = openWithPackage({"2.40", "Not programmed"}, "vorn907");
        QVERIFY(window);
        tick(*window, {kController});
        named<QPushButton>(*window, "upgradeBtn")->click();
        waitForEnd(kSucceeded);
        QCOMPARE(unit->flashedImage(SimComponent::Controller), kController700);
    }

    // ---- Failures, cancel ----

    void failureMidUpload_data()
    {
        QTest::addColumn<QList<int>>("rows");
        QTest::addColumn<int>("command");
        QTest::addColumn<int>("occurrence");
        QTest::addColumn<bool>("silence"); // else a refusing status byte
        QTest::addColumn<int>("failedRow");
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("label");
        QTest::addColumn<int>("neverSent"); // a start command the failure keeps from the unit

        // Command 34 carries the image data, so the third one fails in the middle of the upload.
        // The USB driver was ticked too, and its start command 65 must not follow.
        QTest::newRow("video processor data refused")
            << QList<int>{kVideoProcessor, kUsbDriver} << 34 << 3 << false << int(kVideoProcessor)
            << "Upgrade Status|Video Processor firmware upgrade appears to have failed.\nPlease try again."
            << "Upgrade Status - Video Processor firmware upgrade appears to have failed." << "FPGA" << 65;
        // The USB driver is the last component to run, so there is no later command to look for; 0
        // switches that check off.
        QTest::newRow("USB driver erase unanswered")
            << QList<int>{kUsbDriver} << 65 << 1 << true << int(kUsbDriver)
            << "Upgrade Status|USB Driver firmware upgrade appears to have failed.\nPlease try again."
            << "Upgrade Status - USB Driver firmware upgrade appears to have failed." << "FX3" << 0;
        QTest::newRow("controller start unanswered")
            << QList<int>{kController, kVideoProcessor} << 17 << 1 << true << int(kController)
            << "Upgrade Status|Controller firmware upgrade appears to have failed.\nPlease try again."
            << "Upgrade Status - Controller firmware upgrade appears to have failed." << "Xmega" << 33;
    }

    void failureMidUpload()
    {
        QFETCH(QList<int>, rows);
        QFETCH(int, command);
        QFETCH(int, occurrence);
        QFETCH(bool, silence);
        QFETCH(int, failedRow);
        QFETCH(QString, box);
        QFETCH(QString, line);
        QFETCH(QString, label);
        QFETCH(int, neverSent);

        auto unit = attach(profile907());
        // Placed before the window connects. The faults sit on upload commands, so connecting and
        // reading the versions goes undisturbed.
        unit->injectFault(quint8(command), occurrence, silence ? SimFault::silence() : SimFault::status(1));
        auto window = openWithPackage({"2.40", "1.12.0", "1.3.0"}, "vorn907");
        QVERIFY(window);
        tick(*window, rows);
        const QString before = console(*window);
        named<QPushButton>(*window, "upgradeBtn")->click();
        waitForEnd(box);

        QCOMPARE(m_prompts.lines(), QStringList{box});
        QCOMPARE(m_prompts.boxes.first().icon, QMessageBox::Warning);
        // The code follows from the component alone: 10 for the controller, 12 for the video
        // processor and 14 for the USB driver, whether the unit refused or kept silent.
        const int code = failedRow == kController ? 10 : failedRow == kVideoProcessor ? 12 : 14;
        const QStringList lines = linesSince(*window, before);
        const int at = lines.indexOf(line);
        // Makes sure the failure line exists and has a line after it before that one is read. On
        // failure the message shows the console as it was.
        QVERIFY2(at >= 0 && at + 1 < lines.size(), qPrintable(lines.join(QLatin1Char('\n'))));
        QCOMPARE(lines[at + 1], QStringLiteral("\tError Code: %1").arg(code));
        QVERIFY(!lines.contains(QStringLiteral("Upgrade Status - Firmware upgrade completed successfully.")));
        QVERIFY(!window->busyDialog()->isVisible());
        if (neverSent)
            QCOMPARE(unit->commandCount(quint8(neverSent)), 0);
        // The failed component's bar stays where it stopped, no longer indeterminate.
        QCOMPARE(rowBar(*window, failedRow)->maximum(), 100);
        // Even where the failure came at the very first command the bar has to be back to a range
        // of 100, with a value below it.
        QVERIFY(rowBar(*window, failedRow)->value() < 100);
        // The usage event that would be sent: the component and how far the whole upgrade got.
        const AnalyticsEvent event = window->analytics->currentEvent;
        QCOMPARE(event.category, QStringLiteral("Firmware Upgrade"));
        QCOMPARE(event.action, QStringLiteral("Error"));
        QCOMPARE(event.label, label);
        // The value covers all ticked components together, so it differs from the failed row's own
        // bar. It stays below 100 since at least one component is incomplete.
        QCOMPARE(event.value, window->upgradePercent);
        QVERIFY(event.value >= 0 && event.value < 100);
    }

    void cancelDuringVideoProcessorUpload()
    {
        auto unit = attach(profile907());
        auto window = openWithPackage({"2.40", "1.12.0", "1.3.0"}, "vorn907");
        QVERIFY(window);
        WorkerGate gate;
        // File 2 is the video processor here. Waiting for a count above 0 puts the stop inside the
        // data transfer, after the start command, so the cancel meets an upload that is really
        // under way.
        gate.holdAt(gCommsThread, &VornCommsThread::upgradeProgess,
                    [](qlonglong bytes, qlonglong, int fileId) { return fileId == 2 && bytes > 0; });
        tick(*window, {kVideoProcessor, kUsbDriver});
        const QString before = console(*window);
        named<QPushButton>(*window, "upgradeBtn")->click();

        QTRY_VERIFY_WITH_TIMEOUT(gate.holding(), 10000);
        // The gate holds the worker's thread, not the window's, so the report it was stopped at
        // still arrives and changes the label.
        QTRY_VERIFY_WITH_TIMEOUT(window->busyDialog()->labelText().startsWith(
                                     QStringLiteral("Upgrading Video Processor component (")),
                                 10000);
        QPushButton *cancel = cancelButton(*window);
        QVERIFY(cancel);
        QCOMPARE(cancel->text(), QStringLiteral("Cancel"));
        cancel->click();

        // The cancel takes effect in two steps: the press changes the dialog and empties the queue
        // at once, and the upload itself stops when the worker runs on. The dialog stays up until
        // then.
        QCOMPARE(window->busyDialog()->labelText(), QStringLiteral("Canceling upgrade...\nPlease wait..."));
        QVERIFY(!cancelButton(*window));
        QVERIFY(window->busyDialog()->isVisible());
        // A maximum of 0 makes the bar indeterminate, as there is no telling how long the worker
        // needs to stop.
        QCOMPARE(window->busyBar()->maximum(), 0);
        // The USB driver's request is gone as well, which is what keeps it from starting after the
        // video processor was cut off.
        QCOMPARE(gCommsThread->pendingUpgradeMask(), quint64(0));
        gate.release();

        const QString failed =
            QStringLiteral("Upgrade Status|Video Processor firmware upgrade appears to have failed.\nPlease try again.");
        // A cancelled upload ends through the same box and the same error code 12 as one that
        // failed by itself.
        waitForEnd(failed);
        QCOMPARE(m_prompts.lines(), QStringList{failed});
        QVERIFY(!window->busyDialog()->isVisible());
        QVERIFY(linesSince(*window, before).contains(QStringLiteral("\tError Code: 12")));
        // The video processor was cut off and the USB driver never started.
        QCOMPARE(unit->completedUploads(SimComponent::VideoProcessor), 0);
        // The unit holds part of the image at most, and the upload does not count as completed.
        QVERIFY(unit->receivingImage(SimComponent::VideoProcessor).size() < 3000);
        QCOMPARE(unit->commandCount(65), 0);
    }

    void controllerWriteCannotBeCancelled()
    {
        auto unit = attach(profile907());
        auto window = openWithPackage({"2.40", "1.12.0", "1.3.0"}, "vorn907");
        QVERIFY(window);
        WorkerGate gate;
        // File 1 is the controller. As in the cancel test the stop lies behind the first data,
        // when breaking off would leave the controller half written.
        gate.holdAt(gCommsThread, &VornCommsThread::upgradeProgess,
                    [](qlonglong bytes, qlonglong, int fileId) { return fileId == 1 && bytes > 0; });
        tick(*window, {kController, kVideoProcessor});
        named<QPushButton>(*window, "upgradeBtn")->click();
        QVERIFY(cancelButton(*window)); // offered until the controller is being written

        QTRY_VERIFY_WITH_TIMEOUT(gate.holding(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(
            window->busyDialog()->labelText().startsWith(QStringLiteral("Upgrading Controller component (")), 10000);
        QVERIFY(!cancelButton(*window));
        // With the cancel button gone the close button has to go too, or it would offer the same
        // way out.
        QVERIFY(!(window->busyDialog()->windowFlags() & Qt::WindowCloseButtonHint));
        // Closed from outside anyway (the window manager, Alt+F4): the write goes on and the dialog comes back.
        window->busyDialog()->close();
        QTRY_VERIFY_WITH_TIMEOUT(window->busyDialog()->isVisible(), 10000);
        QVERIFY(window->busyDialog()->labelText().startsWith(QStringLiteral("Upgrading Controller component (")));
        // Bits 1 and 2 are the controller and the video processor. Both are still pending, so
        // closing the dialog has dropped neither the running component nor the one queued behind
        // it.
        QCOMPARE(gCommsThread->pendingUpgradeMask(), quint64(1 | 2));
        gate.release();

        waitForEnd(kSucceeded);
        QCOMPARE(unit->flashedImage(SimComponent::Controller), kController700);
        // The video processor was written after the controller, which shows that the run carried
        // on to its end after the attempt to close the dialog.
        QCOMPARE(unit->flashedImage(SimComponent::VideoProcessor), kVideo.left(3000));
    }

    // ---- Radio ----

    void radioUploadsFailWhileTheRadioIsSilent_data()
    {
        QTest::addColumn<SimProfile>("profile");
        QTest::addColumn<QString>("packageName");
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("codes");

        // Based on profile907() with its video processor programmed, so the rule about a blank
        // video processor does not stand in the way of the radio rows.
        SimProfile p987 = profile907();
        p987.modelId = 987;
        p987.serialNumber = 98700001;
        // Radio 1, Radio 2 and Storage each report one code of their own, 7, 8 and 9. The combined
        // Radio row below reports two.
        QTest::newRow("Radio 1") << p987 << "radio987" << int(kRadio1)
                                 << "Radio 1 firmware upgrade appears to have failed.\nPlease try again."
                                 << "\tError Code: 7";
        QTest::newRow("Radio 2") << p987 << "radio987" << int(kRadio2)
                                 << "Radio 2 firmware upgrade appears to have failed.\nPlease try again."
                                 << "\tError Code: 8";
        QTest::newRow("Storage") << p987 << "radio987" << int(kStorage)
                                 << "Storage upgrade appears to have failed.\nPlease try again."
                                 << "\tError Code: 9";
        // The controller answers 62 and 51, the radio neither wait for it: 18, with the result of the last wait (3).
        QTest::newRow("Radio") << SimProfile() << "vorn2302" << int(kRadio)
                               << "Radio firmware upgrade appears to have failed.\nPlease try again."
                               << "\tError Codes: 18, 3";
    }

    void radioUploadsFailWhileTheRadioIsSilent()
    {
        QFETCH(SimProfile, profile);
        QFETCH(QString, packageName);
        QFETCH(int, row);
        QFETCH(QString, box);
        QFETCH(QString, codes);

        attach(profile);
        auto window = openWithPackage({}, packageName);
        QVERIFY(window);
        // Ticked while the radio's version still reads as unknown. The version is overwritten
        // afterwards, just before the press that judges it.
        tick(*window, {row});
        // A radio that does not answer is shown with application 0.0.0, which keeps Radio 2 and Storage back until
        // Radio 1 is upgraded; these rows need the unit whose radio version had been read.
        if (row == kRadio2 || row == kStorage)
            gFirmwarePackageInfo.corvelapp.installedVersion = QStringLiteral("7.8.17");
        const QString before = console(*window);
        named<QPushButton>(*window, "upgradeBtn")->click();
        // If the press was refused instead of started, the message lists the boxes and so names
        // the rule that stopped it.
        QVERIFY2(window->busyDialog()->isVisible(), qPrintable(m_prompts.lines().join(QLatin1Char('\n'))));
        QString tempFile;
        // The path is remembered because the file has to be gone at the end, and the window may
        // not name it any more by then. Reading it here also shows that it was complete before the
        // worker used it.
        if (row == kRadio) {
            // The radio file is handed over as a complete file of its own in the application-data folder.
            tempFile = window->dualRadioTempFile;
            QVERIFY(QFileInfo(tempFile).fileName().startsWith(QLatin1String("CorvelDualUpgradeTempFile-")));
            QCOMPARE(QFileInfo(tempFile).absolutePath() + QLatin1Char('/'), platformFacts().appDataDir);
            QCOMPARE(PackageFixtures::read(tempFile), kDual);
        }
        waitForEnd(QStringLiteral("Upgrade Status|") + box);
        QVERIFY2(linesSince(*window, before).contains(codes), qPrintable(linesSince(*window, before).join("|")));
        QVERIFY(!window->busyDialog()->isVisible());
        // The temporary file is removed when the run is over, even though the upload failed.
        if (row == kRadio)
            QVERIFY(!QFileInfo::exists(tempFile));
    }

    // ---- Region conversion before a combined radio upgrade ----

    void regionConversionRules_data()
    {
        QTest::addColumn<QString>("packageVersion");
        QTest::addColumn<QString>("installedVersion");
        QTest::addColumn<QString>("radioVersion");
        QTest::addColumn<int>("model");
        QTest::addColumn<int>("side");
        QTest::addColumn<bool>("regionRead");
        QTest::addColumn<int>("region");
        QTest::addColumn<int>("answer");          // what the user answers a question that is asked
        // Each entry is the unit's region, the region a rule applies to and the region it would
        // set. "20/10/0" is thus a rule that does not apply to region 20, and "20/20/4" one that
        // does.
        QTest::addColumn<QStringList>("asked");   // "current/old/new" per call of the confirmation
        QTest::addColumn<int>("result");

        const int notRead = Window::kRegionNotRead;
        // The first rule meets region 20 while looking for 10 and passes on. The second one
        // matches and would change 20 to 4; the answer 0 lets the upgrade go ahead.
        QTest::newRow("7.6.9 in region 20: rule 1 passes, rule 2 asks")
            << "7.9.0" << "7.6.9" << "7.6.9" << 2201 << 1 << true << 20 << 0 << QStringList{"20/10/0", "20/20/4"} << 0;
        QTest::newRow("declined") << "7.9.0" << "7.6.9" << "7.6.9" << 2201 << 1 << true << 20 << -1
                                  << QStringList{"20/10/0", "20/20/4"} << -1;
        // Both rules that still apply to 7.8.10 look for other regions, 16 and 18, so no answer is
        // needed and the result is 0. A rule for region 13 would show up as a third entry.
        QTest::newRow("7.8.10 in region 13: rule 3 ended at 7.8.5")
            << "7.9.0" << "7.8.10" << "7.8.10" << 2201 << 1 << true << 13 << 0 << QStringList{"13/16/2", "13/18/3"}
            << 0;
        QTest::newRow("7.8.17 in region 18: only rule 5")
            << "7.9.0" << "7.8.17" << "7.8.17" << 2201 << 1 << true << 18 << 0 << QStringList{"18/18/3"} << 0;
        QTest::newRow("radio already new") << "7.9.0" << "7.8.18" << "7.8.18" << 2201 << 1 << true << 18 << 0
                                           << QStringList{} << 0;
        // The region is not read here either, yet the result is 0 and not "not read". The side is
        // therefore judged before the region is looked at.
        QTest::newRow("receiver") << "7.9.0" << "7.6.9" << "7.6.9" << 2202 << 2 << false << 20 << 0 << QStringList{}
                                  << 0;
        // With a region that has not been read no rule can be judged, so nothing is asked and the
        // caller gets a result of its own for it. The region given in the row must not be used.
        QTest::newRow("region not read") << "7.9.0" << "7.6.9" << "7.6.9" << 2201 << 1 << false << 20 << 0
                                         << QStringList{} << notRead;
        QTest::newRow("file loaded by hand") << "CVL" << "7.6.9" << "7.6.9" << 2201 << 1 << true << 20 << 0
                                             << QStringList{} << 0;
        // Neither text nor number gives a version to compare, so no rule is chosen and the upgrade
        // goes ahead with 0.
        QTest::newRow("radio version unknown") << "7.9.0" << "..retrieving.." << "0.0.0" << 2201 << 1 << true << 20
                                               << 0 << QStringList{} << 0;
        QTest::newRow("same version") << "7.6.9" << "7.6.9" << "7.6.9" << 2201 << 1 << true << 20 << 0
                                      << QStringList{} << 0;
        QTest::newRow("package on the old table") << "7.6.10" << "7.6.9" << "7.6.9" << 2201 << 1 << true << 20 << 0
                                                  << QStringList{} << 0;
        QTest::newRow("third generation") << "7.9.0" << "7.6.9" << "7.6.9" << 986 << 1 << true << 20 << 0
                                          << QStringList{} << 0;
    }

    void regionConversionRules()
    {
        QFETCH(QString, packageVersion);
        QFETCH(QString, installedVersion);
        QFETCH(QString, radioVersion);
        QFETCH(int, model);
        QFETCH(int, side);
        QFETCH(bool, regionRead);
        QFETCH(int, region);
        QFETCH(int, answer);
        QFETCH(QStringList, asked);
        QFETCH(int, result);

        Window::RegionCheckFacts facts;
        facts.packageVersion = packageVersion;
        facts.installedVersion = installedVersion;
        // The radio's version comes as numbers while the other two stay texts, because a text such
        // as "CVL" carries a meaning of its own in the check.
        facts.radioVersion = Window::versionFromText(radioVersion);
        facts.modelId = quint32(model);
        facts.radioSide = side;
        facts.regionRead = regionRead;
        facts.region = region;
        QStringList calls;
        // Stands in for confirmUnii5RegionUpdate() and keeps to its results: -2 when the rule is
        // for another region, 0 for a yes and -1 for a no. The check goes on to the next rule on
        // -2.
        const int got = Window::regionConversionCheck(facts, [&](int current, int oldCode, int newCode) {
            calls << QStringLiteral("%1/%2/%3").arg(current).arg(oldCode).arg(newCode);
            return current == oldCode ? answer : -2;
        });
        QCOMPARE(calls, asked);
        QCOMPARE(got, result);
    }

    void unii5Question()
    {
        auto window = openWindow();
        // Another region than the rule's: not asked.
        QCOMPARE(window->confirmUnii5RegionUpdate(20, 10, 0), -2);
        QVERIFY(m_prompts.boxes.isEmpty());

        m_prompts.answers << QMessageBox::No;
        // After a No nothing is queued and the window expects no settings result, as the next two
        // checks show.
        QCOMPARE(window->confirmUnii5RegionUpdate(20, 20, 4), -1);
        QVERIFY(!window->ignoreNextSetFinished);
        QCOMPARE(gCommsThread->pendingSettingsMask() & SettingBit::Unii5Region, quint64(0));

        m_prompts.answers << QMessageBox::Yes;
        QCOMPARE(window->confirmUnii5RegionUpdate(20, 20, 4), 0);
        const QString question = QStringLiteral(
            "Radio Upgrade Status|Continuing will update this device's wireless settings.\nIt's required to repair any "
            "connected device for this to take effect.\nContinue?");
        // Two questions for three calls: the call for region 10 returned without one.
        QCOMPARE(m_prompts.lines(), (QStringList{question, question}));
        QCOMPARE(m_prompts.boxes.last().icon, QMessageBox::Question);
        QCOMPARE(m_prompts.boxes.last().buttons, QMessageBox::Yes | QMessageBox::No);
        QCOMPARE(window->busyDialog()->labelText(), QStringLiteral("Updating region for UNII5 support..."));
        // The conversion runs as part of the radio upgrade, so its settings result has to be
        // swallowed. This flag is what setFinished() consults for that.
        QVERIFY(window->ignoreNextSetFinished);
        // Queued for the combined radio upgrade, which carries it out; no result of its own.
        QCOMPARE(gCommsThread->pendingSettingsMask() & SettingBit::Unii5Region, SettingBit::Unii5Region);

        // A settings result that names the conversion leaves the upgrade's busy dialog alone, once.
        window->busyDialog()->show();
        // The result is a failed one, which would be worth a message if it stood alone. No third
        // box appears and the flag is used up, so the next settings result is treated as usual.
        window->setFinished(false, qlonglong(SettingBit::Unii5Region));
        QVERIFY(window->busyDialog()->isVisible());
        QVERIFY(!window->ignoreNextSetFinished);
        QVERIFY(m_prompts.boxes.size() == 2);
    }

    // A "yes" to the region question queues the conversion for the combined radio upgrade; a press that then stops
    // before handing that upgrade over drops it, and the window's flag with it, so the region never changes later
    // without being asked. (The radio does not answer here, so the press itself never asks: the "yes" is given just
    // before it, as the question would have left it.)
    void regionConversionDroppedWhenThePressStops_data()
    {
        QTest::addColumn<SimProfile>("profile");
        QTest::addColumn<QString>("packageName");
        QTest::addColumn<QList<int>>("rows"); // ticked on the advanced page; none: the wizard
        QTest::addColumn<bool>("radioFileWritable");
        QTest::addColumn<QList<int>>("answers");
        QTest::addColumn<QString>("box");

        SimProfile blankVideo = profile907();
        blankVideo.videoProcessorVersion = {0, 0, 0};
        const SimProfile p2302;
        const FwVersion3 v2301{2, 30, 1};
        const FwVersion3 v2261{2, 26, 1};
        // An empty list has two uses in this table: as rows it selects the wizard, as answers it
        // means that the press asks nothing.
        const QList<int> none;
        QTest::newRow("file missing") << p2302 << "vorn2302" << QList<int>{kVideoProcessor} << true << none
                                      << "Upgrade Fault|Error - There is no upgrade file for the Video Processor!";
        QTest::newRow("video processor never programmed")
            << blankVideo << "vorn907" << QList<int>{kUsbDriver} << true << none
            << "Upgrade Warning|Error - Please upgrade the Video Processor component before the USB Driver, Radio 1, "
               "Radio 2, or Storage components!";
        // This row and the next stop at the controller's rules, one by a refusal and one by the
        // user's No. Both ways out have to drop the conversion.
        QTest::newRow("controller rule") << profileKr(2202, 2, v2301) << "kr-2.18.0" << QList<int>{kController}
                                         << true << none << kBreaks;
        QTest::newRow("LUT question answered No") << profileKr(2202, 1, v2261) << "kr-2.26.0"
                                                  << QList<int>{kController} << true << QList<int>{QMessageBox::No}
                                                  << kLutQuestion;
        // The one row where the radio upgrade itself was ticked. The press stops because the
        // radio's file cannot be put into the application-data folder.
        QTest::newRow("radio file not written") << p2302 << "vorn2302" << QList<int>{kRadio} << false << none
                                                << "Upgrade Fault|Error - Could not access upgrade file for the Radio!";
        QTest::newRow("wizard: controller rule") << profileKr(2202, 2, v2301) << "kr-2.18.0" << none << true << none
                                                 << kBreaks;
        QTest::newRow("wizard: nothing to upgrade") << p2302 << "equal2302" << none << true << none
                                                    << "Upgrade Status|There are no component upgrades available!";
    }

    void regionConversionDroppedWhenThePressStops()
    {
        QFETCH(SimProfile, profile);
        QFETCH(QString, packageName);
        QFETCH(QList<int>, rows);
        QFETCH(bool, radioFileWritable);
        QFETCH(QList<int>, answers);
        QFETCH(QString, box);

        attach(profile);
        auto window = openWithPackage({}, packageName);
        QVERIFY(window);
        if (!radioFileWritable) {
            // A folder that cannot be made: a path below a plain file.
            QFile blocker(m_data->filePath(QStringLiteral("blocker")));
            // Opening the file for writing creates it, and it stays when the object goes out of
            // scope. A folder below a file cannot be made by an administrator either, which a
            // folder without write permission would not ensure.
            QVERIFY(blocker.open(QIODevice::WriteOnly));
            // The current facts are copied and the data folder alone is changed, so the window's
            // other paths stay as they were.
            PlatformFacts facts = platformFacts();
            facts.appDataDir = blocker.fileName() + QStringLiteral("/Marovin/");
            setPlatformFacts(facts);
        }
        m_prompts.answers << QMessageBox::Yes;
        QCOMPARE(window->confirmUnii5RegionUpdate(20, 20, 4), 0);
        // Makes sure the conversion really is queued beforehand; otherwise finding it gone at the
        // end would prove nothing.
        QCOMPARE(gCommsThread->pendingSettingsMask() & SettingBit::Unii5Region, SettingBit::Unii5Region);
        // Removes the region question from the record, so the comparison below sees just the box
        // of the press. The answers for the press are added after the Yes has been used up.
        m_prompts.boxes.clear();
        for (int answer : answers)
            m_prompts.answers << QMessageBox::StandardButton(answer);

        if (rows.isEmpty()) {
            named<QStackedWidget>(*window, "upgradeStackedWidget")->setCurrentIndex(2);
            QTRY_VERIFY(named<QPushButton>(*window, "s2_upgradeBtn")->isEnabled());
            window->on_s2_upgradeBtn_clicked();
        } else {
            tick(*window, rows);
            window->on_upgradeBtn_clicked();
        }

        QCOMPARE(m_prompts.lines(), QStringList{box});
        QCOMPARE(gCommsThread->pendingUpgradeMask(), quint64(0));
        // The mask and the flag have to go together. A conversion left queued would change the
        // region later, and a flag left set would swallow the result of some other setting.
        QCOMPARE(gCommsThread->pendingSettingsMask() & SettingBit::Unii5Region, quint64(0));
        QVERIFY(!window->ignoreNextSetFinished);
        QVERIFY(!window->busyDialog()->isVisible());
    }

    // ---- Texts read as versions ----

    void packageVersionTexts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("major");
        QTest::addColumn<int>("minor");
        QTest::addColumn<int>("patch");
        // Missing parts count as 0, further parts are dropped and text that is not a number gives
        // 0, so reading a version does not fail for these inputs.
        QTest::newRow("two parts") << "2.27" << 2 << 27 << 0;
        QTest::newRow("three parts") << "2.26.1" << 2 << 26 << 1;
        QTest::newRow("four parts") << "7.8.18.2" << 7 << 8 << 18;
        QTest::newRow("one part") << "3" << 3 << 0 << 0;
        QTest::newRow("not a number") << "beta.x" << 0 << 0 << 0;
        // Never wrapped into a small number: 2.300 stays above 2.27.1.
        QTest::newRow("too large for a byte") << "2.300.1" << 2 << 255 << 1;
        QTest::newRow("spaces") << " 2 . 19 . 0 " << 2 << 19 << 0;
    }

    void packageVersionTexts()
    {
        QFETCH(QString, text);
        QFETCH(int, major);
        QFETCH(int, minor);
        QFETCH(int, patch);
        // The expected parts pass through quint8 unchanged, since the table stays within 0 to 255.
        QCOMPARE(Window::versionFromText(text), (FwVersion3{quint8(major), quint8(minor), quint8(patch)}));
    }

    void wizardRadio2Texts_data()
    {
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("offered");
        QTest::addColumn<bool>("differs");
        QTest::newRow("fourth part on one side only") << "1.2.3" << "1.2.3.4" << false;
        QTest::newRow("fourth parts differ") << "1.2.3.4" << "1.2.3.5" << true;
        // A text with fewer than three parts is not judged at all, so even 1.2 against 1.3 is no
        // difference. "Not programmed" ends the same way.
        QTest::newRow("fewer than three parts") << "1.2" << "1.3" << false;
        QTest::newRow("third part differs") << "1.2.3" << "1.2.4" << true;
        QTest::newRow("equal") << "7.8.18.2" << "7.8.18.2" << false;
        QTest::newRow("not programmed") << "Not programmed" << "7.8.18.2" << false;
    }

    void wizardRadio2Texts()
    {
        QFETCH(QString, current);
        QFETCH(QString, offered);
        QFETCH(bool, differs);
        // Like the version texts above this calls a static function of the window, so the cases
        // need neither a unit nor an open window.
        QCOMPARE(Window::radio2TextsDiffer(current, offered), differs);
    }
};

// With the widgets module included this creates a QApplication before the tests run, which the
// windows need. The moc output is included below because the class with Q_OBJECT is defined in
// this source file and not in a header.
QTEST_MAIN(TestUpgradeRun)
#include "tst_upgraderun.moc"
