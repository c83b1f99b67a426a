// The recovery of a unit whose controller sits in its LPC HID bootloader, with the real window against the simulated
// unit: the prompt for a unit found in its bootloader, the recovery view and the recovery upgrade, the retry question
// after a failed controller upgrade, and the image chosen for the bootloader's own unit (never the one chosen for the
// unit attached before, never one the package does not name for it, a hand-loaded one kept).
#include "AnalyticsAcceptDialog.h"
#include "FirmwarePackageInfo.h"
#include "PackageFixtures.h"
#include "PlatformFacts.h"
#include "SimController.h"
#include "SimEnvironment.h"
#include "SimLpcBootloader.h"
#include "UpgradeFixture.h"
#include "WindowTestSupport.h"
#include "WorkerTurns.h"

#include <QtTest>
#include <QtWidgets>

#include <memory>

using namespace UpgradeFixture;

namespace {

QByteArray image(int length, quint8 seed)
{
    QByteArray bytes(length, Qt::Uninitialized);
    for (int i = 0; i < length; ++i)
        bytes[i] = char((i * 13 + seed) % 251);
    return bytes;
}

const QByteArray kController2302 = image(900, 1);
const QByteArray kController907 = image(700, 2);
const QByteArray kHandLoaded = image(500, 3);

const QString kSucceeded = QStringLiteral("Upgrade Status|Firmware upgrade completed successfully.");
const QString kNoFile = QStringLiteral("Upgrade Fault|Error - There is no upgrade file for the Controller!");

// An LPC-class application controller (type 3).
SimProfile lpcProfile(quint32 model)
{
    SimProfile p;
    p.modelId = model;
    p.serialNumber = model * 100000 + 12;
    p.hwRevision = 1;
    p.controllerType = 3;
    p.controllerSubtype = 0;
    p.controllerVersion = FwVersion3{2, 34, 1};
    return p;
}

QStringList shownRows(const QWidget &window)
{
    QStringList rows;
    for (int row = 0; row < table(window)->rowCount(); ++row) {
        if (!table(window)->isRowHidden(row))
            rows << cell(window, row, 0);
    }
    return rows;
}

} // namespace

class TestRecovery : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_home;
    QTemporaryDir m_packages;
    std::unique_ptr<SimEnvironment> m_env;
    std::unique_ptr<QTemporaryDir> m_data;
    ScriptedPrompts m_prompts;

    QByteArray package(const QString &name) const
    {
        return PackageFixtures::read(m_packages.filePath(name + QStringLiteral(".bin")));
    }

    std::unique_ptr<Window> openWindow()
    {
        auto window = std::make_unique<Window>();
        window->setWindowFlags(mainWindowFlags());
        [&] {
            QTRY_VERIFY_WITH_TIMEOUT(window->downloadManager.status == DM_STATUS_FINISHED ||
                                         window->downloadManager.status == DM_STATUS_FAILED,
                                     10000);
        }();
        return window;
    }

    // The warning about a unit found in its bootloader has come, and with it the recovery view.
    bool waitForDeviceStatus()
    {
        bool seen = false;
        [&] {
            QTRY_VERIFY_WITH_TIMEOUT(!m_prompts.boxes.isEmpty() && m_prompts.boxes.last().title == "Device Status",
                                     10000);
            seen = true;
        }();
        return seen;
    }

    void waitForBox(const QString &line)
    {
        QTRY_VERIFY_WITH_TIMEOUT(m_prompts.lines().contains(line), 10000);
    }

    static void checkRecoveryView(const Window &window)
    {
        QCOMPARE(shownRows(window), QStringList{"Controller:"});
        QVERIFY(!named(window, "recoveryUpgradeBtn")->isHidden());
        QVERIFY(!named(window, "recoveryUpgradeBtn_2")->isHidden());
        QVERIFY(named(window, "upgradeBtn")->isHidden());
    }

private slots:
    void initTestCase()
    {
        VORN_ISOLATE_SETTINGS(m_home.path());
        qputenv("XDG_DATA_HOME", (m_home.path() + QStringLiteral("/data")).toLocal8Bit());
        QVERIFY(m_packages.isValid());

        using namespace PackageFixtures;
        auto files = [](const QByteArray &index) {
            return QList<QPair<QByteArray, QByteArray>>{
                {"packageinfo.json", index}, {"ctrl.bin", kController2302}, {"ctrl907.bin", kController907}};
        };
        const QList<Package> packages = {
            // With a storage script, whose row the package view would show.
            {"for2302.bin", files(index("5.0.0", "2302.", {{"2302", QJsonObject{{"@-Z",
                QJsonObject{{"xmega", component("3.1.0", "ctrl.bin")},
                            {"corvelstorage", component("1.0.1", "ctrl907.bin")}}}}}}))},
            // Names the 907 only; its controller file is called like the other package's.
            {"for907.bin", files(index("5.0.1", "907.", {{"907", QJsonObject{{"@-Z",
                QJsonObject{{"xmega", component("2.41", "ctrl.bin")}}}}}}))},
        };
        const QString error = make(m_packages.path(), packages);
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    void init()
    {
        UpgradeFixture::startPackageCase(m_env, m_data, m_prompts);
    }

    void cleanup()
    {
        QCOMPARE(m_prompts.unscriptedQuestions, 0);
        WindowTestSupport::endCase(m_env);
    }

    // A unit without a working application is found in its bootloader: what the warning says, and the upgrade tab
    // left with the Controller row and the recovery buttons. The package's controller is offered only to a unit the
    // package names.
    void unitFoundInItsBootloader_data()
    {
        QTest::addColumn<quint32>("model");
        QTest::addColumn<quint8>("revision");
        QTest::addColumn<QString>("package");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("offered"); // the Controller row's New Version

        QTest::newRow("720 A, no package")
            << 720u << quint8(1) << QString()
            << "Found a device in DFU mode with:\nModel: Vorn Dax 1st Gen SDI TX \nSerial Number: 72000012 A\n"
               "Please load proper firmware to upgrade the device."
            << "...not loaded...";
        QTest::newRow("2302 A, package with its controller")
            << 2302u << quint8(1) << "for2302"
            << "Found a device in DFU Mode with:\nModel: Vorn 6 VQ 750 RX \nSerial Number: 230200012 A"
            << "3.1.0";
        QTest::newRow("2302 revision 0: the character before A")
            << 2302u << quint8(0) << "for2302"
            << "Found a device in DFU Mode with:\nModel: Vorn 6 VQ 750 RX \nSerial Number: 230200012 @"
            << "3.1.0";
        QTest::newRow("2302, package for another model only")
            << 2302u << quint8(1) << "for907"
            << "Found a device in DFU mode with:\nModel: Vorn 6 VQ 750 RX \nSerial Number: 230200012 A\n"
               "Please load proper firmware to upgrade the device."
            << "...not supported...";
    }

    void unitFoundInItsBootloader()
    {
        QFETCH(quint32, model);
        QFETCH(quint8, revision);
        QFETCH(QString, package);
        QFETCH(QString, text);
        QFETCH(QString, offered);
        auto window = openWindow();
        if (!package.isEmpty())
            QVERIFY(window->loadFirmwarePackage(this->package(package), false, false));
        auto boot = std::make_shared<SimLpcBootloader>(SimLpcIdentity{model, 12, revision});
        m_env->bus().attach(boot);

        QVERIFY(waitForDeviceStatus());

        QCOMPARE(m_prompts.boxes.last().text, text);
        QCOMPARE(m_prompts.boxes.last().icon, QMessageBox::Warning);
        checkRecoveryView(*window);
        QCOMPARE(cell(*window, 0, 2), offered);
        // Nothing was written to the unit: only its identity was read.
        QVERIFY(boot->flashedImage().isEmpty());
        QVERIFY(boot->receivingImage().isEmpty());
    }

    // The recovery buttons write the package's controller into the open bootloader; once the unit runs again, the
    // upgrade button is back.
    void recoveryUpgrade_data()
    {
        QTest::addColumn<QString>("button");
        QTest::newRow("advanced page") << "recoveryUpgradeBtn";
        QTest::newRow("wizard") << "recoveryUpgradeBtn_2";
    }

    void recoveryUpgrade()
    {
        QFETCH(QString, button);
        auto window = openWindow();
        QVERIFY(window->loadFirmwarePackage(package("for2302"), false, false));
        auto application = std::make_shared<SimController>(lpcProfile(2302));
        auto boot = std::make_shared<SimLpcBootloader>(SimLpcIdentity{2302, 12, 1});
        boot->setApplication(application, 1000);
        boot->setVersionAfterFlash(FwVersion3{3, 1, 0});
        m_env->bus().attach(boot);
        QVERIFY(waitForDeviceStatus());
        auto *press = named<QPushButton>(*window, qPrintable(button));

        // Unticked: refused, nothing written.
        checkBox(*window, 0)->setChecked(false);
        press->click();
        QCOMPARE(m_prompts.lines().last(), QStringLiteral("Upgrade Status|Error - Controller upgrade has not been checked!"));

        QVERIFY(checkBox(*window, 0)->isEnabled());
        checkBox(*window, 0)->setChecked(true);
        press->click();
        // The choice made again for the bootloader left the view as it was.
        checkRecoveryView(*window);

        waitForBox(kSucceeded);
        QCOMPARE(boot->flashedImage(), kController2302);
        QCOMPARE(boot->completedImages(), 1);
        QVERIFY(named(*window, "recoveryUpgradeBtn")->isHidden());
        QVERIFY(named(*window, "recoveryUpgradeBtn_2")->isHidden());
        QVERIFY(!named(*window, "upgradeBtn")->isHidden());
        // The unit comes back with the new controller.
        QTRY_COMPARE_WITH_TIMEOUT(cell(*window, 0, 1), QStringLiteral("3.1"), 10000);
    }

    // A controller upgrade that fails and leaves the unit in its bootloader: Yes writes the image again at once, No
    // leaves the recovery view.
    void retryAfterAFailedControllerUpgrade_data()
    {
        QTest::addColumn<bool>("retry");
        QTest::newRow("Yes") << true;
        QTest::newRow("No") << false;
    }

    void retryAfterAFailedControllerUpgrade()
    {
        QFETCH(bool, retry);
        auto application = std::make_shared<SimController>(lpcProfile(2302));
        auto boot = std::make_shared<SimLpcBootloader>(SimLpcIdentity{2302, 12, 1});
        m_env->bus().attach(application);
        connectLpcBootloader(m_env->bus(), application, boot, 200, 1000);
        boot->setVersionAfterFlash(FwVersion3{3, 1, 0});
        // The first prepare goes unanswered: the transfer fails, the unit stays in its bootloader.
        boot->injectFault(SimLpcRequest::Prepare, 1, SimLpcFault::noAnswer());
        auto window = openWindow();
        QTRY_COMPARE_WITH_TIMEOUT(cell(*window, 0, 1), QStringLiteral("2.34"), 10000);
        QVERIFY(window->loadFirmwarePackage(package("for2302"), false, false));
        m_prompts.answers << (retry ? QMessageBox::Yes : QMessageBox::No);

        checkBox(*window, 0)->setChecked(true);
        named<QPushButton>(*window, "upgradeBtn")->click();

        const QString question = QStringLiteral("Upgrade Status - Failed|Firmware upgrade failed.\nRetry firmware upgrade?");
        waitForBox(question);
        if (retry) {
            waitForBox(kSucceeded);
            QCOMPARE(boot->flashedImage(), kController2302);
            QCOMPARE(boot->completedImages(), 1);
        } else {
            checkRecoveryView(*window);
            QVERIFY(boot->flashedImage().isEmpty());
        }
        QCOMPARE(m_prompts.lines().count(question), 1);
    }

    // The image chosen for the unit attached before is not offered to the bootloader's unit: the choice is made
    // again for it, the New Version column shows it at once, and with no image for that unit nothing is written.
    void previousUnitsImageIsNotOffered()
    {
        auto window = openWindow();
        auto previous = std::make_shared<SimController>(lpcProfile(2302));
        m_env->bus().attach(previous);
        QTRY_COMPARE_WITH_TIMEOUT(cell(*window, 0, 1), QStringLiteral("2.34"), 10000);
        QVERIFY(window->loadFirmwarePackage(package("for2302"), false, false));
        QCOMPARE(gFirmwarePackageInfo.xmega.fileName, QStringLiteral("ctrl.bin"));
        m_env->bus().detach(*previous);
        QTRY_COMPARE_WITH_TIMEOUT(formChild<QLabel>(*window, "connectionStatusLabel")->text(),
                                  QStringLiteral("<font color='red'>...not connected...</font>"), 10000);

        auto boot = std::make_shared<SimLpcBootloader>(SimLpcIdentity{2102, 12, 1});
        m_env->bus().attach(boot);
        QVERIFY(waitForDeviceStatus());

        QVERIFY(m_prompts.boxes.last().text.endsWith(QLatin1String("Please load proper firmware to upgrade the device.")));
        QCOMPARE(gFirmwarePackageInfo.xmega.fileName, QString());
        QCOMPARE(gFirmwarePackageInfo.xmega.packageVersion, QString());
        QCOMPARE(cell(*window, 0, 2), QStringLiteral("...not supported..."));

        // The retry finds nothing to write either.
        m_prompts.answers << QMessageBox::Yes;
        window->upgradeFailed();
        QCOMPARE(m_prompts.lines().last(), kNoFile);
        QVERIFY(WorkerTurns::wait()); // a write handed to the worker would have begun by then
        QVERIFY(boot->receivingImage().isEmpty());
        QVERIFY(boot->flashedImage().isEmpty());
    }

    // A package image still named in the record for another unit is never handed to the bootloader's unit when the
    // package does not name that unit: neither by the retry nor by the recovery buttons.
    void imageOnlyForAUnitThePackageNames()
    {
        auto window = openWindow();
        QVERIFY(window->loadFirmwarePackage(package("for907"), false, false));
        auto boot = std::make_shared<SimLpcBootloader>(SimLpcIdentity{2302, 12, 1});
        m_env->bus().attach(boot);
        QVERIFY(waitForDeviceStatus());
        // As if the choice for another unit were still in the record.
        gFirmwarePackageInfo.xmega.fileName = QStringLiteral("ctrl.bin");
        gFirmwarePackageInfo.xmega.packageVersion = QStringLiteral("2.41");

        m_prompts.answers << QMessageBox::Yes;
        window->upgradeFailed();
        QCOMPARE(m_prompts.lines().last(), kNoFile);
        QVERIFY(WorkerTurns::wait()); // a write handed to the worker would have begun by then
        QVERIFY(boot->receivingImage().isEmpty());
    }

    // A controller image loaded by hand stays through the choice made for the bootloader, and is the one written.
    void handLoadedImageIsKept()
    {
        auto window = openWindow();
        QVERIFY(window->loadFirmwarePackage(package("for2302"), false, false));
        auto entry = std::make_unique<PackageEntry>();
        entry->name = QStringLiteral("XMEGA");
        entry->data = kHandLoaded;
        gFirmwarePackageInfo.entries.push_back(std::move(entry));
        gFirmwarePackageInfo.xmega.fileName = QStringLiteral("XMEGA");
        gFirmwarePackageInfo.xmega.packageVersion = QStringLiteral("XMEGA");
        auto boot = std::make_shared<SimLpcBootloader>(SimLpcIdentity{2302, 12, 1});
        m_env->bus().attach(boot);
        QVERIFY(waitForDeviceStatus());
        QCOMPARE(gFirmwarePackageInfo.xmega.fileName, QStringLiteral("XMEGA"));

        m_prompts.answers << QMessageBox::Yes;
        window->updateFirmwareUpgradeForLPCBootloader();
        window->upgradeFailed();

        waitForBox(kSucceeded);
        QCOMPARE(boot->flashedImage(), kHandLoaded);
    }
};

QTEST_MAIN(TestRecovery)
#include "tst_recovery.moc"
