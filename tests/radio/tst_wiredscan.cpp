// The worker's wired-pairing scan against several simulated units on one bus: which units join the list (third
// generation, answering, claimable), the list check's refusals, units attached and removed between turns, the
// worker's own unit left alone, and one pairing run per request.
#include "ModelCatalogue.h"
#include "SimController.h"
#include "SimEnvironment.h"
#include "SimRadio.h"
#include "WorkerProbe.h"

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

// A further unit as the test table gives it: model, serial number, radio version and region byte; fault "claim"
// (another program holds it), "radio" (its radio never answers) or empty.
struct UnitSpec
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

Q_DECLARE_METATYPE(UnitSpec)
Q_DECLARE_METATYPE(QVector<UnitSpec>)

class TestWiredScan : public QObject
{
    Q_OBJECT

    std::unique_ptr<SimEnvironment> m_env;
    std::unique_ptr<WorkerProbe> m_worker;
    QList<ConnectedDevice> m_list;
    std::shared_ptr<SimController> m_own;
    std::shared_ptr<SimRadio> m_ownRadio;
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

    std::shared_ptr<SimController> attach(const UnitSpec &spec)
    {
        auto unit = std::make_shared<SimController>(profileOf(spec.model, spec.serial));
        auto radio = std::make_shared<SimRadio>(
            radioOf(getDeviceType(spec.model) == 1 ? 1 : 2, spec.radioVersion, spec.region));
        if (spec.fault == QLatin1String("radio"))
            radio->injectFault(3, 0, SimRadioFault{SimRadioFault::Silence});
        if (spec.fault == QLatin1String("claim"))
            unit->setClaimResult(LIBUSB_ERROR_BUSY);
        unit->attachRadio(radio);
        m_env->bus().attach(unit);
        m_units.append(unit);
        return unit;
    }

    // Connected to a third-generation transmitter whose first reads have entered it in the list.
    void connectTransmitter(quint32 model = 1926)
    {
        m_own = std::make_shared<SimController>(profileOf(model, 0));
        m_ownRadio = std::make_shared<SimRadio>(radioOf(1, {3, 51, 3}, 0x0d));
        m_own->attachRadio(m_ownRadio);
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
        m_env.reset();
    }

    void scan_data()
    {
        QTest::addColumn<QVector<UnitSpec>>("further");
        QTest::addColumn<QList<quint32>>("listed"); // model ids, entry 0 first
        QTest::addColumn<QList<int>>("codes");      // the error codes of the statuses, in order
        auto rx = [](quint32 model, std::array<quint8, 3> version = {3, 51, 3}, quint8 region = 0x0d,
                     const char *fault = "", quint32 serial = 0) {
            UnitSpec s;
            s.model = model;
            s.radioVersion = version;
            s.region = region;
            s.fault = QLatin1String(fault);
            s.serial = serial;
            return s;
        };
        QTest::newRow("one receiver") << QVector<UnitSpec>{rx(1927)} << QList<quint32>{1926, 1927} << QList<int>{0};
        QTest::newRow("four receivers of three families")
            << QVector<UnitSpec>{rx(1927), rx(1937), rx(1957, {3, 52, 0}), rx(1997, {4, 0, 1})}
            << QList<quint32>{1926, 1927, 1937, 1957, 1997} << QList<int>{0, 0, 0, 0};
        QTest::newRow("first and second generation passed over")
            << QVector<UnitSpec>{rx(705), rx(911), rx(1907)} << QList<quint32>{1926, 1907} << QList<int>{0};
        QTest::newRow("a unit held by another program and a silent radio passed over")
            << QVector<UnitSpec>{rx(1927, {3, 51, 3}, 0x0d, "claim"), rx(1937, {3, 51, 3}, 0x0d, "radio")}
            << QList<quint32>{1926} << QList<int>{};
        QTest::newRow("region mismatch") << QVector<UnitSpec>{rx(1927, {3, 51, 3}, 0x0a)}
                                         << QList<quint32>{1926, 1927} << QList<int>{4};
        QTest::newRow("radio 3.51.2 is too old") << QVector<UnitSpec>{rx(1927, {3, 51, 2})}
                                                 << QList<quint32>{1926, 1927} << QList<int>{5};
        QTest::newRow("radio 3.50.9 is too old") << QVector<UnitSpec>{rx(1927, {3, 50, 9})}
                                                 << QList<quint32>{1926, 1927} << QList<int>{5};
        // 1905 lies in the third generation's block of ids but is no known model.
        QTest::newRow("unknown model") << QVector<UnitSpec>{rx(1905)} << QList<quint32>{1926, 1905}
                                       << QList<int>{3};
        QTest::newRow("five receivers: the sixth entry is refused")
            << QVector<UnitSpec>{rx(1927), rx(1937), rx(1957), rx(1967), rx(1997)}
            << QList<quint32>{1926, 1927, 1937, 1957, 1967, 1997} << QList<int>{0, 0, 0, 0, 1};
    }

    void scan()
    {
        QFETCH(QVector<UnitSpec>, further);
        QFETCH(QList<quint32>, listed);
        QFETCH(QList<int>, codes);
        connectTransmitter();
        for (const UnitSpec &spec : further)
            attach(spec);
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
        UnitSpec spec;
        spec.model = 1957;
        spec.serial = 195700042;
        spec.radioVersion = {3, 60, 4};
        spec.region = 0xF3; // sign-extended
        auto unit = attach(spec);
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

        UnitSpec a;
        a.model = 1927;
        UnitSpec b;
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
        UnitSpec a;
        a.model = 1927;
        UnitSpec b;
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
        UnitSpec twin;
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

    // Pair stays raised until the window's next action; a late next action does not pair the units again.
    void onePairingRunPerRequest()
    {
        connectTransmitter();
        UnitSpec spec;
        spec.model = 1927;
        auto receiver = attach(spec);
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
        const auto rxRadio = receiver->radio();
        QCOMPARE(rxRadio->registrationStarts(), 1);
        QCOMPARE(m_ownRadio->registrationStarts(), 1);
        QCOMPARE(rxRadio->registrationStore(), QVector<QByteArray>{m_ownRadio->profile().registrationPacket});

        // A new request is a new run.
        m_worker->requestWiredPairing(2);
        m_worker->runTurn();
        QCOMPARE(rxRadio->registrationStarts(), 2);
    }
};

QTEST_GUILESS_MAIN(TestWiredScan)
#include "tst_wiredscan.moc"
