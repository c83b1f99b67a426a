#pragma once

#include "DeviceTypes.h"
#include "SimUnit.h"

#include <QHash>
#include <QVector>

#include <functional>
#include <optional>

// What the simulated controller is: the identity it reports and the firmware it runs.
struct SimProfile
{
    quint32 modelId = 2302;
    quint32 serialNumber = 230200012;
    quint32 hwRevision = 1;
    quint8 controllerType = 1;
    quint8 controllerSubtype = 0;
    FwVersion3 controllerVersion{2, 40, 0};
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
};

// The controller application on its bus: USB 0x03EB:0x2FDE, interface 1, bulk OUT 0x02 and IN 0x81. It reassembles
// the host's wrgb request frames from the OUT transfers, answers them from its command table and sends each reply
// frame as one IN chunk, unless the fault script says otherwise.
//
// Built-in commands: 0 ping (empty reply); 2 identity (u32 LE serial number, hardware revision byte); 3 controller
// type and subtype; 16 controller version (major, minor, patch); 49 and 50 radio bridge open and close (empty
// replies); 78 uptime (u64 BE ticks and one extra byte, setUptime). Any of them can be replaced with setHandler or
// setReply. A command without a handler is not answered and is listed in unknownCommands().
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
    void setReply(quint8 command, const QByteArray &payload);
    void setUptime(quint64 ticks, quint8 extra);

    // occurrence: the nth request of that command (1-based, counted as the request's first transfer arrives); 0 for
    // every one. Several faults may hit the same request; they combine in the order Unplug, WriteError, then the
    // reply: BadTrailer and OversizeReply shape it, SplitReply cuts it, OtherCommandFirst and GarbageBefore go in
    // front, Delay holds it back, Silence drops it.
    void injectFault(quint8 command, int occurrence, const SimFault &fault);
    void clearFaults();

    QVector<SimFrame> receivedFrames() const;
    int commandCount(quint8 command) const;
    QVector<quint8> unknownCommands() const;
    void clearReceived(); // frames, counts of occurrences and unknown commands

    // A wrgb frame: 12 34, command, u16 BE length, payload, trailer (00 00 unless given).
    static QByteArray frame(quint8 command, const QByteArray &payload = QByteArray(),
                            const QByteArray &trailer = QByteArray(2, '\0'));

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

    int acceptZlpLocked();
    int acceptDataLocked(const QByteArray &data);
    void finishFrameLocked();
    const SimFault *findFaultLocked(quint8 command, int occurrence, SimFault::Kind kind) const;
    const SimFault *findWriteErrorLocked(quint8 command, int occurrence, int transferIndex) const;
    void respond(const Request &request);
    QVector<QByteArray> replyChunksLocked(const Request &request, const std::optional<QByteArray> &payload) const;
    void installBuiltInCommands();

    SimProfile m_profile;
    ReplyMode m_replyMode = ReplyMode::Auto;
    QHash<quint8, Handler> m_handlers;
    quint64 m_uptimeTicks = 0;
    quint8 m_uptimeExtra = 0;

    Assembly m_assembly;
    ZlpSlot m_zlp;
    QVector<Request> m_requests; // decoded, waiting for afterOut
    QVector<ScriptedFault> m_faults;
    QHash<quint8, int> m_starts;
    QVector<SimFrame> m_frames;
    QVector<quint8> m_unknown;
};
