// Wired pairing in the real window against several simulated third- and fourth-generation units on one bus, each
// with its own controller, radio and registration (a fourth-generation transmitter registers through the units'
// controllers, a third-generation one through their radios): the table the scan fills, Pair Devices with its progress dialog, rows and result
// boxes, and the runs that go wrong (a failing unit, a damaged packet, cancel, a unit pulled out, a list that changed
// under the table, the window closed), judged by what each unit's radio kept and what each row shows.
#include "AnalyticsAcceptDialog.h"
#include "FirmwarePackageInfo.h"
#include "ModelCatalogue.h"
#include "QuietPrompts.h"
#include "SimController.h"
#include "SimEnvironment.h"
#include "SimLyraxTunnel.h"
#include "SimRadio.h"
#include "VornCommsThread.h"
#include "WindowTestSupport.h"
#include "WrgbCommands.h"
#include "updatesdialog.h"

#include <QtTest>
#include <QtWidgets>

#include <memory>

namespace {

using WindowTestSupport::RecordingPrompts;

class Window : public updatesdialog
{
public:
    using updatesdialog::connectedDeviceRows;
    using updatesdialog::pairingBusyDialog;
};

using WindowTestSupport::named;
using WindowTestSupport::console;

// The wired list's length, read under the worker's lock as the window reads it.
int listSize()
{
    return gCommsThread->withWiredDeviceList([](QList<ConnectedDevice> *l) { return l ? l->size() : 0; });
}
const QString kComplete = QStringLiteral("i|Wired Pairing Status|Pairing Complete.");
const QString kFailed = QStringLiteral("w|Wired Pairing Status|Pairing Failed. Please try again.");
const QString kSelectOne = QStringLiteral("w|Wired Pairing Status|Please select at least one RX unit for pairing.");

// One simulated unit: a controller with its radio (a fourth-generation unit's behind the controller's tunnel).
struct SimPair
{
    std::shared_ptr<SimController> controller;
    std::shared_ptr<SimRadio> radio;
    SimLyraxTunnel *tunnel = nullptr;
};

// "model:behaviour": ok, fails (its registrations fail), twice (its first two registrations fail), checksum (the
// first registration information it is given arrives damaged and is refused), never (its registration never
// decides). A third-generation unit's radio runs its registration, a fourth-generation unit's controller its own.
SimPair makeUnit(const QString &unitText, int index, Clock &clock)
{
    const QStringList parts = unitText.split(QLatin1Char(':'));
    const quint32 model = parts.at(0).toUInt();
    const QString behaviour = parts.value(1, QStringLiteral("ok"));
    SimProfile p;
    p.modelId = model;
    p.serialNumber = model * 100000 + 11 + quint32(index);
    p.controllerType = 1;
    p.controllerSubtype = 0;
    p.controllerVersion = FwVersion3{2, 20, 0};
    if (isFourthGenModel(model)) {
        p.controllerVersion = FwVersion3{2, 40, 0}; // takes its tunnel without the bracket
        if (behaviour == QLatin1String("fails"))
            p.registrationStatuses = {5};
        if (behaviour == QLatin1String("never"))
            p.registrationStatuses = {0};
        p.failedRegistrations = behaviour == QLatin1String("twice") ? 2 : 0;
        SimPair unit{std::make_shared<SimController>(p), nullptr, nullptr};
        if (behaviour == QLatin1String("checksum"))
            unit.controller->injectFault(WrgbCommand::WiredRegistrationSetInfo, 1, SimFault::status(1));
        unit.tunnel = &SimLyraxTunnel::attachTo(*unit.controller, clock);
        unit.tunnel->withPeer([model](SimLyraxPeer &radio) {
            radio.boardType = getDeviceType(model) == 1 ? 1 : 2;
            radio.cvlVersion = {5, 1, 12};
            radio.region = 0x0d;
        });
        return unit;
    }
    SimRadioProfile r;
    r.side = getDeviceType(model) == 1 ? 1 : 2;
    r.version = {3, 51, 3};
    r.thirdGeneration = true;
    r.apiValues.insert(87, QByteArray(1, '\x0d'));
    r.registrationMachine = behaviour != QLatin1String("fails");
    r.registrationStatuses = {4};
    r.failedRegistrations = behaviour == QLatin1String("twice") ? 2 : 0;
    r.damagedPackets = behaviour == QLatin1String("checksum") ? 1 : 0;
    r.neverDecides = behaviour == QLatin1String("never");
    r.registrationPacket = QByteArray("PKT-") + QByteArray::number(p.serialNumber);
    SimPair unit{std::make_shared<SimController>(p), std::make_shared<SimRadio>(r), nullptr};
    unit.controller->attachRadio(unit.radio);
    return unit;
}

bool fourthGeneration(const QString &unitText)
{
    return isFourthGenModel(unitText.section(QLatin1Char(':'), 0, 0).toUInt());
}

// How far a further unit's registration with the connected one went: the registrations it saw begin, and whether
// each side kept the other's information (and a fourth-generation unit the transmitter's pairing key). A
// fourth-generation connected unit registers through the controllers, a third-generation one through the radios.
int registrationsBegun(const SimPair &connected, const SimPair &unit)
{
    if (connected.tunnel)
        return unit.controller->commandCount(WrgbCommand::WiredRegistrationSetInfo);
    return unit.radio ? unit.radio->registrationStarts() : 0;
}

bool registeredWith(const SimPair &connected, const SimPair &unit)
{
    if (connected.tunnel) {
        const bool keys = !unit.tunnel
                          || unit.controller->pairingKeyReceived()
                                 == SimController::pairingKeyOf(connected.controller->profileSnapshot().serialNumber);
        return unit.controller->registrationStore().contains(connected.controller->registrationInfo())
               && connected.controller->registrationStore().contains(unit.controller->registrationInfo()) && keys;
    }
    if (!unit.radio)
        return false;
    return unit.radio->registrationStore().contains(connected.radio->profile().registrationPacket)
           && connected.radio->registrationStore().contains(unit.radio->profile().registrationPacket);
}

// Holds a fourth-generation unit's registration in the middle, at its third status poll, until the test has done
// what it does during a run: the units' time is virtual, so a registration that never decides would otherwise run
// out its polls and attempts before the window is looked at.
struct PollGate : std::enable_shared_from_this<PollGate>
{
    QSemaphore reached;
    QSemaphore release;
    std::atomic<int> polls{0};

    void install(SimController &unit)
    {
        // The unit may outlive the test's reference to the gate: its handler keeps the gate.
        unit.setHandler(WrgbCommand::WiredPairingGetStatus, [gate = shared_from_this()](const QByteArray &) {
            if (++gate->polls == 3) {
                gate->reached.release();
                gate->release.tryAcquire(1, 30000);
            }
            return std::optional<QByteArray>(QByteArray(1, '\0'));
        });
    }
};

QList<int> progressValues(const Window &window)
{
    QList<int> values;
    for (const auto &row : window.connectedDeviceRows)
        values.append(row.progressBar ? row.progressBar->value() : -1);
    return values;
}

} // namespace

class TestWiredPairing : public QObject
{
    Q_OBJECT

    QTemporaryDir m_home;
    std::unique_ptr<SimEnvironment> m_env;
    RecordingPrompts m_prompts;
    SimPair m_connected;
    QVector<SimPair> m_further;

    // The connected unit and the further ones on the bus, the window up, connected and on the wired page with the
    // table drawn.
    std::unique_ptr<Window> openWiredPage(const QString &connected, const QStringList &further)
    {
        m_connected = makeUnit(connected, 0, m_env->clock());
        m_env->bus().attach(m_connected.controller);
        auto window = std::make_unique<Window>();
        [&] { QTRY_COMPARE_WITH_TIMEOUT(listSize(), 1, 20000); }();
        for (int i = 0; i < further.size(); ++i) {
            m_further.append(makeUnit(further.at(i), i + 1, m_env->clock()));
            m_env->bus().attach(m_further.last().controller);
        }
        auto *stack = named<QStackedWidget>(*window, QStringLiteral("pairingStackedWidget"));
        const QString modeButton = fourthGeneration(connected) ? QStringLiteral("wiredPairingModeButton_2")
                                                               : QStringLiteral("wiredPairingModeButton");
        [&] { QTRY_VERIFY_WITH_TIMEOUT(named(*window, modeButton)->isEnabled(), 20000); }();
        [&] { QTRY_COMPARE(stack->currentIndex(), choicePage()); }();
        named<QPushButton>(*window, modeButton)->click();
        auto *table = named<QTableWidget>(*window, QStringLiteral("connectedDevicesTableWidget"));
        [&] { QTRY_COMPARE_WITH_TIMEOUT(table->rowCount(), 1 + further.size(), 20000); }();
        return window;
    }

    // The pairing page of the connected unit's generation, where wired pairing starts and ends.
    int choicePage() const { return m_connected.tunnel ? 11 : 8; }

    void expectTabsEnabled(const QWidget &window)
    {
        auto *tabs = named<QTabWidget>(window, QStringLiteral("vornOptionsTabs"));
        for (int i = 0; i < tabs->count(); ++i)
            QVERIFY2(tabs->isTabEnabled(i), qPrintable(QString::number(i)));
    }

private slots:
    void initTestCase()
    {
        VORN_ISOLATE_SETTINGS(m_home.path());
    }

    void init()
    {
        WindowTestSupport::startCase(m_env, m_prompts);
        m_further.clear();
    }

    void cleanup()
    {
        Prompts::setInstance(nullptr);
        m_further.clear();
        m_connected = SimPair();
        m_env.reset();
    }

    // The table as the scan leaves it: one row per unit, the transmitter's ticked and fixed, the receivers' ticked
    // and free; Pair Devices only with a transmitter and a further unit.
    void table_data()
    {
        QTest::addColumn<QString>("connected");
        QTest::addColumn<QStringList>("further");
        QTest::addColumn<QStringList>("models");
        QTest::addColumn<bool>("pairEnabled");
        QTest::newRow("only the connected unit") << "1926" << QStringList{} << QStringList{"Vorn KR 500 SDI TX"}
                                                 << false;
        QTest::newRow("a transmitter and a receiver")
            << "1926" << QStringList{"1927"} << QStringList{"Vorn KR 500 SDI TX", "Vorn KR 500 SDI RX"} << true;
        QTest::newRow("a receiver connected, the transmitter further")
            << "1937" << QStringList{"1926"} << QStringList{"Vorn VQ 500 HDMI/SDI RX", "Vorn KR 500 SDI TX"} << true;
        QTest::newRow("two receivers, no transmitter")
            << "1937" << QStringList{"1927"} << QStringList{"Vorn VQ 500 HDMI/SDI RX", "Vorn KR 500 SDI RX"} << false;
        QTest::newRow("fourth generation: a transmitter and two receivers")
            << "2301" << QStringList{"2302", "2312"}
            << QStringList{"Vorn 6 VQ 750 TX", "Vorn 6 VQ 750 RX", "Vorn 6 VQ 1500 RX"} << true;
        QTest::newRow("fourth generation: a receiver connected, the transmitter further")
            << "2312" << QStringList{"2311"} << QStringList{"Vorn 6 VQ 1500 RX", "Vorn 6 VQ 1500 TX"} << true;
        QTest::newRow("mixed: a third-generation receiver of a fourth-generation transmitter")
            << "2301" << QStringList{"1927"} << QStringList{"Vorn 6 VQ 750 TX", "Vorn KR 500 SDI RX"} << true;
        // The connected unit's controller wants its radio's bytes bare inside the bridge; the further unit's tunnel
        // wants them framed all the same.
        QTest::newRow("mixed: a fourth-generation receiver of a third-generation transmitter")
            << "1926" << QStringList{"2302"} << QStringList{"Vorn KR 500 SDI TX", "Vorn 6 VQ 750 RX"} << true;
    }

    void table()
    {
        QFETCH(QString, connected);
        QFETCH(QStringList, further);
        QFETCH(QStringList, models);
        QFETCH(bool, pairEnabled);
        auto window = openWiredPage(connected, further);
        auto *table = named<QTableWidget>(*window, QStringLiteral("connectedDevicesTableWidget"));
        QVERIFY(!named(*window, QStringLiteral("scanningConnectedDevicesLabel"))->isHidden());
        QVERIFY(named(*window, QStringLiteral("pairingConnectedDevicesLabel"))->isHidden());
        // No region column for a fourth-generation connected unit: its units are never held to one region.
        QCOMPARE(table->isColumnHidden(2), fourthGeneration(connected));
        QCOMPARE(window->connectedDeviceRows.size(), models.size());
        for (int row = 0; row < models.size(); ++row) {
            const SimProfile p = (row == 0 ? m_connected : m_further.at(row - 1)).controller->profileSnapshot();
            QCOMPARE(table->item(row, 0)->text(), models.at(row));
            QCOMPARE(table->item(row, 1)->text(), QString::number(p.serialNumber));
            if (!fourthGeneration(connected))
                QCOMPARE(table->item(row, 2)->text(), QStringLiteral("Europe Indoor"));
            for (int column = 0; column < 3; ++column)
                QCOMPARE(table->item(row, column)->textAlignment(), int(Qt::AlignCenter));
            const bool transmitter = getDeviceType(p.modelId) == 1;
            QCheckBox *box = window->connectedDeviceRows.at(row).checkBox;
            QProgressBar *bar = window->connectedDeviceRows.at(row).progressBar;
            QVERIFY(box->isChecked());
            QCOMPARE(box->isEnabled(), !transmitter);
            QCOMPARE(bar->isEnabled(), !transmitter);
            QCOMPARE(bar->value(), 0);
            QVERIFY(!bar->isTextVisible());
            // Each control sits centred in a cell of its own with margins of 4.
            QCOMPARE(table->cellWidget(row, 3), box->parentWidget());
            QCOMPARE(table->cellWidget(row, 4), bar->parentWidget());
            QCOMPARE(box->parentWidget()->layout()->contentsMargins(), QMargins(4, 4, 4, 4));
            QCOMPARE(box->parentWidget()->layout()->alignment(), Qt::AlignCenter);
            QVERIFY(bar->parentWidget()->testAttribute(Qt::WA_NoSystemBackground));
        }
        QTRY_COMPARE(named(*window, QStringLiteral("startWiredPairingButton"))->isEnabled(), pairEnabled);
        QVERIFY(m_prompts.messages.isEmpty());
        QTRY_COMPARE(console(*window).split(QLatin1Char('\n')).count(QStringLiteral("Wired Pairing: Device Added")),
                     1 + further.size());
    }

    // A fourth-generation connected unit's table has no region column.
    void fourthGenerationTableHidesRegion()
    {
        Window window;
        ConnectedDevice tx;
        tx.identity.modelId = 2301;
        tx.identity.serialNumber = 230100001;
        ConnectedDevice rx;
        rx.identity.modelId = 2302;
        rx.identity.serialNumber = 230200002;
        rx.selected = 1;
        QVERIFY(window.updateConnectedDevicesDisplay({tx, rx}));
        auto *table = named<QTableWidget>(window, QStringLiteral("connectedDevicesTableWidget"));
        QVERIFY(table->isColumnHidden(2));
        QCOMPARE(progressValues(window), (QList<int>{0, 100})); // a selected receiver shows its last run's 100
        QVERIFY(!window.updateConnectedDevicesDisplay({rx}));
        QCOMPARE(table->rowCount(), 1);
    }

    // Units attached and removed while the table shows: six entries are refused once with the box of code 1 and
    // Pair Devices stays off until one goes; a receiver pulled out leaves the table.
    void listChangesWhileShown()
    {
        auto window = openWiredPage(QStringLiteral("1926"),
                                    {QStringLiteral("1927"), QStringLiteral("1937"), QStringLiteral("1957"),
                                     QStringLiteral("1967"), QStringLiteral("1997")});
        const QString tooMany = QStringLiteral("w|Wired Pairing Status|More than 4 RX units connected! \n You can only "
                                               "pair one TX unit with up to 4 RX units. Please remove extra RX units "
                                               "and try again.");
        QTRY_COMPARE(m_prompts.messages, QStringList{tooMany});
        QVERIFY(console(*window).contains(QStringLiteral("Wired Pairing: More than 4 RX units connected.\n")));
        QVERIFY(!named(*window, QStringLiteral("startWiredPairingButton"))->isEnabled());

        m_env->bus().detach(*m_further.at(2).controller);
        auto *table = named<QTableWidget>(*window, QStringLiteral("connectedDevicesTableWidget"));
        QTRY_COMPARE_WITH_TIMEOUT(table->rowCount(), 5, 20000);
        QTRY_VERIFY(named(*window, QStringLiteral("startWiredPairingButton"))->isEnabled());
        for (int row = 0; row < table->rowCount(); ++row)
            QVERIFY(table->item(row, 0)->text() != QStringLiteral("Vorn KR 1000 SDI RX"));
        QCOMPARE(m_prompts.messages, QStringList{tooMany});

        named<QPushButton>(*window, QStringLiteral("cancelWiredPairingButton"))->click();
        expectTabsEnabled(*window);
        QTRY_COMPARE_WITH_TIMEOUT(m_env->bus().openHandleCount(), 1, 20000);
    }

    // Two transmitters on the bus: the list is refused before anything is registered, and Pair Devices waits until
    // one of them goes and a receiver takes its place.
    void twoTransmitters()
    {
        auto window = openWiredPage(QStringLiteral("986"), {QStringLiteral("986")});
        const QString several = QStringLiteral("w|Wired Pairing Status|Multiple TX units connected! You can only pair "
                                               "one TX unit with up to 4 RX units. Please remove extra TX units and "
                                               "try again.");
        QTRY_COMPARE(m_prompts.messages, QStringList{several});
        QVERIFY(console(*window).contains(QStringLiteral("Wired Pairing: Multiple TX units connected.\n")));
        auto *pair = named<QPushButton>(*window, QStringLiteral("startWiredPairingButton"));
        QVERIFY(!pair->isEnabled());
        QTest::mouseClick(pair, Qt::LeftButton);
        QVERIFY(!window->pairingBusyDialog()->isVisible());
        QCOMPARE(registrationsBegun(m_connected, m_further.first()), 0);

        m_env->bus().detach(*m_further.first().controller);
        auto *table = named<QTableWidget>(*window, QStringLiteral("connectedDevicesTableWidget"));
        QTRY_COMPARE_WITH_TIMEOUT(table->rowCount(), 1, 20000);
        m_further.append(makeUnit(QStringLiteral("987"), 2, m_env->clock()));
        m_env->bus().attach(m_further.last().controller);
        QTRY_VERIFY_WITH_TIMEOUT(pair->isEnabled(), 20000);
        pair->click();
        QTRY_COMPARE_WITH_TIMEOUT(m_prompts.messages.value(m_prompts.messages.size() - 1), kComplete, 30000);
        QCOMPARE(m_prompts.messages, (QStringList{several, kComplete}));
        QCOMPARE(registrationsBegun(m_connected, m_further.first()), 0);
        QVERIFY(registeredWith(m_connected, m_further.last()));
    }

    // Pair Devices end to end.
    void pairing_data()
    {
        QTest::addColumn<QString>("connected");
        QTest::addColumn<QStringList>("further");
        QTest::addColumn<QList<int>>("untick");  // rows unticked before Pair Devices
        QTest::addColumn<QString>("event");      // what happens during the run
        QTest::addColumn<QString>("box");        // the last box shown ("" none)
        QTest::addColumn<QList<int>>("starts");  // registrations each further unit's radio saw begin
        QTest::addColumn<QList<int>>("paired");  // 1: each radio kept the other's packet
        QTest::addColumn<QList<int>>("progress"); // the rows' bars afterwards (page still showing), else empty

        QTest::newRow("four receivers, all paired")
            << "1926" << QStringList{"1927", "1937", "1957", "1997"} << QList<int>{} << "none" << kComplete
            << QList<int>{1, 1, 1, 1} << QList<int>{1, 1, 1, 1} << QList<int>{100, 100, 100, 100, 100};
        QTest::newRow("an unticked receiver is left alone")
            << "1926" << QStringList{"1927", "1937"} << QList<int>{1} << "none" << kComplete << QList<int>{0, 1}
            << QList<int>{0, 1} << QList<int>{100, 0, 100};
        QTest::newRow("a receiver connected pairs the transmitter further")
            << "1937" << QStringList{"1926"} << QList<int>{} << "none" << kComplete << QList<int>{1} << QList<int>{1}
            << QList<int>{100, 100};
        QTest::newRow("a damaged packet is handed over again")
            << "1926" << QStringList{"1927:checksum"} << QList<int>{} << "none" << kComplete << QList<int>{1}
            << QList<int>{1} << QList<int>{100, 100};
        QTest::newRow("two failed attempts, then paired at the third")
            << "1926" << QStringList{"1927:twice", "1937"} << QList<int>{} << "none" << kComplete
            << QList<int>{3, 1} << QList<int>{1, 1} << QList<int>{100, 100, 100};
        QTest::newRow("the second fails three times: the third is never tried")
            << "1926" << QStringList{"1927", "1937:fails", "1957"} << QList<int>{} << "none" << kFailed
            << QList<int>{1, 3, 0} << QList<int>{1, 0, 0} << QList<int>{};
        QTest::newRow("cancel while a unit never decides")
            << "1926" << QStringList{"1927:never", "1937"} << QList<int>{} << "cancel" << kFailed
            << QList<int>{1, 0} << QList<int>{0, 0} << QList<int>{};
        QTest::newRow("a receiver pulled out during its registration")
            << "1926" << QStringList{"1927:never", "1937"} << QList<int>{} << "unplug" << kFailed
            << QList<int>{1, 0} << QList<int>{0, 0} << QList<int>{};
        // The table still shows the unit that went; its tick must not pass to the unit now in its place.
        QTest::newRow("the list changed under the table")
            << "1926" << QStringList{"1927", "1937"} << QList<int>{2} << "changeList" << kSelectOne
            << QList<int>{0, 0} << QList<int>{0, 0} << QList<int>{};
        QTest::newRow("the window closed during a registration")
            << "1926" << QStringList{"1927:never"} << QList<int>{} << "close" << QString() << QList<int>{1}
            << QList<int>{0} << QList<int>{};

        // A fourth-generation transmitter: the registration runs through the units' controllers.
        QTest::newRow("fourth generation: four receivers, all paired")
            << "2301" << QStringList{"2302", "2312", "2322", "2324"} << QList<int>{} << "none" << kComplete
            << QList<int>{1, 1, 1, 1} << QList<int>{1, 1, 1, 1} << QList<int>{100, 100, 100, 100, 100};
        QTest::newRow("fourth generation: a receiver connected pairs the transmitter further")
            << "2312" << QStringList{"2311"} << QList<int>{} << "none" << kComplete << QList<int>{1}
            << QList<int>{1} << QList<int>{100, 100};
        QTest::newRow("fourth generation: damaged information is handed over again")
            << "2301" << QStringList{"2302:checksum"} << QList<int>{} << "none" << kComplete << QList<int>{2}
            << QList<int>{1} << QList<int>{100, 100};
        QTest::newRow("fourth generation: two failed attempts, then paired at the third")
            << "2301" << QStringList{"2302:twice", "2312"} << QList<int>{} << "none" << kComplete
            << QList<int>{3, 1} << QList<int>{1, 1} << QList<int>{100, 100, 100};
        QTest::newRow("fourth generation: the second fails three times, the third is never tried")
            << "2301" << QStringList{"2302", "2312:fails", "2322"} << QList<int>{} << "none" << kFailed
            << QList<int>{1, 3, 0} << QList<int>{1, 0, 0} << QList<int>{};
        QTest::newRow("fourth generation: cancel while a unit never decides")
            << "2301" << QStringList{"2302:never", "2312"} << QList<int>{} << "cancel" << kFailed
            << QList<int>{1, 0} << QList<int>{0, 0} << QList<int>{};
        QTest::newRow("fourth generation: a receiver pulled out during its registration")
            << "2301" << QStringList{"2302:never", "2312"} << QList<int>{} << "unplug" << kFailed
            << QList<int>{1, 0} << QList<int>{0, 0} << QList<int>{};
        QTest::newRow("fourth generation: the window closed during a registration")
            << "2301" << QStringList{"2302:never"} << QList<int>{} << "close" << QString() << QList<int>{1}
            << QList<int>{0} << QList<int>{};
        // A third-generation transmitter registers through the radios' dialogue, which a fourth-generation radio
        // behind its tunnel does not hold: the run fails after three attempts instead of hanging.
        QTest::newRow("mixed: a fourth-generation receiver of a third-generation transmitter fails")
            << "1926" << QStringList{"2302"} << QList<int>{} << "none" << kFailed << QList<int>{0} << QList<int>{0}
            << QList<int>{};
        QTest::newRow("mixed: a third-generation receiver of a fourth-generation transmitter")
            << "2301" << QStringList{"1927", "2302"} << QList<int>{} << "none" << kComplete << QList<int>{1, 1}
            << QList<int>{1, 1} << QList<int>{100, 100, 100};
    }

    void pairing()
    {
        QFETCH(QString, connected);
        QFETCH(QStringList, further);
        QFETCH(QList<int>, untick);
        QFETCH(QString, event);
        QFETCH(QString, box);
        QFETCH(QList<int>, starts);
        QFETCH(QList<int>, paired);
        QFETCH(QList<int>, progress);

        auto window = openWiredPage(connected, further);
        auto *stack = named<QStackedWidget>(*window, QStringLiteral("pairingStackedWidget"));
        auto *pair = named<QPushButton>(*window, QStringLiteral("startWiredPairingButton"));
        QTRY_VERIFY(pair->isEnabled());
        for (int row : untick)
            window->connectedDeviceRows.at(row).checkBox->setChecked(false);

        if (event == QLatin1String("changeList")) {
            // The first receiver goes, and the worker has dropped it before the window heard of it.
            m_env->bus().detach(*m_further.first().controller);
            QElapsedTimer waited;
            waited.start();
            while (gCommsThread->withWiredDeviceList([](QList<ConnectedDevice> *l) { return l->size(); }) != 2
                   && waited.elapsed() < 20000)
                QThread::msleep(5);
            QCOMPARE(window->connectedDeviceRows.size(), 3);
        }
        const SimPair firstFurther = m_further.first();
        const bool duringRun =
            event == QLatin1String("cancel") || event == QLatin1String("unplug") || event == QLatin1String("close");
        auto gate = std::make_shared<PollGate>();
        if (duringRun && !firstFurther.radio)
            gate->install(*firstFurther.controller);
        pair->click();

        if (box != kSelectOne) {
            QVERIFY(window->pairingBusyDialog()->isVisible());
            QCOMPARE(window->pairingBusyDialog()->windowTitle(), QStringLiteral("Vorn Settings"));
            QCOMPARE(window->pairingBusyDialog()->labelText(), QStringLiteral("Pairing devices..."));
            QVERIFY(window->pairingBusyDialog()->findChild<QPushButton *>());
            QVERIFY(named(*window, QStringLiteral("scanningConnectedDevicesLabel"))->isHidden());
            QVERIFY(!named(*window, QStringLiteral("pairingConnectedDevicesLabel"))->isHidden());
            QVERIFY(console(*window).contains(QStringLiteral("Wired Pairing: Pairing Process Started\n")));
        }
        if (duringRun) {
            // Well inside the registration that never decides.
            if (firstFurther.radio)
                QTRY_VERIFY_WITH_TIMEOUT(firstFurther.radio->count(3) >= 8, 20000);
            else
                QVERIFY(gate->reached.tryAcquire(1, 20000));
            // The row of the unit being registered is busy.
            QTRY_VERIFY(window->connectedDeviceRows.size() > 1
                        && window->connectedDeviceRows.at(1).progressBar->maximum() == 0);
        }
        if (event == QLatin1String("cancel")) {
            auto *cancel = window->pairingBusyDialog()->findChild<QPushButton *>();
            QVERIFY(cancel && cancel->isVisible());
            cancel->click();
            QVERIFY(window->pairingBusyDialog()->isVisible());
            QCOMPARE(window->pairingBusyDialog()->labelText(),
                     QStringLiteral("Canceling wired pairing...\nPlease wait..."));
            QVERIFY(!window->pairingBusyDialog()->findChild<QPushButton *>());
            QVERIFY(console(*window).contains(QStringLiteral("Wired Pairing: - Pairing Canceled\n")));
        } else if (event == QLatin1String("unplug")) {
            m_env->bus().detach(*firstFurther.controller);
        }
        gate->release.release();
        if (event == QLatin1String("close")) {
            QElapsedTimer closing;
            closing.start();
            window.reset();
            QVERIFY(closing.elapsed() < 10000);
            QCOMPARE(m_env->bus().openHandleCount(), 0);
        }

        if (window) {
            if (box.isEmpty())
                QVERIFY(m_prompts.messages.isEmpty());
            else
                QTRY_COMPARE_WITH_TIMEOUT(m_prompts.messages.value(m_prompts.messages.size() - 1), box, 30000);
            QCOMPARE(m_prompts.messages.size(), 1);
            QVERIFY(!window->pairingBusyDialog()->isVisible());
        }
        for (int i = 0; i < m_further.size(); ++i) {
            QCOMPARE(registrationsBegun(m_connected, m_further.at(i)), starts.at(i));
            QCOMPARE(registeredWith(m_connected, m_further.at(i)), paired.at(i) == 1);
        }
        if (!window)
            return;

        if (box == kComplete) {
            QCOMPARE(stack->currentIndex(), 9);
            QCOMPARE(progressValues(*window), progress);
            for (const auto &row : window->connectedDeviceRows)
                QVERIFY(row.progressBar->maximum() == 100);
            QVERIFY(!named(*window, QStringLiteral("scanningConnectedDevicesLabel"))->isHidden());
            QVERIFY(named(*window, QStringLiteral("pairingConnectedDevicesLabel"))->isHidden());
            QVERIFY(console(*window).contains(QStringLiteral("Wired Pairing: Pairing Process Succeeded\n")));
            int action = -1;
            gCommsThread->getWiredPairingAction(&action);
            QCOMPARE(action, 1);
            named<QPushButton>(*window, QStringLiteral("cancelWiredPairingButton"))->click();
        } else if (box == kFailed) {
            QCOMPARE(stack->currentIndex(), choicePage());
            QVERIFY(console(*window).contains(QStringLiteral("Wired Pairing: Pairing Process Failed\n")));
        } else if (box == kSelectOne) {
            QCOMPARE(stack->currentIndex(), 9);
            QVERIFY(!window->pairingBusyDialog()->isVisible());
            int action = -1;
            gCommsThread->getWiredPairingAction(&action);
            QCOMPARE(action, 1);
            named<QPushButton>(*window, QStringLiteral("cancelWiredPairingButton"))->click();
        }
        // Back on the choice page in every case: the tabs are back, the further units closed, the buttons enabled.
        QCOMPARE(stack->currentIndex(), choicePage());
        expectTabsEnabled(*window);
        QTRY_COMPARE_WITH_TIMEOUT(m_env->bus().openHandleCount(), 1, 20000);
        QTRY_VERIFY(named(*window, QStringLiteral("wiredPairingModeButton"))->isEnabled());
        QTRY_VERIFY(named(*window, QStringLiteral("wiredPairingModeButton_2"))->isEnabled());
        for (const SimPair &unit : qAsConst(m_further))
            QCOMPARE(unit.controller->protocolErrors(), QStringList());
    }

    // A unit plugged in during a run is not part of it; the scan that follows the run lists it, ticked for the next.
    void unitAttachedDuringRun()
    {
        auto window = openWiredPage(QStringLiteral("1926"), {QStringLiteral("1927")});
        auto *pair = named<QPushButton>(*window, QStringLiteral("startWiredPairingButton"));
        QTRY_VERIFY(pair->isEnabled());
        pair->click();
        QTRY_VERIFY_WITH_TIMEOUT(m_further.first().radio->count(3) >= 1, 20000);
        const SimPair late = makeUnit(QStringLiteral("1957"), 5, m_env->clock());
        m_env->bus().attach(late.controller);
        QTRY_COMPARE_WITH_TIMEOUT(m_prompts.messages, QStringList{kComplete}, 30000);
        auto *table = named<QTableWidget>(*window, QStringLiteral("connectedDevicesTableWidget"));
        QTRY_COMPARE_WITH_TIMEOUT(table->rowCount(), 3, 20000);
        QCOMPARE(table->item(2, 0)->text(), QStringLiteral("Vorn KR 1000 SDI RX"));
        QVERIFY(window->connectedDeviceRows.at(2).checkBox->isChecked());
        QCOMPARE(window->connectedDeviceRows.at(2).progressBar->value(), 0);
        QCOMPARE(window->connectedDeviceRows.at(1).progressBar->value(), 100); // paired in the run just ended
        QCOMPARE(late.radio->registrationStarts(), 0);
        named<QPushButton>(*window, QStringLiteral("cancelWiredPairingButton"))->click();
        expectTabsEnabled(*window);
        QTRY_COMPARE_WITH_TIMEOUT(m_env->bus().openHandleCount(), 1, 20000);
    }

    // During a run, a status about the list as a whole (a scan's late word, a refusal of the list check) only redraws
    // the table: it neither ends the run nor touches a row.
    void listStatusDuringRun()
    {
        auto window = openWiredPage(QStringLiteral("1926"), {QStringLiteral("1927:never")});
        auto *pair = named<QPushButton>(*window, QStringLiteral("startWiredPairingButton"));
        QTRY_VERIFY(pair->isEnabled());
        pair->click();
        QTRY_VERIFY_WITH_TIMEOUT(m_further.first().radio->count(3) >= 4, 20000);
        window->wiredPairingStatus(-1, false, 4);
        window->wiredPairingStatus(-1, false, 0);
        window->wiredPairingStatus(-1, true, 0);
        QVERIFY(m_prompts.messages.isEmpty());
        QCOMPARE(named<QStackedWidget>(*window, QStringLiteral("pairingStackedWidget"))->currentIndex(), 9);
        QVERIFY(window->pairingBusyDialog()->isVisible());
        QCOMPARE(window->connectedDeviceRows.size(), 2);
        // A row index past the table is passed over.
        window->wiredPairingStatus(7, true, 0);
        QVERIFY(window->pairingBusyDialog()->isVisible());

        window->pairingBusyDialog()->findChild<QPushButton *>()->click();
        QTRY_COMPARE_WITH_TIMEOUT(m_prompts.messages, QStringList{kFailed}, 20000);
        expectTabsEnabled(*window);
    }

    // The unit goes while its wired page shows: the connection view leaves the page, and the tabs come back. (The
    // worker later takes the receiver that is left as its unit.)
    void connectedUnitPulledOut()
    {
        auto window = openWiredPage(QStringLiteral("1926"), {QStringLiteral("1927")});
        auto *tabs = named<QTabWidget>(*window, QStringLiteral("vornOptionsTabs"));
        QVERIFY(!tabs->isTabEnabled(1));
        m_env->bus().detach(*m_connected.controller);
        auto *stack = named<QStackedWidget>(*window, QStringLiteral("pairingStackedWidget"));
        QTRY_VERIFY_WITH_TIMEOUT(stack->currentIndex() != 9, 20000);
        expectTabsEnabled(*window);
        QVERIFY(!window->pairingBusyDialog()->isVisible());
        QVERIFY(m_prompts.messages.isEmpty());
    }
};

QTEST_MAIN(TestWiredPairing)
#include "tst_wiredpairing.moc"
