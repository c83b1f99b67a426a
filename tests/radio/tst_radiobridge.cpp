// The worker's radio operations against the simulated unit: the ops and controller commands the unit saw, in order,
// for each generation, side and controller kind; what the worker learnt in its first reads; what the radio keeps
// after the setting requests; and the radio's faults.
#include "ModelCatalogue.h"
#include "SimController.h"
#include "SimEnvironment.h"
#include "SimRadio.h"
#include "SimRadioModule.h"
#include "WorkerProbe.h"

#include <QtTest>

#include <functional>
#include <memory>

namespace {

// QByteArray::fromHex skips characters that are not hex digits, so a mistyped expectation comes
// out shorter instead of failing to build.
QByteArray hx(const char *text)
{
    return QByteArray::fromHex(text);
}

// The controller version alone decides the bracket: 2.20.0 makes the simulated controller want
// commands 49 and 50, 2.40.0 does not. The serial number is derived from the model, 911 giving
// 91100007, so the two units of a wired registration differ in it.
SimProfile controllerOf(quint32 model, bool needsBracket)
{
    SimProfile p;
    p.modelId = model;
    p.serialNumber = model * 100000 + 7;
    p.controllerType = 1;
    p.controllerSubtype = 0;
    p.controllerVersion = needsBracket ? FwVersion3{2, 20, 0} : FwVersion3{2, 40, 0};
    return p;
}

// Both generations' sources are filled whatever the generation, with different values, so a check
// can tell where the worker read from. The region is 0x0a in cell 1 but 0x0d in API 87; the name
// is "STAGE" in the name block but "CAMERA A" in API 346; the 28-byte channel blocks are 0x21
// throughout in cell 118 and 0x12 throughout in cell 127.
SimRadioProfile radioOf(quint8 side, bool thirdGen)
{
    SimRadioProfile r;
    r.side = side;
    r.version = {7, 8, 2};
    r.thirdGeneration = thirdGen;
    r.cells.insert(1, hx("0a"));
    r.cells.insert(118, QByteArray(28, '\x21'));
    r.cells.insert(127, QByteArray(28, '\x12'));
    r.cells.insert(124, hx("01"));
    r.apiValues.insert(87, hx("0d"));
    r.apiValues.insert(93, hx("01"));
    r.apiValues.insert(363, hx("0102030405"));
    r.apiValues.insert(346, QByteArray("CAMERA A"));
    r.apiValues.insert(76, hx("01"));
    r.apiValues.insert(89, hx("01"));
    r.nameBlock = QByteArray("STAGE").leftJustified(30, '\0');
    return r;
}

using Operation = std::function<int(WorkerProbe &)>;
using RadioCheck = std::function<bool(SimRadio &)>;

} // namespace

// QTest columns hold their values in QVariant, so these types must be declared as metatypes before
// addColumn and QFETCH use them. The macro specialises a Qt template and has to stand at global
// scope, hence after the anonymous namespace is closed.
Q_DECLARE_METATYPE(Operation)
Q_DECLARE_METATYPE(SimRadioFault)
Q_DECLARE_METATYPE(RadioCheck)

class TestRadioBridge : public QObject
{
    Q_OBJECT

private:
    // No test in this class puts the worker on a thread: each drives it with runTurn or calls its
    // operations directly, so the order of events is fixed by the test.
    std::unique_ptr<SimEnvironment> m_env;
    // Set by plugIn. The tests of a module attached by itself leave this and m_radio null, so they
    // cannot use expectClean and check the module's own radio instead.
    std::shared_ptr<SimController> m_unit;
    std::shared_ptr<SimRadio> m_radio;
    std::unique_ptr<WorkerProbe> m_worker;

    // Builds controller and radio, joins them and attaches the unit, then gives the worker the one
    // turn in which it must open the device. The radio has to be attached to the controller before
    // the unit reaches the bus, because that turn may already talk to it.
    void plugIn(quint32 model, bool needsBracket, const SimRadioProfile &radio)
    {
        m_unit = std::make_shared<SimController>(controllerOf(model, needsBracket));
        m_radio = std::make_shared<SimRadio>(radio);
        m_unit->attachRadio(m_radio);
        m_env->bus().attach(m_unit);
        m_worker->runTurn(); // connect
        QVERIFY(m_worker->isDeviceOpen());
        // Ties the version chosen in controllerOf to the bracket the caller asked for. If the two
        // disagreed, each expected event list with or without c49 and c50 would be wrong for a
        // reason that has nothing to do with the operation tested.
        QCOMPARE(m_unit->needsBridgeCommands(), needsBracket);
    }

    // Connected, the first reads done, and what they sent forgotten: the unit as a radio operation finds it.
    void plugInSettled(quint32 model, bool needsBracket, const SimRadioProfile &radio)
    {
        plugIn(model, needsBracket, radio);
        settle();
        // Both logs are emptied, the controller's and the radio's: the tests compare events() with
        // whole lists, and a fault injected for request 1 is meant for the first request after
        // this point.
        m_unit->clearEvents();
        m_radio->clearRequests();
    }

    // Turns until the first reads have nothing left to learn (or a bound).
    void settle(int turns = 12)
    {
        // Nothing is checked between turns, so the full number is run even when there is no more
        // to read. Callers pass a small count where a few turns are enough, as the 4 after the
        // debug switch kick.
        for (int i = 0; i < turns; ++i)
            m_worker->runTurn();
    }

    // The simulators record malformed or unexpected traffic without failing the test themselves,
    // so a test that wants that checked has to call this. It needs m_unit and m_radio, which
    // plugIn sets.
    void expectClean()
    {
        QCOMPARE(m_unit->protocolErrors(), QStringList());
        QCOMPARE(m_radio->protocolErrors(), QStringList());
    }

private slots:
    // QTest calls this before each test function and again for each data row, so no row sees the
    // bus, the clock or the worker's state left by the row before. The list m_wired is not renewed
    // here; its users clear it.
    void init()
    {
        m_env = std::make_unique<SimEnvironment>();
        m_worker = std::make_unique<WorkerProbe>();
    }
    void cleanup()
    {
        // A test may have disconnected already, or its unit may have been unplugged, so the link
        // is closed here just when it is still open. It has to happen while the environment
        // exists, since the handle came from its bus.
        if (m_worker->isDeviceOpen())
            m_worker->disconnectAll(true, true);
        // The worker goes first and the environment with the bus and clock last, so nothing that
        // uses the bus outlives it.
        m_worker.reset();
        m_unit.reset();
        m_radio.reset();
        m_env.reset();
    }

    // (generation, side, controller kind, operation) -> the ops and controller commands the unit saw, in order.
    void transcripts_data()
    {
        // In the event lists "c" stands before a controller command and "r" before a radio op, so
        // {"c49", "r226", "c50"} is the opening command, radio op 226 and the closing command. The
        // same operation without a bracket is {"r226"}.
        QTest::addColumn<quint32>("model");
        QTest::addColumn<bool>("bracket");
        QTest::addColumn<Operation>("operation");
        QTest::addColumn<int>("result");
        QTest::addColumn<QStringList>("events");
        const auto row = [](const char *name, quint32 model, bool bracket, Operation op, int result,
                            const QStringList &events) {
            QTest::newRow(name) << model << bracket << op << result << events;
        };
        // The lambdas below capture this by value and are marked mutable, so each writes into its
        // own copy. A reference would dangle, because this function has returned by the time a
        // stored operation is run.
        quint8 buffer[64] = {};
        const Operation version = [](WorkerProbe &w) {
            quint8 v[3];
            return w.vorn_get_version_bridged(w.handle, v);
        };
        // One version operation serves three rows: the generation does not change the op, and the
        // bracket depends on the controller alone.
        row("version, second generation, bracket", 911, true, version, 0, {"c49", "r226", "c50"});
        row("version, second generation, no bracket", 911, false, version, 0, {"r226"});
        row("version, third generation, bracket", 987, true, version, 0, {"c49", "r226", "c50"});
        // The side is folded into the result: 0 needs both a successful call and side 1, the side
        // that transcripts() gives its radio.
        row("side, first generation", 768, true, [](WorkerProbe &w) {
            int side = 0;
            return w.vorn_get_side_bridged(&side) == 0 && side == 1 ? 0 : 1;
        }, 0, {"c49", "r122", "c50"});
        // The length goes in as the room in the buffer and comes back as the number of bytes read.
        row("storage read, cell 1", 911, true, [buffer](WorkerProbe &w) mutable {
            int n = 64;
            return w.vorn_storage_get_bridged(1, buffer, &n);
        }, 0, {"c49", "r210", "c50"});
        // API calls of a third-generation radio travel as op 3, with the API number in the
        // payload. The event list therefore shows r3 for any API call, and a test that cares which
        // one must look at the payload or at apiWritten.
        row("API read 87, third generation", 987, true, [buffer](WorkerProbe &w) mutable {
            int n = 64;
            return w.vorn_api_get_bridged(w.handle, 87, nullptr, 0, buffer, &n);
        }, 0, {"c49", "r3", "c50"});
        // Restore is one operation of the worker but two radio ops: 211 for the third generation
        // here, 138 for the second in the next row.
        row("storage restore, third generation", 987, true,
            [](WorkerProbe &w) { return w.vorn_storage_restore_bridged(); }, 0, {"c49", "r211", "c50"});
        row("storage restore, second generation", 911, false,
            [](WorkerProbe &w) { return w.vorn_storage_restore_bridged(); }, 0, {"r138"});
        row("select transmitter: key 8 twice", 911, true, [](WorkerProbe &w) { return w.vorn_osd_select_tx(); }, 0,
            {"c49", "r32", "r32", "c50"});
        row("pair mode", 911, true, [](WorkerProbe &w) { return w.vorn_pair_mode_bridged(); }, 0,
            {"c49", "r42", "c50"});
        // The resends come on top of the first write: 1 + 2 = 3 times op 3, inside a single
        // bracket. The kick for a silent version uses the same rule with 100 resends and so gives
        // 101.
        row("debug switch off with two resends", 987, true,
            [](WorkerProbe &w) { return w.vorn_api_set_resend_bridged(w.handle, 0, 2); }, 0,
            {"c49", "r3", "r3", "r3", "c50"});
        row("second version word", 911, true, [](WorkerProbe &w) {
            quint8 word[4];
            return w.vorn_read_word_bridged(word);
        }, 0, {"c49", "r29", "c50"});
        // Even a restart is followed by the close of its bracket: the controller must be given 50
        // although the radio behind it is going down.
        row("restart, bracketed", 911, true, [](WorkerProbe &w) { return w.vorn_corvel_system_restart_bridged(w.handle, 0); },
            0, {"c49", "r255", "c50"});
    }
    void transcripts()
    {
        QFETCH(quint32, model);
        QFETCH(bool, bracket);
        QFETCH(Operation, operation);
        QFETCH(int, result);
        QFETCH(QStringList, events);
        // The radio's generation follows from the model, so a row cannot pair a model with a radio
        // of the wrong generation. The side is 1 for each row.
        plugInSettled(model, bracket, radioOf(1, isThirdGenModel(model)));
        QCOMPARE(operation(*m_worker), result);
        QCOMPARE(m_unit->events(), events);
        // Holds for failed and bracketless operations alike: a bracket left open here would be
        // inherited by the next operation.
        QVERIFY(!m_unit->bridgeOpen());
        expectClean();
    }

    void keysAndMacro()
    {
        plugInSettled(911, true, radioOf(1, false));
        QCOMPARE(m_worker->vorn_osd_scan_macro_bridged(), 0);
        // The scan request in settingsReachTheRadio expects the same seven keys, so a change to
        // the macro has to be made in both places.
        QCOMPARE(m_radio->keys(), (QVector<quint8>{11, 11, 2, 8, 8, 11, 30}));
        // One bracket around the whole macro.
        QCOMPARE(m_unit->events().count("c49"), 1);
        expectClean();
    }

    // A stop in the middle of the scan macro sends no further key, so a silent radio does not keep the program from
    // ending for all seven of its 20-second waits.
    void stopEndsTheKeyMacro()
    {
        // The stop is raised from the clock's callback, which runs while the worker waits in
        // virtual time for an answer. The first key goes out and is waited for, the second goes
        // out, and the callback then sees a count of 2 and sets the flag; five keys remain unsent.
        plugInSettled(911, true, radioOf(2, false));
        // Ordinal 0 applies the fault to each op 32, not to one of them, so every key that is sent
        // meets silence.
        m_radio->injectFault(32, 0, SimRadioFault{SimRadioFault::Silence});
        m_env->clock().setOnTimeMoved([this](qint64) {
            if (m_radio->count(32) >= 2) {
                // The worker reads stopRequested under its mutex from its own loop, so the flag is
                // set under the same lock.
                QMutexLocker lock(&m_worker->mutex);
                m_worker->stopRequested = true;
            }
        });
        // A stopped macro reports success, although neither of the keys it sent was answered.
        QCOMPARE(m_worker->vorn_osd_scan_macro_bridged(), 0);
        // The callback uses the worker and the radio of this test, so it is taken off before they
        // are destroyed in cleanup().
        m_env->clock().setOnTimeMoved({});
        QCOMPARE(m_radio->count(32), 2);
        // The stop skips the remaining keys but not the close of the bracket.
        QVERIFY(!m_unit->bridgeOpen());
    }

    // The payload starts like a plain API write: 01 for a write (a read has 02) and 5800 for API
    // 88, low byte first. The bytes 1234010001 are the wrapping, and the data byte 05 comes last.
    // The wrapped command still travels inside a bracket through op requests, so m_radio records
    // it like the others.
    void fourthGenerationApiCommandsAreWrapped()
    {
        plugInSettled(2302, true, radioOf(1, false));
        const quint8 five = 5;
        QCOMPARE(m_worker->vorn_api_set_bridged(m_worker->handle, 88, &five, 1), 0);
        QCOMPARE(m_radio->requests().last().payload, hx("015800123401000105"));
    }

    // Rule A: a failed close wins; rule B: the version read keeps its own result.
    void bracketCloseFailure()
    {
        plugInSettled(911, true, radioOf(1, false));
        // Ordinal 0 silences each close, so both operations below end with a failed 50.
        m_unit->injectFault(50, 0, SimFault::silence());
        quint8 cell[8];
        int n = 8;
        // The radio answers the cell read itself; the timeout returned is that of the close, which
        // replaces the successful result.
        QCOMPARE(m_worker->vorn_storage_get_bridged(1, cell, &n), LIBUSB_ERROR_TIMEOUT);
        quint8 version[3];
        // The same failed close is ignored here, and the version the radio gave is kept. The
        // earlier unanswered close also does not prevent this operation from running.
        QCOMPARE(m_worker->vorn_get_version_bridged(m_worker->handle, version), 0);
        QCOMPARE(QByteArray(reinterpret_cast<char *>(version), 3), hx("070802"));
    }

    // An unanswered 49 is sent once and not repeated. Neither the cell read r210 nor a closing c50
    // follows, since no bracket was opened, and the caller gets the libusb error of the open.
    void failedOpenSendsNothingElse()
    {
        plugInSettled(911, true, radioOf(1, false));
        m_unit->injectFault(49, 0, SimFault::silence());
        quint8 cell[8];
        int n = 8;
        QCOMPARE(m_worker->vorn_storage_get_bridged(1, cell, &n), LIBUSB_ERROR_TIMEOUT);
        QCOMPARE(m_unit->events(), QStringList{"c49"});
    }

    // The radio's faults: each reply is found, or the failure comes without a hang (virtual time only).
    void radioFaults_data()
    {
        QTest::addColumn<SimRadioFault>("fault");
        // The version read turns its failures into 1: the rows that inject LIBUSB_ERROR_IO and
        // LIBUSB_ERROR_NO_DEVICE expect 1 as well, not those codes. The storage read differs,
        // handing back LIBUSB_ERROR_TIMEOUT in the tests above.
        QTest::addColumn<int>("result");
        QTest::newRow("silence") << SimRadioFault{SimRadioFault::Silence} << 1;
        QTest::newRow("refusal first") << SimRadioFault{SimRadioFault::NakFirst} << 1;
        // The offsets are where the reply is cut, so cuts at 1, 2, 5, 8 and 9 make the worker join
        // six pieces before it can use the reply.
        SimRadioFault split{SimRadioFault::SplitReply};
        split.splitAt = {1, 2, 5, 8, 9};
        QTest::newRow("split at every header byte") << split << 0;
        // Cutting at 1 to 11 hands over the first eleven bytes one at a time, so no read brings a
        // whole header.
        SimRadioFault everyByte{SimRadioFault::SplitReply};
        for (int at = 1; at < 12; ++at)
            everyByte.splitAt.append(at);
        QTest::newRow("one byte a read") << everyByte << 0;
        QTest::newRow("stray bytes first") << SimRadioFault{SimRadioFault::StrayFirst} << 0;
        QTest::newRow("other op first") << SimRadioFault{SimRadioFault::OtherOpFirst} << 0;
        SimRadioFault traced{SimRadioFault::TraceFirst};
        traced.param = 5;
        QTest::newRow("trace records first") << traced << 0;
        SimRadioFault stream{SimRadioFault::TraceStream};
        stream.param = 8000;
        QTest::newRow("continuous trace stream") << stream << 0;
        SimRadioFault wrong{SimRadioFault::WrongLength};
        wrong.param = 60;
        QTest::newRow("length past the reply") << wrong << 1;
        SimRadioFault io{SimRadioFault::IoError};
        io.code = LIBUSB_ERROR_IO;
        QTest::newRow("read error") << io << 1;
        SimRadioFault gone{SimRadioFault::IoError};
        gone.code = LIBUSB_ERROR_NO_DEVICE;
        QTest::newRow("read finds no device") << gone << 1;
        QTest::newRow("unplugged") << SimRadioFault{SimRadioFault::Unplug} << 1;
    }
    void radioFaults()
    {
        QFETCH(SimRadioFault, fault);
        QFETCH(int, result);
        plugInSettled(987, true, radioOf(1, true));
        // The settling turns have already read the version once, but the log was cleared, so
        // request 1 is the read made below.
        m_radio->injectFault(226, 1, fault);
        // This timer measures real time, whereas the worker's waits run on the simulated clock. A
        // loop that never ends or a real sleep shows up here and nowhere else.
        QElapsedTimer real;
        real.start();
        // Filled with 9 so that an output left untouched is noticed: a failed read must write
        // 0.0.0 and not leave what the caller had.
        quint8 version[3] = {9, 9, 9};
        QCOMPARE(m_worker->vorn_get_version_bridged(m_worker->handle, version), result);
        QCOMPARE(QByteArray(reinterpret_cast<char *>(version), 3), result == 0 ? hx("070802") : hx("000000"));
        QVERIFY(real.elapsed() < 5000);
        if (fault.kind == SimRadioFault::TraceStream) {
            // The next operation's drain gives up on the stream and its reply is still found.
            quint8 cell[4];
            int n = 4;
            QCOMPARE(m_worker->vorn_storage_get_bridged(1, cell, &n), 0);
            // The length came in as 4 and leaves as 1, the size of cell 1. Trace bytes taken for
            // the reply would not give that.
            QCOMPARE(n, 1);
        }
    }

    // A radio that does not give its version five turns in a row gets the debug switch off with 100 resends; the
    // 101 answers that brings are drained before the next exchange, which finds its own reply.
    void silentVersionKicksTheDebugSwitch()
    {
        // Connected but not settled, because the faults have to meet the worker's own first reads
        // of the version. The request log is cleared so that the counts below start with the five
        // turns.
        plugIn(987, true, radioOf(2, true));
        m_radio->clearRequests();
        for (int i = 1; i <= 5; ++i)
            m_radio->injectFault(226, i, SimRadioFault{SimRadioFault::Silence});
        for (int turn = 0; turn < 5; ++turn)
            m_worker->runTurn();
        // One version read a turn: a failure is not repeated within its turn, so five silences use
        // up exactly five turns and the kick comes in the fifth.
        QCOMPARE(m_radio->count(226), 5);
        // The write and its 100 resends.
        QCOMPARE(m_radio->count(3), 101);
        QCOMPARE(m_radio->apiWritten(361), hx("0100"));
        settle(4);
        const RadioVersionRecord v = m_worker->getRadioVersions();
        QCOMPARE(v[0], quint8(7));
        quint8 region = 0;
        m_worker->getRegion(&region);
        // The region read is op 3 as well, like the 101 writes before it, so an answer left
        // undrained could be mistaken for its reply. Getting 0x0d, the value of API 87, shows that
        // it was not.
        QCOMPARE(region, quint8(0x0d));
        expectClean();
    }

    // The storage restore waits up to 50 s for a radio that takes its time.
    void storageRestoreWaitsForASlowRadio()
    {
        SimRadioProfile r = radioOf(1, false);
        // 40 s lies within the 50 s wait and succeeds; 55 s, set below, lies beyond it and gives
        // 1. Both pass in virtual time.
        r.restoreDelayMs = 40000;
        plugInSettled(911, true, r);
        QCOMPARE(m_worker->vorn_storage_restore_bridged(), 0);
        QCOMPARE(m_radio->restoreCount(), 1);
        r.restoreDelayMs = 55000;
        // The radio keeps its own copy of the profile, so changing r has no effect until it is set
        // again.
        m_radio->setProfile(r);
        QCOMPARE(m_worker->vorn_storage_restore_bridged(), 1);
    }

    // A third-generation unit's region read puts the unit in the wired-pairing list with its radio version.
    void regionReadEntersTheUnitInTheWiredList()
    {
        QList<ConnectedDevice> &wired = m_wired;
        // QTest uses one object for all the tests, so the list may still hold entries from an
        // earlier one.
        wired.clear();
        // The worker has to know the list before the unit is plugged in, because the entry is made
        // by the region read among the first reads.
        m_worker->setWiredDeviceList(&wired);
        plugIn(987, true, radioOf(2, true));
        settle(4);
        QCOMPARE(wired.size(), 1);
        QCOMPARE(wired.first().regionCode, 0x0d);
        QCOMPARE(wired.first().radioVersion.major, quint8(7));
        QCOMPARE(wired.first().radioVersion.minor, quint8(8));
        // The entry carries the worker's own handle, not a second one opened on the same unit, so
        // it is of use just as long as the worker stays connected.
        QCOMPARE(wired.first().handle, m_worker->handle);
        m_worker->disconnectAll(true, true);
        m_worker->setWiredDeviceList(nullptr);
    }

    // A short version, or a major of 0, is no version.
    void versionRules_data()
    {
        // The reply replaces the radio's profile version as raw bytes, which allows lengths and
        // values a proper version cannot have. An empty one means that the profile's 7.8.2 is
        // answered.
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("result");
        QTest::newRow("three numbers") << hx("070802") << 0;
        QTest::newRow("two numbers") << hx("0708") << 1;
        QTest::newRow("major 0") << hx("000802") << 1;
    }
    void versionRules()
    {
        QFETCH(QByteArray, reply);
        QFETCH(int, result);
        SimRadioProfile r = radioOf(1, true);
        r.versionReply = reply;
        plugInSettled(987, false, r);
        quint8 version[3] = {9, 9, 9};
        QCOMPARE(m_worker->vorn_get_version_bridged(m_worker->handle, version), result);
    }

    // First reads of each generation fill every radio item that generation has.
    void firstReadsFillTheRadioItems_data()
    {
        QTest::addColumn<quint32>("model");
        QTest::addColumn<int>("side");
        QTest::addColumn<bool>("bracket");
        // The items are a minimum: the test masks what was announced with them, so a further
        // announced item does not fail a row.
        QTest::addColumn<quint64>("items");
        namespace B = DeviceInfoBit;
        const quint64 common = B::RadioAppVersion | B::RadioMacVersion | B::RadioSide | B::Region;
        QTest::newRow("first generation receiver") << 768u << 2 << true << (common | B::ChannelBlock);
        QTest::newRow("second generation transmitter, 941")
            << 941u << 1 << true << (common | B::ChannelBlock | B::OsdName | B::QualityMode);
        // The same items as in the row above: without a bracket the reads go out differently but
        // must find as much.
        QTest::newRow("second generation transmitter, new controller")
            << 941u << 1 << false << (common | B::ChannelBlock | B::OsdName | B::QualityMode);
        QTest::newRow("third generation transmitter 986")
            << 986u << 1 << true << (common | B::ChannelBlock | B::OsdName | B::QualityMode | B::BroadcastMode);
        QTest::newRow("third generation receiver") << 987u << 2 << false << common;
    }
    void firstReadsFillTheRadioItems()
    {
        QFETCH(quint32, model);
        QFETCH(int, side);
        QFETCH(bool, bracket);
        QFETCH(quint64, items);
        const bool thirdGen = isThirdGenModel(model);
        // The spy has to exist before plugIn, because the very first turn may already announce
        // items.
        QSignalSpy changed(m_worker.get(), &VornCommsThread::deviceInfoChanged);
        plugIn(model, bracket, radioOf(quint8(side), thirdGen));
        settle();
        // The items are read over several turns and announced in several signals, so the masks are
        // joined before the comparison.
        quint64 announced = 0;
        for (const QVariantList &args : changed)
            announced |= args.first().toULongLong();
        QCOMPARE(announced & items, items);
        const RadioVersionRecord v = m_worker->getRadioVersions();
        QCOMPARE(v[0], quint8(7));
        QCOMPARE(v[1], quint8(8));
        QCOMPARE(v[2], quint8(2));
        QCOMPARE(v[3], quint8(7)); // second version, the bridged word at 0x00040010
        QCOMPARE(v[5], quint8(3));
        // For the third generation the side comes from the model and not from the radio; the
        // earlier generations have it from the radio itself.
        QCOMPARE(m_worker->getRadioSide(), thirdGen ? getDeviceType(model) : side);
        bool read = false;
        quint8 region = 0;
        m_worker->isRegionRead(&read);
        QVERIFY(read);
        m_worker->getRegion(&region);
        // 0x0d is API 87 and 0x0a is cell 1, so this also proves that the worker chose the source
        // that belongs to the generation.
        QCOMPARE(region, quint8(thirdGen ? 0x0d : 0x0a));
        const int unitSide = thirdGen ? getDeviceType(model) : side;
        // The flag is expected of every row, even of the 987 receiver, whose row does not list the
        // channel block among the announced items and whose block contents are not compared below.
        m_worker->isChannelBlockRead(&read);
        QVERIFY(read);
        quint8 block[52] = {};
        quint8 length = 0;
        m_worker->getChannelBlock(block, &length);
        // The earlier generations take 28 bytes from a cell chosen by side, 127 (0x12) for side 1
        // and 118 (0x21) for side 2. A third-generation transmitter takes the five bytes 01 to 05
        // of API 363.
        if (!thirdGen) {
            QCOMPARE(int(length), 28);
            QCOMPARE(block[0], quint8(side == 1 ? 0x12 : 0x21));
        } else if (unitSide == 1) {
            QCOMPARE(int(length), 5);
            QCOMPARE(block[4], quint8(5));
        }
        if (unitSide == 1) {
            m_worker->isOsdNameRead(&read);
            QVERIFY(read);
            // Room for the 30 bytes of the name block and a terminating zero. The comparison below
            // stops at the first zero, so the padding after "STAGE" does not count.
            char name[31] = {};
            m_worker->getOsdName(name);
            QCOMPARE(QByteArray(name), thirdGen ? QByteArray("CAMERA A") : QByteArray("STAGE"));
        }
        if (model >= 941 && unitSide == 1) {
            m_worker->isQualityModeRead(&read);
            QVERIFY(read);
        }
        if (model == 986) {
            m_worker->isBroadcastModeRead(&read);
            QVERIFY(read);
        }
        // The radio debug switch went off once after the version read (API 361 with 01 00).
        QCOMPARE(m_radio->apiWritten(361), hx("0100"));
        expectClean();
    }

    // Every setting the worker routes to the radio arrives there, and the request gets its one result.
    void settingsReachTheRadio_data()
    {
        QTest::addColumn<quint32>("model");
        QTest::addColumn<int>("side");
        // The int an operation returns is not looked at in this test; what counts is the result
        // the worker signals when it has served the request.
        QTest::addColumn<Operation>("request");
        QTest::addColumn<quint64>("bit");
        QTest::addColumn<RadioCheck>("arrived");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<bool>("bracket");
        const auto row = [](const char *name, quint32 model, int side, Operation request, quint64 bit, RadioCheck check,
                            const QStringList &events, bool bracket = true) {
            QTest::newRow(name) << model << side << request << bit << check << events << bracket;
        };
        // The refresh after a success: a bracketed restart (49, op 255, 50) or controller command 39.
        const QStringList restart{"c49", "r255", "c50"};
        // Makes one bracket around the given ops. Adding lists therefore adds brackets:
        // bridged({"r139"}) + restart is c49, r139, c50, c49, r255, c50, the write and the restart
        // each in its own.
        const auto bridged = [](std::initializer_list<const char *> ops) {
            QStringList e{"c49"};
            for (const char *op : ops)
                e << QString::fromLatin1(op);
            return e << "c50";
        };
        // Static, so that the lambdas can use it without a capture and after this function has
        // returned. The thirty numbers given are followed by zeros up to 52; the second and first
        // generation store just the first 28.
        static const quint8 block[52] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,
                                         21, 22, 23, 24, 25, 26, 27, 28, 29, 30};
        const QByteArray block28(reinterpret_cast<const char *>(block), 28);
        // The radio starts with 0x0a in cell 1, so 05 there can only have come from this request.
        row("region, second generation", 911, 1, [](WorkerProbe &w) { return int(w.requestRegion(5, false)); }, 0x200,
            [](SimRadio &r) { return r.profile().cells.value(1) == hx("05"); }, bridged({"r139"}) + restart);
        // A region change on this transmitter is four API writes, each in a bracket of its own:
        // besides the region in 88 it sets 358, 103 and 359. The value 01ffff in 359 is also what
        // a channel request with no channels writes, so the earlier channel choice does not
        // survive a new region.
        row("region, third generation transmitter", 986, 1,
            [](WorkerProbe &w) { return int(w.requestRegion(15, false)); }, 0x200, [](SimRadio &r) {
                return r.apiWritten(88) == hx("0f") && r.apiWritten(358) == QByteArray(1, char(90))
                       && r.apiWritten(103) == hx("00") && r.apiWritten(359) == hx("01ffff");
            },
            bridged({"r3"}) + bridged({"r3"}) + bridged({"r3"}) + bridged({"r3"}) + QStringList{"c39"});
        // A receiver gets three writes, without the one to 103 that the transmitter has. As the
        // controller wants no bracket, the ops stand bare, followed by command 39.
        row("region, third generation receiver, controller without bracket", 987, 2,
            [](WorkerProbe &w) { return int(w.requestRegion(5, false)); }, 0x200,
            [](SimRadio &r) { return r.apiWritten(88) == hx("05") && r.apiWritten(358) == QByteArray(1, char(200)); },
            QStringList{"r3", "r3", "r3", "c39"}, false);
        // The second argument is how many entries of the block are sent. With 0 the payload is
        // 01ffff, with 1 it is 0109 and with 5 it is 010908070605, as the rows below show.
        row("channels, third generation receiver 987: command 39", 987, 2,
            [](WorkerProbe &w) { return int(w.requestChannelsEx(block, 0, 0)); }, 0x1000,
            [](SimRadio &r) { return r.apiWritten(359) == hx("01ffff"); }, bridged({"r3"}) + QStringList{"c39"});
        // The model, not just the generation, decides the refresh: this third-generation unit ends
        // with a bracketed restart where the 986 and 987 end with command 39.
        row("channels, third generation transmitter without video processor 939: bracketed restart", 939, 1,
            [](WorkerProbe &w) { return int(w.requestChannelsEx(block, 1, 1)); }, 0x1000,
            [](SimRadio &r) { return r.apiWritten(359) == hx("0109"); }, bridged({"r3"}) + restart);
        // The side decides the cell: a transmitter's block goes to 127, the receiver's in the next
        // row to 118. These are the cells the first reads take it from.
        row("channels, second generation transmitter", 911, 1,
            [](WorkerProbe &w) { return int(w.requestChannels(block)); }, 0x1000,
            [block28](SimRadio &r) { return r.profile().cells.value(127) == block28; }, bridged({"r139"}) + restart);
        row("channels, first generation receiver", 768, 2,
            [](WorkerProbe &w) { return int(w.requestChannels(block)); }, 0x1000,
            [block28](SimRadio &r) { return r.profile().cells.value(118) == block28; }, bridged({"r139"}) + restart);
        row("channels, third generation transmitter", 986, 1,
            [](WorkerProbe &w) { return int(w.requestChannelsEx(block, 5, 0)); }, 0x1000, [](SimRadio &r) {
                return r.apiWritten(103) == hx("00") && r.apiWritten(359) == hx("010908070605");
            },
            bridged({"r3"}) + bridged({"r3"}) + QStringList{"c39"});
        // The length 10 is given explicitly so that the two zeros after the eight letters are
        // compared too; without it the literal would end at the first zero. This write has no
        // refresh after it, unlike the third generation's, which ends with command 39.
        row("name, second generation", 911, 1, [](WorkerProbe &w) { return int(w.requestOsdName("STUDIO 4")); },
            0x400, [](SimRadio &r) { return r.profile().nameBlock.startsWith(QByteArray("STUDIO 4\0\0", 10)); },
            bridged({"r28"}));
        row("name, third generation", 986, 1, [](WorkerProbe &w) { return int(w.requestOsdName("STUDIO 4")); },
            0x400, [](SimRadio &r) { return r.apiWritten(345) == QByteArray("STUDIO 4\0\0", 10); },
            bridged({"r3"}) + QStringList{"c39"});
        // Cell 124 holds 01 to begin with, so a request for 0 makes a visible change.
        row("quality, second generation", 941, 1, [](WorkerProbe &w) { return int(w.requestQualityMode(0)); },
            0x80000000ull, [](SimRadio &r) { return r.profile().cells.value(124) == hx("00"); },
            bridged({"r139"}) + restart);
        row("quality, third generation", 986, 1, [](WorkerProbe &w) { return int(w.requestQualityMode(0)); },
            0x80000000ull, [](SimRadio &r) { return r.apiWritten(75) == hx("00"); },
            bridged({"r3"}) + QStringList{"c39"});
        row("broadcast", 986, 1, [](WorkerProbe &w) { return int(w.requestBroadcastMode(0)); }, 0x100000000ull,
            [](SimRadio &r) { return r.apiWritten(78) == hx("00"); }, bridged({"r3"}) + QStringList{"c39"});
        // Keys, pair mode and the two transmitter searches change no stored setting, and their
        // expected events show no restart and no command 39.
        row("screen key", 911, 1, [](WorkerProbe &w) { return int(w.requestScreenControl(30)); }, 0x2000,
            [](SimRadio &r) { return r.keys() == QVector<quint8>{30}; }, bridged({"r32"}));
        row("pair mode", 987, 2, [](WorkerProbe &w) { return int(w.requestStartPairMode()); }, 0x10000,
            [](SimRadio &r) { return r.pairModeCount() == 1; }, bridged({"r42"}));
        row("select transmitter", 911, 2, [](WorkerProbe &w) { return int(w.requestSelectTx()); }, 0x40000,
            [](SimRadio &r) { return r.keys() == QVector<quint8>{8, 8}; }, bridged({"r32", "r32"}));
        // All seven keys go out within one bracket and within the one turn that serves the
        // request.
        row("scan for transmitter", 911, 2, [](WorkerProbe &w) { return int(w.requestScanForTx()); }, 0x20000,
            [](SimRadio &r) { return r.keys() == QVector<quint8>{11, 11, 2, 8, 8, 11, 30}; },
            bridged({"r32", "r32", "r32", "r32", "r32", "r32", "r32"}));
    }
    void settingsReachTheRadio()
    {
        QFETCH(quint32, model);
        QFETCH(int, side);
        QFETCH(Operation, request);
        QFETCH(quint64, bit);
        QFETCH(RadioCheck, arrived);
        QFETCH(QStringList, events);
        QFETCH(bool, bracket);
        plugInSettled(model, bracket, radioOf(quint8(side), isThirdGenModel(model)));
        // Created after settling, so it holds the results of this request and nothing from the
        // first reads.
        QSignalSpy results(m_worker.get(), &VornCommsThread::setFinished);
        request(*m_worker);
        // A single turn must do the whole job, the write and the refresh after it. The events are
        // taken before the further turns below, which would add traffic of their own.
        m_worker->runTurn();
        QStringList seen = m_unit->events();
        seen.removeAll(QStringLiteral("c0")); // the loop's ping at the start of the turn
        QCOMPARE(seen, events);
        // The extra turns let a restarted unit settle and would bring out a second result if the
        // request were served twice.
        settle(3);
        QVERIFY(arrived(*m_radio));
        QCOMPARE(results.size(), 1);
        QCOMPARE(results.first().at(0).toBool(), true);
        QCOMPARE(results.first().at(1).toULongLong(), bit);
        QVERIFY(!m_unit->bridgeOpen());
        expectClean();
    }

    // The paired-device count of a third-generation unit comes from radio API 171 through the bridge.
    void pairedCountThroughTheBridge()
    {
        SimRadioProfile r = radioOf(2, true);
        r.apiValues.insert(171, hx("00"));
        plugInSettled(987, true, r);
        QList<PairedDevice> paired;
        // The worker keeps a pointer to this local list, so it has to be given up again at the
        // end, before the list goes out of scope.
        m_worker->setPairedDeviceList(&paired);
        QSignalSpy status(m_worker.get(), &VornCommsThread::pairedDeviceStatus);
        m_worker->requestPairedDevices(1);
        m_worker->runTurn();
        QStringList seen = m_unit->events();
        seen.removeAll(QStringLiteral("c0"));
        QCOMPARE(seen, (QStringList{"c49", "r3", "c50"}));
        QCOMPARE(m_radio->requests().last().payload, hx("02ab00")); // read, API 171 little-endian
        QCOMPARE(status.size(), 1);
        QCOMPARE(status.first(), (QVariantList{-1, false, 1}));
        m_worker->setPairedDeviceList(nullptr);
    }

    // A unit unplugged in the middle of a radio exchange: the request fails, nothing hangs.
    void unpluggedMidExchange()
    {
        plugInSettled(911, true, radioOf(1, false));
        // Op 139 is the cell write of the region request, so the unit disappears after the bracket
        // is opened and before the radio has answered.
        m_radio->injectFault(139, 1, SimRadioFault{SimRadioFault::Unplug});
        QSignalSpy results(m_worker.get(), &VornCommsThread::setFinished);
        QElapsedTimer real;
        real.start();
        m_worker->requestRegion(5, false);
        settle(3);
        QVERIFY(real.elapsed() < 10000);
        // Unlike the successful requests, this one is not held to a single result, and the bit is
        // tested by mask and not for equality. What must hold is that the first result is a
        // failure and names the region.
        QVERIFY(!results.isEmpty());
        QCOMPARE(results.first().at(0).toBool(), false);
        QVERIFY(results.first().at(1).toULongLong() & 0x200);
    }

    // The radio module attached by itself: side first, then the version and, in that turn, the channel block, the
    // region and the second version; nothing goes out as a controller frame.
    void directFirstReads()
    {
        SimRadioProfile profile = radioOf(1, false);
        auto module = std::make_shared<SimRadioModule>(profile);
        m_env->bus().attach(module);
        m_worker->runTurn();
        settle(4);
        QVERIFY(m_worker->isDeviceOpen());
        QCOMPARE(m_worker->getUsbCommsMode(), 2);
        QCOMPARE(m_worker->getRadioSide(), 1);
        const RadioVersionRecord v = m_worker->getRadioVersions();
        // The first three bytes are the radio's 7.8.2; the second version starts at the fourth
        // byte.
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(v.data()), 7), hx("070802070602ff"));
        bool read = false;
        m_worker->isRegionRead(&read);
        QVERIFY(read);
        quint8 region = 0;
        m_worker->getRegion(&region);
        QCOMPARE(region, quint8(0x0a));
        // No model is known of a module by itself, so its channel block (models 768, 769, 941 on) is not read.
        const QVector<quint8> ops = module->radio().ops();
        // Only the first two ops are fixed in order, because the rest of the first reads depends
        // on the side and on a usable version. For the later ones, 210 for the region cell and 29
        // for the second version, it is enough that they occurred.
        QCOMPARE(ops.mid(0, 2), (QVector<quint8>{122, 226}));
        QVERIFY(ops.contains(210) && ops.contains(29));
        // Each write must begin with the radio's own aabb; a controller frame would begin with
        // 1234.
        for (const QByteArray &w : module->receivedWrites())
            QVERIFY(w.startsWith(hx("aabb")));
        QCOMPARE(module->radio().protocolErrors(), QStringList());
        m_worker->disconnectAll(true, true);
    }

    // A module by itself whose channel block is read (its model known): the block shown is the one read, zeros after
    // it, nothing of a block held before.
    void directChannelBlockReadIsZeroFilled()
    {
        SimRadioProfile profile = radioOf(1, false);
        // Five bytes where the usual cell has 28, so that there is a remainder in which old
        // contents would show.
        profile.cells.insert(127, hx("0102030405"));
        auto module = std::make_shared<SimRadioModule>(profile);
        m_env->bus().attach(module);
        m_worker->runTurn();
        settle(4);
        QCOMPARE(m_worker->getUsbCommsMode(), 2);
        {
            // The worker's fields are changed under its mutex, between turns. Setting the model
            // makes the block readable at all, and clearing the flag makes the next turn read it.
            QMutexLocker lock(&m_worker->mutex);
            m_worker->identity.modelId = 941;
            // An 0xEE found after the fifth byte, or a length still at 40, would give away the old
            // block.
            m_worker->channelBlock.fill(0xEE); // a longer block read before
            m_worker->channelBlockLength = 40;
            m_worker->conn.channelBlockRead = false;
        }
        m_worker->runTurn();
        bool read = false;
        m_worker->isChannelBlockRead(&read);
        QVERIFY(read);
        quint8 block[52] = {};
        quint8 length = 0;
        m_worker->getChannelBlock(block, &length);
        QCOMPARE(int(length), 5);
        QByteArray expected = hx("0102030405");
        // 5 bytes read and 47 zeros make up the 52 of the whole block.
        expected.append(QByteArray(47, '\0'));
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(block), 52), expected);
        m_worker->disconnectAll(true, true);
    }

    // A module by itself: an item whose read failed is read again on the next turn once the version is known, a
    // version with a major of 0 is no version, and a region write is followed by a read of the new region.
    void directItemsAreTriedUntilRead()
    {
        SimRadioProfile profile = radioOf(2, false);
        profile.versionReply = hx("000802");
        // The restart that follows the region write is over well within the worker's first pause,
        // so the request can finish with the module back on the bus.
        profile.restartMs = 500;
        auto module = std::make_shared<SimRadioModule>(profile);
        // Set before the module is attached, so it hits the very first cell read. That read comes
        // late here, since no cell is read until the version is usable.
        module->radio().injectFault(210, 1, SimRadioFault{SimRadioFault::Silence});
        m_env->bus().attach(module);
        settle(3);
        QVERIFY(m_worker->isDeviceOpen());
        QCOMPARE(m_worker->getRadioVersions()[0], quint8(0));
        QCOMPARE(module->radio().count(210), 0); // nothing else before a usable version

        // With no raw reply set, the radio answers its profile version 7.8.2 again.
        profile.versionReply.clear();
        module->radio().setProfile(profile);
        m_worker->runTurn(); // version read; its region read meets the silent radio
        QCOMPARE(m_worker->getRadioVersions()[0], quint8(7));
        // Starts as true, so the check below passes only if the call really writes false. The same
        // variable is used again after the next turn, which has to read the region that failed.
        bool read = true;
        m_worker->isRegionRead(&read);
        QVERIFY(!read);
        m_worker->runTurn();
        m_worker->isRegionRead(&read);
        QVERIFY(read);

        QSignalSpy results(m_worker.get(), &VornCommsThread::setFinished);
        m_worker->requestRegion(5, false);
        settle(4);
        QCOMPARE(results.size(), 1);
        QCOMPARE(results.first().at(0).toBool(), true);
        // One restart for one region write. The worker's region is 5 afterwards because it was
        // read back from the module once it had returned.
        QCOMPARE(module->radio().restartCount(), 1);
        quint8 region = 0;
        m_worker->getRegion(&region);
        QCOMPARE(region, quint8(5));
        m_worker->disconnectAll(true, true);
    }

    // A restart leaves the bus; the module is opened again after the first pause when it is back, and after five
    // failed tries the restart fails.
    void directRestartReconnects_data()
    {
        // The time the module stays off the bus. 1500 ms ends within the first 2000 ms pause;
        // 60000 ms is far beyond the five pauses, which make 10000 ms.
        QTest::addColumn<qint64>("restartMs");
        QTest::addColumn<int>("result");
        QTest::newRow("back within the first pause") << qint64(1500) << 0;
        QTest::newRow("never back in time") << qint64(60000) << 1;
    }
    void directRestartReconnects()
    {
        QFETCH(qint64, restartMs);
        QFETCH(int, result);
        SimRadioProfile profile = radioOf(2, false);
        profile.restartMs = restartMs;
        auto module = std::make_shared<SimRadioModule>(profile);
        m_env->bus().attach(module);
        m_worker->runTurn();
        settle(3);
        QVERIFY(m_worker->isDeviceOpen());
        QSignalSpy progress(m_worker.get(), &VornCommsThread::upgradeProgess);
        // Taken from the simulated clock, because the pauses pass there and not in real time.
        const qint64 before = m_env->clock().monotonicMs();
        QCOMPARE(m_worker->vorn_corvel_system_restart(m_worker->handle, 1), result);
        QCOMPARE(module->radio().restartCount(), 1);
        QCOMPARE(progress.size(), 1);
        QCOMPARE(progress.first().at(2).toInt(), 256);
        const qint64 took = m_env->clock().monotonicMs() - before;
        if (result == 0) {
            QVERIFY(m_worker->isDeviceOpen());
            // The limit is 3750 ms. Two pauses would take 4000 ms by themselves, so this proves
            // that the module was opened after the first.
            QVERIFY(took < 750 + 2000 + 1000);
        } else {
            QVERIFY(took >= 5 * 2000);
        }
        m_worker->disconnectAll(true, true);
    }

    // Wired registration of two earlier-generation units, each on its own handle and bracket.
    void wiredRegistration_data()
    {
        // As the rows show, status 1 means nothing to do, 2 a packet to hand over, 3 success, 4
        // failure and 6 a damaged packet. A radio that reaches the end of its list goes on giving
        // the last status, which is how {1} can answer for ever.
        QTest::addColumn<QVector<quint8>>("firstStatuses");
        QTest::addColumn<QVector<quint8>>("secondStatuses");
        QTest::addColumn<int>("result");
        QTest::addColumn<int>("packetsToFirst");
        QTest::addColumn<int>("packetsToSecond");
        QTest::newRow("second hands its packet to the first, then success")
            << QVector<quint8>{3} << QVector<quint8>{2} << 0 << 1 << 0;
        QTest::newRow("damaged packet: the other unit hands it over again")
            << QVector<quint8>{3} << QVector<quint8>{6, 3} << 0 << 0 << 1;
        QTest::newRow("failure status") << QVector<quint8>{1} << QVector<quint8>{4} << 1 << 0 << 0;
    }
    void wiredRegistration()
    {
        QFETCH(QVector<quint8>, firstStatuses);
        QFETCH(QVector<quint8>, secondStatuses);
        QFETCH(int, result);
        QFETCH(int, packetsToFirst);
        QFETCH(int, packetsToSecond);
        runRegistration(firstStatuses, secondStatuses, result, packetsToFirst, packetsToSecond, nullptr);
    }

    // Both radios answer "nothing to do" for ever: the status reads alternate until the cancel flag ends them.
    void wiredRegistrationEndsOnCancel()
    {
        int reads = 0;
        // The counts include every op 3 of both radios, the starts as well as the status reads.
        // The cancel comes out as result 1, the same as a failure.
        runRegistration({1}, {1}, 1, 0, 0, [&](SimRadio &first, SimRadio &second) {
            reads = first.count(3) + second.count(3);
            return reads >= 12;
        });
        // Result 1 could also come from an early failure; this makes sure that the exchange ran
        // until the cancel condition was met.
        QVERIFY(reads >= 12);
    }

    // A refused start on the second unit ends at once: the first unit's radio hears nothing.
    void wiredRegistrationRefusedStart()
    {
        // The second unit is started first, so its silence must end the registration before
        // anything is sent to the first. The statuses given here are not reached.
        runRegistration({3}, {3}, 1, 0, 0, nullptr, /*secondSilent=*/true);
    }

private:
    // A member so that the clock callback in runRegistration, which captures this, can reach the
    // second radio.
    std::shared_ptr<SimRadio> m_otherRadio;
    QList<ConnectedDevice> m_wired; // outlives a test that fails half-way, since the worker points at it

    void runRegistration(const QVector<quint8> &firstStatuses, const QVector<quint8> &secondStatuses, int result,
                         int packetsToFirst, int packetsToSecond,
                         std::function<bool(SimRadio &, SimRadio &)> cancelWhen, bool secondSilent = false)
    {
        SimRadioProfile firstRadio = radioOf(1, true);
        firstRadio.registrationStatuses = firstStatuses;
        // The first unit is the worker's own, connected in the normal way and with its logs
        // cleared, so the counts at the end belong to the registration alone.
        plugInSettled(986, true, firstRadio);
        // The second unit: another controller with its radio, opened as the wired scan opens it.
        SimProfile otherProfile = controllerOf(987, true);
        auto other = std::make_shared<SimController>(otherProfile);
        SimRadioProfile secondRadio = radioOf(2, true);
        secondRadio.registrationStatuses = secondStatuses;
        secondRadio.registrationPacket = hx("c0ffee");
        auto otherRadio = std::make_shared<SimRadio>(secondRadio);
        m_otherRadio = otherRadio;
        // Ordinal 0 covers the start and also its retry; silencing only the first would let the
        // retry succeed.
        if (secondSilent)
            otherRadio->injectFault(3, 0, SimRadioFault{SimRadioFault::Silence});
        other->attachRadio(otherRadio);
        m_env->bus().attach(other);
        QVector<UsbDeviceInfo> devices;
        m_env->bus().listDevices(devices);
        UsbDeviceHandle *otherHandle = nullptr;
        // The unit attached last is the last one listed, so this opens the second unit and not the
        // one the worker already holds. The handle belongs to this function, which closes it on
        // both ways out.
        QCOMPARE(m_env->bus().open(devices.last(), &otherHandle), LIBUSB_SUCCESS);
        m_env->bus().claimInterface(otherHandle, SimController::kInterface);
        QList<ConnectedDevice> &wired = m_wired;
        wired.clear();
        ConnectedDevice first;
        first.handle = m_worker->handle;
        first.identity = m_worker->getModelInfo();
        ConnectedDevice second;
        second.handle = otherHandle;
        second.identity.modelId = 987;
        second.identity.controllerType = 1;
        wired << first << second;
        m_worker->setWiredDeviceList(&wired);

        // The cancel has to come from the clock callback, because vorn_wired_registration does not
        // return while the radios have nothing to do. An empty function installs no callback.
        if (cancelWhen) {
            m_env->clock().setOnTimeMoved([this, cancelWhen](qint64) {
                if (cancelWhen(*m_radio, *m_otherRadio))
                    m_worker->requestCancelWiredPairing();
            });
        }
        QElapsedTimer real;
        real.start();
        QCOMPARE(m_worker->vorn_wired_registration(first, second), result);
        // Removed straight after the call, so that later movements of the clock cannot ask for a
        // cancel again.
        m_env->clock().setOnTimeMoved({});
        QVERIFY(real.elapsed() < 20000);
        if (secondSilent) {
            QCOMPARE(m_radio->apiWrites().size(), 0);
            QCOMPARE(otherRadio->apiWrites().size(), 2); // the start and its one retry, neither answered
            // This early way out gives back the same two things as the end of the function: the
            // worker's pointer to the list and the second handle.
            m_worker->setWiredDeviceList(nullptr);
            m_env->bus().close(otherHandle);
            return;
        }
        // The counts are exact, so a packet handed over twice fails too.
        QCOMPARE(m_radio->registrationPacketsReceived().size(), packetsToFirst);
        QCOMPARE(otherRadio->registrationPacketsReceived().size(), packetsToSecond);
        if (packetsToFirst)
            QCOMPARE(m_radio->registrationPacketsReceived().first(), hx("c0ffee"));
        // Each unit's radio saw its own start, inside its own controller's bracket.
        QCOMPARE(otherRadio->apiWrites().first().first, 400);
        QCOMPARE(other->events().first(), QStringLiteral("c49"));
        QVERIFY(!other->bridgeOpen() && !m_unit->bridgeOpen());
        QCOMPARE(other->protocolErrors(), QStringList());
        m_worker->setWiredDeviceList(nullptr);
        m_env->bus().close(otherHandle);
    }
};

// The tests need signals but no window, so a QCoreApplication is enough. The moc include has to
// stay after the class, because a Q_OBJECT class defined in a .cpp file gets its meta-object code
// from there.
QTEST_GUILESS_MAIN(TestRadioBridge)
#include "tst_radiobridge.moc"
