// How the worker serves the window's setting requests: what reaches the unit, in which order, what each request is
// answered with, and the wired and paired-device runs. The radio module does not answer the settings in these tests
// (a fourth-generation radio answers the first reads, then its tunnel falls silent), so radio settings show how
// failures are reported.
#include "LutFileSystem.h"
#include "ModelCatalogue.h"
#include "SimController.h"
#include "SimEnvironment.h"
#include "SimLyraxTunnel.h"
#include "SimRadioModule.h"
#include "WorkerProbe.h"

#include <QtTest>

#include <functional>
#include <memory>
#include <vector>

namespace {

// Builds a profile with a serial derived from its model: 2302 gives 230200007. Two units built
// from the same model would share a serial, so the tests that put a second unit on the bus give it
// a different model number.
SimProfile unit(quint32 model)
{
    SimProfile p;
    p.modelId = model;
    p.serialNumber = model * 100000 + 7;
    return p;
}

using Request = std::function<void(VornCommsThread &)>;

// Empties the spy as well as returning its contents, so a later call or count() in the same test
// sees just the signals raised since. Comparing the returned list with an expected one checks
// number, order and arguments at once.
QList<QVariantList> takeAll(QSignalSpy &spy)
{
    QList<QVariantList> all;
    while (!spy.isEmpty())
        all.append(spy.takeFirst());
    return all;
}

// The argument list expected from one setFinished signal: the outcome first, then the request's
// bit, converted to the signed 64-bit type before it goes into the QVariant.
QVariantList finished(bool ok, quint64 bit)
{
    return {ok, qlonglong(bit)};
}

// The argument list expected from either wiredPairingStatus or pairedDeviceStatus, which share
// this shape. An index of -1 appears where the status concerns no single list entry.
QVariantList status(int index, bool active, int code)
{
    return {index, active, code};
}

// Copies the first argument of the recorded signals and leaves the spy as it was, unlike takeAll,
// so a test can search the console text more than once.
QStringList consoleLines(const QSignalSpy &spy)
{
    QStringList lines;
    for (const QVariantList &args : spy)
        lines.append(args.first().toString());
    return lines;
}

} // namespace

// QFETCH and addColumn move values through QVariant, which needs a metatype for std::function
// columns. The second type is written out in full because its alias, Radio, exists just inside the
// test functions that use it.
Q_DECLARE_METATYPE(Request)
Q_DECLARE_METATYPE(std::function<void(SimLyraxPeer &)>)

class TestSettings : public QObject
{
    Q_OBJECT

private:
    // The environment holds the bus and clock that the unit and the worker run on. It is therefore
    // made before them in init() and released after them in cleanup().
    std::unique_ptr<SimEnvironment> m_env;
    std::shared_ptr<SimController> m_unit;
    SimLyraxTunnel *m_radio = nullptr; // a fourth-generation unit's radio, kept by the unit
    std::unique_ptr<WorkerProbe> m_worker;
    // The worker gets pointers to this list and the next, not copies. A test fills them before a
    // request and then looks here for what the worker removed.
    QList<ConnectedDevice> m_wiredList;
    QList<PairedDevice> m_pairedList;
    LutFileSystem m_lut;
    // Lives as long as the test object and is not remade by init(), because a _data function
    // writes a file here before init() runs for its rows, and the rows read it later.
    QTemporaryDir m_files;

    // Brings a unit to the state the tests start from: connected, first reads done, command log
    // empty. A fourth-generation radio answers during those reads and is silenced afterwards
    // unless radioAnswers is true. A QVERIFY that fails in here leaves this helper but not the
    // calling test, which carries on.
    void plugIn(const SimProfile &profile, bool radioAnswers = false)
    {
        m_unit = std::make_shared<SimController>(profile);
        m_radio = nullptr;
        // Attached before the unit appears on the bus, so the tunnel is already in place when the
        // worker connects. For older models m_radio stays null, which also skips the silencing
        // below.
        if (isFourthGenModel(profile.modelId))
            m_radio = &SimLyraxTunnel::attachTo(*m_unit, m_env->clock());
        m_env->bus().attach(m_unit);
        m_worker->runTurn(); // connect
        QVERIFY(m_worker->isDeviceOpen());
        m_worker->runTurn(); // the first reads
        if (m_radio) {
            // Proves that the radio was heard during the first reads. Without this, a radio that
            // had failed from the beginning would look the same as one silenced on purpose.
            QVERIFY(m_worker->getRadioVersions()[0] != 0);
            m_radio->setSilent(!radioAnswers);
        }
        // Forgets the connect and first-read traffic, so the command counts in the tests start
        // from zero.
        m_unit->clearReceived();
    }

    // A further unit on the bus, opened the way the wired scan opens one.
    std::shared_ptr<SimController> addWiredUnit(const SimProfile &profile, ConnectedDevice *entry)
    {
        // Returns null when the unit cannot be opened or claimed, and fills the entry just on
        // success. The open handle passes to the caller: a test either closes it itself or lets
        // the worker's stop request for wired pairing do so.
        auto other = std::make_shared<SimController>(profile);
        m_env->bus().attach(other);
        QVector<UsbDeviceInfo> devices;
        m_env->bus().listDevices(devices);
        UsbDeviceHandle *h = nullptr;
        // Relies on the unit attached a moment ago being the last one listed. Since || stops at
        // the first true operand, the interface is not claimed on a handle that did not open.
        if (m_env->bus().open(devices.last(), &h) != LIBUSB_SUCCESS
            || m_env->bus().claimInterface(h, SimController::kInterface) != LIBUSB_SUCCESS)
            return nullptr;
        entry->handle = h;
        entry->identity.modelId = profile.modelId;
        entry->identity.serialNumber = profile.serialNumber;
        return other;
    }

    ConnectedDevice ownEntry()
    {
        // The entry shares the worker's own open handle instead of opening a second one, so a test
        // must not close it. Stopping the wired pairing is expected to keep it open too.
        ConnectedDevice own;
        own.handle = m_worker->handle;
        own.identity = m_worker->getModelInfo();
        return own;
    }

    // The request bits still waiting. Tests read it after a turn to tell a request that was served
    // or dropped from one that will be tried again.
    quint64 pending() { return m_worker->pendingSettingsMask(); }

private slots:
    // Qt Test runs this before each data row as well as before each plain test, so rows share no
    // worker, unit or list contents.
    void init()
    {
        m_env = std::make_unique<SimEnvironment>();
        m_worker = std::make_unique<WorkerProbe>();
        m_wiredList.clear();
        m_pairedList.clear();
        // Must come after the lists are emptied only in the sense that a row starts with nothing
        // in them; the worker keeps using these same objects, so later changes by a test reach it
        // without another call.
        m_worker->setWiredDeviceList(&m_wiredList);
        m_worker->setPairedDeviceList(&m_pairedList);
        m_worker->setLutFileSystem(&m_lut);
    }

    void cleanup()
    {
        // Reached after a failed check too, when a device may still be open. Tests that never
        // plugged a unit in, such as the list checks, skip the disconnect.
        if (m_worker->isDeviceOpen())
            m_worker->disconnectAll(true, true);
        // The worker goes first because it works on the unit and the environment; the unit then
        // leaves before the bus it is attached to.
        m_worker.reset();
        m_unit.reset();
        m_env.reset();
    }

    // ---- Requests the controller carries out itself ----------------------------------------------------------

    void controllerRequests_data()
    {
        // A row gives the model, the call, its setting bit, and the command number and payload the
        // controller must see. An empty console text means that the text is not checked for that
        // row.
        QTest::addColumn<quint32>("model");
        QTest::addColumn<Request>("request");
        QTest::addColumn<quint64>("bit");
        QTest::addColumn<int>("command");
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QString>("console");

        // Read as: requestFanMode(2) on a 2302 must reach the controller as command 3 with the
        // single byte 02, and be answered under the FanMode bit.
        QTest::newRow("fan mode") << 2302u << Request([](VornCommsThread &w) { w.requestFanMode(2); })
                                  << SettingBit::FanMode << 3 << QByteArray::fromHex("02") << QString();
        QTest::newRow("audio phase") << 2301u << Request([](VornCommsThread &w) { w.requestAudioPhase(1); })
                                     << SettingBit::AudioPhase << 4 << QByteArray::fromHex("01") << QString();
        // On this generation pairing mode is a controller command, 42. On a 911 the same request
        // depends on the radio, which is why that model's row is among the settings that fail with
        // a silent radio.
        QTest::newRow("pairing mode, fourth generation")
            << 2302u << Request([](VornCommsThread &w) { w.requestStartPairMode(); }) << SettingBit::StartPairMode
            << 42 << QByteArray() << QString();
        QTest::newRow("LUT on") << 2302u << Request([](VornCommsThread &w) { w.requestLutOn(); }) << SettingBit::LutOn
                                << 96 << QByteArray() << QStringLiteral("Upgrade Status - Enabling LUT\n");
        QTest::newRow("LUT off") << 2302u << Request([](VornCommsThread &w) { w.requestLutOff(); })
                                 << SettingBit::LutOff << 97 << QByteArray()
                                 << QStringLiteral("Upgrade Status - Disabling LUT\n");
        QTest::newRow("split screen") << 2302u << Request([](VornCommsThread &w) { w.requestSplitScreen(); })
                                      << SettingBit::SplitScreen << 98 << QByteArray()
                                      << QStringLiteral("Upgrade Status - Set Split Screen\n");
        QTest::newRow("unpair all") << 2302u << Request([](VornCommsThread &w) { w.requestUnpairAll(); })
                                    << SettingBit::UnpairAll << 120 << QByteArray() << QString();
    }

    void controllerRequests()
    {
        // Serves one request in one turn and checks four things: the answer given to the window,
        // the command on the wire, the unit's resulting state, and that a second turn repeats
        // nothing.
        QFETCH(quint32, model);
        QFETCH(Request, request);
        QFETCH(quint64, bit);
        QFETCH(int, command);
        QFETCH(QByteArray, payload);
        QFETCH(QString, console);
        SimProfile profile = unit(model);
        // Gives the "unpair all" row something to remove. With an empty list to begin with, the
        // check that the list ends up empty would pass even if nothing had been done.
        profile.pairedUnits = {{"CAM A", QByteArray::fromHex("010203040506")}};
        plugIn(profile);
        // The spies are made after plugIn, so signals raised while connecting cannot mix with the
        // answer to the request.
        QSignalSpy results(m_worker.get(), &VornCommsThread::setFinished);
        QSignalSpy lines(m_worker.get(), &VornCommsThread::sendDebugOutput);

        request(*m_worker);
        m_worker->runTurn();

        QCOMPARE(takeAll(results), QList<QVariantList>{finished(true, bit)});
        QCOMPARE(pending(), 0u);
        // Also guards the loop below: with a count of zero the loop would compare nothing and the
        // payload check would pass unnoticed.
        QCOMPARE(m_unit->commandCount(quint8(command)), 1);
        for (const SimFrame &f : m_unit->receivedFrames()) {
            if (f.command == command)
                QCOMPARE(f.payload, payload);
        }
        if (!console.isEmpty())
            QVERIFY(consoleLines(lines).contains(console));

        // What the unit now is.
        const SimProfile now = m_unit->profileSnapshot();
        // The branches go by bit because a profile field matters to one request. Rows without a
        // branch here, such as "LUT off" and "split screen", are covered by their command and
        // payload.
        if (bit == SettingBit::FanMode)
            QCOMPARE(now.fanMode, quint8(2));
        if (bit == SettingBit::AudioPhase)
            QCOMPARE(now.audioPhase, quint8(1));
        if (bit == SettingBit::LutOn)
            QVERIFY(m_unit->lutEnabled());
        if (bit == SettingBit::UnpairAll)
            QVERIFY(now.pairedUnits.isEmpty());
        if (bit == SettingBit::StartPairMode)
            QVERIFY(m_unit->inPairMode());

        // Served once: the next turn sends nothing more.
        m_worker->runTurn();
        // The log was not cleared after the first turn, so a total of 1 over both turns means the
        // second one sent nothing.
        QCOMPARE(m_unit->commandCount(quint8(command)), 1);
        QCOMPARE(results.count(), 0);
    }

    void aChangedFanModeIsReadAgain()
    {
        // Starts at 1 and asks for 3, so a value left over from the first reads cannot be mistaken
        // for the new one.
        SimProfile profile = unit(725); // the one model that reads its fan mode back
        profile.fanMode = 1;
        plugIn(profile);
        m_worker->requestFanMode(3);
        // Two turns are needed: the request is served in one, and the value is fetched again in
        // the next. Checking after the first would look at the value too early.
        m_worker->runTurn(); // served, then read again by the next turn's first reads
        m_worker->runTurn();
        quint8 fan = 0;
        m_worker->getFanMode(&fan);
        QCOMPARE(fan, quint8(3));
    }

    void aFailureDropsTheOtherRequestsWithoutAWord()
    {
        plugIn(unit(2301));
        m_unit->injectFault(3, 0, SimFault::silence());
        QSignalSpy results(m_worker.get(), &VornCommsThread::setFinished);
        // Passing true raises the Unii5Region bit, not the Region bit. This turn does not serve
        // it, so it shows that dropping the other requests leaves a waiting conversion alone.
        m_worker->requestRegion(7, true); // a conversion waiting for the next combined radio upgrade
        m_worker->requestAudioPhase(1);
        m_worker->requestFanMode(2);

        m_worker->runTurn();

        // Fan first; its failure ends the turn's service and the audio request goes with it, unreported.
        QCOMPARE(takeAll(results), QList<QVariantList>{finished(false, SettingBit::FanMode)});
        QCOMPARE(m_unit->commandCount(4), 0);
        // An exact comparison of the whole mask: the FanMode and AudioPhase bits are gone and the
        // conversion's bit is the single one left.
        QCOMPARE(pending(), SettingBit::Unii5Region);
        // A further turn shows that the audio request was really discarded and not just put off.
        m_worker->runTurn();
        QCOMPARE(m_unit->commandCount(4), 0);
    }

    void requestsAreServedInTheirFixedOrder()
    {
        // The calls below would give 120, 98, 97, 96, 42, 4, 3 if service followed the order of
        // raising. The expected list is the exact reverse, so neither first-come order nor a mix
        // of the two can pass.
        plugIn(unit(2302));
        QSignalSpy results(m_worker.get(), &VornCommsThread::setFinished);
        // Raised in the opposite order of service.
        m_worker->requestUnpairAll();
        m_worker->requestSplitScreen();
        m_worker->requestLutOff();
        m_worker->requestLutOn();
        m_worker->requestStartPairMode();
        m_worker->requestAudioPhase(0);
        m_worker->requestFanMode(1);

        m_worker->runTurn();

        QList<quint8> sent;
        for (const SimFrame &f : m_unit->receivedFrames()) {
            // Command 0 is the worker's link ping. It may fall inside the turn and has nothing to
            // do with the order of the settings, so it is left out.
            if (f.command != 0)
                sent.append(f.command);
        }
        QCOMPARE(sent, (QList<quint8>{3, 4, 42, 96, 97, 98, 120}));
        // Seven requests, seven answers in a single turn: a success does not end the turn's
        // service, as a failure does.
        QCOMPARE(results.count(), 7);
        QCOMPARE(pending(), 0u);
    }

    void radioAttachedDirectly()
    {
        // Here the radio module itself is the USB device, with no controller in between, so plugIn
        // is not used and m_unit stays null. The connect turn and the first-read turn are run by
        // hand below.
        auto radio = std::make_shared<SimRadioModule>();
        m_env->bus().attach(radio);
        m_worker->runTurn();
        // Confirms that the worker recognised the direct link. Otherwise the refusals below might
        // come from some other mode.
        QCOMPARE(m_worker->getUsbCommsMode(), 2);
        m_worker->runTurn();
        // Drops the writes of the first reads, so an empty log later means that the three refused
        // requests sent nothing.
        radio->clearReceivedWrites();
        QSignalSpy results(m_worker.get(), &VornCommsThread::setFinished);

        // Nothing reaches a fan or an audio input over this link, and the LUT lives behind a controller: each
        // request is still answered, so the window's busy dialog closes.
        m_worker->requestFanMode(1);
        m_worker->requestAudioPhase(1);
        m_worker->requestLutOn();
        m_worker->runTurn();

        // Three refusals in one turn. Unlike a command that fails on a controller, a request this
        // link cannot carry does not take the remaining ones with it.
        QCOMPARE(takeAll(results),
                 (QList<QVariantList>{finished(false, SettingBit::FanMode), finished(false, SettingBit::AudioPhase),
                                      finished(false, SettingBit::LutOn)}));
        QVERIFY(radio->receivedWrites().isEmpty());
        QCOMPARE(pending(), 0u);

        // A selection presses the menu key twice and counts as done whatever the radio said.
        m_worker->requestSelectTx();
        m_worker->runTurn();
        QCOMPARE(takeAll(results), QList<QVariantList>{finished(true, SettingBit::SelectTx)});
    }

    // ---- Fourth-generation radio settings, the radio answering ------------------------------------------------

    void fourthGenerationRadioSettings_data()
    {
        using Radio = std::function<void(SimLyraxPeer &)>;
        QTest::addColumn<quint8>("subtype");
        QTest::addColumn<Radio>("radio");
        QTest::addColumn<Request>("request");
        QTest::addColumn<quint64>("bit");
        QTest::addColumn<int>("api");
        QTest::addColumn<QByteArray>("written"); // the data of the last write of that id
        QTest::addColumn<int>("writes");         // calls of that id
        QTest::addColumn<int>("refresh");        // controller command after the success, 0 none

        // For rows that need no special behaviour: the simulated radio keeps its own way of
        // answering.
        const Radio plain = [](SimLyraxPeer &) {};
        // False selects the ordinary region change, reported under the Region bit, as opposed to
        // the conversion that true asks for.
        const Request region = [](VornCommsThread &w) { w.requestRegion(7, false); };
        // The controller subtype decides how the unit is refreshed after a region that took:
        // subtypes 3 and 1 get command 21, subtype 0 gets 39. The radio write is the same in the
        // three rows, id 88 with the byte 07.
        QTest::newRow("region, controller subtype 3: command 21")
            << quint8(3) << plain << region << SettingBit::Region << 88 << QByteArray::fromHex("07") << 1 << 21;
        QTest::newRow("region, controller subtype 1: command 21")
            << quint8(1) << plain << region << SettingBit::Region << 88 << QByteArray::fromHex("07") << 1 << 21;
        QTest::newRow("region, controller subtype 0: command 39")
            << quint8(0) << plain << region << SettingBit::Region << 88 << QByteArray::fromHex("07") << 1 << 39;
        // The length 4 makes the QByteArray include the literal's closing zero, so the expected
        // data is 43 41 4d 00. With the default length the zero would be missing from the
        // comparison.
        QTest::newRow("name with its zero, then command 39")
            << quint8(0) << plain << Request([](VornCommsThread &w) { w.requestOsdName(QStringLiteral("CAM")); })
            << SettingBit::OsdName << 345 << QByteArray("CAM", 4) << 1 << 39;
        // An empty name is not sent as a lone zero byte: the radio must receive the two bytes ff
        // 00.
        QTest::newRow("empty name: FF 00")
            << quint8(0) << plain << Request([](VornCommsThread &w) { w.requestOsdName(QString()); })
            << SettingBit::OsdName << 345 << QByteArray::fromHex("ff00") << 1 << 39;
        // One whole write (three calls) fails; the request's second write is taken.
        auto calls = std::make_shared<int>(0);
        // The counter is held by a shared pointer because the handler runs long after this
        // function has returned. Calls 1 to 3 are refused and call 4 is accepted, hence four
        // writes expected and a request that still succeeds.
        QTest::newRow("trace level, the second write taken")
            << quint8(0)
            << Radio([calls](SimLyraxPeer &radio) {
                   *calls = 0;
                   radio.handlers[1007] = [calls](const SimLyraxPeer::Command &) {
                       return ++*calls <= 3 ? SimLyraxPeer::Reply::nack(2) : SimLyraxPeer::Reply::answer({});
                   };
               })
            << Request([](VornCommsThread &w) { w.requestTraceLevel(4); }) << SettingBit::TraceLevel << 1007
            << QByteArray::fromHex("04") << 4 << 0;
    }

    void fourthGenerationRadioSettings()
    {
        using Radio = std::function<void(SimLyraxPeer &)>;
        // Runs one setting against a radio that answers, then follows its effects: the write
        // itself, the controller command that goes with it, the wired-pairing list, and the value
        // being read back.
        QFETCH(quint8, subtype);
        QFETCH(Radio, radio);
        QFETCH(Request, request);
        QFETCH(quint64, bit);
        QFETCH(int, api);
        QFETCH(QByteArray, written);
        QFETCH(int, writes);
        QFETCH(int, refresh);
        SimProfile profile = unit(2301);
        profile.controllerSubtype = subtype;
        profile.controllerVersion = FwVersion3{2, 40, 0}; // no bracket on any of these subtypes
        // The second argument keeps the radio answering after the first reads; the default would
        // silence it and each row would fail.
        plugIn(profile, true);
        // The first reads have already called the radio, so its call log is emptied before the
        // row's handlers are put in place and the request is made.
        m_radio->withPeer([&](SimLyraxPeer &r) {
            r.commands.clear();
            radio(r);
        });
        QSignalSpy results(m_worker.get(), &VornCommsThread::setFinished);
        QSignalSpy wired(m_worker.get(), &VornCommsThread::wiredPairingStatus);
        request(*m_worker);

        m_worker->runTurn();

        QCOMPARE(takeAll(results), QList<QVariantList>{finished(true, bit)});
        // Counts the write calls with the row's id and keeps the data of the latest. Reads with
        // the same id are skipped, since the worker may fetch the item as well as set it.
        int calls = 0;
        QByteArray last;
        m_radio->withPeer([&](SimLyraxPeer &r) {
            for (const SimLyraxPeer::Command &c : r.commands) {
                if (c.id == api && c.type == SimLyraxPeer::CmdWrite) {
                    ++calls;
                    last = QByteArray(reinterpret_cast<const char *>(c.data.data()), int(c.data.size()));
                }
            }
        });
        QCOMPARE(calls, writes);
        QCOMPARE(last, written);
        // Checks both refresh commands in each row, so sending the wrong one fails as surely as
        // sending none. For the trace level, where refresh is 0, neither may appear.
        for (int command : {21, 39})
            QCOMPARE(m_unit->commandCount(quint8(command)), command == refresh ? 1 : 0);
        // A region that took empties the wired-pairing list.
        QCOMPARE(takeAll(wired).contains(status(-1, false, 0)), bit == SettingBit::Region);

        // The item is read again from the radio (after the unit's restart where command 21 made one).
        QSignalSpy info(m_worker.get(), &VornCommsThread::deviceInfoChanged);
        // Picks the change notice that must follow. For the trace level it is 0, since that row
        // expects no read-back, and the loop and check below then have nothing to wait for.
        const quint64 readBit = bit == SettingBit::Region ? DeviceInfoBit::Region
                                : bit == SettingBit::OsdName ? DeviceInfoBit::OsdName
                                                             : 0;
        // Looks through the notices without removing them. The first argument is a mask that may
        // carry several items, so the bit is tested with & and not by equality.
        const auto readAgain = [&] {
            for (const QVariantList &args : info)
                if (quint64(args.first().toLongLong()) & readBit)
                    return true;
            return false;
        };
        // Gives the worker up to eight turns, moving the simulated clock 2 s before each, so waits
        // of up to 16 s pass without real delay. The loop ends as soon as the notice arrives.
        for (int turn = 0; readBit && turn < 8 && !readAgain(); ++turn) {
            m_env->clock().advance(2000);
            m_worker->runTurn();
        }
        QVERIFY(!readBit || readAgain());
        if (bit == SettingBit::Region) {
            quint8 region = 0;
            // The value comes back through the worker's read, so a 7 here means the radio kept the
            // written region.
            QVERIFY(m_worker->getRegion(&region));
            QCOMPARE(region, quint8(7));
        }
    }

    // ---- Radio settings while the radio does not answer -------------------------------------------------------

    void radioSettingsThatFailRestartNothing_data()
    {
        // Rows span three generations, so the failure paths of the different radio links are
        // covered under the same expectations.
        QTest::addColumn<quint32>("model");
        QTest::addColumn<Request>("request");
        QTest::addColumn<quint64>("bit");

        // The lambda in the channels row captures this array by value. A reference would point at
        // a local that no longer exists when the row runs.
        const quint8 block[52] = {1, 2, 3};
        QTest::newRow("region, fourth generation")
            << 2302u << Request([](VornCommsThread &w) { w.requestRegion(3, false); }) << SettingBit::Region;
        QTest::newRow("region, third generation")
            << 987u << Request([](VornCommsThread &w) { w.requestRegion(15, false); }) << SettingBit::Region;
        QTest::newRow("region, second generation")
            << 911u << Request([](VornCommsThread &w) { w.requestRegion(2, false); }) << SettingBit::Region;
        QTest::newRow("on-screen name") << 2302u
                                        << Request([](VornCommsThread &w) { w.requestOsdName(QStringLiteral("CAM")); })
                                        << SettingBit::OsdName;
        QTest::newRow("quality mode") << 987u << Request([](VornCommsThread &w) { w.requestQualityMode(1); })
                                      << SettingBit::QualityMode;
        QTest::newRow("broadcast mode") << 2302u << Request([](VornCommsThread &w) { w.requestBroadcastMode(1); })
                                        << SettingBit::BroadcastMode;
        QTest::newRow("channels, third generation")
            << 987u << Request([block](VornCommsThread &w) { w.requestChannelsEx(block, 3, 0); })
            << SettingBit::Channels;
        QTest::newRow("screen control") << 2302u << Request([](VornCommsThread &w) { w.requestScreenControl(5); })
                                        << SettingBit::ScreenControl;
        // The counterpart of the fourth-generation row that sends command 42: on a 911 the same
        // call fails when no radio answers.
        QTest::newRow("pairing mode, older generation")
            << 911u << Request([](VornCommsThread &w) { w.requestStartPairMode(); }) << SettingBit::StartPairMode;
        // The key macro and the transmitter selection do not depend on the radio's answers (the macro always
        // succeeds, the selection reports the bridge's close), so a silent radio does not fail them.
    }

    void radioSettingsThatFailRestartNothing()
    {
        QFETCH(quint32, model);
        QFETCH(Request, request);
        QFETCH(quint64, bit);
        // The radio is left silent on the 2302. For the 987 and the 911 plugIn attaches no tunnel
        // at all, so a radio request finds no answer there either.
        plugIn(unit(model));
        QSignalSpy results(m_worker.get(), &VornCommsThread::setFinished);
        QSignalSpy wired(m_worker.get(), &VornCommsThread::wiredPairingStatus);
        request(*m_worker);

        m_worker->runTurn();

        // One failure answer and no pending bit: the request is closed and not retried in a later
        // turn.
        QCOMPARE(takeAll(results), QList<QVariantList>{finished(false, bit)});
        QCOMPARE(pending(), 0u);
        // Commands 39 and 21 are the refreshes that follow a setting that took. After a failure
        // neither may be sent, or the unit would be restarted or refreshed for nothing.
        QCOMPARE(m_unit->commandCount(39), 0);
        QCOMPARE(m_unit->commandCount(21), 0);
        QCOMPARE(wired.count(), 0); // the wired list is emptied only after a region change that took
    }

    void traceRequestsOnAUnitThatCannotTrace_data()
    {
        QTest::addColumn<quint32>("model");
        QTest::addColumn<Request>("request");
        QTest::addColumn<quint64>("bit");
        QTest::addColumn<QString>("console");

        // These texts are expected even though the requests fail, so the console line must be
        // written whatever the outcome.
        const QString level = QStringLiteral("Setting Status - Set Trace Level in Vorn device\n");
        const QString mode = QStringLiteral("Setting Status - Set Trace Mode in Vorn device\n");
        QTest::newRow("level, fourth generation without an answering radio")
            << 2302u << Request([](VornCommsThread &w) { w.requestTraceLevel(5); }) << SettingBit::TraceLevel << level;
        QTest::newRow("level, third generation") << 987u << Request([](VornCommsThread &w) { w.requestTraceLevel(5); })
                                                 << SettingBit::TraceLevel << level;
        // A session needs a stack handle, which is not opened with a dictionary that does not load (no closing root).
        const QString broken = m_files.filePath(QStringLiteral("broken.xml"));
        // The file is written here, while the rows are being built, and must be closed before they
        // run so that its contents are on disk when the worker loads it.
        QFile file(broken);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("<root><index>1</index>") > 0);
        file.close();
        // The file name is set before tracing is requested, so it is in place when the request is
        // served. The lambda copies the path, as this function's local is gone by then.
        QTest::newRow("tracing on, fourth generation, dictionary that does not load")
            << 2302u << Request([broken](VornCommsThread &w) {
                   w.setAppTraceFile(broken);
                   w.requestTraceMode(true);
               })
            << SettingBit::TraceMode << mode;
        QTest::newRow("tracing on, third generation")
            << 987u << Request([](VornCommsThread &w) { w.requestTraceMode(true); }) << SettingBit::TraceMode << mode;
        // Switching tracing off fails here as well, although no session was open: the request
        // still involves the radio, which is silent.
        QTest::newRow("tracing off") << 2302u << Request([](VornCommsThread &w) { w.requestTraceMode(false); })
                                     << SettingBit::TraceMode << mode;
    }

    void traceRequestsOnAUnitThatCannotTrace()
    {
        QFETCH(quint32, model);
        QFETCH(Request, request);
        QFETCH(quint64, bit);
        QFETCH(QString, console);
        // Each row ends with the same two facts: the request is answered with a failure, and the
        // worker goes on as if tracing had not been asked for.
        plugIn(unit(model));
        QSignalSpy results(m_worker.get(), &VornCommsThread::setFinished);
        QSignalSpy lines(m_worker.get(), &VornCommsThread::sendDebugOutput);
        request(*m_worker);

        m_worker->runTurn();

        QCOMPARE(takeAll(results), QList<QVariantList>{finished(false, bit)});
        QVERIFY(consoleLines(lines).contains(console));
        // No session was opened, so the worker keeps testing the link with its ping.
        QVERIFY(!m_worker->traceSessionOpen);
        // Clears the log so that the count below covers exactly one turn, in which a single ping
        // is expected.
        m_unit->clearReceived();
        m_worker->runTurn();
        QCOMPARE(m_unit->commandCount(0), 1);
    }

    // Opening a session asks nothing of the radio, so a silent radio still gets one: the controller opens its
    // tunnel (54), the worker stops pinging while the session's reader owns the input, and closing it sends 55.
    void tracingStartsWithASilentRadio()
    {
        // Follows one session from opening to closing, using the pings as a sign of who owns the
        // input: none while it is open, one per turn once it has closed.
        plugIn(unit(2302));
        QSignalSpy results(m_worker.get(), &VornCommsThread::setFinished);
        m_worker->requestTraceMode(true);

        m_worker->runTurn();

        QCOMPARE(takeAll(results), QList<QVariantList>{finished(true, SettingBit::TraceMode)});
        // Looks at both ends: the worker's flag and the unit's tunnel. They must agree, here as
        // open and after the request to stop as closed.
        QVERIFY(m_worker->traceSessionOpen);
        QVERIFY(m_radio->tunnelOpen());
        m_unit->clearReceived();
        m_worker->runTurn();
        // A ping sent now would have its reply taken by the session's reader, so the worker must
        // stay quiet for the whole turn.
        QCOMPARE(m_unit->commandCount(0), 0);

        // Off: the session closes, then the trace level 3 that the silent radio does not take fails the request.
        m_worker->requestTraceMode(false);
        m_worker->runTurn();
        QCOMPARE(takeAll(results), QList<QVariantList>{finished(false, SettingBit::TraceMode)});
        // The failed answer does not mean that the session stayed open: closing is finished before
        // the trace level is tried, so input ownership returns to the worker anyway.
        QVERIFY(!m_worker->traceSessionOpen);
        QVERIFY(!m_radio->tunnelOpen());
        m_unit->clearReceived();
        m_worker->runTurn();
        QCOMPARE(m_unit->commandCount(0), 1);
    }

    // ---- Flash file system --------------------------------------------------------------------------------------

    void failedFlashReadIsReportedByItsKind()
    {
        plugIn(unit(2302));
        QSignalSpy results(m_worker.get(), &VornCommsThread::setFinished);
        QSignalSpy lines(m_worker.get(), &VornCommsThread::sendDebugOutput);
        // Both requests are raised before the turn, so the failed read must remove the upload as
        // well. The single answer below and the empty mask show that it went unreported.
        m_worker->requestFlashRead();
        m_worker->requestLutUpload(&m_lut); // dropped with the failed read

        m_worker->runTurn();

        // This unit has no flash file system: the read's opening command goes unanswered, a plain failure.
        QCOMPARE(takeAll(results), QList<QVariantList>{finished(false, SettingBit::FlashRead)});
        QVERIFY(consoleLines(lines).contains(QStringLiteral("Upgrade Status - Reading Flash Filesystem\n")));
        QCOMPARE(pending(), 0u);
    }

    // ---- Paired devices ------------------------------------------------------------------------------------------

    void pairedListFailuresAreReportedAfterTheToleratedOnes()
    {
        plugIn(unit(2302)); // its radio does not answer the count of paired units
        QSignalSpy statuses(m_worker.get(), &VornCommsThread::pairedDeviceStatus);
        QList<int> reportedAt;
        // Twelve attempts cover two full series, to show that the count of tolerated failures
        // starts afresh after a report and does not stay used up.
        for (int attempt = 1; attempt <= 12; ++attempt) {
            // The request stays pending through the tolerated failures and is cleared by the
            // report. It is raised again just when it is missing, so the worker's own retries are
            // what the other turns exercise.
            if (!(pending() & SettingBit::PairedDevices))
                m_worker->requestPairedDevices(1);
            m_worker->runTurn();
            if (!statuses.isEmpty()) {
                QCOMPARE(takeAll(statuses), QList<QVariantList>{status(-1, false, 3)});
                QVERIFY(!(pending() & SettingBit::PairedDevices));
                reportedAt.append(attempt);
            } else {
                QVERIFY(pending() & SettingBit::PairedDevices); // tried again next turn
            }
        }
        // The sixth failure of every series: the allowance is full again after each report.
        QCOMPARE(reportedAt, (QList<int>{6, 12}));
    }

    void olderUnitsAnswerThePairedListAtOnce()
    {
        // No tolerance applies to this model: the first turn already reports code 3, which a 2302
        // reports just on the sixth failure, and the request is closed.
        plugIn(unit(911));
        QSignalSpy statuses(m_worker.get(), &VornCommsThread::pairedDeviceStatus);
        m_worker->requestPairedDevices(1);
        m_worker->runTurn();
        QCOMPARE(takeAll(statuses), QList<QVariantList>{status(-1, false, 3)});
        QCOMPARE(pending(), 0u);
    }

    void unpairingTheSelectedUnits()
    {
        // Unpairs two of three units, with the answer to one command lost, to pin down what the
        // window is told when the unit did the work but the worker could not know it.
        SimProfile profile = unit(2302);
        profile.pairedUnits = {{"TX ONE", QByteArray::fromHex("0a0b0c0d0e01")},
                               {"TX TWO", QByteArray::fromHex("0a0b0c0d0e02")},
                               {"TX THREE", QByteArray::fromHex("0a0b0c0d0e03")}};
        plugIn(profile);
        auto entry = [](const char *name, const QByteArray &id, bool selected) {
            PairedDevice d;
            // Unlike a plain byte copy, qstrncpy ends the name with a zero byte even if it has to
            // cut it. The id below has no terminator and is copied as raw bytes.
            qstrncpy(d.name, name, sizeof d.name);
            std::copy(id.cbegin(), id.cend(), d.deviceId);
            d.selected = selected;
            return d;
        };
        // Entries 0 and 2 are selected. The gap shows that the statuses carry positions in this
        // list and not a running count of the selected ones.
        m_pairedList = {entry("TX ONE", QByteArray::fromHex("0a0b0c0d0e01"), true),
                        entry("TX TWO", QByteArray::fromHex("0a0b0c0d0e02"), false),
                        entry("TX THREE", QByteArray::fromHex("0a0b0c0d0e03"), true)};
        m_unit->injectFault(124, 2, SimFault::silence()); // the second unpairing is not answered
        QSignalSpy statuses(m_worker.get(), &VornCommsThread::pairedDeviceStatus);
        const qint64 before = m_env->clock().monotonicMs();

        m_worker->requestPairedDevices(2);
        m_worker->runTurn();

        // Entry 0 is announced with false and confirmed with true. Entry 2 is announced but gets
        // no confirmation, and the closing status carries the number of failures, 1, with code 2.
        QCOMPARE(takeAll(statuses), (QList<QVariantList>{status(0, false, 0), status(0, true, 0),
                                                         status(2, false, 0),
                                                         status(1, true, 2)})); // one of two failed
        QCOMPARE(m_unit->profileSnapshot().pairedUnits.size(), 1); // the unit took both; only one was confirmed
        // Measured on the simulated clock: 2000 ms plus 2500 ms gives the 4500 ms required at
        // least.
        QVERIFY(m_env->clock().monotonicMs() - before >= 4500); // 2 s after the one that took, 2.5 s at the end
        QVERIFY(!(pending() & SettingBit::PairedDevices));
    }

    // ---- Wired pairing -------------------------------------------------------------------------------------------

    void wiredListCheck_data()
    {
        // Where a list breaks several rules at once, the row fixes which one is reported: the size
        // first (1), then the transmitters (2), an unlisted model (3), the regions (4) and the
        // radio version (5).
        QTest::addColumn<QList<quint32>>("models");
        QTest::addColumn<QList<int>>("regions");
        QTest::addColumn<QList<FwVersion3>>("radios");
        QTest::addColumn<int>("code"); // 0: accepted

        // The lowest radio version these rows accept; 3.51.2 is refused further down. Using it
        // throughout means that the other rows fail for their own reason or not at all.
        const FwVersion3 ok{3, 51, 3};
        QTest::newRow("five units") << QList<quint32>{2301, 2302, 2302, 2302, 2302} << QList<int>{1, 1, 1, 1, 1}
                                    << QList<FwVersion3>{ok, ok, ok, ok, ok} << 0;
        // This list also holds the unlisted model 1234 and a differing region 2, yet code 1 is
        // expected, since the size is judged before those.
        QTest::newRow("six units: too many before anything else")
            << QList<quint32>{2301, 1234, 2302, 2302, 2302, 2302} << QList<int>{1, 2, 1, 1, 1, 1}
            << QList<FwVersion3>{ok, ok, ok, ok, ok, ok} << 1;
        QTest::newRow("empty") << QList<quint32>{} << QList<int>{} << QList<FwVersion3>{} << 0;
        QTest::newRow("two transmitters") << QList<quint32>{986, 987, 986} << QList<int>{1, 1, 1}
                                          << QList<FwVersion3>{ok, ok, ok} << 2;
        // 2301 and 2311 are both transmitters, 2302 is not. The rule thus counts transmitters by
        // model kind, not by equal model numbers.
        QTest::newRow("two fourth-generation transmitters")
            << QList<quint32>{2302, 2301, 2311} << QList<int>{1, 1, 1} << QList<FwVersion3>{ok, ok, ok} << 2;
        QTest::newRow("six units with two transmitters: too many first")
            << QList<quint32>{986, 986, 987, 987, 987, 987} << QList<int>{1, 1, 1, 1, 1, 1}
            << QList<FwVersion3>{ok, ok, ok, ok, ok, ok} << 1;
        QTest::newRow("two transmitters before an unlisted model and an old radio")
            << QList<quint32>{986, 1234, 1926} << QList<int>{1, 1, 1}
            << QList<FwVersion3>{ok, ok, FwVersion3{3, 0, 0}} << 2;
        QTest::newRow("unlisted model before a region that differs")
            << QList<quint32>{911, 912, 1234} << QList<int>{1, 2, 1} << QList<FwVersion3>{ok, ok, ok} << 3;
        QTest::newRow("fourth-generation regions may differ")
            << QList<quint32>{2301, 2302} << QList<int>{1, 5} << QList<FwVersion3>{ok, ok} << 0;
        // The same pair of regions, 1 and 5, as in the row above it; just the generation of the
        // models differs, and with it the outcome.
        QTest::newRow("older regions must match")
            << QList<quint32>{911, 912} << QList<int>{1, 5} << QList<FwVersion3>{ok, ok} << 4;
        QTest::newRow("radio 3.51.2 is too old")
            << QList<quint32>{986, 987} << QList<int>{1, 1} << QList<FwVersion3>{ok, FwVersion3{3, 51, 2}} << 5;
        // The version is compared part by part from the left: 4 beats 3, so the minor 0 being
        // below 51 must not matter.
        QTest::newRow("radio 4.0.0 is new enough")
            << QList<quint32>{986, 987} << QList<int>{1, 1} << QList<FwVersion3>{ok, FwVersion3{4, 0, 0}} << 0;
        QTest::newRow("fourth-generation radios are not checked")
            << QList<quint32>{2301, 2302} << QList<int>{1, 1} << QList<FwVersion3>{FwVersion3{1, 0, 0}, ok} << 0;
    }

    void wiredListCheck()
    {
        QFETCH(QList<quint32>, models);
        QFETCH(QList<int>, regions);
        QFETCH(QList<FwVersion3>, radios);
        QFETCH(int, code);
        // The entries carry a model, region and radio version but no handle, and no unit is
        // plugged in: the check works from the list alone, without traffic.
        QList<ConnectedDevice> units;
        for (int i = 0; i < models.size(); ++i) {
            ConnectedDevice d;
            d.identity.modelId = models[i];
            d.regionCode = regions[i];
            d.radioVersion = radios[i];
            units.append(d);
        }
        QSignalSpy statuses(m_worker.get(), &VornCommsThread::wiredPairingStatus);
        // The return value is true when the list is refused, the opposite of what a check might
        // suggest, so an accepted list must give false.
        QCOMPARE(m_worker->checkWiredDeviceList(units), code != 0);
        if (code == 0)
            QCOMPARE(statuses.count(), 0);
        else
            QCOMPARE(takeAll(statuses), QList<QVariantList>{status(-1, false, code)});
    }

    void registration_data()
    {
        // The three outcomes: success after some waiting, giving up after the last poll, and a
        // refusal before polling begins. The return value is 0 for success and 1 for both kinds of
        // failure.
        QTest::addColumn<int>("pendingPolls");
        QTest::addColumn<int>("setInfoStatus"); // -1: as the unit answers
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("console");

        QTest::newRow("both units register") << 2 << -1 << 0
                                             << QStringLiteral("Wired Pairing: TX - RX Pairing Succeeded\n");
        QTest::newRow("still pending after ten polls")
            << 10 << -1 << 1 << QStringLiteral("Wired Pairing: TX - RX Pairing Failed\n");
        QTest::newRow("information refused") << 0 << 1 << 1 << QString();
    }

    void registration()
    {
        // Calls wiredRegister directly, without a pairing request or a turn, so the exchange
        // between two units can be checked apart from the rest of the pairing.
        QFETCH(int, pendingPolls);
        QFETCH(int, setInfoStatus);
        QFETCH(int, result);
        QFETCH(QString, console);
        SimProfile tx = unit(2301);
        tx.registrationPendingPolls = pendingPolls;
        plugIn(tx);
        ConnectedDevice rxEntry;
        SimProfile rx = unit(2302);
        rx.registrationPendingPolls = pendingPolls;
        auto receiver = addWiredUnit(rx, &rxEntry);
        QVERIFY(receiver);
        // A value of -1 injects nothing. Otherwise the receiver answers command 115 with the given
        // status, so the fault lies in handing over the information and not in the polls that come
        // later.
        if (setInfoStatus >= 0)
            receiver->injectFault(115, 0, SimFault::status(setInfoStatus));
        QSignalSpy lines(m_worker.get(), &VornCommsThread::sendDebugOutput);
        const qint64 before = m_env->clock().monotonicMs();

        // The receiver is named first: the transmitter is the target of the first pass all the same.
        QCOMPARE(m_worker->wiredRegister(rxEntry, ownEntry()), result);

        QCOMPARE(consoleLines(lines), console.isEmpty() ? QStringList() : QStringList{console});
        if (result == 0) {
            // The exchange must work in both directions: each of the two units ends up holding the
            // information that the other one gave out.
            QCOMPARE(m_unit->registrationInfoReceived(), receiver->registrationInfo());
            QCOMPARE(receiver->registrationInfoReceived(), m_unit->registrationInfo());
        } else if (setInfoStatus < 0) {
            // Ten polls, half a second apart.
            QCOMPARE(m_unit->commandCount(116), 10);
            // Ten polls have nine gaps between them, and nine times 500 ms is 4500 ms. No wait
            // after the last poll is required.
            QVERIFY(m_env->clock().monotonicMs() - before >= 4500);
        } else {
            // Once the information was refused there is nothing to wait for, so the receiver must
            // not be polled.
            QCOMPARE(receiver->commandCount(116), 0);
        }
        // wiredRegister leaves both handles open. The transmitter's belongs to the worker; this
        // one was opened by the test and is closed here.
        m_env->bus().close(rxEntry.handle);
    }

    void registrationStopsWhenCancelled()
    {
        plugIn(unit(2301));
        ConnectedDevice rxEntry;
        auto receiver = addWiredUnit(unit(2302), &rxEntry);
        // Raised before the call, so the run finds the cancellation at its beginning. It returns
        // 1, as for a failure, and no registration information is handed to the transmitter.
        m_worker->requestCancelWiredPairing();
        QCOMPARE(m_worker->wiredRegister(ownEntry(), rxEntry), 1);
        QCOMPARE(m_unit->commandCount(115), 0);
        m_env->bus().close(rxEntry.handle);
    }

    void pairingAFourthGenerationReceiver()
    {
        // A complete pairing run with one selected receiver, followed by the stop request that
        // gives back what the run used.
        plugIn(unit(2301));
        ConnectedDevice rxEntry;
        auto receiver = addWiredUnit(unit(2302), &rxEntry);
        rxEntry.selected = 1;
        // Positions matter: the worker's own transmitter is entry 0 and the receiver entry 1, and
        // the statuses below refer to them by these numbers.
        m_wiredList = {ownEntry(), rxEntry};
        QSignalSpy statuses(m_worker.get(), &VornCommsThread::wiredPairingStatus);

        m_worker->requestWiredPairing(2);
        m_worker->runTurn();

        // Entry 0, the transmitter, is reported active first and inactive last; the receiver's own
        // pair of statuses lies inside it.
        QCOMPARE(takeAll(statuses), (QList<QVariantList>{status(0, true, 0), status(1, true, 0), status(1, false, 0),
                                                         status(0, false, 0)}));
        QCOMPARE(m_unit->commandCount(122), 1);
        // The key fetched from the transmitter with command 122 must reach the receiver unchanged,
        // so it is compared with the key that belongs to the transmitter's serial.
        QCOMPARE(receiver->pairingKeyReceived(), SimController::pairingKeyOf(m_unit->profileSnapshot().serialNumber));
        QCOMPARE(receiver->commandCount(118), 1);
        QCOMPARE(m_unit->commandCount(118), 1);
        QCOMPARE(receiver->commandCount(112), 0); // only units below the fourth generation are prepared
        // The action stays until the window stores another one.
        QVERIFY(pending() & SettingBit::WiredPairing);

        m_worker->requestWiredPairing(0); // stop
        m_worker->runTurn();
        QCOMPARE(takeAll(statuses), QList<QVariantList>{status(-1, false, 0)});
        // The stop request removes the receiver's entry and closes its handle but keeps the
        // worker's own entry, whose handle is still in use for the connection.
        QCOMPARE(m_wiredList.size(), 1);
        QCOMPARE(m_wiredList.first().handle, m_worker->handle);
        QCOMPARE(m_env->bus().openHandleCount(), 1); // only the worker's own
        QVERIFY(!(pending() & SettingBit::WiredPairing));
    }

    void scanLeavesTheTracedUnitToTheListing()
    {
        plugIn(unit(2301));
        ConnectedDevice other;
        auto receiver = addWiredUnit(unit(2302), &other);
        m_wiredList = {ownEntry(), other};
        // Set by hand, without a real session behind it, which is enough to test how the scan
        // treats the flag. It is put back below before the next turn runs.
        m_worker->traceSessionOpen = true; // the trace session's reader owns this unit's input

        m_worker->requestWiredPairing(1);
        m_worker->runTurn();

        // The own unit is not pinged but stays in the list, whereas the receiver is pinged as
        // usual. Not being asked must not count as not answering.
        QCOMPARE(m_unit->commandCount(0), 0);
        QCOMPARE(receiver->commandCount(0), 1);
        QCOMPARE(m_wiredList.size(), 2);
        m_worker->traceSessionOpen = false;
        m_worker->requestWiredPairing(0);
        m_worker->runTurn();
    }

    void longPairingDataIsCutToItsSixBytes()
    {
        plugIn(unit(2301));
        // Eight bytes are returned where the key has six. Bytes 00 to 05 must be passed on and 06
        // and 07 dropped.
        m_unit->setReply(122, QByteArray::fromHex("0001020304050607"));
        ConnectedDevice rxEntry;
        auto receiver = addWiredUnit(unit(2302), &rxEntry);
        rxEntry.selected = 1;
        m_wiredList = {ownEntry(), rxEntry};

        m_worker->requestWiredPairing(2);
        m_worker->runTurn();

        QCOMPARE(receiver->pairingKeyReceived(), QByteArray::fromHex("000102030405"));
        m_worker->requestWiredPairing(0);
        m_worker->runTurn();
    }

    void thirdGenerationChannelBlocks_data()
    {
        QTest::addColumn<QByteArray>("block");
        QTest::addColumn<int>("length");
        QTest::addColumn<QByteArray>("sent"); // empty: refused untouched

        QTest::newRow("three channels") << QByteArray::fromHex("0a0b0c") << 3 << QByteArray::fromHex("010a0b0c");
        // With no channel chosen the block becomes 01 ff ff: the two bytes ff stand where the
        // channels would be, and the stored length is 2.
        QTest::newRow("none chosen") << QByteArray() << 0 << QByteArray::fromHex("01ffff");
        // 51 channels and the leading 01 make 52 bytes, exactly the size of the block. The next
        // row's 52 channels would need 53, so it is refused.
        QTest::newRow("longest that fits") << QByteArray(51, '\x07') << 51 << QByteArray(1, '\x01') + QByteArray(51, '\x07');
        QTest::newRow("one too long") << QByteArray(52, '\x07') << 52 << QByteArray();
    }

    // The block goes out with a leading 01 in front of the channels (the radio does not answer here, so what would be
    // sent is read from the request as the service left it).
    void thirdGenerationChannelBlocks()
    {
        QFETCH(QByteArray, block);
        QFETCH(int, length);
        QFETCH(QByteArray, sent);
        plugIn(unit(987));
        // Starts zeroed, so the bytes after a short block are known and the whole array can be
        // compared in the refused case.
        std::array<quint8, 52> bytes{};
        std::copy(block.cbegin(), block.cend(), bytes.begin());
        QSignalSpy results(m_worker.get(), &VornCommsThread::setFinished);
        m_worker->requestChannelsEx(bytes.data(), quint8(length), 0);

        m_worker->runTurn();

        // The answer is a failure in each row, for a refused block as well as for one the silent
        // radio did not take. What tells them apart is the stored request, examined below.
        QCOMPARE(takeAll(results), QList<QVariantList>{finished(false, SettingBit::Channels)});
        // The request fields are guarded by the worker's mutex, so the test holds it while reading
        // them.
        QMutexLocker lock(&m_worker->mutex);
        if (sent.isEmpty()) {
            // A refused block keeps its length and all 52 bytes: the 01 must not have been put in
            // before the size was judged.
            QCOMPARE(int(m_worker->requestedChannelBlockLength), length);
            QCOMPARE(QByteArray(reinterpret_cast<const char *>(m_worker->requestedChannelBlock.data()), 52),
                     QByteArray(reinterpret_cast<const char *>(bytes.data()), 52));
        } else {
            // The stored length does not count the leading 01. Three channels are kept as 3 and go
            // out as four bytes, 01 0a 0b 0c.
            QCOMPARE(int(m_worker->requestedChannelBlockLength) + 1, sent.size());
            QCOMPARE(QByteArray(reinterpret_cast<const char *>(m_worker->requestedChannelBlock.data()), sent.size()),
                     sent);
        }
    }

    // The unit's block is read in the turn that serves a channel request (the read stores its block and length
    // before the service runs): the request still sends its own three channels, and the block shown for the unit
    // keeps the length it was read with.
    void channelRequestKeepsItsLengthWhenTheUnitsBlockIsReadInTheSameTurn()
    {
        plugIn(unit(987));
        std::array<quint8, 52> bytes{0x0a, 0x0b, 0x0c};
        m_worker->requestChannelsEx(bytes.data(), 3, 0);
        {
            // What the channel-block read of this turn leaves: ten channels of the unit's own.
            QMutexLocker lock(&m_worker->mutex);
            // Writes the worker's fields for the unit's own block directly, under the mutex. The
            // inner braces release it before the turn runs.
            m_worker->channelBlock.fill(0);
            for (int i = 0; i < 10; ++i)
                m_worker->channelBlock[size_t(i)] = quint8(0x20 + i);
            m_worker->channelBlockLength = 10;
        }

        m_worker->runTurn();

        {
            QMutexLocker lock(&m_worker->mutex);
            // Three requested channels plus the leading byte give 4. Had the unit's length of 10
            // been picked up, this would be 11 and the comparison would fail.
            const int sentLength = int(m_worker->requestedChannelBlockLength) + 1;
            QCOMPARE(QByteArray(reinterpret_cast<const char *>(m_worker->requestedChannelBlock.data()), sentLength),
                     QByteArray::fromHex("010a0b0c"));
        }
        std::array<quint8, 52> shown{};
        quint8 shownLength = 0;
        QVERIFY(m_worker->getChannelBlock(shown.data(), &shownLength));
        QCOMPARE(int(shownLength), 10);
        // The last of the ten channels, 0x20 + 9, shows that the contents were kept along with the
        // length.
        QCOMPARE(int(shown[9]), 0x29);
    }

    void failedPairingIsTriedThreeTimes()
    {
        plugIn(unit(2301));
        ConnectedDevice rxEntry;
        auto receiver = addWiredUnit(unit(2302), &rxEntry);
        // The receiver does not answer command 114, so each of the three attempts breaks off at
        // the receiver after both units have been reported active.
        receiver->injectFault(114, 0, SimFault::silence());
        rxEntry.selected = 1;
        m_wiredList = {ownEntry(), rxEntry};
        QSignalSpy statuses(m_worker.get(), &VornCommsThread::wiredPairingStatus);
        const qint64 before = m_env->clock().monotonicMs();

        m_worker->requestWiredPairing(2);
        m_worker->runTurn();

        const QList<QVariantList> attempt{status(0, true, 0), status(1, true, 0)};
        // An attempt begins with the same two statuses, and no failure is reported in between.
        // Code 6 for entry 1 comes once, after the third.
        QCOMPARE(takeAll(statuses), attempt + attempt + attempt + QList<QVariantList>{status(1, false, 6)});
        QCOMPARE(receiver->commandCount(118), 3);
        QCOMPARE(m_unit->commandCount(118), 3); // no closing 118 after a failed run
        // Three attempts must take at least 45 s on the simulated clock, an average of 15 s each.
        QVERIFY(m_env->clock().monotonicMs() - before >= 45000);
        m_worker->requestWiredPairing(0);
        m_worker->runTurn();
    }

    void scanDropsUnitsThatNoLongerAnswer()
    {
        plugIn(unit(2301));
        ConnectedDevice first;
        ConnectedDevice second;
        auto silent = addWiredUnit(unit(2302), &first);
        auto answering = addWiredUnit(unit(2112), &second);
        // Command 0 is the ping by which the scan finds out whether a unit is still there.
        silent->injectFault(0, 0, SimFault::silence());
        m_wiredList = {ownEntry(), first, second};
        QSignalSpy statuses(m_worker.get(), &VornCommsThread::wiredPairingStatus);

        m_worker->requestWiredPairing(1);
        m_worker->runTurn();

        QCOMPARE(m_wiredList.size(), 2);
        // Removing entry 1 moves the second unit from position 2 to 1. A loop that then went
        // straight on to position 2 would pass it by, which the ping count below rules out.
        QCOMPARE(m_wiredList.at(1).handle, second.handle);
        QCOMPARE(takeAll(statuses), QList<QVariantList>{status(-1, false, 0)});
        QCOMPARE(answering->commandCount(0), 1); // the entry that moved up was still looked at
        QVERIFY(pending() & SettingBit::WiredPairing);
        m_worker->requestWiredPairing(0);
        m_worker->runTurn();
        // The receiver dropped by the scan and the one removed by the stop request have both had
        // their handles closed; the worker's own is left.
        QCOMPARE(m_env->bus().openHandleCount(), 1);
    }

    // The paired-device list as the controller answers it: six 11-byte names, then six 6-byte ids. Built here byte
    // by byte; a list too short for all six slots is refused whole.
    void pairedDeviceListLayout_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<bool>("accepted");

        // Six names of 11 bytes take 66 bytes, so slot n begins at 11 times n: offset 22 is slot 2
        // and offset 55 is slot 5. Untouched slots stay zero and count as unused.
        QByteArray names(66, '\0');
        names.replace(0, 5, "CAM A");
        names.replace(22, 11, "0123456789X"); // a name that fills its slot, without a zero byte
        names.replace(55, 3, "Dir");
        QByteArray ids;
        // All six slots get an id ending in the slot number, including those without a name. That
        // way an id paired with the wrong name shows, and it is the name that decides whether a
        // slot is used.
        for (int slot = 0; slot < 6; ++slot)
            ids += QByteArray::fromHex("A0B0C0D0E0") + char(slot);
        // 66 bytes of names and 36 of ids make 102, the shortest list that is accepted. The row
        // with 101 bytes tests the other side of that limit.
        const QByteArray list = names + ids;
        const QStringList found{"CAM A", "0123456789X", "Dir"};
        const QStringList foundIds{"a0b0c0d0e000", "a0b0c0d0e002", "a0b0c0d0e005"};

        QTest::newRow("six slots, three used") << list << found << foundIds << true;
        QTest::newRow("longer reply, tail not read") << list + QByteArray(30, 'x') << found << foundIds << true;
        QTest::newRow("one byte short") << list.left(101) << QStringList() << QStringList() << false;
        // A full-length list of zeros is a valid answer from a unit with nothing paired, so it is
        // accepted with no entries, unlike a reply of no bytes.
        QTest::newRow("all empty") << QByteArray(102, '\0') << QStringList() << QStringList() << true;
        QTest::newRow("nothing") << QByteArray() << QStringList() << QStringList() << false;
    }

    void pairedDeviceListLayout()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QStringList, names);
        QFETCH(QStringList, ids);
        QFETCH(bool, accepted);

        QList<PairedDevice> found{PairedDevice()}; // an earlier list is replaced, never appended to
        // An exactly sized copy, so a read past the reply would be seen by the sanitizers.
        std::vector<quint8> bytes(reply.begin(), reply.end());
        // An empty reply is passed as a null pointer with length 0, which must be refused without
        // being read. The checks below also cover refusals: the entry put in beforehand must be
        // gone then too.
        QCOMPARE(readPairedDeviceList(bytes.empty() ? nullptr : bytes.data(), int(bytes.size()), found), accepted);
        QStringList gotNames, gotIds;
        for (const PairedDevice &d : found) {
            // The name is taken through pairedDeviceName because an 11-character name fills its
            // slot in the reply and has no zero byte there to mark its end.
            gotNames << pairedDeviceName(d);
            // toHex gives lower-case digits, which is why the expected ids are written in lower
            // case although the input above is in upper case.
            gotIds << QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(d.deviceId), 6).toHex());
        }
        QCOMPARE(gotNames, names);
        QCOMPARE(gotIds, ids);
    }
};

// Runs the tests with a core application and no graphical display. The .moc include after it is
// needed because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
