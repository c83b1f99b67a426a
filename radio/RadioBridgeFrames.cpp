/*
 * Builds command frames for the radio and picks the awaited reply out of the bytes that come back.
 * sendFrame goes through buildFrame to the link's bulkOut. receiveReply and receiveMemoryReply
 * each set up a scanner and hand it to receive, which reads in a loop and feeds the scanner until
 * it finds a reply, gives up or runs out of time. A scanner keeps the unfinished tail of one read
 * in its window, so a frame may be split over several reads. Reads go through readUnlessStopped,
 * which turns a stop of the link into kStopped.
 */
#include "RadioBridgeFrames.h"

#include <libusb.h>

#include <QDebug>

#include <algorithm>
#include <cstring>

// kStopped travels in the same int as libusb's results, so it has to be negative: the r < 0 tests
// in drain and receive pass it on as an error.
static_assert(radiobridge::kStopped == LIBUSB_ERROR_INTERRUPTED, "a stop reads as an interrupted transfer");

RadioLink::~RadioLink() = default;

namespace radiobridge {

namespace {

constexpr quint8 kTraceStart = 0xB7;
constexpr int kTraceHeader = 6;
// A trace block is the header, then as many 7-byte records as the count byte says, then one
// closing byte: 2 records make 6 + 14 + 1 = 21 bytes.
constexpr int kTraceRecord = 7;
constexpr int kTraceCountOffset = 5;
constexpr int kTypeOffset = 3;
constexpr int kOpOffset = 5;
constexpr int kLengthOffset = 7;
constexpr quint8 kTypeReply = 1;
constexpr quint8 kTypeRefusal = 2;
// ReplyScanner takes types 1 and 3 alike; MemoryReplyScanner accepts type 1 only.
constexpr quint8 kTypeReplyToo = 3;
// The bootloader's start reply carries its value four bytes past the frame's payload start.
constexpr int kStartValueOffset = 13;
constexpr int kStartValueLength = 4;
// The radio's unframed answer to a memory read of the name block: two bytes, 00 1E, then the 30 bytes.
constexpr int kUnframedNameLength = 30;
constexpr int kUnframedNameOffset = 4;

int payloadLength(quint8 lengthByte)
{
    return lengthByte == kLengthZero ? 0 : lengthByte;
}

bool printableOrZero(quint8 b)
{
    return b == 0 || (b >= 0x20 && b <= 0x7E);
}

} // namespace

// XOR of the four header bytes, sync bytes included, and the payload behind them. The frame must
// be filled in that far before the call.
quint8 checkByte(const quint8 *frame, int payloadLength)
{
    quint8 check = 0;
    for (int i = 0; i < 4 + payloadLength; ++i)
        check ^= frame[i];
    return check;
}

// Returns the frame's size, or -1 for a length out of range or a missing payload, with out
// untouched. The check byte comes last because it is computed from what is already in out; out
// needs room for length + kFrameOverhead bytes.
int buildFrame(quint8 opCode, const quint8 *payload, int length, quint8 *out)
{
    if (length < 0 || length > kMaxPayload || (length > 0 && !payload))
        return -1;
    out[0] = kSync1;
    out[1] = kSync2;
    out[2] = opCode;
    out[3] = static_cast<quint8>(length);
    if (length > 0)
        std::memcpy(out + 4, payload, static_cast<size_t>(length));
    out[4 + length] = checkByte(out, length);
    return length + kFrameOverhead;
}

// A null reply buffer makes the capacity 0: replies are still found and measured, but nothing is
// copied.
ReplyScanner::ReplyScanner(quint8 awaitedOp, quint8 *reply, int capacity)
    : m_op(awaitedOp), m_reply(reply), m_capacity(reply ? std::max(0, capacity) : 0)
{
}

ScanResult ReplyScanner::feed(const quint8 *bytes, int count)
{
    if (count <= 0)
        return ScanResult::NeedMore;
    // On overflow nothing is appended, so the window never holds more than kWindow bytes.
    if (m_size + count > kWindow)
        return ScanResult::Overflow;
    std::memcpy(m_window.data() + m_size, bytes, static_cast<size_t>(count));
    m_size += count;
    return scan();
}

ScanResult ReplyScanner::scan()
{
    const quint8 *w = m_window.data();
    // An incomplete frame at p: its bytes move to the window's front and wait for the next read.
    const auto keepFrom = [&](int p) {
        // The ranges may overlap, hence memmove. The next feed appends behind the kept bytes and
        // scans again from the frame's start.
        std::memmove(m_window.data(), m_window.data() + p, static_cast<size_t>(m_size - p));
        m_size -= p;
        return ScanResult::NeedMore;
    };
    int p = 0;
    while (p < m_size) {
        const int left = m_size - p;
        if (w[p] == kTraceStart && left >= kReplyHeader && (w[p + 1] == kSync1 || w[p + 1] == kSync2)) {
            const int records = w[p + kTraceCountOffset];
            // Only the header and records are waited for. With 2 records, 20 bytes suffice and p
            // moves on by 21; it may then stand one past m_size, which just ends the loop.
            if (kTraceHeader + kTraceRecord * records > left)
                return keepFrom(p);
            p += kTraceHeader + 1 + kTraceRecord * records; // the closing byte is passed over
            continue;
        }
        if (w[p] == kReplyStart1) {
            // A lone start byte at the end may be the first half of the start pair, so it is kept.
            if (left == 1)
                return keepFrom(p);
            if (w[p + 1] == kReplyStart2) {
                if (left < kReplyHeader)
                    return keepFrom(p);
                const quint8 type = w[p + kTypeOffset];
                // The operation is not compared here: a refusal ends the wait whichever command it
                // answers.
                if (type == kTypeRefusal) {
                    qDebug().noquote() << QStringLiteral("NAK response");
                    return ScanResult::Refused;
                }
                if (type == kTypeReply || type == kTypeReplyToo) {
                    const int m = payloadLength(w[p + kLengthOffset]);
                    if (left < kReplyHeader + m)
                        return keepFrom(p);
                    if (w[p + kOpOffset] == m_op) {
                        finish(p, m);
                        return ScanResult::Found;
                    }
                    // A reply to another operation is passed over with its payload, so payload
                    // bytes are not mistaken for a frame start. The scan resumes at the last byte
                    // of that span.
                    p += kReplyHeader - 1 + m;
                    continue;
                }
            }
        }
        ++p;
    }
    // Nothing left can begin a frame. Emptying the window keeps passed bytes from adding up to an
    // overflow.
    m_size = 0;
    return ScanResult::NeedMore;
}

void ReplyScanner::finish(int at, int m)
{
    const quint8 *frame = m_window.data() + at;
    const int left = m_size - at;
    // The start value is taken only when two bytes beyond the frame and all 17 bytes up to the
    // value's end (13 + 4) are in; otherwise the ordinary payload is copied.
    if (m_op == op::BootloaderStart && left >= kReplyHeader + m + 2
        && kStartValueOffset + kStartValueLength <= left) {
        if (m_capacity > 0)
            std::memcpy(m_reply, frame + kStartValueOffset, size_t(std::min(kStartValueLength, m_capacity)));
        m_replyLength = kStartValueLength;
        return;
    }
    if (m > 0 && m_capacity > 0)
        std::memcpy(m_reply, frame + kReplyHeader, size_t(std::min(m, m_capacity)));
    // The reply's full length is recorded even when less was copied: 10 bytes into a room of 4
    // copies 4 and reports 10.
    m_replyLength = m;
}

MemoryReplyScanner::MemoryReplyScanner(quint8 awaitedOp, quint8 *reply, int capacity)
    : m_op(awaitedOp), m_reply(reply), m_capacity(reply ? std::max(0, capacity) : 0)
{
}

void MemoryReplyScanner::store(const quint8 *data, int length)
{
    if (length > 0 && m_capacity > 0)
        std::memcpy(m_reply, data, size_t(std::min(length, m_capacity)));
    m_replyLength = length;
}

// Tries a whole read as an answer without a frame. decided tells a verdict, which may be a
// refusal, from bytes that must go on to the framed scan. The first two bytes are not examined.
ScanResult MemoryReplyScanner::unframed(const quint8 *b, int count, bool *decided)
{
    *decided = true;
    if (count >= kUnframedNameOffset + kUnframedNameLength && b[2] == 0x00 && b[3] == 0x1E) {
        for (int i = kUnframedNameOffset; i < kUnframedNameOffset + kUnframedNameLength; ++i) {
            if (!printableOrZero(b[i]))
                return ScanResult::Refused;
        }
        store(b + kUnframedNameOffset, kUnframedNameLength);
        return ScanResult::Found;
    }
    // The answer to a memory write carries no data, so it counts as a reply of length 0.
    if (count >= 5 && b[2] == 0x00 && b[3] == 0x00 && b[4] == op::MemoryWrite) {
        store(nullptr, 0);
        return ScanResult::Found;
    }
    *decided = false;
    return ScanResult::NeedMore;
}

ScanResult MemoryReplyScanner::feed(const quint8 *bytes, int count)
{
    if (count <= 0)
        return ScanResult::NeedMore;
    // The count goes up once for each non-empty read of at most kReadSize bytes, and only the read
    // that brings it to kMemoryUnframedRead is tried unframed. Once decided, its bytes never enter
    // the window.
    if (count <= kReadSize && ++m_reads == kMemoryUnframedRead) {
        bool decided = false;
        const ScanResult r = unframed(bytes, count, &decided);
        if (decided)
            return r;
    }
    if (m_size + count > kMemoryWindow)
        return ScanResult::Overflow;
    std::memcpy(m_window.data() + m_size, bytes, static_cast<size_t>(count));
    m_size += count;

    const quint8 *w = m_window.data();
    int p = 0;
    while (p < m_size) {
        const int left = m_size - p;
        if (w[p] == kReplyStart1) {
            // What is there of a header so far must match before the bytes are kept for the next read.
            const bool sofar = (left < 2 || w[p + 1] == kReplyStart2) && (left < 4 || w[p + kTypeOffset] == kTypeReply)
                               && (left < 6 || w[p + kOpOffset] == m_op);
            if (sofar && left < kReplyHeader) {
                std::memmove(m_window.data(), w + p, size_t(left));
                m_size = left;
                return ScanResult::NeedMore;
            }
            if (sofar) {
                const quint8 lengthByte = w[p + kLengthOffset];
                if (lengthByte == kLengthZero) {
                    store(nullptr, 0);
                    return ScanResult::Found;
                }
                if (left >= kReplyHeader + lengthByte) {
                    store(w + p + kReplyHeader, lengthByte);
                    return ScanResult::Found;
                }
                std::memmove(m_window.data(), w + p, size_t(left));
                m_size = left;
                return ScanResult::NeedMore;
            }
        }
        // Unlike ReplyScanner, a frame that does not match is not skipped whole: the search goes
        // on at the very next byte.
        ++p;
    }
    m_size = 0;
    return ScanResult::NeedMore;
}

namespace {

// One read of up to timeoutMs, in slices of kStopSliceMs when the link can be stopped, looking at the stop flag
// before each: the libusb result of
// the slice that brought data or failed (a time-out that brought data counts as a read), LIBUSB_ERROR_TIMEOUT when
// none did within timeoutMs, kStopped once the link is stopped.
int readUnlessStopped(RadioLink &link, quint8 *data, int length, int *got, qint64 timeoutMs)
{
    *got = 0;
    const qint64 start = link.nowMs();
    for (;;) {
        if (link.stopped())
            return kStopped;
        const qint64 left = timeoutMs - (link.nowMs() - start);
        // Must come before the read, as libusb takes a time-out of 0 to mean no limit.
        if (left <= 0)
            return LIBUSB_ERROR_TIMEOUT;
        // The slice bounds how long a stop can go unnoticed while no data comes.
        const qint64 slice = link.stoppable() ? std::min(left, kStopSliceMs) : left;
        const int r = link.bulkIn(data, length, got, unsigned(slice));
        *got = std::max(0, std::min(*got, length));
        if (r == LIBUSB_ERROR_TIMEOUT && *got > 0)
            return LIBUSB_SUCCESS;
        if (r != LIBUSB_ERROR_TIMEOUT)
            return r;
    }
}

} // namespace

int sendFrame(RadioLink &link, quint8 opCode, const quint8 *payload, int length, int timeoutSeconds)
{
    quint8 frame[kMaxFrame];
    const int size = buildFrame(opCode, payload, length, frame);
    if (size < 0)
        return LIBUSB_ERROR_INVALID_PARAM;
    if (link.stopped())
        return kStopped;
    // At least one second, so that 0 or a negative number of seconds does not become an endless or
    // huge time-out.
    const unsigned timeoutMs = unsigned(std::max(1, timeoutSeconds)) * 1000u;
    return link.bulkOut(frame, size, timeoutMs);
}

// Discards input until a read times out or brings nothing. It also returns 0 when the limit on
// reads or time is reached, so 0 does not promise that the radio is silent; negative results are a
// stop or a failed read.
int drain(RadioLink &link)
{
    quint8 buffer[kDrainReadSize];
    const qint64 start = link.nowMs();
    for (int reads = 0;; ++reads) {
        if (reads >= kDrainMaxReads || link.nowMs() - start >= kDrainMaxMs) {
            qDebug().noquote() << QStringLiteral("vorn_clear_cmd: the radio keeps sending; %1 reads discarded")
                                      .arg(reads);
            return 0;
        }
        int got = 0;
        const int r = readUnlessStopped(link, buffer, kDrainReadSize, &got, kDrainReadTimeoutMs);
        if (r == LIBUSB_ERROR_TIMEOUT)
            return 0;
        if (r < 0)
            return r;
        if (got <= 0)
            return 0;
    }
}

namespace {

// Returns 0 once the scanner has its reply, -1 on time-out, refusal or overflow, and otherwise the
// negative result of the read.
template <typename Scanner>
int receive(RadioLink &link, Scanner &scanner, int timeoutSeconds)
{
    quint8 buffer[kReadSize];
    const qint64 start = link.nowMs();
    const qint64 limitMs = qint64(std::max(0, timeoutSeconds)) * 1000;
    for (;;) {
        const qint64 elapsedWhole = (link.nowMs() - start) / 1000;
        // Elapsed time is cut to whole seconds: with a 3-second limit and 1700 ms gone, 2000 ms
        // are still allowed, so a read may end up to nearly a second past the limit.
        const qint64 leftMs = (qint64(timeoutSeconds) - elapsedWhole) * 1000;
        if (leftMs <= 0)
            return -1; // never a read without a time-out
        int got = 0;
        const int r = readUnlessStopped(link, buffer, kReadSize, &got, leftMs);
        if (r == LIBUSB_ERROR_TIMEOUT)
            return -1;
        if (r < 0)
            return r;
        if (got > 0) {
            switch (scanner.feed(buffer, got)) {
            case ScanResult::Found: return 0;
            case ScanResult::Refused:
            case ScanResult::Overflow: return -1;
            case ScanResult::NeedMore: break;
            }
        }
        // Tested after the feed, so a reply that arrived late in the last read still counts.
        if (link.nowMs() - start >= limitMs)
            return -1;
    }
}

} // namespace

// length holds the room of reply on entry and the reply's full length on success, which can exceed
// that room; on failure it is unchanged. With a null length nothing is copied and only the result
// tells.
int receiveReply(RadioLink &link, quint8 awaitedOp, quint8 *reply, int *length, int timeoutSeconds)
{
    ReplyScanner scanner(awaitedOp, reply, length ? *length : 0);
    const int r = receive(link, scanner, timeoutSeconds);
    if (r == 0 && length)
        *length = scanner.replyLength();
    return r;
}

int receiveMemoryReply(RadioLink &link, quint8 awaitedOp, quint8 *reply, int *length, int timeoutSeconds)
{
    // The scanner lives for this call only, so its read count starts afresh and bytes behind the
    // found reply are dropped with it.
    MemoryReplyScanner scanner(awaitedOp, reply, length ? *length : 0);
    const int r = receive(link, scanner, timeoutSeconds);
    if (r == 0 && length)
        *length = scanner.replyLength();
    return r;
}

} // namespace radiobridge
