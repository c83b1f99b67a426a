// The Settings tab end to end in the real window: each setting button against a simulated unit of each generation
// whose radio the bridge reaches (the dialog's pre-set value, the user's answer, what the unit received, the box and
// console lines, the busy dialog hidden once), the refusals, every row of the result table, the ignore flag, the
// tabs coming back after pairing results, the height of the settings box, and its buttons kept apart for every listed
// model.
#include "AnalyticsAcceptDialog.h"
#include "FirmwarePackageInfo.h"
#include "ModelDialogs.h"
#include "ModelCatalogue.h"
#include "QuietPrompts.h"
#include "RequestBits.h"
#include "SimController.h"
#include "SimEnvironment.h"
#include "SimLyraxTunnel.h"
#include "SimRadio.h"
#include "VornCommsThread.h"
#include "WindowTestSupport.h"
#include "WorkerTurns.h"
#include "constants.h"
#include "updatesdialog.h"

#include <QtTest>
#include <QtWidgets>

#include <functional>
#include <memory>

namespace {

using WindowTestSupport::RecordingPrompts;

class Window : public updatesdialog
{
public:
    using updatesdialog::appendDebugOutput;
    using updatesdialog::connectedDevices;
    using updatesdialog::deviceInfoChanged_Range;
    using updatesdialog::deviceInfoChanged_Region;
    using updatesdialog::lutFileSystem;
    using updatesdialog::pairedDevices;
    using updatesdialog::pairingBusyDialog;
    using updatesdialog::presetsModified;
    using updatesdialog::sendScreenControl;
    using updatesdialog::technicianMode;
    using updatesdialog::selectFrequenciesEnabled;
    using updatesdialog::ignoreNextSetFinished;
    using updatesdialog::isTracing;
    using updatesdialog::busyDialog;
    using updatesdialog::resizeSettingsBox;
};

// Counts how often a widget is hidden.
class HideCounter : public QObject
{
public:
    int hides = 0;
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Hide)
            ++hides;
        return false;
    }
};

using WindowTestSupport::named;
using WindowTestSupport::console;

QStringList linesSince(const updatesdialog &window, const QString &before)
{
    return console(window).mid(before.size()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The answer a user gives the dialog that the button opens: what it showed ("combo index" or the name), then the
// change. answer: "cancel", "<index>" for a combo box, "name:<text>" for the name dialog.
struct DialogAnswer
{
    QString shown;
    QString dialogClass;
    bool okEnabled = false;
};

void answerNextDialog(const QString &answer, DialogAnswer *seen)
{
    QTimer::singleShot(0, [answer, seen] {
        QWidget *dialog = QApplication::activeModalWidget();
        if (!dialog) {
            qWarning("no dialog came up");
            return;
        }
        seen->dialogClass = QString::fromLatin1(dialog->metaObject()->className());
        auto *ok = dialog->findChild<QPushButton *>(QStringLiteral("applyButton"));
        auto *cancel = dialog->findChild<QPushButton *>(QStringLiteral("closeButton"));
        if (auto *edit = dialog->findChild<QLineEdit *>()) {
            seen->shown = edit->text();
            if (answer.startsWith(QLatin1String("name:"))) {
                edit->clear();
                edit->insert(answer.mid(5)); // as typed: the edit's length limit applies
            }
        } else if (auto *combo = dialog->findChild<QComboBox *>()) {
            seen->shown = QString::number(combo->currentIndex());
            if (answer != QLatin1String("cancel"))
                combo->setCurrentIndex(answer.toInt());
        }
        seen->okEnabled = ok->isEnabled();
        (answer == QLatin1String("cancel") ? cancel : ok)->click();
    });
}

// A unit the tests build: model and side, and the radio's stored values.
std::shared_ptr<SimController> makeUnit(int model, int side, bool withRadio = true)
{
    SimProfile profile;
    profile.modelId = quint32(model);
    profile.serialNumber = quint32(model) * 100000 + 7;
    // Wants the bracket of commands 49 and 50. Model 725 answers its fan mode where others name their controller's
    // subtype, and its controller goes by that: the first subtype, which on this firmware needs no bracket.
    profile.controllerSubtype = model == 725 ? 0 : 5;
    profile.fanMode = 1;
    profile.audioPhase = 2;
    auto unit = std::make_shared<SimController>(profile);
    if (withRadio) {
        SimRadioProfile radioProfile;
        radioProfile.side = quint8(side);
        radioProfile.thirdGeneration = model >= 900 && model != 941;
        radioProfile.cells.insert(124, QByteArray(1, '\x01'));
        // The read ids of quality, broadcast and name (their write ids are 75, 78 and 345).
        radioProfile.apiValues.insert(76, QByteArray(1, '\x02'));
        radioProfile.apiValues.insert(89, QByteArray(1, '\x01'));
        radioProfile.apiValues.insert(346, QByteArray("CAM A").leftJustified(10, '\0'));
        radioProfile.nameBlock = QByteArray("STAGE").leftJustified(30, '\0');
        unit->attachRadio(std::make_shared<SimRadio>(radioProfile));
    }
    return unit;
}

} // namespace

class TestSettingsTab : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_home;
    std::unique_ptr<SimEnvironment> m_env;
    RecordingPrompts m_prompts;

    // The window with the unit attached, once the worker has read what the settings need.
    std::unique_ptr<Window> openWindow(const std::shared_ptr<SimController> &unit, bool (VornCommsThread::*isRead)(bool *),
                                       bool radioAnswers = true)
    {
        if (unit)
            m_env->bus().attach(unit);
        auto window = std::make_unique<Window>();
        if (!unit)
            return window;
        const bool ready = QTest::qWaitFor(
            [&] {
                if (!gCommsThread->isDeviceOpen() || gCommsThread->getModelInfo().modelId != unit->profile().modelId)
                    return false;
                if (radioAnswers && unit->radio() && gCommsThread->getRadioVersions()[0] == 0)
                    return false;
                bool read = true;
                if (isRead)
                    (gCommsThread->*isRead)(&read);
                return read;
            },
            20000);
        if (!ready)
            qWarning("the unit's settings were not read");
        // The device view has shown what was read.
        if (!WorkerTurns::wait())
            qWarning("the worker did not turn");
        return window;
    }

private slots:
    void initTestCase()
    {
        VORN_ISOLATE_SETTINGS(m_home.path());
    }

    void init()
    {
        WindowTestSupport::startCase(m_env, m_prompts);
    }

    void cleanup() { WindowTestSupport::endCase(m_env); }

    // ---- What the other parts of the program use of the window ----

    void windowServices()
    {
        // The names, with the types the callers rely on (this compiles only while they exist so).
        void (updatesdialog::*append)(QString) = &updatesdialog::appendDebugOutput;
        void (*load)(QString &) = &updatesdialog::loadPackageFileLocation;
        void (*save)(const QString &) = &updatesdialog::savePackageFileLocation;
        void (updatesdialog::*finished)(bool, qlonglong) = &updatesdialog::setFinished;
        void (updatesdialog::*model)(bool) = &updatesdialog::showSelectModelOption;
        void (updatesdialog::*resize)() = &updatesdialog::resizeSettingsBox;
        void (updatesdialog::*tab)() = &updatesdialog::mainTabSelected;
        void (updatesdialog::*connection)(bool, int) = &updatesdialog::connectionChanged;
        void (updatesdialog::*view)(qlonglong) = &updatesdialog::deviceInfoChanged;
        void (updatesdialog::*wired)(int, bool, int) = &updatesdialog::wiredPairingStatus;
        void (updatesdialog::*paired)(int, bool, int) = &updatesdialog::pairedDeviceStatus;
        void (updatesdialog::*cancelPairing)() = &updatesdialog::cancelWiredPairing;
        void (updatesdialog::*lutFile)(QString) = &updatesdialog::LUTFileChanged;
        void (Window::*region)(QString &) = &Window::deviceInfoChanged_Region;
        void (Window::*range)() = &Window::deviceInfoChanged_Range;
        void (Window::*screen)(quint8) = &Window::sendScreenControl;
        QList<ConnectedDevice> Window::*wiredList = &Window::connectedDevices;
        QList<PairedDevice> Window::*pairedList = &Window::pairedDevices;
        LutFileSystem Window::*image = &Window::lutFileSystem;
        QVERIFY(append && load && save && finished && model && resize && tab && connection && view && wired && paired
                && cancelPairing && lutFile && region && range && screen && wiredList && pairedList && image);
        QCOMPARE(PRODUCT_NAME, QStringLiteral("Vorn"));
        QCOMPARE(PRODUCT_DEVICE_NAME, QStringLiteral("Vorn device"));
        QCOMPARE(VERSION_RESOURCE_NAME, QStringLiteral("VERSION_VORN"));

        auto window = openWindow(nullptr, nullptr);
        QVERIFY(!window->ignoreNextSetFinished);
        QVERIFY(!window->isTracing);
        QVERIFY(!window->technicianMode);
        QVERIFY(!window->presetsModified);
        // The dialogs made once (on first use), with the window as parent; the newest units' region dialog only at
        // each use.
        QVERIFY(window->txNameDialog() && window->txNameDialog() == window->txNameDialog());
        QVERIFY(window->fanModeDialog() && window->fanModeDialog() == window->fanModeDialog());
        QVERIFY(window->audioPhaseDialog() && window->audioPhaseDialog() == window->audioPhaseDialog());
        QVERIFY(window->qualityModeDialog() && window->qualityModeDialog() == window->qualityModeDialog());
        QVERIFY(window->apiQualityModeDialog() && window->apiQualityModeDialog() == window->apiQualityModeDialog());
        QVERIFY(window->broadcastModeDialog() && window->broadcastModeDialog() == window->broadcastModeDialog());
        QVERIFY(window->regionDialog() && window->regionDialog() == window->regionDialog());
        QVERIFY(window->apiRegionDialog() && window->apiRegionDialog() == window->apiRegionDialog());
        QVERIFY(window->freqChannelsDialog() && window->freqChannelsDialog() == window->freqChannelsDialog());
        QVERIFY(window->gen2PairingDialog() && window->gen2PairingDialog() == window->gen2PairingDialog());
        QVERIFY(window->gen3PairingDialog() && window->gen3PairingDialog() == window->gen3PairingDialog());
        QVERIFY(window->reconnectCableDialog() && window->reconnectCableDialog() == window->reconnectCableDialog());
        QVERIFY(window->presetsDialog() && window->presetsDialog() == window->presetsDialog());
        for (const char *name : {"osdnamedialog", "FanControlDialog", "AudioPhaseControlDialog", "highqualitymodedialog",
                                 "apihighqualitymodedialog", "uplinkmodedialog", "Configuration", "apiconfiguration",
                                 "ConfigFreqChannelsDialog", "gen2PairInstructionsDialog", "gen3PairInstructionsDialog",
                                 "reconnectUSBcableDialog", "PresetsEditDialog", "analyticsacceptDialog"}) {
            int count = 0;
            for (QDialog *d : window->findChildren<QDialog *>(QString(), Qt::FindDirectChildrenOnly))
                count += QLatin1String(d->metaObject()->className()) == QLatin1String(name);
            QVERIFY2(count == 1, name);
        }
        for (QDialog *d : window->findChildren<QDialog *>())
            QVERIFY(QLatin1String(d->metaObject()->className()) != QLatin1String("lyraxconfiguration"));
        for (const char *name : {"selectRegionButton", "selectFreqChannelsButton", "selectFanModeButton",
                                 "setAudioPhaseButton", "setTxNameButton", "setHighQualityModeButton",
                                 "setBroadcastModeButton"})
            QVERIFY2(named(*window, name)->isHidden(), name);
        // The console takes a text as it is, without a line feed of its own.
        const QString before = console(*window);
        window->appendDebugOutput(QStringLiteral("a"));
        window->appendDebugOutput(QStringLiteral("b\n"));
        QCOMPARE(console(*window).mid(before.size()), QStringLiteral("ab\n"));
    }

    // ---- The five buttons against the simulated unit ----

    void settingEndToEnd_data()
    {
        QTest::addColumn<int>("model");
        QTest::addColumn<int>("side");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("dialog");   // the dialog that came up
        QTest::addColumn<QString>("shown");    // its pre-set value
        QTest::addColumn<QString>("received"); // what the unit holds afterwards
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<int>("fault"); // on the first command 3 (fan): -1 none, else a SimFault kind

        const QStringList restartBox{};
        auto ok = [](const QString &title, const QString &text) {
            return QStringList{QStringLiteral("i|Vorn ") + title + QLatin1Char('|') + text};
        };
        const QString restart = QStringLiteral("Setting changed successfully. Your device will restart now.");
        auto lines = [](const QString &applying, const QString &title) {
            return QStringList{QStringLiteral("Vorn Settings - ") + applying,
                               QStringLiteral("Vorn ") + title + QStringLiteral(" - Action request succeeded.")};
        };

        // Fan and audio phase: controller commands 3 and 4, on any generation. The fan mode of these models is never
        // read: the dialog starts from the 0 the worker holds.
        QTest::newRow("941 fan")
            << 941 << 1 << "selectFanModeButton" << "2" << "FanControlDialog" << "0" << "fan 2"
            << ok("Fan Mode Setting", "Setting changed successfully.")
            << lines("applying new fan operation mode setting.", "Fan Mode Setting")
            << -1;
        QTest::newRow("986 fan")
            << 986 << 1 << "selectFanModeButton" << "1" << "FanControlDialog" << "0" << "fan 1"
            << ok("Fan Mode Setting", "Setting changed successfully.")
            << lines("applying new fan operation mode setting.", "Fan Mode Setting")
            << -1;
        QTest::newRow("941 audio")
            << 941 << 1 << "setAudioPhaseButton" << "1" << "AudioPhaseControlDialog" << "2" << "audio 1"
            << ok("Audio Phase Detection Setting",
                  "Setting changed successfully. You will need to power cycle Vorn device before the settings will "
                  "take effect.")
            << QStringList{"Vorn Settings - Applying new Audio Phase Detection setting.",
                           "Vorn Audio Phase Detection  Setting - Action request succeeded."}
            << -1;
        // The name: the memory block on older radios, API 345 on third-generation ones.
        QTest::newRow("941 name, shorter than the old one")
            << 941 << 1 << "setTxNameButton" << "name:TX" << "osdnamedialog" << "STAGE" << "block TX"
            << ok("TX OSD Name Setting", restart) << lines("Applying new Tx Osd name setting.", "TX OSD Name Setting")
            << -1;
        QTest::newRow("986 name of ten bytes")
            << 986 << 1 << "setTxNameButton" << "name:ABCDEFGHIJ" << "osdnamedialog" << "CAM A" << "api345 ABCDEFGHIJ"
            << ok("TX OSD Name Setting", restart) << lines("Applying new Tx Osd name setting.", "TX OSD Name Setting")
            << -1;
        QTest::newRow("986 name cut at a whole character")
            << 986 << 1 << "setTxNameButton" << "name:a\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9" << "osdnamedialog"
            << "CAM A" << "api345 a\u00e9\u00e9\u00e9\u00e9"
            << ok("TX OSD Name Setting", restart) << lines("Applying new Tx Osd name setting.", "TX OSD Name Setting")
            << -1;
        // Quality: two modes in storage cell 124 on older radios, three through API 75 on third-generation ones.
        QTest::newRow("941 quality off")
            << 941 << 1 << "setHighQualityModeButton" << "0" << "highqualitymodedialog" << "1" << "cell124 0"
            << ok("High Quality Setting", restart) << lines("Applying new Quality setting.", "High Quality Setting")
            << -1;
        QTest::newRow("986 quality balanced")
            << 986 << 1 << "setHighQualityModeButton" << "1" << "apihighqualitymodedialog" << "2" << "api75 1"
            << ok("High Quality Setting", restart) << lines("Applying new Quality setting.", "High Quality Setting")
            << -1;
        // Broadcast: API 78, 0 for off.
        QTest::newRow("986 broadcast off")
            << 986 << 1 << "setBroadcastModeButton" << "0" << "uplinkmodedialog" << "1" << "api78 0"
            << ok("Broadcasting Setting", restart) << lines("Applying new uplink mode setting.", "Broadcasting Setting")
            << -1;
        QTest::newRow("998 broadcast on")
            << 998 << 1 << "setBroadcastModeButton" << "1" << "uplinkmodedialog" << "1" << "api78 1"
            << ok("Broadcasting Setting", restart) << lines("Applying new uplink mode setting.", "Broadcasting Setting")
            << -1;
        // Cancel sends nothing and writes nothing.
        QTest::newRow("941 fan cancelled")
            << 941 << 1 << "selectFanModeButton" << "cancel" << "FanControlDialog" << "0" << "fan 1" << QStringList()
            << QStringList()
            << -1;
        // The unit does not confirm, or leaves during the request: one failure, the busy dialog hidden once.
        QTest::newRow("941 fan, taken but not confirmed")
            << 941 << 1 << "selectFanModeButton" << "2" << "FanControlDialog" << "0" << "fan 2"
            << QStringList{"w|Vorn Fan Mode Setting|Error - Failed to apply setting!"}
            << QStringList{"Vorn Settings - applying new fan operation mode setting.",
                           "Vorn Fan Mode Setting - Failed to apply Setting."}
            << int(SimFault::Silence);
        QTest::newRow("941 fan, the unit is pulled out")
            << 941 << 1 << "selectFanModeButton" << "2" << "FanControlDialog" << "0" << "fan 1"
            << QStringList{"w|Vorn Fan Mode Setting|Error - Failed to apply setting!"}
            << QStringList{"Vorn Settings - applying new fan operation mode setting.",
                           "Vorn Fan Mode Setting - Failed to apply Setting."}
            << int(SimFault::Unplug);
    }

    void settingEndToEnd()
    {
        QFETCH(int, model);
        QFETCH(int, side);
        QFETCH(QString, button);
        QFETCH(QString, answer);
        QFETCH(QString, dialog);
        QFETCH(QString, shown);
        QFETCH(QString, received);
        QFETCH(QStringList, messages);
        QFETCH(QStringList, lines);
        QFETCH(int, fault);

        auto unit = makeUnit(model, side);
        bool (VornCommsThread::*isRead)(bool *) = nullptr;
        if (button == QLatin1String("setTxNameButton"))
            isRead = &VornCommsThread::isOsdNameRead;
        else if (button == QLatin1String("setHighQualityModeButton"))
            isRead = &VornCommsThread::isQualityModeRead;
        else if (button == QLatin1String("setBroadcastModeButton"))
            isRead = &VornCommsThread::isBroadcastModeRead;
        auto window = openWindow(unit, isRead);
        if (button == QLatin1String("setAudioPhaseButton")) {
            // No read flag is asked for here; the phase comes with the first reads of a transmitter.
            QVERIFY(QTest::qWaitFor(
                [] {
                    quint8 phase = 0;
                    gCommsThread->getAudioPhase(&phase);
                    return phase != 0;
                },
                10000));
        }
        if (fault >= 0) {
            SimFault f;
            f.kind = SimFault::Kind(fault);
            unit->injectFault(3, unit->commandCount(3) + 1, f);
        }
        HideCounter hides;
        window->busyDialog()->installEventFilter(&hides);
        const QString before = console(*window);
        m_prompts.messages.clear();

        DialogAnswer seen;
        answerNextDialog(answer, &seen);
        named<QPushButton>(*window, button.toLatin1().constData())->click();
        QCOMPARE(seen.dialogClass, dialog);
        QCOMPARE(seen.shown, shown);
        QVERIFY(seen.okEnabled);

        if (answer == QLatin1String("cancel")) {
            QVERIFY(!window->busyDialog()->isVisible());
            QVERIFY(WorkerTurns::wait()); // a request handed to the worker would have been served by then
        } else {
            QVERIFY(window->busyDialog()->isVisible());
            QCOMPARE(window->busyDialog()->windowTitle(), QStringLiteral("Vorn Settings"));
            QCOMPARE(window->busyDialog()->labelText(), QStringLiteral("Applying changes..."));
            QTRY_VERIFY_WITH_TIMEOUT(!m_prompts.messages.isEmpty(), 20000);
            QCOMPARE(hides.hides, 1);
        }
        QCOMPARE(m_prompts.messages, messages);
        QCOMPARE(linesSince(*window, before).filter(QStringLiteral("Setting")), lines);

        const QStringList want = received.split(QLatin1Char(' '));
        const SimRadioProfile radio = unit->radio()->profile();
        if (want[0] == QLatin1String("fan"))
            QCOMPARE(int(unit->profile().fanMode), want[1].toInt());
        else if (want[0] == QLatin1String("audio"))
            QCOMPARE(int(unit->profile().audioPhase), want[1].toInt());
        else if (want[0] == QLatin1String("block"))
            QCOMPARE(radio.nameBlock.left(10), want[1].toUtf8().leftJustified(10, '\0'));
        else if (want[0] == QLatin1String("cell124"))
            QCOMPARE(radio.cells.value(124), QByteArray(1, char(want[1].toInt())));
        else if (want[0].startsWith(QLatin1String("api"))) {
            const int api = want[0].mid(3).toInt();
            const QByteArray data = unit->radio()->apiWritten(api);
            if (api == 345)
                QCOMPARE(data.left(10), want[1].toUtf8().leftJustified(10, '\0'));
            else
                QCOMPARE(data, QByteArray(1, char(want[1].toInt())));
        }
    }

    // A fourth-generation transmitter whose radio answers behind the controller's tunnel: the first reads (the name
    // read failing in the first turn and taken in a later one), the trace level 3 after the version, then the name
    // and the trace level set from the window.
    void fourthGenerationUnitEndToEnd()
    {
        SimProfile profile;
        profile.modelId = 2301;
        profile.serialNumber = 230100007;
        profile.controllerSubtype = 0; // a controller that takes radio frames without the bracket
        auto unit = std::make_shared<SimController>(profile);
        SimLyraxTunnel &tunnel = SimLyraxTunnel::attachTo(*unit, m_env->clock());
        auto nameReads = std::make_shared<std::atomic<int>>(0);
        tunnel.withPeer([nameReads](SimLyraxPeer &radio) {
            radio.boardType = 1;
            radio.cvlVersion = {5, 1, 12};
            radio.region = 3;
            radio.range = 0x1234;
            // Twelve bytes with a control character: ten kept, the control character as 0.
            const std::string name("CAM\x01" "ABCDEFGH");
            radio.handlers[346] = [nameReads, name](const SimLyraxPeer::Command &) {
                // One whole read (three calls) fails, so the name is taken in a later turn.
                if (++*nameReads <= 3)
                    return SimLyraxPeer::Reply::nack(2);
                return SimLyraxPeer::Reply::answer(SimLyraxPeer::Bytes(name.begin(), name.end()));
            };
        });
        auto window = openWindow(unit, &VornCommsThread::isOsdNameRead);
        QVERIFY(nameReads->load() > 3);

        // The second version follows the name in the same turn.
        const auto versions = [] {
            const RadioVersionRecord v = gCommsThread->getRadioVersions();
            return QVector<int>(v.begin(), v.begin() + 6);
        };
        QTRY_COMPARE_WITH_TIMEOUT(versions(), (QVector<int>{5, 1, 12, 5, 1, 12}), 10000);
        QCOMPARE(gCommsThread->getRadioSide(), 1);
        quint8 region = 0;
        QVERIFY(gCommsThread->getRegion(&region));
        QCOMPARE(region, quint8(3));
        quint16 range = 0;
        QVERIFY(gCommsThread->getRadioRange(&range));
        QCOMPARE(range, quint16(0x1234));
        char name[31] = {};
        QVERIFY(gCommsThread->getOsdName(name));
        QCOMPARE(QByteArray(name, 10), QByteArray("CAM\0ABCDEF", 10));
        tunnel.withPeer([](SimLyraxPeer &radio) { QCOMPARE(radio.traceLevels, std::vector<uint8_t>{3}); });
        QCOMPARE(unit->commandCount(49), 0);

        // The name: API 345 with the name and its zero, then controller command 39.
        m_prompts.messages.clear();
        DialogAnswer seen;
        answerNextDialog(QStringLiteral("name:STUDIO"), &seen);
        named<QPushButton>(*window, "setTxNameButton")->click();
        QCOMPARE(seen.dialogClass, QStringLiteral("osdnamedialog"));
        QCOMPARE(seen.shown, QStringLiteral("CAM"));
        QTRY_VERIFY_WITH_TIMEOUT(!m_prompts.messages.isEmpty(), 20000);
        QCOMPARE(m_prompts.messages,
                 QStringList{"i|Vorn TX OSD Name Setting|Setting changed successfully. Your device will restart now."});
        tunnel.withPeer([](SimLyraxPeer &radio) {
            QCOMPARE(radio.osdName, (SimLyraxPeer::Bytes{'S', 'T', 'U', 'D', 'I', 'O', 0}));
        });
        QTRY_COMPARE_WITH_TIMEOUT(unit->commandCount(39), 1, 10000);

        // The trace level: API 1007 with the level chosen.
        const QString before = console(*window);
        named<QComboBox>(*window, "traceLevelComboBox")->setCurrentIndex(2);
        QTRY_VERIFY_WITH_TIMEOUT(
            linesSince(*window, before).contains(QStringLiteral("Vorn Trace Level Setting - Trace Level Set succeeded.")),
            20000);
        tunnel.withPeer([](SimLyraxPeer &radio) { QCOMPARE(radio.traceLevels, (std::vector<uint8_t>{3, 2})); });
    }

    // Not reachable, or the value not read: refused with a box, nothing sent, no busy dialog.
    void refusals_data()
    {
        QTest::addColumn<bool>("attached");
        QTest::addColumn<int>("model");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("message");

        const QString noComms = QStringLiteral("w|Vorn Settings|Error - Cannot communicate with Vorn device!");
        for (const char *button : {"selectFanModeButton", "setAudioPhaseButton", "setTxNameButton",
                                   "setHighQualityModeButton", "setBroadcastModeButton"}) {
            QTest::addRow("no unit, %s", button) << false << 0 << QString::fromLatin1(button) << noComms;
            QTest::addRow("no radio version, %s", button) << true << 941 << QString::fromLatin1(button) << noComms;
            // The newest units' radio is reached through the radio host stack, which the simulated unit does not
            // answer yet: their version stays unread and the settings are refused, nothing sent.
            QTest::addRow("fourth generation, radio not answering, %s", button)
                << true << 2302 << QString::fromLatin1(button) << noComms;
        }
    }

    void refusals()
    {
        QFETCH(bool, attached);
        QFETCH(int, model);
        QFETCH(QString, button);
        QFETCH(QString, message);
        auto unit = attached ? makeUnit(model, 1, model > 2100) : nullptr;
        auto window = openWindow(unit, nullptr, false);
        // The worker has tried the radio, which does not answer, and goes on without its version.
        if (attached)
            QVERIFY(WorkerTurns::wait());
        const QString before = console(*window);
        named<QPushButton>(*window, button.toLatin1().constData())->click();
        QCOMPARE(m_prompts.messages, QStringList{message});
        QVERIFY(!window->busyDialog()->isVisible());
        QCOMPARE(gCommsThread->pendingSettingsMask(), quint64(0));
        QCOMPARE(linesSince(*window, before).filter(QStringLiteral("Settings -")), QStringList());
    }

    // The broadcast value of a model whose radio has none is never read: "Could not read settings".
    void valueNotRead()
    {
        auto unit = makeUnit(941, 1);
        auto window = openWindow(unit, &VornCommsThread::isOsdNameRead);
        named<QPushButton>(*window, "setBroadcastModeButton")->click();
        QCOMPARE(m_prompts.messages,
                 QStringList{"w|Vorn Settings|Error - Could not read settings. Please try again"});
        QVERIFY(!window->busyDialog()->isVisible());
        QCOMPARE(gCommsThread->pendingSettingsMask(), quint64(0));
    }

    // ---- Results ----

    void resultRows_data()
    {
        QTest::addColumn<qulonglong>("id");
        QTest::addColumn<bool>("succeeded");
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<QStringList>("lines");

        const QString restart = QStringLiteral("Setting changed successfully. Your device will restart now.");
        const QString failed = QStringLiteral("Error - Failed to apply setting!");
        struct SettingRow
        {
            quint64 id;
            const char *title;
            QString success;
        };
        const SettingRow settings[] = {
            {0x200, "Vorn Region Setting", restart},
            {0x1000, "Vorn Frequency Channels Setting", restart},
            {0x400, "Vorn TX OSD Name Setting", restart},
            {0x80000000, "Vorn High Quality Setting", restart},
            {0x100000000, "Vorn Broadcasting Setting", restart},
            {0x8000, "Vorn Fan Mode Setting", QStringLiteral("Setting changed successfully.")},
            {0x80000, "Vorn Audio Phase Detection Setting",
             QStringLiteral("Setting changed successfully. You will need to power cycle Vorn device before the "
                            "settings will take effect.")},
        };
        for (const SettingRow &r : settings) {
            const QString title = QString::fromLatin1(r.title);
            const QString okLine = r.id == 0x80000 ? QStringLiteral("Vorn Audio Phase Detection  Setting - Action request succeeded.")
                                                   : title + QStringLiteral(" - Action request succeeded.");
            QTest::addRow("%s succeeded", r.title) << qulonglong(r.id) << true
                                                   << QStringList{QStringLiteral("i|") + title + '|' + r.success}
                                                   << QStringList{okLine};
            QTest::addRow("%s failed", r.title) << qulonglong(r.id) << false
                                                << QStringList{QStringLiteral("w|") + title + '|' + failed}
                                                << QStringList{title + QStringLiteral(" - Failed to apply Setting.")};
        }
        struct ActionRow
        {
            quint64 id;
            const char *okLine;
            const char *title;
            const char *text;
            const char *failLine;
        };
        const ActionRow actions[] = {
            {0x2000, "Screen Controls - Action request succeeded.", "Vorn Control",
             "Error - Could not confirm screen control request!",
             "Screen Controls - Action request could not be confirmed."},
            {0x4000, nullptr, "Vorn Send Message", "Error - Could not confirm if message was received!", nullptr},
            {0x10000, "Start Pair Mode - Action request succeeded.", "Start Pair Mode",
             "Error - Failed to confirm action request!", "Start Pair Mode - Failed to confirm action request."},
            {0x20000, "Scanning for Tx - Action request succeeded.", "Scanning for Tx",
             "Error - Failed to confirm action request!", "Scanning for Tx - Failed to confirm action request."},
            {0x40000, "Select TX for Pairing - Action request succeeded.", "Select TX for Pairing",
             "Error - Failed to confirm action request!", "Select TX for Pairing - Failed to confirm action request."},
            {0x40000000, "Vorn Color Processing Setting - LUT upload request succeeded.", "Vorn Color Processing Setting",
             "Error - Failed to upload LUT to Vorn device!",
             "Vorn device Color Processing Setting - Failed to upload LUT to Vorn device."},
            {0x8000000, "Vorn Color Processing Setting - LUT ON request succeeded.", "Vorn Color Processing Setting",
             "Error - Failed to apply LUT ON setting!", "Vorn Color Processing Setting - Failed to apply LUT ON Setting."},
            {0x10000000, "Vorn Color Processing Setting - LUT OFF request succeeded.", "Vorn Color Processing Setting",
             "Error - Failed to apply LUT OFF setting!",
             "Vorn Color Processing Setting - Failed to apply LUT OFF setting."},
            {0x20000000, "Vorn Color Processing Setting - SPLIT SCREEN request succeeded.",
             "Vorn Color Processing Setting", "Error - Failed to apply SPLIT SCREEN setting!",
             "Vorn Color Processing Setting - Failed to apply SPLIT SCREEN setting."},
            {0x800000000, "Vorn Trace Level Setting - Trace Level Set succeeded.", "Vorn Trace Level Setting",
             "Error - Failed to apply Trace Level setting!",
             "Vorn Trace Level Setting - Failed to apply Trace Level setting."},
            {0x1000000000, "Vorn Trace Mode Setting - Trace Mode Set succeeded.", "Vorn Trace Mode Setting",
             "Error - Failed to apply Trace Mode setting!",
             "Vorn Trace Mode Setting - Failed to apply Trace Mode setting."},
            {0x2000000000, "Vorn Pairing Setting - Unpair succeeded.", "Vorn Pairing Setting",
             "Error - Failed to unpair device!", "Vorn Pairing Setting - Failed to unpair device."},
        };
        for (const ActionRow &r : actions) {
            QTest::addRow("action 0x%llx succeeded", qulonglong(r.id))
                << qulonglong(r.id) << true << QStringList()
                << (r.okLine ? QStringList{QString::fromLatin1(r.okLine)} : QStringList());
            QTest::addRow("action 0x%llx failed", qulonglong(r.id))
                << qulonglong(r.id) << false
                << QStringList{QStringLiteral("w|") + r.title + '|' + r.text}
                << (r.failLine ? QStringList{QString::fromLatin1(r.failLine)} : QStringList());
        }
        for (quint64 id : {0x200000000ull, 0x200000000000ull}) {
            QTest::addRow("pairing 0x%llx succeeded", id) << qulonglong(id) << true << QStringList() << QStringList();
            QTest::addRow("pairing 0x%llx failed", id) << qulonglong(id) << false << QStringList() << QStringList();
        }
        const QStringList defaultOk{
            "i|Vorn Settings|Settings changed successfully. You will need to power cycle Vorn device before the settings "
            "will take effect."};
        const QStringList defaultFail{"w|Vorn Settings|Error - Failed to apply settings!"};
        QTest::newRow("link closed with fan and region pending")
            << qulonglong(0x8000 | 0x200) << false << defaultFail
            << QStringList{"Vorn Settings - Failed to apply Settings."};
        QTest::newRow("unknown bit succeeded") << qulonglong(0x100000) << true << defaultOk
                                               << QStringList{"Vorn Settings - Action request succeeded."};
        QTest::newRow("zero failed") << qulonglong(0) << false << defaultFail
                                     << QStringList{"Vorn Settings - Failed to apply Settings."};
        // The conversion bit without the ignore flag is no row of its own.
        QTest::newRow("conversion bit alone") << qulonglong(SettingBit::Unii5Region) << false << defaultFail
                                              << QStringList{"Vorn Settings - Failed to apply Settings."};
    }

    void resultRows()
    {
        QFETCH(qulonglong, id);
        QFETCH(bool, succeeded);
        QFETCH(QStringList, messages);
        QFETCH(QStringList, lines);
        auto window = openWindow(nullptr, nullptr);
        window->busyDialog()->show();
        const QString before = console(*window);
        window->setFinished(succeeded, qlonglong(id));
        QVERIFY(!window->busyDialog()->isVisible());
        QCOMPARE(m_prompts.messages, messages);
        QCOMPARE(linesSince(*window, before), lines);
    }

    // The ignore flag consumes only a result that carries the conversion bit, and shows nothing for it.
    void ignoreFlag()
    {
        auto window = openWindow(nullptr, nullptr);
        window->ignoreNextSetFinished = true;
        window->busyDialog()->show();
        const QString before = console(*window);
        // A setting result that came in meanwhile is the user's: shown, and the flag stays for the conversion.
        window->setFinished(true, qlonglong(SettingBit::FanMode));
        QVERIFY(!window->busyDialog()->isVisible());
        QCOMPARE(m_prompts.messages.size(), 1);
        QVERIFY(window->ignoreNextSetFinished);
        // The link closes during the combined upgrade: the report with the conversion bit is consumed whole.
        window->busyDialog()->show();
        window->setFinished(false, qlonglong(SettingBit::Unii5Region | SettingBit::FanMode));
        QVERIFY(window->busyDialog()->isVisible());
        QCOMPARE(m_prompts.messages.size(), 1);
        QVERIFY(!window->ignoreNextSetFinished);
        QCOMPARE(linesSince(*window, before), QStringList{"Vorn Fan Mode Setting - Action request succeeded."});
        // The next one is handled again.
        window->setFinished(false, qlonglong(SettingBit::Unii5Region | SettingBit::FanMode));
        QVERIFY(!window->busyDialog()->isVisible());
        QCOMPARE(m_prompts.messages.last(), QStringLiteral("w|Vorn Settings|Error - Failed to apply settings!"));
    }

    // The pairing requests disabled tabs 1 to the last; their result brings them back, also when a link that closed
    // reports the pairing bit together with others.
    void tabsComeBack_data()
    {
        QTest::addColumn<qulonglong>("id");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("wired pairing") << qulonglong(SettingBit::WiredPairing) << true;
        QTest::newRow("paired list") << qulonglong(SettingBit::PairedDevices) << true;
        QTest::newRow("link closed: wired pairing and fan") << qulonglong(SettingBit::WiredPairing | SettingBit::FanMode)
                                                            << true;
        QTest::newRow("link closed: paired list and region")
            << qulonglong(SettingBit::PairedDevices | SettingBit::Region) << true;
        QTest::newRow("fan alone") << qulonglong(SettingBit::FanMode) << false;
    }

    void tabsComeBack()
    {
        QFETCH(qulonglong, id);
        QFETCH(bool, enabled);
        auto window = openWindow(nullptr, nullptr);
        auto *tabs = named<QTabWidget>(*window, "vornOptionsTabs");
        for (int i = 1; i < tabs->count(); ++i)
            tabs->setTabEnabled(i, false);
        window->setFinished(false, qlonglong(id));
        for (int i = 1; i < tabs->count(); ++i)
            QCOMPARE(tabs->isTabEnabled(i), enabled);
        QVERIFY(tabs->isTabEnabled(0));
    }

    // A failed trace request (alone or within a link loss) stops the capture before its box.
    void traceFailureStopsCapture_data()
    {
        QTest::addColumn<qulonglong>("id");
        QTest::newRow("trace mode") << qulonglong(SettingBit::TraceMode);
        QTest::newRow("trace level") << qulonglong(SettingBit::TraceLevel);
        QTest::newRow("link closed with trace mode and fan") << qulonglong(SettingBit::TraceMode | SettingBit::FanMode);
    }

    void traceFailureStopsCapture()
    {
        QFETCH(qulonglong, id);
        auto window = openWindow(nullptr, nullptr);
        window->isTracing = true;
        named<QPushButton>(*window, "traceLogStartBtn")->setText(QStringLiteral("Stop Tracing"));
        window->setFinished(false, qlonglong(id));
        QVERIFY(!window->isTracing);
        QCOMPARE(named<QPushButton>(*window, "traceLogStartBtn")->text(), QStringLiteral("Start Tracing"));
    }

    // ---- The header box ----

    void headerBox_data()
    {
        QTest::addColumn<bool>("shown");
        QTest::addColumn<QString>("title");
        QTest::newRow("model choice") << true << "Select Vorn Model Type:";
        QTest::newRow("identity") << false << "Vorn Device Type:";
    }

    void headerBox()
    {
        QFETCH(bool, shown);
        QFETCH(QString, title);
        auto window = openWindow(nullptr, nullptr);
        window->showSelectModelOption(!shown);
        window->showSelectModelOption(shown);
        QCOMPARE(named<QGroupBox>(*window, "vornInfoGroupBox")->title(), title);
        QCOMPARE(named(*window, "origVornComboBox")->isHidden(), !shown);
        for (const char *name : {"deviceTypeLabel", "deviceTypeTitleLabel", "serialNumLabel", "serialNumTitleLabel"})
            QCOMPARE(named(*window, name)->isHidden(), shown);
    }

    // ---- The settings box ----

    void settingsBoxHeight_data()
    {
        QTest::addColumn<QStringList>("visible");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("withAudio"); // after the region button went and the audio button came
        // The lowest visible button's top in the box plus 84. Tops: region 40, frequencies 80, fan and name 120,
        // quality 160, broadcast 200, audio 240; a button that the one above would cover goes 40 below it.
        QTest::newRow("none") << QStringList() << 84 << 324;
        QTest::newRow("region and frequencies") << QStringList{"selectRegionButton", "selectFreqChannelsButton"} << 164
                                                << 324;
        QTest::newRow("fan and name, stacked") << QStringList{"selectFanModeButton", "setTxNameButton"} << 244 << 324;
        QTest::newRow("quality") << QStringList{"selectRegionButton", "setHighQualityModeButton"} << 244 << 324;
        QTest::newRow("broadcast") << QStringList{"setBroadcastModeButton"} << 284 << 324;
        QTest::newRow("audio, whatever else") << QStringList{"setAudioPhaseButton", "selectRegionButton",
                                                             "setBroadcastModeButton"}
                                              << 324 << 324;
        QTest::newRow("all seven: the stack pushes the rest down")
            << QStringList{"selectRegionButton",       "selectFreqChannelsButton", "selectFanModeButton",
                           "setTxNameButton",          "setHighQualityModeButton", "setBroadcastModeButton",
                           "setAudioPhaseButton"}
            << 364 << 364;
    }

    void settingsBoxHeight()
    {
        QFETCH(QStringList, visible);
        QFETCH(int, height);
        QFETCH(int, withAudio);
        auto window = openWindow(nullptr, nullptr);
        auto *box = named<QGroupBox>(*window, "settingsGroupBox");
        QCOMPARE(box->height(), 84); // as the window is built
        const QRect start = box->geometry();
        for (const QString &name : visible)
            named(*window, name.toLatin1().constData())->show();
        window->resizeSettingsBox();
        QCOMPARE(box->height(), height);
        QCOMPARE(box->pos(), start.topLeft());
        QCOMPARE(box->width(), start.width());
        // Another tab leaves it; the Settings tab fits it.
        named(*window, "selectRegionButton")->hide();
        named(*window, "setAudioPhaseButton")->show();
        auto *tabs = named<QTabWidget>(*window, "vornOptionsTabs");
        tabs->setCurrentIndex(0);
        QCOMPARE(box->height(), height);
        tabs->setCurrentIndex(1);
        QCOMPARE(box->height(), withAudio);
    }

    // The buttons come back to their places once the one that pushed them down is hidden.
    void settingButtonsReturn()
    {
        auto window = openWindow(nullptr, nullptr);
        QWidget *fan = named(*window, "selectFanModeButton");
        QWidget *name = named(*window, "setTxNameButton");
        QWidget *quality = named(*window, "setHighQualityModeButton");
        for (QWidget *w : {fan, name, quality})
            w->show();
        window->resizeSettingsBox();
        QCOMPARE((QList<int>{fan->y(), name->y(), quality->y()}), (QList<int>{120, 160, 200}));
        fan->hide();
        window->resizeSettingsBox();
        QCOMPARE((QList<int>{name->y(), quality->y()}), (QList<int>{120, 160}));
        QCOMPARE(named(*window, "settingsGroupBox")->height(), 244);
    }

    void settingButtonsApart_data()
    {
        QTest::addColumn<quint32>("model");
        QTest::addColumn<bool>("everyOffer"); // technician mode and the frequency choice on: the most buttons
        QTest::newRow("768 as sold") << 768u << false;
        for (ModelId id : listedModelIds())
            QTest::newRow(qPrintable(QString::number(id))) << quint32(id) << true;
    }

    // Every listed model as its own kind of unit (a transmitter's radio on side 1, a receiver's on side 2), once the
    // window has shown its identity and radio side: on the Settings tab every visible setting button lies inside the
    // box, none covers another, and a click at its centre lands on it.
    void settingButtonsApart()
    {
        QFETCH(quint32, model);
        QFETCH(bool, everyOffer);
        const int side = getDeviceType(model) == 1 ? 1 : 2;
        std::shared_ptr<SimController> unit;
        if (isFourthGenModel(model)) {
            SimProfile profile;
            profile.modelId = model;
            profile.serialNumber = model * 100000 + 7;
            unit = std::make_shared<SimController>(profile);
            SimLyraxTunnel::attachTo(*unit, m_env->clock()).withPeer([side](SimLyraxPeer &radio) {
                radio.boardType = uint8_t(side);
            });
        } else {
            unit = makeUnit(int(model), side);
        }
        // A first-generation SDI unit (720, 725) asks which of two it is: the user names the one attached, the
        // second choice.
        QTimer answerer;
        connect(&answerer, &QTimer::timeout, [] {
            auto *dialog = qobject_cast<OriginalVornModelSelectDialog *>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            dialog->setModelIndex(1);
            dialog->accept();
        });
        answerer.start(10);

        auto window = std::make_unique<Window>();
        window->technicianMode = everyOffer;
        window->selectFrequenciesEnabled = everyOffer;
        // Connected after the window's own handler, so this sees a report once the window has shown it.
        quint64 shownBits = 0;
        connect(gCommsThread, &VornCommsThread::deviceInfoChanged, window.get(),
                [&shownBits](qlonglong bits) { shownBits |= quint64(bits); });
        m_env->bus().attach(unit);
        const quint64 needed = DeviceInfoBit::Identity | DeviceInfoBit::RadioSide;
        QTRY_VERIFY_WITH_TIMEOUT((shownBits & needed) == needed, 20000);
        QCOMPARE(gCommsThread->getRadioSide(), side);

        auto *tabs = named<QTabWidget>(*window, "vornOptionsTabs");
        QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, {}, tabs->tabBar()->tabRect(1).center());
        QCOMPARE(tabs->currentIndex(), 1);
        auto *box = named<QGroupBox>(*window, "settingsGroupBox");
        QList<QWidget *> shown;
        for (QWidget *button : box->findChildren<QPushButton *>()) {
            if (button->isVisibleTo(box))
                shown << button;
        }
        for (int i = 0; i < shown.size(); ++i) {
            const QRect r = shown[i]->geometry();
            QVERIFY2(box->rect().contains(r), qPrintable(shown[i]->objectName()));
            QCOMPARE(box->childAt(r.center()), shown[i]);
            for (int j = i + 1; j < shown.size(); ++j)
                QVERIFY2(!r.intersects(shown[j]->geometry()),
                         qPrintable(shown[i]->objectName() + QLatin1String(" covers ") + shown[j]->objectName()));
        }
        if (model == 768) {
            QWidget *fan = named(*window, "selectFanModeButton");
            QWidget *name = named(*window, "setTxNameButton");
            QVERIFY(shown.contains(fan) && shown.contains(name));
            QVERIFY(fan->y() < name->y());
        }
    }
};

QTEST_MAIN(TestSettingsTab)
#include "tst_settingstab.moc"
