/*
 * Turns each radio operation into a request payload and runs it over the link it is given. Most
 * functions check their sizes, lay out the payload and call exchange(), which may empty the
 * endpoint, sends one frame, waits for the reply with the same op and copies what fits the
 * caller's buffer. Repeated sends and the restart use the frame functions directly, because they
 * don't fit one request and one reply. Nothing is remembered between calls, so the caller must
 * keep others off the link meanwhile. runBracketed() sends no frames itself; it orders three
 * callbacks and picks the result.
 */
#include "RadioBridgeOps.h"

#include <QDebug>

#include <algorithm>
#include <cstring>

namespace radioops {

namespace rb = radiobridge;

namespace {

constexpr quint8 kApiWrite = 1;
constexpr quint8 kApiRead = 2;
constexpr int kAddressBytes = 4;
constexpr quint8 kKeyPrefix[] = {0xFF, 0x00, 0x00, 0x00, 0x08, 0x00};
constexpr quint8 kMacroKeys[] = {11, 11, 2, 8, 8, 11, 30};
// One entry fewer than the keys: a pause follows every key but the last, 5150 ms in all.
constexpr qint64 kMacroPausesMs[] = {500, 500, 700, 700, 2000, 750};

// Low byte first: 0x0123 becomes 23 01. Bits above the sixteenth are dropped.
void putLe16(quint8 *p, int value)
{
    p[0] = quint8(value & 0xFF);
    p[1] = quint8((value >> 8) & 0xFF);
}

void putLe32(quint8 *p, quint32 value)
{
    for (int i = 0; i < 4; ++i)
        p[i] = quint8(value >> (8 * i));
}

enum class Drain { First, None };
enum class Reader { Plain, Memory };

// One request and its reply. The reply goes to out, at most *outLength bytes (capacity on entry), and *outLength
// becomes the bytes stored: a radio that says more than the caller holds never writes past it.
int exchange(RadioLink &link, Drain drainFirst, quint8 opCode, const quint8 *payload, int length, quint8 *out,
             int *outLength, int timeoutSeconds, Reader reader = Reader::Plain)
{
    // Emptying the endpoint first keeps a late reply to an earlier request with the same op from
    // being taken for this one's.
    if (drainFirst == Drain::First && rb::drain(link) != 0)
        return 1;
    if (rb::sendFrame(link, opCode, payload, length, kSendTimeoutS) != 0)
        return 1;
    quint8 reply[kReplyBuffer] = {};
    int replyLength = kReplyBuffer;
    const int r = reader == Reader::Memory ? rb::receiveMemoryReply(link, opCode, reply, &replyLength, timeoutSeconds)
                                           : rb::receiveReply(link, opCode, reply, &replyLength, timeoutSeconds);
    // Time-out, refusal, USB error and stop all become 1, so a caller that must tell a stop apart
    // has to ask the link.
    if (r != 0)
        return 1;
    if (out && outLength) {
        // The radio's stated length can exceed what was stored, hence the limit by both buffers: a
        // reply of 10 bytes for a caller with room for 4 copies 4. A negative capacity counts as
        // 0.
        const int n = std::max(0, std::min({replyLength, kReplyBuffer, *outLength}));
        if (n > 0)
            std::memcpy(out, reply, size_t(n));
        *outLength = n;
    }
    return 0;
}

// Direction, two-byte id, then the data from offset kApiEcho. out must hold length + kApiEcho
// bytes; the callers check the length beforehand.
int apiPayload(quint8 direction, int apiId, const quint8 *data, int length, quint8 *out)
{
    out[0] = direction;
    putLe16(out + 1, apiId);
    if (length > 0)
        std::memcpy(out + kApiEcho, data, size_t(length));
    return length + kApiEcho;
}

bool badData(const quint8 *data, int length, int limit)
{
    // A null pointer is accepted only together with a length of 0.
    return length < 0 || length > limit || (length > 0 && !data);
}

} // namespace

int storageSet(RadioLink &link, int cellId, const quint8 *data, int length)
{
    if (badData(data, length, kMaxCellBytes))
        return 1;
    quint8 payload[rb::kMaxPayload];
    putLe16(payload, cellId);
    if (length > 0)
        std::memcpy(payload + 2, data, size_t(length));
    return exchange(link, Drain::First, rb::op::StorageSet, payload, length + 2, nullptr, nullptr, kReplyTimeoutS);
}

int storageGet(RadioLink &link, int cellId, quint8 *data, int *length)
{
    quint8 payload[2];
    putLe16(payload, cellId);
    return exchange(link, Drain::First, rb::op::StorageGet, payload, 2, data, length, kReplyTimeoutS);
}

int writeNameBlock(RadioLink &link, const quint8 *block, int length)
{
    // The block goes out at its full size whatever the name's length: a short name is followed by
    // zeros, a longer one is cut, and a null block writes zeros only.
    quint8 payload[kAddressBytes + kNameBlockLength] = {};
    putLe32(payload, kNameBlockAddress);
    if (block && length > 0)
        std::memcpy(payload + kAddressBytes, block, size_t(std::min(length, kNameBlockLength)));
    return exchange(link, Drain::First, rb::op::MemoryWrite, payload, sizeof payload, nullptr, nullptr,
                    kReplyTimeoutS, Reader::Memory);
}

int readNameBlock(RadioLink &link, quint8 *block, int *length)
{
    quint8 payload[kAddressBytes];
    putLe32(payload, kNameBlockAddress);
    return exchange(link, Drain::First, rb::op::MemoryRead, payload, kAddressBytes, block, length, kReplyTimeoutS,
                    Reader::Memory);
}

int readWord(RadioLink &link, quint8 *word, int *length, bool bridgedAddress)
{
    quint8 payload[kAddressBytes];
    putLe32(payload, bridgedAddress ? kWordAddressBridged : kWordAddressDirect);
    // At most four bytes are asked for. A null length leaves no capacity, so the call ends with 1
    // even if the radio answers.
    int n = std::min(length ? *length : 0, 4);
    if (exchange(link, Drain::First, rb::op::MemoryRead, payload, kAddressBytes, word, &n, kSlowReplyTimeoutS) != 0
        || n <= 0)
        return 1;
    if (length)
        *length = n;
    return 0;
}

int apiSet(RadioLink &link, int apiId, const quint8 *data, int length)
{
    if (badData(data, length, kMaxApiBytes))
        return 1;
    quint8 payload[rb::kMaxPayload];
    const int n = apiPayload(kApiWrite, apiId, data, length, payload);
    return exchange(link, Drain::First, rb::op::ApiCommand, payload, n, nullptr, nullptr, kReplyTimeoutS);
}

int apiSetResend(RadioLink &link, int apiId, const quint8 *data, int length, int resends)
{
    if (badData(data, length, kMaxApiBytes))
        return 1;
    if (rb::drain(link) != 0)
        return 1;
    quint8 payload[rb::kMaxPayload];
    const int n = apiPayload(kApiWrite, apiId, data, length, payload);
    int last = 0;
    // The frames go out back to back without waiting for replies, and only the last send's result
    // counts. A negative resends still sends once. One reply is awaited below; the others are left
    // for a later drain.
    for (int send = 0; send <= std::max(0, resends); ++send) {
        if (send > 0)
            qDebug().noquote() << QStringLiteral("Sending again%1").arg(send - 1);
        last = rb::sendFrame(link, rb::op::ApiCommand, payload, n, kSendTimeoutS);
    }
    if (last != 0)
        return 1;
    int none = 0;
    return rb::receiveReply(link, rb::op::ApiCommand, nullptr, &none, kReplyTimeoutS) == 0 ? 0 : 1;
}

int apiGet(RadioLink &link, int apiId, const quint8 *data, int length, quint8 *reply, int *replyLength)
{
    if (badData(data, length, kMaxApiBytes))
        return 1;
    quint8 payload[rb::kMaxPayload];
    const int n = apiPayload(kApiRead, apiId, data, length, payload);
    quint8 raw[kReplyBuffer] = {};
    int rawLength = kReplyBuffer;
    if (exchange(link, Drain::First, rb::op::ApiCommand, payload, n, raw, &rawLength, kReplyTimeoutS) != 0)
        return 1;
    // The reply's first kApiEcho bytes are skipped as they are not data. A reply no longer than
    // that succeeds with a length of 0.
    const int dataLength = std::max(0, rawLength - kApiEcho);
    const int stored = std::min(dataLength, replyLength ? std::max(0, *replyLength) : 0);
    if (reply && stored > 0)
        std::memcpy(reply, raw + kApiEcho, size_t(stored));
    if (replyLength)
        *replyLength = stored;
    return 0;
}

int debugSet(RadioLink &link, bool on)
{
    const quint8 data[2] = {quint8(on ? 0 : 1), 0};
    // The result is dropped on purpose of the fixed 0 below: callers can't learn here whether the
    // switch arrived.
    apiSet(link, api::DebugSwitch, data, 2);
    qDebug().noquote() << QStringLiteral("VornCommsThread::vorn_debug_set %1%2").arg(data[0]).arg(data[1]);
    return 0;
}

int storageRestore(RadioLink &link, bool thirdGeneration)
{
    const quint8 opCode = thirdGeneration ? rb::op::StorageRestoreThirdGen : rb::op::StorageRestore;
    if (thirdGeneration)
        qDebug().noquote() << QStringLiteral("MV_WRGB_API_CMD_STORAGE_RESTORE");
    return exchange(link, Drain::First, opCode, nullptr, 0, nullptr, nullptr, kRestoreTimeoutS);
}

int getVersion(RadioLink &link, quint8 *version, int *length)
{
    // The drain is done here rather than in exchange() so that its failure can be logged;
    // Drain::None then avoids a second one.
    if (rb::drain(link) != 0) {
        qDebug().noquote() << QStringLiteral("vorn_clear_cmd failed");
        return 1;
    }
    int n = length ? *length : 0;
    if (exchange(link, Drain::None, rb::op::Version, nullptr, 0, version, &n, kReplyTimeoutS) != 0 || n <= 0)
        return 1;
    if (length)
        *length = n;
    return 0;
}

bool versionUsable(const quint8 *version, int length)
{
    return version && length >= 3 && version[0] != 0;
}

int getSide(RadioLink &link, int *side)
{
    int found = 0;
    for (int attempt = 0; attempt < kSideTries; ++attempt) {
        quint8 raw[kReplyBuffer] = {};
        int rawLength = kReplyBuffer;
        if (exchange(link, Drain::None, rb::op::Side, nullptr, 0, raw, &rawLength, kReplyTimeoutS) != 0) {
            // Only a failed exchange is followed by a pause; an answer that names no side is asked
            // for again at once. *side is written on success only.
            link.sleepMs(kSideRetryPauseMs);
            continue;
        }
        // Only a one-byte answer names the side, and only 1 or 2 is a side.
        found = (rawLength == 1 && (raw[0] == 1 || raw[0] == 2)) ? raw[0] : 0;
        if (found != 0) {
            if (side)
                *side = found;
            return 0;
        }
    }
    return 1;
}

int systemRestart(RadioLink &link)
{
    link.sleepMs(kRestartPauseMs);
    if (rb::sendFrame(link, rb::op::SystemRestart, nullptr, 0, kSendTimeoutS) != 0)
        return 1;
    link.sleepMs(kRestartPauseMs);
    int none = 0;
    // The reply is waited for but not required. Only a failed send makes the restart fail.
    rb::receiveReply(link, rb::op::SystemRestart, nullptr, &none, kReplyTimeoutS);
    link.sleepMs(kRestartPauseMs);
    return 0;
}

int osdKey(RadioLink &link, quint8 key)
{
    quint8 payload[sizeof kKeyPrefix + 1];
    std::memcpy(payload, kKeyPrefix, sizeof kKeyPrefix);
    payload[sizeof kKeyPrefix] = key;
    return exchange(link, Drain::None, rb::op::OsdKey, payload, sizeof payload, nullptr, nullptr, kSlowReplyTimeoutS);
}

int pairMode(RadioLink &link)
{
    return exchange(link, Drain::None, rb::op::PairMode, nullptr, 0, nullptr, nullptr, kSlowReplyTimeoutS);
}

int osdScanMacro(RadioLink &link)
{
    for (size_t i = 0; i < sizeof kMacroKeys; ++i) {
        // Key results are ignored, so a key without an answer doesn't end the macro. A stop must
        // be looked for here, and it too ends with 0.
        if (link.stopped())
            break;
        osdKey(link, kMacroKeys[i]);
        if (i < sizeof kMacroPausesMs / sizeof kMacroPausesMs[0])
            link.sleepMs(kMacroPausesMs[i]);
    }
    return 0;
}

int wrapForFourthGeneration(const quint8 *data, int length, quint8 *out)
{
    out[0] = 0x12;
    out[1] = 0x34;
    out[2] = 0x01;
    // High byte first, unlike the ids and addresses above: a length of 300 gives 01 2C.
    out[3] = quint8((length >> 8) & 0xFF);
    out[4] = quint8(length & 0xFF);
    if (length > 0 && data)
        std::memcpy(out + kWrapOverhead, data, size_t(length));
    return length + kWrapOverhead;
}

int runBracketed(BracketRule rule, const std::function<int()> &open, const std::function<int()> &operation,
                 const std::function<int()> &close)
{
    const int opened = open();
    // If opening fails, neither the operation nor the close runs.
    if (opened != 0)
        return opened;
    const int result = operation();
    // Close runs even after a failed operation, so the bridge isn't left open. If the operation
    // gives 1 and close gives 0, rules A and B return 1 and C returns 0; with 0 and 5, A and C
    // return 5 and B returns 0.
    const int closed = close();
    switch (rule) {
    case BracketRule::A: return closed != 0 ? closed : result;
    case BracketRule::B: return result;
    case BracketRule::C: return closed;
    }
    return result;
}

} // namespace radioops
