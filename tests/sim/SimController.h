#pragma once

#include "DeviceTypes.h"
#include "SimRadio.h"
#include "SimUnit.h"

#include <QHash>
#include <QVector>

#include <array>
#include <functional>
#include <memory>
#include <optional>

// One entry of the unit's own list of paired units (command 123).
struct SimPairedUnit
{
    QByteArray name; // up to 10 bytes
    QByteArray id;   // 6 bytes
};

// What the simulated controller is: the identity it reports and the firmware it runs.
struct SimProfile
{
    quint32 modelId = 2302;
    quint32 serialNumber = 230200012;
    quint32 hwRevision = 1;
    quint8 controllerType = 1;
    quint8 controllerSubtype = 0;
    FwVersion3 controllerVersion{2, 40, 0};
    FwVersion3 videoProcessorVersion{1, 12, 0}; // command 32
    FwVersion3 usbDriverVersion{1, 3, 0};       // command 64
    quint16 bleVersion = 0x0102;                // command 77, little-endian
    quint8 fanMode = 0;                         // command 3: set with one byte; model 725 reads it back
    quint8 audioPhase = 0;                      // command 4: read without data, set with one byte
    quint8 lutGridSize = 17;                    // command 40
    QVector<SimPairedUnit> pairedUnits;         // command 123 lists them; 120 and 124 remove them
    int registrationPendingPolls = 0;           // 116 answers "pending" this often after a 115 before "registered"
};

// The parts of the unit that take a firmware upload through the controller.
enum class SimComponent {
    Controller,     // 17 start (CRC-16), 18 data, 19 end
    VideoProcessor, // 33 start (length, erase), 34 data, 35 end
    UsbBridge,      // 65 start (length, erase), 66 data, 67 end
};

// One request frame the controller received whole, with how it arrived.
struct SimFrame
{
    quint8 command = 0;
    QByteArray payload;
    QVector<int> chunkSizes; // the OUT transfers that carried it, padding included
    int paddingBytes = 0;    // bytes after the trailer in the last transfer
    bool paddingAllZero = true;
    bool zlpFollowed = false; // the next OUT transfer was a zero-length packet
    bool trailerOk = true;
    int occurrence = 0; // 1 for the first frame of this command, 2 for the second, ...
    qint64 atMs = 0;
};

// A scripted misbehaviour of the controller, chosen per command and occurrence (injectFault). Faults act on the
// controller's reply to the request, except WriteError, which acts on the request's OUT transfers.
struct SimFault
{
    enum Kind {
        Silence,           // the request is handled but no reply is sent
        GarbageBefore,     // data (default: non-frame bytes with stray 0x12s) in front of the reply, in the same IN
                           // chunk; param 1: as a chunk of its own before the reply
        OtherCommandFirst, // a valid frame for command (param & 0xFF) with payload data, as a chunk of its own before
                           // the reply; param 0 means the request's command + 1 (256 gives command 0)
        BadTrailer,        // the reply goes out with trailer data (default 01 02); followed by the correct reply as
                           // its own chunk when thenReply is set (param 1 means the same)
        SplitReply,        // the reply frame in several IN chunks, cut at the byte offsets splitAt (default: after
                           // the 5-byte header)
        OversizeReply,     // first a reply frame with a payload of param bytes (0, 1, 2, ... pattern); the correct
                           // reply follows as its own chunk only when thenReply is set
        WriteError,        // OUT transfer number param (0-based, the zero-length one after the frame counted) of the
                           // request fails with code and its bytes are lost: the request is never complete and is not
                           // answered, unless only the zero-length transfer failed
        Unplug,            // the controller drops off the bus as the request arrives (not handled, not answered);
                           // param > 0: it re-enumerates under a new address after param ms
        Delay,             // the reply (and whatever is queued behind it) is readable only after param ms
        Status,            // the reply's first payload byte becomes param & 0xFF (an empty payload gets that byte)
        EmptyReply,        // the reply frame goes out without its payload
    };
    Kind kind = Silence;
    QByteArray data;
    int param = 0;
    int code = LIBUSB_ERROR_IO;
    QVector<int> splitAt;
    bool thenReply = false;

    static SimFault silence();
    static SimFault garbageBefore(const QByteArray &bytes = QByteArray(), bool ownChunk = false);
    static SimFault otherCommandFirst(int command = 0, const QByteArray &payload = QByteArray());
    static SimFault badTrailer(const QByteArray &trailer = QByteArray(), bool thenReply = false);
    static SimFault splitReply(const QVector<int> &offsets = QVector<int>());
    static SimFault oversizeReply(int payloadBytes, bool thenReply = false);
    static SimFault writeError(int transferIndex, int code = LIBUSB_ERROR_IO);
    static SimFault unplug(int reattachAfterMs = 0);
    static SimFault delay(int ms);
    static SimFault status(int byte);
    static SimFault emptyReply();
};

// The controller application on its bus: USB 0x03EB:0x2FDE, interface 1, bulk OUT 0x02 and IN 0x81. It reassembles
// the host's wrgb request frames from the OUT transfers, answers them from its command table and sends each reply
// frame as one IN chunk, unless the fault script says otherwise.
//
// Built-in commands: 0 ping (empty reply); 2 identity (u32 LE serial number, hardware revision byte); 3 controller
// type and subtype; 16 controller version (major, minor, patch); 20 and 21 upgrade session begin and end (empty
// replies); 32 video processor and 64 USB driver version (major, minor, patch, 4 zero bytes); 49 and 50 radio bridge
// open and close (empty replies); 78 uptime (u64 BE ticks and one extra byte, setUptime); the setting commands 39
// radio restart (empty reply), 42 pairing mode, 96/97/98 LUT on/off/split screen, 120 unpair all, 124 unpair one id,
// 123 paired list (from the profile), 114/115/116 wired registration, 112/118/121/122 wired pairing steps (one status
// byte, 0, except 122: the 6-byte pairing key); the upload receivers 17-19,
// 33-35 and 65-67 (below); 254 enter the HID bootloader (a type-3 controller answers nothing and drops off the bus;
// other types ignore it). Any of them can be replaced with setHandler or setReply. A command without a handler is
// not answered and is listed in unknownCommands().
//
// Uploads: a start command opens an upload of its component (17: CRC-16 u16 BE; 33, 65: image length u32 BE), data
// commands append their payload, the end command closes it and the received bytes become the component's flashed
// image. Every upload command is answered with one status byte, 0 unless something was wrong: a start with a payload
// of the wrong size, data or end without a start, data past the announced length, an end short of it, a controller
// image whose CRC does not match (19). The same cases, and data chunks larger than the unit takes (controller 57
// bytes, 121 on models 914 and 915; video processor 505; USB bridge 57), empty, or following a shorter one, are
// protocol errors. The controller's check is CRC-16/ARC over the received bytes continued with 0xFF up to 64 KiB,
// without that continuation on the transmitters without a video processor (models 939, 968, 998, 1906).
//
// Timing and lifecycle, whatever handler answers: the start commands' replies come eraseTimeMs after the request.
// After answering 21 the unit restarts: it leaves the bus as soon as the host has read that reply (or 100 ms after
// the reply was due when the host never reads it) and is listed again under a new address restartDelayMs later. A
// restart, like any unplug, drops half-received frames and uploads in progress, and makes the versions set with
// setVersionAfterUpload for completed uploads the ones the unit reports.
class SimController : public SimUnit
{
public:
    enum class ReplyMode {
        Auto,      // as the profile's firmware does (streamsReplies)
        PerPacket, // every reply frame starts an IN transfer of its own
        Streamed,  // replies are a byte stream the host parses across reads
    };
    // nullopt: the command is not answered.
    using Handler = std::function<std::optional<QByteArray>(const QByteArray &payload)>;

    static constexpr quint16 kVendorId = 0x03EB;
    static constexpr quint16 kProductId = 0x2FDE;
    static constexpr quint16 kApplicationBcdDevice = 0x0100;
    static constexpr int kInterface = 1;
    static constexpr quint8 kOutEndpoint = 0x02;
    static constexpr quint8 kInEndpoint = 0x81;

    explicit SimController(const SimProfile &profile = SimProfile());

    // Change through the reference only while no host thread is inside the controller; setProfile is locked.
    SimProfile &profile();
    SimProfile profileSnapshot() const;
    void setProfile(const SimProfile &profile);

    // The reply mode does not change the bytes of a normal reply (one frame, one IN chunk, either way); it records
    // which parser the host must use, for tests and for behaviour that differs by firmware.
    void setReplyMode(ReplyMode mode);
    ReplyMode replyMode() const;
    bool streamedReplies() const; // the mode in effect, Auto resolved
    // Whether controller firmware of this subtype and version sends its replies as a stream.
    static bool streamsReplies(quint8 controllerSubtype, const FwVersion3 &version);

    void setHandler(quint8 command, Handler handler); // an empty handler removes the command
    // Work the unit does before it answers a command, such as a flash erase: asked right after the command's handler
    // ran (without the controller's lock), the reply becomes readable that many ms later. An empty one removes it.
    using ReplyDelay = std::function<qint64()>;
    void setReplyDelay(quint8 command, ReplyDelay delay);
    void setReply(quint8 command, const QByteArray &payload);
    void setUptime(quint64 ticks, quint8 extra);

    // Uploads, as the unit received them. flashedImage: the bytes of the last upload of that component that reached
    // its end command. receivingImage: the bytes of the latest upload that has not: the one in progress, or one that
    // a restart cut off (a cancelled upload stays visible here); empty once it ended. announcedLength: from the last
    // 33 or 65 (0 for the controller).
    QByteArray flashedImage(SimComponent component) const;
    QByteArray receivingImage(SimComponent component) const;
    bool uploadInProgress(SimComponent component) const;
    int completedUploads(SimComponent component) const;
    quint32 announcedLength(SimComponent component) const;
    quint16 announcedCrc() const;        // carried by the last 17
    bool controllerCrcMatched() const;   // the check of the last 19
    void setEraseTimeMs(SimComponent component, qint64 ms); // default 0
    qint64 eraseTimeMs(SimComponent component) const;
    // After the next completed upload of the component and the restart that follows, the unit reports this version
    // (16, 32 or 64). Applied once.
    void setVersionAfterUpload(SimComponent component, const FwVersion3 &version);

    // The restart after a session end (21): re-enumeration delay in virtual ms, default 3000; 0 or negative: the unit
    // answers 21 and stays.
    void setRestartDelayMs(qint64 ms);
    qint64 restartDelayMs() const;
    int restartCount() const;      // session ends that set off a restart
    int enteredBootloader() const; // 254 requests that took a type-3 controller off the bus
    // Called (without the controller's lock) each time a 254 request has taken the controller off the bus, so that
    // the unit can show up in its bootloader (connectLpcBootloader).
    void setOnEnterBootloader(std::function<void()> entered);

    // occurrence: the nth request of that command (1-based, counted as the request's first transfer arrives); 0 for
    // every one. Several faults may hit the same request; they combine in the order Unplug, WriteError, then the
    // reply: EmptyReply (else Status) sets its payload, BadTrailer and OversizeReply shape it, SplitReply cuts it,
    // OtherCommandFirst and GarbageBefore go in front, Delay holds it back, Silence drops it. Faults act on the
    // reply only: the request itself is handled as usual (an upload chunk is taken even when its reply is lost).
    void injectFault(quint8 command, int occurrence, const SimFault &fault);
    void clearFaults();

    // The frames are kept only while the transcript is enabled; the counts always.
    QVector<SimFrame> receivedFrames() const;
    int commandCount(quint8 command) const;
    QVector<quint8> unknownCommands() const;
    void clearReceived(); // frames, counts of occurrences and unknown commands

    // A wrgb frame: 12 34, command, u16 BE length, payload, trailer (00 00 unless given).
    // Wired registration: what the last 115 handed this unit (empty before one), and this unit's own information
    // (the 114 reply, made from its serial number).
    QByteArray registrationInfoReceived() const;
    QByteArray registrationInfo() const;
    // The 6 bytes command 122 answers and the last bytes command 121 brought.
    static QByteArray pairingKeyOf(quint32 serialNumber);
    QByteArray pairingKeyReceived() const;
    bool lutEnabled() const;  // 96 and 97
    int splitScreens() const; // 98
    bool inPairMode() const;  // 42

    static QByteArray frame(quint8 command, const QByteArray &payload = QByteArray(),
                            const QByteArray &trailer = QByteArray(2, '\0'));

    // The unit's radio module behind the bridge (commands 49 and 50; SimRadio.h tells how the bridge works). Without
    // one, radio frames get no answer.
    void attachRadio(std::shared_ptr<SimRadio> radio);
    std::shared_ptr<SimRadio> radio() const;
    // A model that hangs off the command table and lives as long as the unit (a fourth-generation radio behind
    // the tunnel, SimLyraxTunnel::attachTo); the unit keeps it and drops it last.
    void keepAlongside(std::shared_ptr<void> companion);
    // Bytes inside the bridge that are no controller frame, for a radio other than a SimRadio (a fourth-generation
    // radio behind a controller that takes its bytes bare inside the bracket); called without the unit's lock.
    using RawRadioHandler = std::function<void(const QByteArray &bytes)>;
    void setRawRadioHandler(RawRadioHandler handler);
    bool bridgeOpen() const;
    // Whether this controller's firmware (by the profile) wants the bracket of commands 49 and 50 around radio
    // frames: not for model 0 or a type-3 controller; subtype 0 below 2.30.3, 1 and 3 below 2.0.18, 2 below
    // 2.27.11, any other subtype always.
    bool needsBridgeCommands() const;
    // What reached the unit, in order: "c<command>" for each controller frame, "r<op>" for each radio request.
    QStringList events() const;
    void clearEvents();

protected:
    int acceptOutLocked(quint8 endpoint, const QByteArray &data) override;
    void afterOut() override;
    void restartLocked() override;

private:
    // The request being received, from its first OUT transfer on. Its length comes from the host's header even when
    // a transfer was lost, so that the rest of a broken frame is consumed with it.
    struct Assembly
    {
        bool active = false;
        QByteArray bytes;
        QVector<int> chunkSizes;
        int frameLength = 0;
        quint8 command = 0;
        int occurrence = 0;
        bool lost = false;
    };
    // The frame just finished, which a zero-length transfer may follow.
    struct ZlpSlot
    {
        bool open = false;
        quint8 command = 0;
        int occurrence = 0;
        int transferIndex = 0;
        int frameIndex = -1; // in m_frames; -1 when the frame was lost
        bool allowed = false; // the frame ended on a full chunk, so a zero-length transfer is in order
    };
    struct ScriptedFault
    {
        quint8 command;
        int occurrence;
        SimFault fault;
    };
    struct Request
    {
        quint8 command;
        QByteArray payload;
        int occurrence;
    };
    struct Upload
    {
        bool active = false;
        QByteArray receiving;
        int firstChunk = 0;       // size of the upload's first data chunk; every later one but the last matches it
        bool shortChunkSeen = false;
        quint32 announced = 0;
        QByteArray flashed;
        int completed = 0;
        qint64 eraseMs = 0;
        std::optional<FwVersion3> versionAfter;    // for the next upload that completes
        std::optional<FwVersion3> versionAtRestart; // of an upload that completed: current after the next restart
    };

    Upload &uploadLocked(SimComponent component);
    const Upload &uploadLocked(SimComponent component) const;
    QByteArray uploadStart(SimComponent component, const QByteArray &payload);
    QByteArray uploadData(SimComponent component, const QByteArray &payload);
    QByteArray uploadEnd(SimComponent component);
    bool controllerImageCrcOkLocked(const QByteArray &image) const;

    int acceptZlpLocked();
    int acceptDataLocked(const QByteArray &data);
    void finishFrameLocked();
    const SimFault *findFaultLocked(quint8 command, int occurrence, SimFault::Kind kind) const;
    const SimFault *findWriteErrorLocked(quint8 command, int occurrence, int transferIndex) const;
    void respond(const Request &request);
    QVector<QByteArray> replyChunksLocked(const Request &request, const std::optional<QByteArray> &payload) const;
    void installBuiltInCommands();
    void installSettingCommands();

    SimProfile m_profile;
    ReplyMode m_replyMode = ReplyMode::Auto;
    QHash<quint8, Handler> m_handlers;
    QHash<quint8, ReplyDelay> m_replyDelays;
    quint64 m_uptimeTicks = 0;
    quint8 m_uptimeExtra = 0;

    Assembly m_assembly;
    ZlpSlot m_zlp;
    QVector<Request> m_requests; // decoded, waiting for afterOut
    QVector<ScriptedFault> m_faults;
    QHash<quint8, int> m_starts;
    QVector<SimFrame> m_frames;
    QHash<quint8, int> m_frameCounts;
    QVector<quint8> m_unknown;

    std::array<Upload, 3> m_uploads;
    quint16 m_announcedCrc = 0;
    bool m_crcMatched = false;
    qint64 m_restartDelayMs = 3000;
    int m_restarts = 0;
    int m_bootloaderEntries = 0;
    std::function<void()> m_onEnterBootloader;
    QByteArray m_registrationReceived;
    int m_registrationPollsLeft = 0;
    QByteArray m_pairingKeyReceived;
    bool m_lutEnabled = false;
    int m_splitScreens = 0;
    bool m_pairMode = false;

    std::shared_ptr<SimRadio> m_radio;
    bool m_bridgeOpen = false;
    QByteArray m_radioBytes; // taken from OUT transfers, handed to the radio in afterOut
    QStringList m_events;
    bool routeToRadioLocked(const QByteArray &data);
    bool needsBridgeCommandsLocked() const;
    RawRadioHandler m_rawRadioHandler;
    QByteArray m_rawRadioBytes; // taken from OUT transfers inside the bridge, handed over in afterOut
    QVector<std::shared_ptr<void>> m_companions;
};
