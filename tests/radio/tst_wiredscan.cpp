// The worker's wired-pairing scan against several simulated units on one bus: which units join the list (third and
// fourth generation, answering, claimable), the list check's refusals, units attached and removed between turns, the
// worker's own unit left alone, and one pairing run per request.
#include "ModelCatalogue.h"
#include "SimController.h"
#include "SimEnvironment.h"
#include "SimLyraxTunnel.h"
#include "SimRadio.h"
#include "WorkerProbe.h"
#include "WrgbCommands.h"

#include <QtTest>

#include <memory>

namespace {

QVariantList status(int index, bool active, int code)
{
    return {index, active, code};
}

QList<QVariantList> takeAll(QSignalSpy &spy)
{
    QList<QVariantList> all;
    while (!spy.isEmpty())
        all.append(spy.takeFirst());
    return all;
}

int countOf(const QSignalSpy &console, const QString &line)
{
    int n = 0;
    for (const QVariantList &args : console)
        n += args.first().toString() == line ? 1 : 0;
    return n;
}

// A further unit as the test table gives it: model, serial number, radio version and region byte (a fourth-generation
// unit's radio sits behind its controller's tunnel); fault "claim" (another program holds it), "radio" (its radio
// never answers) or empty.
struct FurtherUnit
{
    quint32 model = 1927;
    quint32 serial = 0;
    std::array<quint8, 3> radioVersion{3, 51, 3};
    quint8 region = 0x0d;
    QString fault;
};

const QString kAdded = QStringLiteral("Wired Pairing: Device Added\n");
const QString kRemoved = QStringLiteral("Wired Pairing: Device Removed\n");

} // namespace

Q_DECLARE_METATYPE(FurtherUnit)
Q_DECLARE_METATYPE(QVector<FurtherUnit>)

class TestWiredScan : public QObject
{
    Q_OBJECT

    std::unique_ptr<SimEnvironment> m_env;
    std::unique_ptr<WorkerProbe> m_worker;
    QList<ConnectedDevice> m_list;
    std::shared_ptr<SimController> m_own;
    std::shared_ptr<SimRadio> m_ownRadio;
    SimLyraxTunnel *m_ownTunnel = nullptr;
    QVector<std::shared_ptr<SimController>> m_units;

    static SimProfile profileOf(quint32 model, quint32 serial)
    {
        SimProfile p;
        p.modelId = model;
        p.serialNumber = serial ? serial : model * 100000 + 7;
        p.controllerType = 1;
        p.controllerSubtype = 0;
        p.controllerVersion = FwVersion3{2, 20, 0}; // wants the bridge bracket
        return p;
    }

    static SimRadioProfile radioOf(quint8 side, std::array<quint8, 3> version, quint8 region)
    {
        SimRadioProfile r;
        r.side = side;
        r.version = version;
        r.thirdGeneration = true;
        r.apiValues.insert(87, QByteArray(1, char(region)));
        r.registrationMachine = true;
        return r;
    }

    // A fourth-generation unit's radio behind its controller's tunnel.
    SimLyraxTunnel &attachLyrax(SimController &unit, quint32 model, std::array<quint8, 3> version, quint8 region)
    {
        SimLyraxTunnel &tunnel = SimLyraxTunnel::attachTo(unit, m_env->clock());
        tunnel.withPeer([&](SimLyraxPeer &radio) {
            radio.boardType = getDeviceType(model) == 1 ? 1 : 2;
            radio.cvlVersion = {version[0], version[1], version[2]};
            radio.region = region;
        });
        return tunnel;
    }

    std::shared_ptr<SimController> attach(const FurtherUnit &further)
    {
        auto unit = std::make_shared<SimController>(profileOf(further.model, further.serial));
        if (isFourthGenModel(further.model)) {
            SimLyraxTunnel &tunnel = attachLyrax(*unit, further.model, further.radioVersion, further.region);
            tunnel.setSilent(further.fault == QLatin1String("radio"));
        } else {
            auto radio = std::make_shared<SimRadio>(
                radioOf(getDeviceType(further.model) == 1 ? 1 : 2, further.radioVersion, further.region));
            if (further.fault == QLatin1String("radio"))
                radio->injectFault(3, 0, SimRadioFault{SimRadioFault::Silence});
            unit->attachRadio(radio);
        }
        if (further.fault == QLatin1String("claim"))
            unit->setClaimResult(LIBUSB_ERROR_BUSY);
        m_env->bus().attach(unit);
        m_units.append(unit);
        return unit;
    }

    // Connected to a transmitter whose first reads have entered it in the list (a fourth-generation one with its
    // radio behind the tunnel, region 0x0d and radio 5.1.12).
    void connectTransmitter(quint32 model = 1926)
    {
        m_own = std::make_shared<SimController>(profileOf(model, 0));
        if (isFourthGenModel(model)) {
            m_own->profile().controllerVersion = FwVersion3{2, 40, 0}; // takes the tunnel without the bracket
            m_ownTunnel = &attachLyrax(*m_own, model, {5, 1, 12}, 0x0d);
        } else {
            m_ownRadio = std::make_shared<SimRadio>(radioOf(1, {3, 51, 3}, 0x0d));
            m_own->attachRadio(m_ownRadio);
        }
        m_env->bus().attach(m_own);
        for (int turn = 0; turn < 12 && m_list.isEmpty(); ++turn)
            m_worker->runTurn();
        QCOMPARE(m_list.size(), 1);
        QCOMPARE(m_list.first().handle, m_worker->handle);
    }

    int opensOf(const SimUnit &unit)
    {
        int n = 0;
        for (const SimCall &call : unit.transcript())
            n += call.kind == SimCall::Open ? 1 : 0;
        return n;
    }

    QList<quint32> listedModels()
    {
        QList<quint32> models;
        for (const ConnectedDevice &d : qAsConst(m_list))
            models.append(d.identity.modelId);
        return models;
    }

private slots:
    void init()
    {
        m_env = std::make_unique<SimEnvironment>();
        m_worker = std::make_unique<WorkerProbe>();
        m_list.clear();
        m_units.clear();
        m_worker->setWiredDeviceList(&m_list);
    }

    void cleanup()
    {
        if (m_worker->isDeviceOpen()) {
            m_worker->requestWiredPairing(0);
            m_worker->runTurn();
            m_worker->disconnectAll(true, true);
        }
        QCOMPARE(m_env->bus().openHandleCount(), 0);
        QCOMPARE(m_env->bus().errors(), QStringList());
        m_worker.reset();
        m_units.clear();
        m_own.reset();
        m_ownRadio.reset();
        m_ownTunnel = nullptr;
        m_env.reset();
    }

    void scan_data()
    {
        QTest::addColumn<quint32>("connected");
        QTest::addColumn<QVector<FurtherUnit>>("further");
        QTest::addColumn<QList<quint32>>("listed"); // model ids, entry 0 first
        QTest::addColumn<QList<int>>("codes");      // the error codes of the statuses, in order
        auto rx = [](quint32 model, std::array<quint8, 3> version = {3, 51, 3}, quint8 region = 0x0d,
                     const char *fault = "", quint32 serial = 0) {
            FurtherUnit s;
            s.model = model;
            s.radioVersion = version;
            s.region = region;
            s.fault = QLatin1String(fault);
            s.serial = serial;
            return s;
        };
        QTest::newRow("one receiver") << 1926u << QVector<FurtherUnit>{rx(1927)} << QList<quint32>{1926, 1927} << QList<int>{0};
        QTest::newRow("four receivers of three families") << 1926u
            << QVector<FurtherUnit>{rx(1927), rx(1937), rx(1957, {3, 52, 0}), rx(1997, {4, 0, 1})}
            << QList<quint32>{1926, 1927, 1937, 1957, 1997} << QList<int>{0, 0, 0, 0};
        QTest::newRow("first and second generation passed over") << 1926u
            << QVector<FurtherUnit>{rx(705), rx(911), rx(1907)} << QList<quint32>{1926, 1907} << QList<int>{0};
        QTest::newRow("a unit held by another program and a silent radio passed over") << 1926u
            << QVector<FurtherUnit>{rx(1927, {3, 51, 3}, 0x0d, "claim"), rx(1937, {3, 51, 3}, 0x0d, "radio")}
            << QList<quint32>{1926} << QList<int>{};
        QTest::newRow("region mismatch") << 1926u << QVector<FurtherUnit>{rx(1927, {3, 51, 3}, 0x0a)}
                                         << QList<quint32>{1926, 1927} << QList<int>{4};
        QTest::newRow("radio 3.51.2 is too old") << 1926u << QVector<FurtherUnit>{rx(1927, {3, 51, 2})}
                                                 << QList<quint32>{1926, 1927} << QList<int>{5};
        QTest::newRow("radio 3.50.9 is too old") << 1926u << QVector<FurtherUnit>{rx(1927, {3, 50, 9})}
                                                 << QList<quint32>{1926, 1927} << QList<int>{5};
        // 1905 lies in the third generation's block of ids but is no known model.
        QTest::newRow("unknown model") << 1926u << QVector<FurtherUnit>{rx(1905)} << QList<quint32>{1926, 1905}
                                       << QList<int>{3};
        QTest::newRow("five receivers: the sixth entry is refused") << 1926u
            << QVector<FurtherUnit>{rx(1927), rx(1937), rx(1957), rx(1967), rx(1997)}
            << QList<quint32>{1926, 1927, 1937, 1957, 1967, 1997} << QList<int>{0, 0, 0, 0, 1};

        // Fourth-generation units: their radios behind the tunnel, never held to a region or radio version.
        QTest::newRow("fourth generation: a transmitter and four receivers")
            << 2301u
            << QVector<FurtherUnit>{rx(2302, {5, 1, 12}, 0x0d), rx(2312, {5, 0, 2}, 0x03), rx(2322, {1, 0, 0}, 0x0a),
                                 rx(2324, {5, 1, 12}, 0x0d)}
            << QList<quint32>{2301, 2302, 2312, 2322, 2324} << QList<int>{0, 0, 0, 0};
        QTest::newRow("fourth generation: a receiver connected, the transmitter further")
            << 2302u << QVector<FurtherUnit>{rx(2311, {5, 1, 12}, 0x03)} << QList<quint32>{2302, 2311} << QList<int>{0};
        QTest::newRow("fourth generation: a silent radio and a unit held elsewhere passed over")
            << 2301u
            << QVector<FurtherUnit>{rx(2302, {5, 1, 12}, 0x0d, "radio"), rx(2312, {5, 1, 12}, 0x0d, "claim"),
                                 rx(2322)}
            << QList<quint32>{2301, 2322} << QList<int>{0};
        QTest::newRow("fourth generation: five receivers, the sixth entry is refused")
            << 2301u
            << QVector<FurtherUnit>{rx(2302, {5, 1, 12}), rx(2312, {5, 1, 12}), rx(2322, {5, 1, 12}),
                                 rx(2324, {5, 1, 12}), rx(2302, {5, 1, 12}, 0x0d, "", 230299999)}
            << QList<quint32>{2301, 2302, 2312, 2322, 2324, 2302} << QList<int>{0, 0, 0, 0, 1};
        // Mixed generations: a third-generation unit is held to the connected unit's region and to radio 3.51.3, a
        // fourth-generation one is not.
        QTest::newRow("mixed: a third-generation receiver of the fourth-generation transmitter's region")
            << 2301u << QVector<FurtherUnit>{rx(1927)} << QList<quint32>{2301, 1927} << QList<int>{0};
        QTest::newRow("mixed: a third-generation receiver of another region")
            << 2301u << QVector<FurtherUnit>{rx(1927, {3, 51, 3}, 0x03)} << QList<quint32>{2301, 1927}
            << QList<int>{4};
        QTest::newRow("mixed: a third-generation receiver with an old radio")
            << 2301u << QVector<FurtherUnit>{rx(1927, {3, 51, 2})} << QList<quint32>{2301, 1927} << QList<int>{5};
        QTest::newRow("mixed: a fourth-generation receiver of a third-generation transmitter")
            << 1926u << QVector<FurtherUnit>{rx(2302, {5, 1, 12}, 0x03)} << QList<quint32>{1926, 2302}
            << QList<int>{0};
    }

    void scan()
    {
        QFETCH(quint32, connected);
        QFETCH(QVector<FurtherUnit>, further);
        QFETCH(QList<quint32>, listed);
        QFETCH(QList<int>, codes);
        connectTransmitter(connected);
        for (const FurtherUnit &one : further)
            attach(one);
        QSignalSpy statuses(m_worker.get(), &VornCommsThread::wiredPairingStatus);
        QSignalSpy console(m_worker.get(), &VornCommsThread::sendDebugOutput);
        const int ownOpens = opensOf(*m_own);

        m_worker->requestWiredPairing(1);
        m_worker->runTurn();

        QCOMPARE(listedModels(), listed);
        QList<int> seen;
        for (const QVariantList &s : takeAll(statuses)) {
            QCOMPARE(s.at(0).toInt(), -1);
            seen.append(s.at(2).toInt());
        }
        QCOMPARE(seen, codes);
        QCOMPARE(countOf(console, kAdded), listed.size() - 1);
        QCOMPARE(countOf(console, kRemoved), 0);
        // Every unit passed over was closed again; the listed ones stay open on handles of their own.
        QCOMPARE(m_env->bus().openHandleCount(), listed.size());
        QCOMPARE(opensOf(*m_own), ownOpens);
        QCOMPARE(m_list.first().handle, m_worker->handle);
        for (int i = 1; i < m_list.size(); ++i) {
            QVERIFY(m_list[i].handle != m_worker->handle);
            QCOMPARE(m_list[i].selected, quint8(0));
        }

        // The next turns find nothing new: no unit is opened twice, nothing is reported again.
        m_worker->runTurn();
        m_worker->runTurn();
        QCOMPARE(listedModels(), listed);
        QCOMPARE(takeAll(statuses), QList<QVariantList>());
        QCOMPARE(countOf(console, kAdded), listed.size() - 1);
        // A listed unit is opened once; one passed over is looked at again each turn.
        for (const auto &unit : qAsConst(m_units)) {
            if (listed.contains(unit->profileSnapshot().modelId))
                QCOMPARE(opensOf(*unit), 1);
        }
        for (const auto &unit : qAsConst(m_units))
            QCOMPARE(unit->protocolErrors(), QStringList());
    }

    // The entry holds what the unit's controller and radio told the scan, and each unit is read on its own handle
    // inside its own bracket.
    void entryFromTheUnit()
    {
        connectTransmitter();
        FurtherUnit further;
        further.model = 1957;
        further.serial = 195700042;
        further.radioVersion = {3, 60, 4};
        further.region = 0xF3; // sign-extended
        auto unit = attach(further);
        m_worker->requestWiredPairing(1);
        m_worker->runTurn();
        QCOMPARE(m_list.size(), 2);
        const ConnectedDevice &entry = m_list.at(1);
        QCOMPARE(entry.identity.modelId, 1957u);
        QCOMPARE(entry.identity.serialNumber, 195700042u);
        QCOMPARE(entry.regionCode, -13);
        QCOMPARE(entry.radioVersion.major, quint8(3));
        QCOMPARE(entry.radioVersion.minor, quint8(60));
        QCOMPARE(entry.radioVersion.patch, quint8(4));
        const QStringList events = unit->events();
        QVERIFY(events.contains(QStringLiteral("c2")));
        QVERIFY(events.contains(QStringLiteral("c49")));
        QVERIFY(!unit->bridgeOpen());
        QVERIFY(!m_own->bridgeOpen());
    }

    // A fourth-generation further unit is read through its own controller's tunnel on its own handle and stack
    // handle, bracketed since its controller version is not known. While the connected unit's radio keeps the
    // stack's one handle for its trace session, the further unit is passed over (nothing of it may reach the
    // connected unit's radio, nor the connected unit's answers pass for it) and listed once the session ends.
    void fourthGenerationEntryFromItsOwnTunnel_data()
    {
        QTest::addColumn<bool>("traceSession");
        QTest::newRow("no trace session") << false;
        QTest::newRow("the connected unit's trace session open") << true;
    }

    void fourthGenerationEntryFromItsOwnTunnel()
    {
        QFETCH(bool, traceSession);
        connectTransmitter(2301);
        if (traceSession) {
            m_worker->requestTraceMode(true);
            for (int turn = 0; turn < 4 && !m_worker->traceSessionOpen; ++turn)
                m_worker->runTurn();
            QVERIFY(m_worker->traceSessionOpen);
        }
        auto unit = std::make_shared<SimController>(profileOf(2312, 231200042));
        SimLyraxTunnel &tunnel = attachLyrax(*unit, 2312, {5, 0, 7}, 0xF3);
        m_env->bus().attach(unit);
        m_units.append(unit);
        const QByteArray ownBefore = m_ownTunnel->radioBytesReceived();
        const int ownBridgeBefore = m_own->commandCount(49) + m_own->commandCount(50);

        m_worker->requestWiredPairing(1);
        m_worker->runTurn();
        if (traceSession) {
            QCOMPARE(m_list.size(), 1);
            QCOMPARE(m_env->bus().openHandleCount(), 1);
            QVERIFY(m_worker->traceSessionOpen);
            QCOMPARE(m_own->commandCount(49) + m_own->commandCount(50), ownBridgeBefore);
            QVERIFY(!unit->bridgeOpen());
            m_worker->requestTraceMode(false);
            m_worker->runTurn();
            QVERIFY(!m_worker->traceSessionOpen);
            m_worker->runTurn();
        }

        QCOMPARE(m_list.size(), 2);
        const ConnectedDevice &entry = m_list.at(1);
        QCOMPARE(entry.identity.modelId, 2312u);
        QCOMPARE(entry.identity.serialNumber, 231200042u);
        QCOMPARE(entry.regionCode, -13);
        QCOMPARE(entry.radioVersion.major, quint8(5));
        QCOMPARE(entry.radioVersion.minor, quint8(0));
        QCOMPARE(entry.radioVersion.patch, quint8(7));
        QVERIFY(entry.handle != m_worker->handle);
        QVERIFY(!tunnel.radioBytesReceived().isEmpty());
        // The region read and the version read, each in its bracket (the scan's opening 50 follows the connected
        // unit, which takes its tunnel without one).
        QCOMPARE(unit->commandCount(49), 2);
        QCOMPARE(unit->commandCount(50), 2);
        QVERIFY(!unit->bridgeOpen());
        if (!traceSession) {
            QCOMPARE(m_ownTunnel->radioBytesReceived(), ownBefore);
            QCOMPARE(m_own->commandCount(49) + m_own->commandCount(50), ownBridgeBefore);
        }
        QCOMPARE(unit->protocolErrors(), QStringList());
        QCOMPARE(m_own->protocolErrors(), QStringList());
    }

    // Units come and go between turns: a new one joins at the next turn, one that stops answering leaves the list
    // with its handle closed, and one that comes back under a new address is listed once more.
    void unitsComeAndGo()
    {
        connectTransmitter();
        QSignalSpy statuses(m_worker.get(), &VornCommsThread::wiredPairingStatus);
        QSignalSpy console(m_worker.get(), &VornCommsThread::sendDebugOutput);
        m_worker->requestWiredPairing(1);
        m_worker->runTurn();
        QCOMPARE(m_list.size(), 1);
        QCOMPARE(takeAll(statuses), QList<QVariantList>());

        FurtherUnit a;
        a.model = 1927;
        FurtherUnit b;
        b.model = 1937;
        auto first = attach(a);
        auto second = attach(b);
        m_worker->runTurn();
        QCOMPARE(listedModels(), (QList<quint32>{1926, 1927, 1937}));
        takeAll(statuses);

        m_env->bus().detach(*first);
        m_worker->runTurn();
        QCOMPARE(listedModels(), (QList<quint32>{1926, 1937}));
        QCOMPARE(countOf(console, kRemoved), 1);
        QCOMPARE(takeAll(statuses), QList<QVariantList>{status(-1, false, 0)});
        QCOMPARE(m_env->bus().openHandleCount(), 2);

        m_env->bus().attach(first); // back under a new address
        m_worker->runTurn();
        QCOMPARE(listedModels(), (QList<quint32>{1926, 1937, 1927}));
        QCOMPARE(m_env->bus().openHandleCount(), 3);

        // Stop: every further unit closed, the worker's own entry kept.
        m_worker->requestWiredPairing(0);
        m_worker->runTurn();
        QCOMPARE(listedModels(), QList<quint32>{1926});
        QCOMPARE(m_list.first().handle, m_worker->handle);
        QCOMPARE(m_env->bus().openHandleCount(), 1);
    }

    // Units that come and go in the middle of a scan: one pulled out after its identity was read is passed over
    // and closed, one plugged in after the bus was listed waits for the next turn.
    void unitsComeAndGoDuringAScan()
    {
        connectTransmitter();
        FurtherUnit a;
        a.model = 1927;
        FurtherUnit b;
        b.model = 1937;
        auto leaving = attach(a);
        auto staying = attach(b);
        auto late = std::make_shared<SimController>(profileOf(1957, 0));
        late->attachRadio(std::make_shared<SimRadio>(radioOf(2, {3, 51, 3}, 0x0d)));
        QSignalSpy console(m_worker.get(), &VornCommsThread::sendDebugOutput);
        bool pulled = false;
        m_env->clock().setOnTimeMoved([&](qint64) {
            if (!pulled && leaving->commandCount(2) >= 1) {
                pulled = true;
                m_env->bus().detach(*leaving);
                m_env->bus().attach(late);
            }
        });
        m_worker->requestWiredPairing(1);
        m_worker->runTurn();
        m_env->clock().setOnTimeMoved({});
        QVERIFY(pulled);
        QCOMPARE(listedModels(), (QList<quint32>{1926, 1937}));
        QCOMPARE(countOf(console, kAdded), 1);
        QCOMPARE(m_env->bus().openHandleCount(), 2);

        m_worker->runTurn();
        QCOMPARE(listedModels(), (QList<quint32>{1926, 1937, 1957}));
        QCOMPARE(m_env->bus().openHandleCount(), 3);
        QCOMPARE(staying->protocolErrors(), QStringList());
        m_units.append(late);
    }

    // A unit whose serial number is the connected unit's (say a second path to the same unit): the connected
    // unit's entry and handle stay, the newcomer is closed.
    void theConnectedUnitKeepsItsEntry()
    {
        connectTransmitter();
        FurtherUnit twin;
        twin.model = 1926;
        twin.serial = m_own->profileSnapshot().serialNumber;
        attach(twin);
        m_worker->requestWiredPairing(1);
        m_worker->runTurn();
        m_worker->runTurn();
        QCOMPARE(m_list.size(), 1);
        QCOMPARE(m_list.first().handle, m_worker->handle);
        QCOMPARE(m_env->bus().openHandleCount(), 1);
        QVERIFY(m_worker->isDeviceOpen());
    }

    // Pair stays raised until the window's next action; a late next action does not pair the units again. A
    // third-generation transmitter registers through the radios, a fourth-generation one through the controllers
    // (and hands the receiver its pairing key).
    void onePairingRunPerRequest_data()
    {
        QTest::addColumn<quint32>("transmitter");
        QTest::addColumn<quint32>("receiver");
        QTest::newRow("third generation") << 1926u << 1927u;
        QTest::newRow("fourth generation") << 2301u << 2302u;
    }

    void onePairingRunPerRequest()
    {
        QFETCH(quint32, transmitter);
        QFETCH(quint32, receiver);
        const bool fourth = isFourthGenModel(transmitter);
        connectTransmitter(transmitter);
        FurtherUnit further;
        further.model = receiver;
        further.radioVersion = fourth ? std::array<quint8, 3>{5, 1, 12} : std::array<quint8, 3>{3, 51, 3};
        auto rx = attach(further);
        m_worker->requestWiredPairing(1);
        m_worker->runTurn();
        QCOMPARE(m_list.size(), 2);
        m_list[1].selected = 1;
        QSignalSpy statuses(m_worker.get(), &VornCommsThread::wiredPairingStatus);

        m_worker->requestWiredPairing(2);
        for (int turn = 0; turn < 3; ++turn)
            m_worker->runTurn();

        QCOMPARE(takeAll(statuses), (QList<QVariantList>{status(0, true, 0), status(1, true, 0), status(1, false, 0),
                                                         status(0, false, 0)}));
        auto starts = [&] {
            return fourth ? rx->commandCount(WrgbCommand::WiredRegistrationSetInfo) : rx->radio()->registrationStarts();
        };
        QCOMPARE(starts(), 1);
        if (fourth) {
            QCOMPARE(m_own->commandCount(WrgbCommand::WiredRegistrationSetInfo), 1);
            QCOMPARE(rx->registrationStore(), QVector<QByteArray>{m_own->registrationInfo()});
            QCOMPARE(m_own->registrationStore(), QVector<QByteArray>{rx->registrationInfo()});
            QCOMPARE(rx->pairingKeyReceived(), SimController::pairingKeyOf(m_own->profileSnapshot().serialNumber));
            QCOMPARE(m_own->commandCount(WrgbCommand::WiredPairingFinish), 1);
            QCOMPARE(rx->commandCount(WrgbCommand::WiredPairingFinish), 1);
        } else {
            QCOMPARE(m_ownRadio->registrationStarts(), 1);
            QCOMPARE(rx->radio()->registrationStore(), QVector<QByteArray>{m_ownRadio->profile().registrationPacket});
        }

        // A new request is a new run.
        m_worker->requestWiredPairing(2);
        m_worker->runTurn();
        QCOMPARE(starts(), 2);
        QCOMPARE(rx->protocolErrors(), QStringList());
    }
};

QTEST_GUILESS_MAIN(TestWiredScan)
#include "tst_wiredscan.moc"
