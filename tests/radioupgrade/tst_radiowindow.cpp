// Radio application (Radio 1), MAC (Radio 2) and storage upgrades started from the window's upgrade tab, end to end:
// the real window and worker, a package made in the program's package format, and a simulated unit whose radio sits
// behind the controller's bridge, or a radio module attached by itself. The radio's flash is compared byte for byte
// with the binary objcopy made from the same HEX, the MAC parts with the image, the storage writes with the script.
#include "FirmwarePackageInfo.h"
#include "GoogleAnalytics.h"
#include "AnalyticsAcceptDialog.h"
#include "../app/PackageFixtures.h"
#include "../app/UpgradeFixture.h"
#include "PlatformFacts.h"
#include "SimController.h"
#include "SimEnvironment.h"
#include "SimRadio.h"
#include "SimRadioModule.h"
#include "SimRadioUpgrades.h"
#include "WindowTestSupport.h"

#include <QtTest>
#include <QtWidgets>

#include <memory>

using namespace UpgradeFixture;

namespace {

// These are row numbers in the upgrade tab's table, passed as they stand to cell() and checkBox().
// They must follow the order in which the window lays out its components.
enum { kRadio1 = 3, kRadio2 = 4, kStorage = 6 };

// Reads a whole file from the fixture directory compiled in as VORN_RADIO_FIXTURES. A file that
// cannot be opened gives an empty array, not a test failure at this point.
QByteArray fixture(const QString &name)
{
    QFile file(QStringLiteral(VORN_RADIO_FIXTURES "/") + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Builds three parts, A, B and C, each a 33-byte header followed by its data. With 700, 500 and
// 2000 bytes, the data starts at offsets 33, 766 and 1299, and the whole is 3299 bytes long. The
// result depends on nothing outside, so a test can call this again and compare the radio's
// contents with the very bytes that were packed.
QByteArray macImage()
{
    // The first six bytes repeat the tag letter and the others count up from it, so the headers of
    // the three parts differ from one another.
    auto header = [](char tag, quint32 length) {
        QByteArray h(33, tag);
        for (int i = 6; i < 33; ++i)
            h[i] = char(tag + i);
        // The length goes in little-endian at bytes 25 to 28, after the filling loop, which would
        // otherwise overwrite it. For 700 (0x2BC) the bytes are BC 02 00 00.
        for (int i = 0; i < 4; ++i)
            h[25 + i] = char(length >> (8 * i));
        return h;
    };
    auto part = [](int length, int seed) {
        QByteArray p(length, Qt::Uninitialized);
        // The step 29 has no common factor with 253, so the pattern repeats only after 253 bytes,
        // and the seed shifts it. A block that is lost, moved or taken from another part therefore
        // shows up in the comparison. Seed 1 gives 1, 30, 59 and so on.
        for (int i = 0; i < length; ++i)
            p[i] = char((i * 29 + seed) % 253);
        return p;
    };
    return header('A', 700) + part(700, 1) + header('B', 500) + part(500, 2) + header('C', 2000) + part(2000, 3);
}

// Script packed with the application image. It names cells 127 and 1, the two that the first test
// fills beforehand and expects back unchanged.
const QByteArray kAppScript("[radio 1]\nstorageread=127,1\ncorvelrestore=1\nupgradeapp=1\nstoragewriteback=127,1\n");
// Script for the storage row, with a comment line and CRLF endings, unlike the application's
// script. The cell values are decimal bytes: 127=9,8,7 must end up in the radio as 09 08 07.
const QByteArray kStorageScript("; storage\r\ncorvelrestore=1\r\n124=1\r\n127=9,8,7\r\n");
const QString kSucceeded = QStringLiteral("Upgrade Status|Firmware upgrade completed successfully.");

} // namespace

// Qt Test calls init() and cleanup() around every data row, so each row has its own simulated unit
// and window, while the packages made in initTestCase() are shared by all of them.
class TestRadioWindow : public QObject
{
    Q_OBJECT

    QTemporaryDir m_home;
    QTemporaryDir m_packages;
    std::unique_ptr<SimEnvironment> m_env;
    std::unique_ptr<QTemporaryDir> m_data;
    ScriptedPrompts m_prompts;

    // Opens a window on the unit already attached to the bus, waits until it has settled and loads
    // the named package from disk. It returns null if the wait times out or the package is
    // refused, so callers must check the pointer before using it.
    std::unique_ptr<Window> openWithPackage(const QString &packageName)
    {
        auto window = std::make_unique<Window>();
        window->setWindowFlags(mainWindowFlags());
        bool ready = false;
        // The QTRY macros leave the enclosing function with a plain return, which would not
        // compile in a function that returns a pointer. Inside this void lambda a timeout just
        // leaves ready false.
        [&] {
            // A failed download counts as settled too: the package comes from a local file, so
            // only the end of the download matters.
            QTRY_VERIFY_WITH_TIMEOUT(window->downloadManager.status == DM_STATUS_FINISHED ||
                                         window->downloadManager.status == DM_STATUS_FAILED,
                                     10000);
            // The radio's version is read: the radio rows show it.
            QTRY_COMPARE_WITH_TIMEOUT(cell(*window, kRadio1, 1), QStringLiteral("7.7.1"), 10000);
            ready = true;
        }();
        // The ready check comes first, so no package is loaded into a window whose start-up did
        // not finish.
        if (!ready || !window->loadFirmwarePackage(
                          PackageFixtures::read(m_packages.filePath(packageName + QStringLiteral(".bin"))), false, false))
            return nullptr;
        return window;
    }

    // Puts both bootloader images where the program's data directory has them, so that a radio
    // with an older bootloader can be updated. The receiver and the transmitter use different
    // files.
    void installBootloaders()
    {
        QDir().mkpath(platformFacts().appDataDir + QStringLiteral("radio"));
        for (const char *name : {"RadioBootloaderRx.hex", "RadioBootloaderTx.hex"}) {
            QFile out(platformFacts().appDataDir + QStringLiteral("radio/") + QLatin1String(name));
            // A failure here returns from this helper only, but Qt Test still records it against
            // the running test.
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(fixture(QLatin1String(name)));
        }
    }

    void waitForEnd(const QString &box, int ms = 30000)
    {
        // Only the latest box is compared, and the empty check must come first because last()
        // needs an element. While waiting, the macro keeps the event loop running, which the
        // window needs to make progress. A timeout returns to the caller, which goes on with its
        // own checks.
        QTRY_VERIFY_WITH_TIMEOUT(!m_prompts.boxes.isEmpty() && m_prompts.boxes.last().line() == box, ms);
    }

private slots:
    void initTestCase()
    {
        // Settings and the data directory are redirected into the temporary home before any window
        // exists, so the tests do not touch the user's own files.
        VORN_ISOLATE_SETTINGS(m_home.path());
        qputenv("XDG_DATA_HOME", (m_home.path() + QStringLiteral("/data")).toLocal8Bit());
        using namespace PackageFixtures;
        const QList<QPair<QByteArray, QByteArray>> images = {{"app.hex", fixture(QStringLiteral("app_srec.hex"))},
                                                             {"app.txt", kAppScript + '\0' + "tail"},
                                                             {"mac.bin", macImage()},
                                                             {"storage.txt", kStorageScript}};
        // Each package is the index followed by the same four files; only the index differs
        // between packages.
        auto withIndex = [&images](const QByteArray &json) {
            QList<QPair<QByteArray, QByteArray>> files{{"packageinfo.json", json}};
            return files + images;
        };
        const QJsonObject radio{{"corvelapp", component("7.8.18", "app.hex")},
                                {"corvelappupgradestorage", component("1", "app.txt")},
                                {"corvelmac", component("7.8.18.2", "mac.bin")},
                                {"corvelstorage", component("1.0.4", "storage.txt")}};
        // The same components are offered under two model groups: 941 and 942 for the radio behind
        // a controller, 768 and 769 for the module attached by itself.
        QList<Package> packages = {
            {"radio941.bin", withIndex(index("3.9.0", "941.", {{"941,942", QJsonObject{{"@-Z", radio}}}}))},
            {"radio768.bin", withIndex(index("3.9.1", "768.", {{"768,769", QJsonObject{{"@-Z", radio}}}}))},
        };
        // make() reports a problem as text, and an empty string means that the packages were
        // written.
        const QString error = make(m_packages.path(), packages);
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    void init()
    {
        UpgradeFixture::startPackageCase(m_env, m_data, m_prompts);
        // The bootloader files must be in place before the test body opens a window and starts an
        // upgrade.
        installBootloaders();
    }

    void cleanup()
    {
        // A question that no script answered fails the row, even if the upgrade itself went well.
        QCOMPARE(m_prompts.unscriptedQuestions, 0);
        WindowTestSupport::endCase(m_env);
    }

    void radioComponentsReachTheRadio_data()
    {
        QTest::addColumn<int>("model");
        QTest::addColumn<int>("row");
        // The rows are cast because the column is declared as int and Qt Test checks the type of
        // each value streamed into it.
        QTest::newRow("941 transmitter, Radio 1") << 941 << int(kRadio1);
        QTest::newRow("942 receiver, Radio 1") << 942 << int(kRadio1);
        QTest::newRow("941 transmitter, Radio 2") << 941 << int(kRadio2);
        QTest::newRow("942 receiver, Radio 2") << 942 << int(kRadio2);
        QTest::newRow("941 transmitter, Storage") << 941 << int(kStorage);
    }

    void radioComponentsReachTheRadio()
    {
        QFETCH(int, model);
        QFETCH(int, row);
        // Side 2 is the receiver (942) and side 1 the transmitter (941). It decides below which
        // bootloader file and which MAC part are expected.
        const int side = model == 942 ? 2 : 1;
        SimProfile profile;
        profile.modelId = quint32(model);
        profile.serialNumber = quint32(model) * 100000 + 3;
        profile.controllerSubtype = 5; // wants the bracket of commands 49 and 50
        auto unit = std::make_shared<SimController>(profile);
        SimRadioProfile radioProfile;
        radioProfile.side = quint8(side);
        // Known contents for the two cells that the application's script saves, so that their
        // return after the restore can be checked.
        radioProfile.cells.insert(127, QByteArray::fromHex("0a0b0c"));
        radioProfile.cells.insert(1, QByteArray::fromHex("05"));
        auto radio = std::make_shared<SimRadio>(radioProfile);
        unit->attachRadio(radio);
        SimRadioBootloader::Profile boot;
        boot.versionThird = 5; // 2.5: the bootloader is brought up to date first
        SimRadioUpgrades upgrades(radio, unit.get(), boot);
        // The unit joins the bus only once its radio and upgrade behaviour are attached, so the
        // window never meets a half-built one.
        m_env->bus().attach(unit);

        auto window = openWithPackage(QStringLiteral("radio941"));
        QVERIFY(window);
        QVERIFY2(checkBox(*window, row)->isEnabled(), "row not offered");
        checkBox(*window, row)->setChecked(true);
        // Start-up has already talked to the radio. Clearing here makes the counts of commands 138
        // and 139 below cover the upgrade alone.
        radio->clearRequests();
        const QString before = console(*window);
        named<QPushButton>(*window, "upgradeBtn")->click();
        waitForEnd(kSucceeded);
        // The busy dialog may still be open when the final box appears, so its closing is waited
        // for separately.
        QTRY_VERIFY(!window->busyDialog()->isVisible());
        QVERIFY2(unit->protocolErrors().isEmpty(), qPrintable(unit->protocolErrors().join('\n')));
        QVERIFY2(radio->protocolErrors().isEmpty(), qPrintable(radio->protocolErrors().join('\n')));

        const QByteArray mac = macImage();
        // A failed check inside this lambda leaves the lambda only; the checks after it still run.
        upgrades.with([&](SimRadioBootloader &b) {
            QVERIFY2(b.errors().isEmpty(), qPrintable(b.errors().join('\n')));
            if (row == kRadio1) {
                const QByteArray expected = fixture(QStringLiteral("app_srec.bin"));
                // Reads back exactly as many bytes as the binary has, from the address where the
                // application starts.
                QCOMPARE(b.flash(0x0800F800, expected.size()), expected);
                QCOMPARE(b.applicationsCompleted(), 1);
                QCOMPARE(b.bootloaderUpdates(), 1);
                const QByteArray boot = fixture(side == 2 ? QStringLiteral("RadioBootloaderRx.bin")
                                                          : QStringLiteral("RadioBootloaderTx.bin"));
                QCOMPARE(b.flash(SimRadioBootloader::kBootloaderBase, boot.size()), boot);
            }
            if (row == kRadio2) {
                // Part C is expected on both sides, without its header: the last 2000 bytes of the
                // image.
                QCOMPARE(b.macPartC(), mac.right(2000));
                // Each side takes just one of the first two parts. The receiver gets B, whose data
                // starts at 33 + 700 + 33 = 766, and the transmitter gets A, at 33.
                QCOMPARE(b.macSidePart(), side == 2 ? mac.mid(33 + 700 + 33, 500) : mac.mid(33, 700));
                QVERIFY(b.macDone());
            }
        });
        if (row == kRadio1) {
            // The script saved cells 127 and 1, restored the storage and wrote them back after the image.
            QCOMPARE(radio->count(138), 1);
            QCOMPARE(radio->profile().cells.value(127), QByteArray::fromHex("0a0b0c"));
            // Command 139 writes one cell, so saving cells 127 and 1 leads to two writes.
            QCOMPARE(radio->count(139), 2);
        }
        if (row == kStorage) {
            // One restore, then the script's values: 124 becomes 01, and 127 changes from the
            // 0a0b0c set above to 090807.
            QCOMPARE(radio->count(138), 1);
            QCOMPARE(radio->profile().cells.value(124), QByteArray::fromHex("01"));
            QCOMPARE(radio->profile().cells.value(127), QByteArray::fromHex("090807"));
        }
        // The success box alone is not enough: no console line added since the click may speak of
        // a failure.
        QVERIFY(!linesSince(*window, before).filter(QStringLiteral("failed")).size());
    }

    // A radio module attached by itself: the user names its model (768, a transmitter) and upgrades its radio.
    void radioModuleAttachedByItself_data()
    {
        QTest::addColumn<int>("row");
        QTest::newRow("Radio 1") << int(kRadio1);
        QTest::newRow("Radio 2") << int(kRadio2);
        QTest::newRow("Storage") << int(kStorage);
    }

    void radioModuleAttachedByItself()
    {
        QFETCH(int, row);
        SimRadioProfile radioProfile;
        radioProfile.side = 1;
        radioProfile.restartMs = 1500;
        radioProfile.cells.insert(127, QByteArray::fromHex("0a0b0c"));
        auto module = std::make_shared<SimRadioModule>(radioProfile);
        SimRadioBootloader::Profile boot;
        boot.versionFirst = 1; // 1.9: the bootloader is brought up to date first
        boot.versionThird = 9;
        SimRadioUpgrades upgrades(module->radioPtr(), module.get(), boot);
        m_env->bus().attach(module);

        auto window = std::make_unique<Window>();
        window->setWindowFlags(mainWindowFlags());
        // The answer to the model dialog must be registered before the event loop runs, because
        // the dialog appears during start-up. That is why this test opens its window itself and
        // does not call openWithPackage().
        wheneverShown(window->modelSelectionDialog(), [&] {
            window->modelSelectionDialog()->setSelectedModelCode(10); // 768
            window->modelSelectionDialog()->accept();
        });
        QTRY_COMPARE_WITH_TIMEOUT(cell(*window, kRadio1, 1), QStringLiteral("7.7.1"), 10000);
        // The chosen model must have reached the communication thread before the package is
        // loaded, since the package's index is keyed by model.
        QTRY_COMPARE_WITH_TIMEOUT(gCommsThread->getModelInfo().modelId, 768u, 10000);
        QVERIFY(window->loadFirmwarePackage(PackageFixtures::read(m_packages.filePath(QStringLiteral("radio768.bin"))),
                                            false, false));
        QVERIFY2(checkBox(*window, row)->isEnabled(), "row not offered");
        checkBox(*window, row)->setChecked(true);
        named<QPushButton>(*window, "upgradeBtn")->click();
        waitForEnd(kSucceeded);
        QTRY_VERIFY(!window->busyDialog()->isVisible());
        const QByteArray mac = macImage();
        upgrades.with([&](SimRadioBootloader &b) {
            QVERIFY2(b.errors().isEmpty(), qPrintable(b.errors().join('\n')));
            if (row == kRadio1) {
                const QByteArray expected = fixture(QStringLiteral("app_srec.bin"));
                QCOMPARE(b.flash(0x0800F800, expected.size()), expected);
                QCOMPARE(b.bootloaderUpdates(), 1);
                const QByteArray tx = fixture(QStringLiteral("RadioBootloaderTx.bin"));
                QCOMPARE(b.flash(SimRadioBootloader::kBootloaderBase, tx.size()), tx);
            }
            if (row == kRadio2) {
                QCOMPARE(b.macStartPayload().left(2), QByteArray::fromHex("0100")); // attached by itself
                QCOMPARE(b.macPartC(), mac.right(2000));
                // The module is a transmitter, so part A is expected here.
                QCOMPARE(b.macSidePart(), mac.mid(33, 700));
            }
        });
        if (row == kStorage)
            QCOMPARE(module->radio().profile().cells.value(127), QByteArray::fromHex("090807"));
    }

    // The unit pulled out at some step of a radio upgrade: the window reports a failure and the run ends.
    void unitUnpluggedDuringARadioUpgrade_data()
    {
        QTest::addColumn<int>("row");
        // op is the radio command at which the unit disappears, and occurrence says which use of
        // that command triggers it: 142 with 30 lets 29 data records through first.
        QTest::addColumn<int>("op");
        QTest::addColumn<int>("occurrence");
        QTest::newRow("Radio 1, entering the bootloader") << int(kRadio1) << 146 << 1;
        QTest::newRow("Radio 1, bootloader version") << int(kRadio1) << 141 << 1;
        QTest::newRow("Radio 1, 30th data record") << int(kRadio1) << 142 << 30;
        QTest::newRow("Radio 1, end of the image") << int(kRadio1) << 144 << 1;
        QTest::newRow("Radio 2, MAC start") << int(kRadio2) << 123 << 1;
        QTest::newRow("Storage, restore") << int(kStorage) << 138 << 1;
        // The storage script writes cells 124 and 127, so the second write is its last one.
        QTest::newRow("Storage, cell write") << int(kStorage) << 139 << 2;
    }

    void unitUnpluggedDuringARadioUpgrade()
    {
        QFETCH(int, row);
        QFETCH(int, op);
        QFETCH(int, occurrence);
        SimProfile profile;
        profile.modelId = 941;
        profile.serialNumber = 94100003;
        profile.controllerSubtype = 5;
        auto unit = std::make_shared<SimController>(profile);
        auto radio = std::make_shared<SimRadio>(SimRadioProfile());
        unit->attachRadio(radio);
        SimRadioUpgrades upgrades(radio, unit.get(), SimRadioBootloader::Profile());
        m_env->bus().attach(unit);
        auto window = openWithPackage(QStringLiteral("radio941"));
        QVERIFY(window);
        checkBox(*window, row)->setChecked(true);
        SimRadioFault unplug;
        unplug.kind = SimRadioFault::Unplug;
        // The fault is set after the window has opened and before the click, so it strikes during
        // the upgrade and not during start-up.
        radio->injectFault(quint8(op), occurrence, unplug);
        named<QPushButton>(*window, "upgradeBtn")->click();
        // The wait is for the busy dialog to close and not for a given box, because the test does
        // not fix the wording of the failure.
        QTRY_VERIFY_WITH_TIMEOUT(!window->busyDialog()->isVisible(), 30000);
        QVERIFY(!m_prompts.boxes.isEmpty());
        QVERIFY2(m_prompts.boxes.last().line() != kSucceeded, qPrintable(m_prompts.lines().join('\n')));
        QCOMPARE(m_prompts.boxes.last().icon, QMessageBox::Warning);
        // No component may stay marked for upgrade once the run has been broken off.
        QCOMPARE(gCommsThread->pendingUpgradeMask(), quint64(0));
    }
};

// The class is declared in this .cpp file, so the moc output has to be included after it for its
// slots to be found.
QTEST_MAIN(TestRadioWindow)
#include "tst_radiowindow.moc"
