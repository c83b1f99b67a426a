// The controller's single-command exchanges against the simulated controller: what each command sends and how long
// it waits, what each read takes from its reply and what a missing or short reply leaves behind, and the upgrade
// cancel that the GUI thread runs beside the worker.
#include "SimController.h"
#include "SimEnvironment.h"
#include "WorkerProbe.h"
#include "WrgbCommands.h"

#include <QSemaphore>
#include <QtTest>

#include <cstring>
#include <initializer_list>
#include <memory>
#include <optional>
#include <thread>

namespace {

// Takes ints so that a row can write 0xFF without a narrowing error; the cast to char keeps the
// low eight bits, so 0xAA arrives as the byte 0xAA even where char is signed.
QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray result;
    for (int v : values)
        result.append(char(v));
    return result;
}

// Builds the five-byte identity reply: the serial number with its low byte first, then the
// revision. 230200012 is 0x0DB892CC, so with revision 1 the bytes are CC 92 B8 0D 01.
QByteArray serialReply(quint32 serial, quint8 revision)
{
    return bytes({int(serial & 0xFF), int((serial >> 8) & 0xFF), int((serial >> 16) & 0xFF), int(serial >> 24),
                  revision});
}

// The step of 13 is odd, so 256 bytes in a row are all different and a lost, doubled or swapped
// byte shows in a comparison. With seed 5 the bytes run 5, 18, 31 and so on.
QByteArray pattern(int n, int seed = 0)
{
    QByteArray result(n, '\0');
    for (int i = 0; i < n; ++i)
        result[i] = char((i * 13 + seed) & 0xFF);
    return result;
}

// Every worker method that sends one command.
enum class Call {
    Identity,
    ControllerType,
    ControllerVersion,
    VideoProcessorVersion,
    UsbDriverVersion,
    BleVersion,
    GetFanMode,
    SetFanMode,
    GetAudioPhase,
    SetAudioPhase,
    StartPairMode,
    UnpairAll,
    UnpairDevice,
    LutOn,
    LutOff,
    SplitScreen,
    SessionBegin,
    SessionEnd,
    StorageCommit,
    RadioApi,
    EnterBootloader,
};

const QByteArray kDeviceId = bytes({0x00, 0x1A, 0xFF, 0x12, 0x34, 0x00}); // frame-like bytes, passed unchanged
// Handed to the worker as a bare pointer without a length. The expected payload puts these three
// bytes first, then a count byte, then the data.
const QByteArray kApiHeader = bytes({0x01, 0x6F, 0x00});
const QByteArray kApiData = pattern(10, 5);
constexpr quint8 kFanModeSent = 2;
constexpr quint8 kAudioPhaseSent = 1;

// Null, not just empty. QByteArray("") stands for an answer of zero bytes, and since the two
// compare equal with ==, they must be told apart with isNull().
const QByteArray kNoReply; // marks a row in which the controller stays silent
constexpr int kSilent = -1;

enum class CancelCase { LinkIdle, UnitSilent, LinkBusy, NoLink };

} // namespace

// Lets the enum travel through a QVariant, which addColumn and QFETCH need. It has to stand at
// global scope and ahead of its first use in a data table.
Q_DECLARE_METATYPE(Call)
Q_DECLARE_METATYPE(CancelCase)

class TestCommands : public QObject
{
    Q_OBJECT

private:
    // Owns the clock and the bus that the two raw pointers below refer to, so it is built first in
    // init() and released last in cleanup().
    std::unique_ptr<SimEnvironment> m_env;
    VirtualClock *m_clock = nullptr;
    SimBus *m_bus = nullptr;
    // Shared with the bus: init() attaches this same object, and the tests go on using it to
    // script replies and to read back what was received.
    std::shared_ptr<SimController> m_unit;
    std::unique_ptr<WorkerProbe> m_worker;

    // Gives back just the return code of the chosen method. Values that were read land in locals
    // and are dropped, because the table checks exchanges; the tests further down check the
    // values.
    int run(Call call)
    {
        WorkerProbe &w = *m_worker;
        VornModelInfo info;
        FwVersion3 version;
        quint16 ble = 0;
        quint8 byte = 0;
        switch (call) {
        case Call::Identity: return w.wrgb_get_identity(w.handle, &info);
        // Writes into the worker's own record, not into the local one, since the type and subtype
        // stored there are what getModelInfo() reports.
        case Call::ControllerType: return w.wrgb_get_controller_type(w.handle, &w.identity);
        case Call::ControllerVersion: return w.wrgb_get_controller_version(&version);
        case Call::VideoProcessorVersion: return w.wrgb_get_video_processor_version(&version);
        case Call::UsbDriverVersion: return w.wrgb_get_usb_driver_version(&version);
        case Call::BleVersion: return w.wrgb_get_ble_version(&ble);
        case Call::GetFanMode: return w.wrgb_get_fan_mode(&byte);
        case Call::SetFanMode: return w.wrgb_set_fan_mode(kFanModeSent);
        case Call::GetAudioPhase: return w.wrgb_get_audio_phase(&byte);
        case Call::SetAudioPhase: return w.wrgb_set_audio_phase(kAudioPhaseSent);
        case Call::StartPairMode: return w.wrgb_start_pair_mode();
        case Call::UnpairAll: return w.wrgb_unpair_all();
        case Call::UnpairDevice: return w.wrgb_unpair_device(reinterpret_cast<const quint8 *>(kDeviceId.constData()));
        case Call::LutOn: return w.wrgb_enable_lut();
        case Call::LutOff: return w.wrgb_disable_lut();
        case Call::SplitScreen: return w.wrgb_set_split_screen();
        case Call::SessionBegin: return w.wrgb_upgrade_session_begin();
        case Call::SessionEnd: return w.wrgb_upgrade_session_end();
        case Call::StorageCommit: return w.wrgb_storage_commit();
        case Call::RadioApi: {
            quint8 reply[64];
            // Goes in as the room in the buffer and comes back as the length of the answer; 64
            // leaves space for the 20-byte reply of the table row.
            int replyLength = sizeof reply;
            return w.wrgb_api_cmd(reinterpret_cast<const quint8 *>(kApiHeader.constData()),
                                  reinterpret_cast<const quint8 *>(kApiData.constData()), kApiData.size(), reply,
                                  &replyLength);
        }
        // This method reports success as a bool, so it is turned round to fit the table, where 0
        // is success and failure is 1.
        case Call::EnterBootloader: return w.wrgb_enter_bootloader() ? 0 : 1;
        }
        // Reached just when no case matches. No row expects this number, so a Call value without a
        // case fails its comparison.
        return -1000;
    }

    // The unit answers command with reply, or stays silent for kNoReply.
    void answer(quint8 command, const QByteArray &reply)
    {
        // Tests for null, not for empty: an empty reply must reach the worker as an answer without
        // bytes, which several methods treat differently from silence. Occurrence 0 makes the
        // fault hold for repeated sends of the command, not for a single one.
        if (reply.isNull())
            m_unit->injectFault(command, 0, SimFault::silence());
        else
            m_unit->setReply(command, reply);
    }

    // Expects the frame list to hold one command's traffic, so a test that sends twice has to
    // clear it in between. A wrong count is logged but does not fail by itself; with no frame,
    // value(0) gives a default frame and the caller's comparison fails instead of the program.
    SimFrame onlyFrame()
    {
        const QVector<SimFrame> frames = m_unit->receivedFrames();
        if (frames.size() != 1)
            qWarning() << "frames received:" << frames.size();
        return frames.value(0);
    }

private slots:
    void init()
    {
        m_env = std::make_unique<SimEnvironment>();
        m_clock = &m_env->clock();
        m_bus = &m_env->bus();
        // A fresh unit for each case, so that scripted replies, faults and counters do not carry
        // over from the one before.
        m_unit = std::make_shared<SimController>();
        m_unit->setRestartDelayMs(0); // the unit stays on the bus after a session end
        m_bus->attach(m_unit);
        m_worker = std::make_unique<WorkerProbe>();
        // The unit has to be on the bus by now, because this step links the worker to it and gives
        // the worker the handle that the commands use.
        QCOMPARE(linkToOnlyUnit(*m_bus, *m_worker), int(LIBUSB_SUCCESS));
        // The worker knows the unit as after the first reads of a connection.
        const SimProfile p = m_unit->profileSnapshot();
        // Copied from the profile instead of being read with commands: frames sent here would be
        // counted by onlyFrame() and commandCount(). The order is model, serial number, revision,
        // type, subtype, and later tests rely on the model being 2302.
        m_worker->identity = VornModelInfo{p.modelId, p.serialNumber, p.hwRevision, p.controllerType,
                                           p.controllerSubtype};
        m_worker->controllerVersion = p.controllerVersion;
    }

    void cleanup()
    {
        // Torn down before anything is checked, so that one failed case leaves nothing behind for the next.
        const QStringList protocolErrors = m_unit->protocolErrors();
        // Needs both the bus and the worker alive, so it comes before the resets. The count is
        // kept and compared at the end, since a failing QCOMPARE returns at once and would skip
        // the teardown.
        const int leakedHandles = unlink(*m_bus, *m_worker);
        m_worker.reset();
        m_unit.reset();
        // Last to go, because the clock and the bus live in it. From here until the next init()
        // m_clock and m_bus must not be used.
        m_env.reset();
        QVERIFY2(protocolErrors.isEmpty(), qPrintable(protocolErrors.join(QLatin1Char('\n'))));
        QCOMPARE(leakedHandles, 0);
    }

    // Each method: the command and payload it sends, that it takes a reply as large as the controller's, how long it
    // waits for a controller that does not answer and what it then returns.
    void commandTable_data()
    {
        QTest::addColumn<Call>("call");
        QTest::addColumn<int>("command");
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("timeoutMs");
        // Methods differ in how they report silence: some pass on the libusb timeout code, others
        // turn it into 1, and the controller type read returns 0. Callers can therefore not test
        // for one common error value.
        QTest::addColumn<int>("silentResult");

        // Held as an int because QTestData checks the streamed type against the column, and the
        // bare libusb enumerator would not match a column of int.
        const int timeout = LIBUSB_ERROR_TIMEOUT;
        const QByteArray none("");
        const QByteArray confirm = bytes({0x5A}); // one byte nobody examines
        QTest::newRow("identity") << Call::Identity << 2 << none << serialReply(230200012, 1) << 2000 << 1;
        // A silent controller is an old one: the method stores type 0 and still succeeds.
        QTest::newRow("controller type") << Call::ControllerType << 3 << none << bytes({1, 0}) << 3000 << 0;
        QTest::newRow("controller version") << Call::ControllerVersion << 16 << none << bytes({2, 40, 0}) << 1000 << 1;
        QTest::newRow("video processor version") << Call::VideoProcessorVersion << 32 << none << pattern(7) << 1000
                                                 << 1;
        QTest::newRow("usb driver version") << Call::UsbDriverVersion << 64 << none << pattern(7) << 1000 << 1;
        QTest::newRow("ble version") << Call::BleVersion << 77 << none << bytes({3, 1}) << 1000 << 1;
        // Command 3 is used in three rows. Without payload it reads, here with a wait of 1000 ms
        // and in the controller type row with 3000 ms; with one byte of payload it sets the fan
        // mode.
        QTest::newRow("fan mode read") << Call::GetFanMode << 3 << none << bytes({2}) << 1000 << timeout;
        QTest::newRow("fan mode set") << Call::SetFanMode << 3 << bytes({kFanModeSent}) << none << 1000 << timeout;
        QTest::newRow("audio phase read") << Call::GetAudioPhase << 4 << none << bytes({1}) << 1000 << timeout;
        // Shares command 4 with the read above; the single payload byte is what makes it a write.
        QTest::newRow("audio phase set") << Call::SetAudioPhase << 4 << bytes({kAudioPhaseSent}) << none << 1000
                                         << timeout;
        QTest::newRow("start pair mode") << Call::StartPairMode << 42 << none << confirm << 1000 << timeout;
        QTest::newRow("unpair all") << Call::UnpairAll << 120 << none << confirm << 1000 << timeout;
        QTest::newRow("unpair device, id unchanged") << Call::UnpairDevice << 124 << kDeviceId << confirm << 2000
                                                     << timeout;
        QTest::newRow("lut on") << Call::LutOn << 96 << none << confirm << 1000 << timeout;
        QTest::newRow("lut off") << Call::LutOff << 97 << none << confirm << 1000 << timeout;
        QTest::newRow("split screen") << Call::SplitScreen << 98 << none << confirm << 1000 << timeout;
        // An empty answer is enough for success here, while silence for 2000 ms gives 1. The
        // method needs the reply to arrive, not to contain something.
        QTest::newRow("session begin") << Call::SessionBegin << 20 << none << none << 2000 << 1;
        QTest::newRow("session end") << Call::SessionEnd << 21 << none << none << 2000 << 1;
        QTest::newRow("storage commit") << Call::StorageCommit << 8 << bytes({0x08, 0x00}) << pattern(128) << 20000
                                        << timeout;
        // The payload is 14 bytes: three of header, the count byte 10 and ten of data. The count
        // is added by the method, not by its caller.
        QTest::newRow("radio api, 10 data bytes") << Call::RadioApi << 6 << kApiHeader + bytes({10}) + kApiData
                                                  << pattern(20) << 20000 << 1;
        QTest::newRow("enter bootloader") << Call::EnterBootloader << 254 << none << none << 1000 << 1;
    }

    void commandTable()
    {
        QFETCH(Call, call);
        QFETCH(int, command);
        QFETCH(QByteArray, payload);
        QFETCH(QByteArray, reply);
        QFETCH(int, timeoutMs);
        QFETCH(int, silentResult);

        m_unit->setReply(quint8(command), reply);
        QCOMPARE(run(call), 0);
        const SimFrame frame = onlyFrame();
        QCOMPARE(int(frame.command), command);
        QCOMPARE(frame.payload, payload);

        // Drops the frame of the answered run, so that the count at the end covers the silent run
        // alone.
        m_unit->clearReceived();
        m_unit->injectFault(quint8(command), 0, SimFault::silence());
        const qint64 start = m_clock->monotonicMs();
        QCOMPARE(run(call), silentResult);
        // The clock is simulated, so the elapsed time can be compared for equality instead of
        // within a tolerance. A second wait or a different timeout in the method would show here.
        QCOMPARE(m_clock->monotonicMs() - start, qint64(timeoutMs));
        // One frame after a full timeout means that the method does not send the command again by
        // itself; repeating is left to its caller.
        QCOMPARE(m_unit->commandCount(quint8(command)), 1);
    }

    // The model is not sent on its own but follows from the serial number divided by 100000:
    // 230200012 gives 2302 and 72500007 gives 725. For models 725, 720 and 768 the revision
    // follows from the model too, whatever the fifth byte says.
    void identity_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("result");
        QTest::addColumn<quint32>("model");
        QTest::addColumn<quint32>("serial");
        QTest::addColumn<quint32>("revision");

        QTest::newRow("fourth generation") << serialReply(230200012, 1) << 0 << 2302u << 230200012u << 1u;
        // First-generation controllers report a meaningless revision byte.
        QTest::newRow("model 725 is revision 3") << serialReply(72500007, 9) << 0 << 725u << 72500007u << 3u;
        QTest::newRow("model 720 is revision 6") << serialReply(72000001, 0) << 0 << 720u << 72000001u << 6u;
        QTest::newRow("model 768 is revision 2") << serialReply(76899999, 7) << 0 << 768u << 76899999u << 2u;
        QTest::newRow("model 770 keeps its byte") << serialReply(77000001, 7) << 0 << 770u << 77000001u << 7u;
        // Guards the unsigned reading of the four bytes. 4294967295 / 100000 is 42949, whereas a
        // signed value would be -1 and give model 0.
        QTest::newRow("serial beyond 31 bits") << serialReply(0xFFFFFFFFu, 4) << 0 << 42949u << 0xFFFFFFFFu << 4u;
        // Sixteen bytes in total; the eleven after the revision must not change the result.
        QTest::newRow("longer reply") << serialReply(193600077, 2) + pattern(11) << 0 << 1936u << 193600077u << 2u;
        // Sentinels of the record: a failed read leaves them.
        QTest::newRow("no revision byte") << serialReply(230200012, 1).left(4) << 1 << 11u << 22u << 33u;
        QTest::newRow("empty reply") << QByteArray("") << 1 << 11u << 22u << 33u;
        QTest::newRow("silent") << kNoReply << 1 << 11u << 22u << 33u;
    }

    void identity()
    {
        QFETCH(QByteArray, reply);
        QFETCH(int, result);
        QFETCH(quint32, model);
        QFETCH(quint32, serial);
        QFETCH(quint32, revision);
        answer(WrgbCommand::Identity, reply);

        // Five different values, so that a field left alone, or written with its neighbour's
        // value, can be recognised.
        VornModelInfo info{11, 22, 33, 44, 55};
        QCOMPARE(m_worker->wrgb_get_identity(m_worker->handle, &info), result);
        QCOMPARE(info.modelId, model);
        QCOMPARE(info.serialNumber, serial);
        // Compares the low byte alone, so this test says nothing about the higher bits of the
        // stored revision. The sentinel 33 passes the mask unchanged.
        QCOMPARE(info.hwRevision & 0xFF, revision);
        QCOMPARE(info.controllerType, 44u); // not this command's business
        QCOMPARE(info.controllerSubtype, 55u);
    }

    void identityOfAnotherUnit()
    {
        // Wired pairing reads units other than the worker's own, each on its own handle.
        SimProfile profile;
        // Model and serial number agree with each other (193600077 / 100000 is 1936) and differ
        // from the worker's own unit, so a read on the wrong handle would show.
        profile.modelId = 1936;
        profile.serialNumber = 193600077;
        profile.hwRevision = 2;
        auto other = std::make_shared<SimController>(profile);
        m_bus->attach(other);
        QVector<UsbDeviceInfo> devices;
        QCOMPARE(m_bus->listDevices(devices), 2);
        UsbDeviceHandle *otherHandle = nullptr;
        // Index 1 is the unit attached second; index 0 is the worker's own, attached in init().
        QCOMPARE(m_bus->open(devices.at(1), &otherHandle), int(LIBUSB_SUCCESS));
        QCOMPARE(m_bus->claimInterface(otherHandle, SimController::kInterface), int(LIBUSB_SUCCESS));

        VornModelInfo info;
        QCOMPARE(m_worker->wrgb_get_identity(otherHandle, &info), 0);
        QCOMPARE(info.modelId, 1936u);
        QCOMPARE(info.serialNumber, 193600077u);
        // The two counts prove that the command went out on the handle passed in and not on the
        // worker's own.
        QCOMPARE(other->commandCount(WrgbCommand::Identity), 1);
        QCOMPARE(m_unit->commandCount(WrgbCommand::Identity), 0);
        QCOMPARE(m_worker->identity.modelId, 2302u); // the worker's own identity is untouched
        // Opened by the test, so closed by the test: cleanup() requires that no handle is left
        // open.
        m_bus->close(otherHandle);
    }

    void controllerType_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<quint32>("type");
        QTest::addColumn<quint32>("subtype");
        QTest::newRow("LPC class") << bytes({3, 0}) << 3u << 0u;
        QTest::newRow("subtype 2") << bytes({1, 2}) << 1u << 2u;
        QTest::newRow("longer reply") << bytes({1, 3}) << 1u << 3u;
        // Whatever did not answer in full is the oldest kind: type 0, subtype 0.
        QTest::newRow("silent") << kNoReply << 0u << 0u;
        // The 3 that did arrive is not kept: a short reply sets both fields to 0 instead of
        // filling in half of the record.
        QTest::newRow("one byte") << bytes({3}) << 0u << 0u;
        QTest::newRow("empty") << QByteArray("") << 0u << 0u;
    }

    void controllerType()
    {
        QFETCH(QByteArray, reply);
        QFETCH(quint32, type);
        QFETCH(quint32, subtype);
        // While the controller answers, the type from before must not be in force: it chooses how frames are sent.
        std::optional<VornModelInfo> seen;
        // A handler is used in place of answer() because it runs during the exchange and can look
        // at the worker's record between the request and the reply.
        m_unit->setHandler(WrgbCommand::ControllerType, [&](const QByteArray &) -> std::optional<QByteArray> {
            seen = m_worker->getModelInfo();
            // An empty optional keeps the unit silent, whereas an optional holding an empty array
            // is an answer of zero bytes.
            if (reply.isNull())
                return std::nullopt;
            return reply;
        });

        QCOMPARE(m_worker->wrgb_get_controller_type(m_worker->handle, &m_worker->identity), 0);
        // Must come before the comparisons below: had the handler not run, they would dereference
        // an empty optional.
        QVERIFY(seen.has_value());
        // Both fields hold 0xFF while the request is under way, so the method has to overwrite
        // them before it sends. The old values would otherwise still be visible to getModelInfo()
        // during the wait.
        QCOMPARE(seen->controllerType, 0xFFu);
        QCOMPARE(seen->controllerSubtype, 0xFFu);
        const VornModelInfo after = m_worker->getModelInfo();
        QCOMPARE(after.controllerType, type);
        QCOMPARE(after.controllerSubtype, subtype);
        // The method receives the whole record but may change just the type and the subtype.
        QCOMPARE(after.modelId, 2302u);
    }

    void controllerVersion_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<FwVersion3>("version");
        QTest::newRow("three bytes") << bytes({2, 40, 7}) << FwVersion3{2, 40, 7};
        QTest::newRow("two bytes: patch unknown") << bytes({2, 34}) << FwVersion3{2, 34, 255};
        QTest::newRow("longer reply") << bytes({1, 2, 3, 4, 5, 6}) << FwVersion3{1, 2, 3};
        // No usable answer fails and stores nothing: the caller keeps what it knew.
        const FwVersion3 untouched{9, 9, 9};
        QTest::newRow("one byte") << bytes({2}) << untouched;
        QTest::newRow("empty") << QByteArray("") << untouched;
        QTest::newRow("silent") << kNoReply << untouched;
    }

    void controllerVersion()
    {
        QFETCH(QByteArray, reply);
        QFETCH(FwVersion3, version);
        answer(WrgbCommand::ControllerVersion, reply);
        const FwVersion3 untouched{9, 9, 9};
        FwVersion3 read = untouched;
        // The expected result is derived from the expected version: a row that leaves 9.9.9 in
        // place must return 1, the others 0. A successful row must therefore not use 9.9.9 as its
        // version.
        QCOMPARE(m_worker->wrgb_get_controller_version(&read), version == untouched ? 1 : 0);
        QCOMPARE(read, version);
    }

    void componentVersions_data()
    {
        QTest::addColumn<Call>("call");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("result");
        QTest::addColumn<FwVersion3>("version");
        const FwVersion3 untouched{9, 9, 9};
        // Both components follow the same rules, so the five rows are made once for each. The
        // component's name goes into the row name to keep the names distinct.
        for (const auto &[name, call] : {std::pair{"video processor", Call::VideoProcessorVersion},
                                         std::pair{"usb driver", Call::UsbDriverVersion}}) {
            auto row = [&](const char *what) -> QTestData & {
                return QTest::newRow(qPrintable(QLatin1String(name) + QLatin1String(": ") + QLatin1String(what)));
            };
            // The first three bytes make the version, here 1.4.22, and the last four are ignored.
            row("seven bytes") << call << bytes({1, 4, 22, 0xAA, 0xBB, 0xCC, 0xDD}) << 0 << FwVersion3{1, 4, 22};
            row("three bytes") << call << bytes({3, 0, 1}) << 0 << FwVersion3{3, 0, 1};
            // Unlike the controller version, a failed read stores nothing.
            row("two bytes") << call << bytes({3, 0}) << 1 << untouched;
            row("empty") << call << QByteArray("") << 1 << untouched;
            row("silent") << call << kNoReply << 1 << untouched;
        }
    }

    void componentVersions()
    {
        QFETCH(Call, call);
        QFETCH(QByteArray, reply);
        QFETCH(int, result);
        QFETCH(FwVersion3, version);
        const quint8 command =
            call == Call::VideoProcessorVersion ? WrgbCommand::VideoProcessorVersion : WrgbCommand::UsbDriverVersion;
        answer(command, reply);
        FwVersion3 read{9, 9, 9};
        const int r = call == Call::VideoProcessorVersion ? m_worker->wrgb_get_video_processor_version(&read)
                                                          : m_worker->wrgb_get_usb_driver_version(&read);
        QCOMPARE(r, result);
        QCOMPARE(read, version);
    }

    void bleVersion_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("result");
        QTest::addColumn<int>("version");
        // The low byte comes first: 0x34 | 0x12 << 8 is 0x1234. Swapped bytes would give 0x3412.
        QTest::newRow("little-endian") << bytes({0x34, 0x12}) << 0 << 0x1234;
        QTest::newRow("one byte") << bytes({0x34}) << 1 << 0xBEEF;
        QTest::newRow("empty") << QByteArray("") << 1 << 0xBEEF;
        QTest::newRow("silent") << kNoReply << 1 << 0xBEEF;
    }

    void bleVersion()
    {
        QFETCH(QByteArray, reply);
        QFETCH(int, result);
        QFETCH(int, version);
        answer(WrgbCommand::BleVersion, reply);
        // Differs from the good answer in both bytes, so a failed read that stored a single byte
        // would be noticed too.
        quint16 read = 0xBEEF;
        QCOMPARE(m_worker->wrgb_get_ble_version(&read), result);
        QCOMPARE(int(read), version);
    }

    void oneByteSettingReads_data()
    {
        QTest::addColumn<Call>("call");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("result");
        QTest::addColumn<int>("value");
        for (const auto &[name, call] :
             {std::pair{"fan mode", Call::GetFanMode}, std::pair{"audio phase", Call::GetAudioPhase}}) {
            auto row = [&](const char *what) -> QTestData & {
                return QTest::newRow(qPrintable(QLatin1String(name) + QLatin1String(": ") + QLatin1String(what)));
            };
            row("answered") << call << bytes({2}) << 0 << 2;
            // The byte is written only when it came.
            row("empty reply") << call << QByteArray("") << 1 << 0x77;
            row("silent: the exchange's result") << call << kNoReply << int(LIBUSB_ERROR_TIMEOUT) << 0x77;
        }
    }

    void oneByteSettingReads()
    {
        QFETCH(Call, call);
        QFETCH(QByteArray, reply);
        QFETCH(int, result);
        QFETCH(int, value);
        const bool fan = call == Call::GetFanMode;
        answer(fan ? WrgbCommand::FanMode : WrgbCommand::AudioPhase, reply);
        // Unlike the answered value 2, so an output that was not written can be told from one that
        // was.
        quint8 read = 0x77;
        QCOMPARE(fan ? m_worker->wrgb_get_fan_mode(&read) : m_worker->wrgb_get_audio_phase(&read), result);
        QCOMPARE(int(read), value);
    }

    void radioApiRelay_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("result");
        QTest::addColumn<bool>("sent");
        QTest::newRow("no data") << 0 << 0 << true;
        QTest::newRow("10 bytes") << 10 << 0 << true;
        // The count travels in one byte, so 255 is sent as 0xFF. A count of 256 would wrap to 0
        // and -1 would become 0xFF, telling the controller a wrong length; hence the refusal of
        // both.
        QTest::newRow("255 bytes, the most a count byte holds") << 255 << 0 << true;
        QTest::newRow("256 bytes refused") << 256 << 1 << false;
        QTest::newRow("negative count refused") << -1 << 1 << false;
    }

    void radioApiRelay()
    {
        QFETCH(int, count);
        QFETCH(int, result);
        QFETCH(bool, sent);
        // An array cannot have a negative size, so the row with -1 passes an empty array and the
        // bad number reaches the method through count alone.
        const QByteArray data = pattern(std::max(count, 0), 1);
        const QByteArray answerBytes = bytes({0xA1, 0xA2, 0xA3});
        m_unit->setReply(WrgbCommand::RadioApi, answerBytes);

        quint8 reply[16];
        // Filled with a value other than zero, so that the check of the unused part can see
        // whether the method cleared it.
        std::memset(reply, 0xEE, sizeof reply);
        int replyLength = sizeof reply;
        QCOMPARE(m_worker->wrgb_api_cmd(reinterpret_cast<const quint8 *>(kApiHeader.constData()),
                                        reinterpret_cast<const quint8 *>(data.constData()), count, reply,
                                        &replyLength),
                 result);
        QCOMPARE(m_unit->commandCount(WrgbCommand::RadioApi), sent ? 1 : 0);
        if (!sent) {
            // Stricter than the command count: a refused call must not have touched the bus at
            // all, not even with part of a frame.
            QVERIFY(m_unit->transfers().isEmpty());
            return;
        }
        const SimFrame frame = onlyFrame();
        // Three header bytes and the count byte come before the data, so 255 data bytes make a
        // payload of 259.
        QCOMPARE(frame.payload.size(), count + 4);
        QCOMPARE(frame.payload, kApiHeader + QByteArray(1, char(count)) + data);
        // The length went in as 16 and comes back as 3, which leaves 13 bytes of the buffer that
        // must be zero.
        QCOMPARE(replyLength, answerBytes.size());
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(reply), replyLength), answerBytes);
        // The rest of the caller's buffer holds no stale bytes.
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(reply) + replyLength, int(sizeof reply) - replyLength),
                 QByteArray(int(sizeof reply) - replyLength, '\0'));
    }

    void radioApiReplyTooLongForTheCaller()
    {
        // The controller's answer never overruns the caller's buffer: it is not taken, and the call fails.
        m_unit->setReply(WrgbCommand::RadioApi, pattern(9));
        // One byte smaller than the nine-byte reply, the narrowest case of an answer that does not
        // fit.
        quint8 reply[8];
        int replyLength = sizeof reply;
        // A null data pointer is accepted together with a count of 0.
        QCOMPARE(m_worker->wrgb_api_cmd(reinterpret_cast<const quint8 *>(kApiHeader.constData()), nullptr, 0, reply,
                                        &replyLength),
                 1);
        // On failure the length still holds the capacity, 8, and not a number of received bytes. A
        // caller has to look at the result before using it.
        QCOMPARE(replyLength, int(sizeof reply));
    }

    void cancel_data()
    {
        QTest::addColumn<CancelCase>("situation");
        QTest::addColumn<int>("result");
        QTest::addColumn<bool>("sent");
        QTest::newRow("link idle: the session ends") << CancelCase::LinkIdle << 0 << true;
        QTest::newRow("unit silent: the exchange's result") << CancelCase::UnitSilent << int(LIBUSB_ERROR_TIMEOUT)
                                                            << true;
        // The GUI thread does not wait behind the worker's exchange; the worker ends the session itself.
        QTest::newRow("link busy: nothing sent") << CancelCase::LinkBusy << 1 << false;
        QTest::newRow("no link: nothing sent") << CancelCase::NoLink << 1 << false;
    }

    void cancel()
    {
        QFETCH(CancelCase, situation);
        QFETCH(int, result);
        QFETCH(bool, sent);
        WorkerProbe &w = *m_worker;
        // Several uploads are marked as pending beforehand, so that clearing the mask can be
        // observed in each of the four situations.
        w.PendingUpgradeMask = FileId::Controller | FileId::VideoProcessor | FileId::UsbBridge | FileId::DualRadio;
        std::optional<quint64> maskWhenHeard;
        // Notes the mask at the moment the unit hears the session end; a look after the call could
        // not tell which of the two came first.
        m_unit->setHandler(WrgbCommand::SessionEnd, [&](const QByteArray &) -> std::optional<QByteArray> {
            maskWhenHeard = w.pendingUpgradeMask();
            if (situation == CancelCase::UnitSilent)
                return std::nullopt;
            // An answer without bytes, which counts as success; it must not be confused with the
            // empty optional above, which is silence.
            return QByteArray();
        });
        // The handle is closed and set to null together, so that the worker sees it has no link
        // and cleanup() finds no handle left open.
        if (situation == CancelCase::NoLink) {
            m_bus->close(w.handle);
            w.handle = nullptr;
        }

        int r = -1000;
        if (situation == CancelCase::LinkBusy) {
            // The worker in the middle of an exchange, on its own thread. Should the cancel wait for it, the
            // holder gives up after a while and the session end would go out: the test then fails, not hangs.
            QSemaphore held;
            // Two signals in opposite directions: held tells this thread that the mutex is taken,
            // done tells the holder that the cancel has returned.
            QSemaphore done;
            std::thread worker([&] {
                // Takes the lock that guards the link, on another thread, as a running exchange
                // would. The locker releases it when the lambda ends.
                QMutexLocker lock(&w.transferMutex);
                held.release();
                done.tryAcquire(1, 10000);
            });
            // Without this wait the cancel could run before the other thread has the mutex, find
            // the link idle and send the session end.
            held.acquire();
            r = w.wrgb_cancel_upgrade();
            // Has to come before join(), which would otherwise block until the holder's 10 seconds
            // are over. The thread must be joined before the semaphores it refers to go out of
            // scope.
            done.release();
            worker.join();
        } else {
            r = w.wrgb_cancel_upgrade();
        }

        QCOMPARE(r, result);
        // Holds for the refused cases as well: a result of 1 means that nothing was sent, not that
        // the pending uploads remain.
        QCOMPARE(w.pendingUpgradeMask(), quint64(0));
        QCOMPARE(m_unit->commandCount(WrgbCommand::SessionEnd), sent ? 1 : 0);
        if (sent) {
            QCOMPARE(onlyFrame().payload, QByteArray());
            // Compared as an optional, so a handler that did not run, leaving it empty, fails here
            // instead of passing as 0.
            QCOMPARE(maskWhenHeard, std::optional<quint64>(0)); // cleared before the unit is told
        } else {
            QVERIFY(m_unit->transfers().isEmpty());
        }
    }
};

// Runs the tests under a QCoreApplication, so no display is needed. The moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestCommands)
#include "tst_commands.moc"
