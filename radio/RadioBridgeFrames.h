#pragma once

// The radio module's own framed request protocol, as it travels through the controller's bridge or over the radio
// module's own USB link: request frames AA BB op length payload check, reply frames 00 '$' .. type .. op .. length
// payload. Plain code over a small link interface, so it is tested and fuzzed without a worker.

#include <QtGlobal>

#include <array>

// The bulk endpoints and the clock one radio exchange runs on. Results are libusb codes.
class RadioLink
{
public:
    virtual ~RadioLink();
    virtual int bulkOut(const quint8 *data, int length, unsigned timeoutMs) = 0;
    // Reports the bytes moved in transferred, also when the read timed out.
    virtual int bulkIn(quint8 *data, int length, int *transferred, unsigned timeoutMs) = 0;
    virtual qint64 nowMs() const = 0;
    virtual void sleepMs(qint64 ms) = 0;
    // True once the program is stopping: no frame goes out any more and every wait ends.
    virtual bool stopped() { return false; }
    // Whether a stop can come while the link is in use. Only then are reads cut into slices of kStopSliceMs to look
    // at stopped() between them; a link that nobody can stop reads each time-out in one go.
    virtual bool stoppable() { return false; }
};

namespace radiobridge {

constexpr quint8 kSync1 = 0xAA;
constexpr quint8 kSync2 = 0xBB;
constexpr int kFrameOverhead = 5; // sync, sync, op, length, check
constexpr int kMaxPayload = 255;
constexpr int kMaxFrame = kMaxPayload + kFrameOverhead;

constexpr quint8 kReplyStart1 = 0x00;
constexpr quint8 kReplyStart2 = 0x24; // '$'
constexpr int kReplyHeader = 8;
constexpr quint8 kLengthZero = 0x8E; // the length byte that stands for an empty reply

constexpr int kReadSize = 128;        // each read of a reply scan
constexpr int kWindow = 2048;         // the most a reply scan keeps
constexpr int kMemoryWindow = 256;    // the most a memory reply scan keeps
constexpr int kMemoryUnframedRead = 12; // the read a memory reply scan first looks at as an unframed answer
constexpr int kDrainReadSize = 1024;
constexpr int kDrainReadTimeoutMs = 1000;
// A radio whose trace output never pauses would keep a drain going for ever: it gives up after this many reads or
// this long and leaves the rest to the reply scan, which passes over trace records. The read count stays well
// above the 101 replies of the debug switch sent with 100 resends, so those never outlive the drain that follows.
constexpr int kDrainMaxReads = 512;
constexpr qint64 kDrainMaxMs = 5000;
// No read waits longer than this without looking at the stop flag: a reply wait of minutes (the MAC loader's 300 s)
// or a drain ends within about this long of a stop. A read of a longer time-out is made of such slices; the first
// one that brings data (or fails) ends it, so a radio that answers sees no difference.
constexpr qint64 kStopSliceMs = 250;
// The result of a wait, drain or send that the stop ended (or refused): no failure of the radio, and nothing more
// of the operation goes out.
constexpr int kStopped = -10; // LIBUSB_ERROR_INTERRUPTED

// Op codes of the radio (the op byte of a request frame, echoed in the reply).
namespace op {
constexpr quint8 ApiCommand = 3;
constexpr quint8 MemoryWrite = 28;
constexpr quint8 MemoryRead = 29;
constexpr quint8 OsdKey = 32;
constexpr quint8 PairMode = 42;
constexpr quint8 Side = 122;
constexpr quint8 StorageRestore = 138;
constexpr quint8 StorageSet = 139;
constexpr quint8 BootloaderStart = 140;
constexpr quint8 BootloaderVersion = 141;
constexpr quint8 HexLine = 142;
constexpr quint8 HexImageEnd = 143;
constexpr quint8 AppImageEnd = 144;
constexpr quint8 ExecBootloader = 146;
constexpr quint8 EraseDone = 147;
constexpr quint8 MacStart = 123;
constexpr quint8 MacChunkRequest = 227;
constexpr quint8 MacBootloaderStarted = 245;
constexpr quint8 StorageGet = 210;
constexpr quint8 StorageRestoreThirdGen = 211;
constexpr quint8 Version = 226;
constexpr quint8 SystemRestart = 255;
} // namespace op

// XOR of the frame's first 4 + n bytes.
quint8 checkByte(const quint8 *frame, int payloadLength);
// Writes the whole frame (sync bytes, op, length, payload, check) to out, which holds kMaxFrame bytes. Returns its
// size, or -1 for a payload longer than one length byte can say.
int buildFrame(quint8 op, const quint8 *payload, int length, quint8 *out);

// Result of one read fed to a scanner.
enum class ScanResult { NeedMore, Found, Refused, Overflow };

// The reply scan's window: finds the reply with the awaited op among other replies, trace records and stray bytes,
// across reads. Each read starts a fresh window unless the previous one stopped at an incomplete frame, whose bytes
// are kept in front of the new read.
class ReplyScanner
{
public:
    ReplyScanner(quint8 awaitedOp, quint8 *reply, int capacity);
    ScanResult feed(const quint8 *bytes, int count);
    // The reply's length as the radio gave it (the length byte), which may exceed the capacity; only
    // min(length, capacity) bytes were stored.
    int replyLength() const { return m_replyLength; }

private:
    ScanResult scan();
    void finish(int at, int payloadLength);

    quint8 m_op;
    quint8 *m_reply;
    int m_capacity;
    int m_replyLength = 0;
    std::array<quint8, kWindow> m_window{};
    int m_size = 0;
};

// The memory ops' scan (28 and 29): only a type-1 reply with the awaited op counts, in a smaller window; the twelfth
// read that brought data is first looked at as the radio's unframed answer.
class MemoryReplyScanner
{
public:
    MemoryReplyScanner(quint8 awaitedOp, quint8 *reply, int capacity);
    ScanResult feed(const quint8 *bytes, int count);
    int replyLength() const { return m_replyLength; }

private:
    ScanResult unframed(const quint8 *bytes, int count, bool *decided);
    void store(const quint8 *data, int length);

    quint8 m_op;
    quint8 *m_reply;
    int m_capacity;
    int m_replyLength = 0;
    int m_reads = 0;
    std::array<quint8, kMemoryWindow> m_window{};
    int m_size = 0;
};

// One frame out in one bulk transfer: 0, or the libusb result (0 bytes moved counts as the transfer's own result);
// kStopped, with nothing sent, once the link is stopped.
int sendFrame(RadioLink &link, quint8 op, const quint8 *payload, int length, int timeoutSeconds);
// Discards what the IN endpoint holds: 0, or the libusb error of a read; kStopped when a stop ended it.
int drain(RadioLink &link);
// Waits up to timeoutSeconds for the reply with the awaited op. 0 with min(length, capacity) bytes stored and the
// reply's own length in *length (capacity on entry); -1 on time-out, refusal or overflow; kStopped when a stop ended
// the wait; another libusb error.
int receiveReply(RadioLink &link, quint8 awaitedOp, quint8 *reply, int *length, int timeoutSeconds);
int receiveMemoryReply(RadioLink &link, quint8 awaitedOp, quint8 *reply, int *length, int timeoutSeconds);

} // namespace radiobridge
