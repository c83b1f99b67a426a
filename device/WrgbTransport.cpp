// The controller's framed bulk command protocol: 12 34, command, 16-bit big-endian payload length, payload, 00 00.
// Replies carry the request's command byte and nothing else to match them by.

#include "VornCommsThread.h"

#include "Clock.h"
#include "LyraxHandle.h"
#include "ModelCatalogue.h"
#include "UsbBackend.h"

#include <QDebug>
#include <QMutexLocker>
#include <QWaitCondition>
#include <QVarLengthArray>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

constexpr quint8 kFrameStart0 = 0x12;
constexpr quint8 kFrameStart1 = 0x34;
constexpr int kFrameOverhead = 7; // start, command, length, trailer
constexpr int kSmallChunk = 64;
constexpr int kLargeChunk = 512;
constexpr int kPadUnit = 8;
constexpr quint8 kCommandBridgeOpen = 49;
constexpr quint8 kCommandBridgeClose = 50;
constexpr quint8 kCommandUptime = 78;
constexpr int kUptimeReplyLength = 9;
constexpr int kUptimeTimeoutMs = 1000;
constexpr qint64 kTransferLockPollMs = 10;

// Request frames of up to this size are built on the stack: nearly every exchange, and every upload chunk.
constexpr int kInlineFrame = 1024;
using FrameBuffer = QVarLengthArray<quint8, kInlineFrame>;

void buildFrame(FrameBuffer &frame, quint8 command, const quint8 *data, int length)
{
    const int n = (data && length > 0) ? length : 0;
    frame.resize(n + kFrameOverhead);
    quint8 *p = frame.data();
    p[0] = kFrameStart0;
    p[1] = kFrameStart1;
    p[2] = command;
    p[3] = static_cast<quint8>(n >> 8);
    p[4] = static_cast<quint8>(n);
    if (n > 0)
        std::memcpy(p + 5, data, static_cast<size_t>(n));
    p[5 + n] = 0x00;
    p[6 + n] = 0x00;
}

bool payloadTooLong(const quint8 *data, int length)
{
    return data && length > VornCommsThread::kMaxPayload;
}

// Replies of firmware that streams them: a byte-wise search that carries its state from one read to the next.
class StreamedReplyParser
{
public:
    StreamedReplyParser(quint8 command, quint8 *reply, int *replyLength)
        : m_command(command), m_reply(reply), m_replyLength(replyLength),
          m_capacity(replyLength ? *replyLength : 0)
    {
    }

    // Returns true when a complete matching frame has been taken.
    bool feed(const quint8 *bytes, int count)
    {
        for (int i = 0; i < count; ++i) {
            if (step(bytes[i]))
                return true;
        }
        return false;
    }

private:
    enum State { SeekStart, SeekSecond, Command, LengthHigh, LengthLow, Payload, Trailer0, Trailer1 };

    bool step(quint8 b)
    {
        switch (m_state) {
        case SeekStart:
            if (b == kFrameStart0)
                m_state = SeekSecond;
            break;
        case SeekSecond:
            if (b == kFrameStart1)
                m_state = Command;
            break;
        case Command:
            m_state = (b == m_command) ? LengthHigh : SeekStart;
            break;
        case LengthHigh:
            m_length = b << 8;
            m_state = LengthLow;
            break;
        case LengthLow:
            m_length += b;
            if (m_replyLength && m_length > m_capacity)
                m_state = SeekStart; // never store more than the caller can hold
            else if (m_length == 0)
                m_state = Trailer0;
            else {
                m_count = 0;
                m_state = Payload;
            }
            break;
        case Payload:
            // The payload goes to the buffer only when its capacity is known, so it can never overflow.
            if (m_reply && m_replyLength)
                m_reply[m_count] = b;
            if (++m_count == m_length)
                m_state = Trailer0;
            break;
        case Trailer0:
            m_state = (b == 0x00) ? Trailer1 : SeekStart;
            break;
        case Trailer1:
            if (b == 0x00) {
                if (m_replyLength)
                    *m_replyLength = m_length;
                return true;
            }
            m_state = SeekStart;
            break;
        }
        return false;
    }

    const quint8 m_command;
    quint8 *const m_reply;
    int *const m_replyLength;
    const int m_capacity;
    State m_state = SeekStart;
    int m_length = 0;
    int m_count = 0;
};

// Replies of firmware that sends each reply as one packet: a read either starts with the whole frame or is ignored.
bool takePerPacketReply(const quint8 *bytes, int count, quint8 command, quint8 *reply, int *replyLength)
{
    if (count < 3 || bytes[0] != kFrameStart0 || bytes[1] != kFrameStart1 || bytes[2] != command)
        return false;
    if (!reply || !replyLength || *replyLength <= 0)
        return true;
    if (count < 5)
        return false;
    const int length = (bytes[3] << 8) | bytes[4];
    // Too long for the caller, or announcing more bytes than this read brought: not a reply we can take.
    if (length > *replyLength || 5 + length > count)
        return false;
    *replyLength = length;
    if (length > 0)
        std::memcpy(reply, bytes + 5, static_cast<size_t>(length));
    return true;
}

} // namespace

int hexByte(const char *text)
{
    const auto first = static_cast<unsigned char>(text[0]);
    if (first & 0x80)
        return first;
    const auto second = static_cast<unsigned char>(text[1]);
    if (second & 0x80)
        return second;
    const char digits[3] = {text[0], text[1], '\0'};
    return static_cast<int>(std::strtol(digits, nullptr, 16));
}

int VornCommsThread::wrgb_send_cmd(UsbDeviceHandle *deviceHandle, quint8 command, const quint8 *data, int length,
                                   quint8 *reply, int *replyLength, int timeoutMs)
{
    QMutexLocker transferLock(&transferMutex);
    return wrgbExchange(deviceHandle, command, data, length, reply, replyLength, timeoutMs);
}

int VornCommsThread::wrgbExchange(UsbDeviceHandle *deviceHandle, quint8 command, const quint8 *data, int length,
                                  quint8 *reply, int *replyLength, int timeoutMs, bool bridgeRuleChecked)
{
    VornModelInfo info;
    FwVersion3 version;
    {
        QMutexLocker lock(&mutex);
        info = identity;
        version = controllerVersion;
    }

    if (!bridgeRuleChecked && (command == kCommandBridgeOpen || command == kCommandBridgeClose)
        && !controllerNeedsBridgeCommands(info, version))
        return 0;
    if (payloadTooLong(data, length)) {
        qDebug().noquote() << QStringLiteral("wrgb_send_cmd(): payload of %1 bytes refused").arg(length);
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    if (!deviceHandle)
        return LIBUSB_ERROR_NO_DEVICE;

    // Write phase.
    {
        FrameBuffer frame;
        buildFrame(frame, command, data, length);
        quint8 *bytes = frame.data();
        const int size = frame.size();
        const int chunk = supportsLargeTransferChunks(info, version) ? kLargeChunk : kSmallChunk;
        const bool padToUnit = info.controllerType == 3;
        quint8 padded[kLargeChunk];

        int writeResult = LIBUSB_SUCCESS;
        auto write = [&](quint8 *p, int n) {
            int transferred = 0;
            // libusb reads a time-out of 0 as "wait for ever".
            const int r = usb.bulkTransfer(deviceHandle, kBulkOut, p, n, &transferred,
                                           static_cast<unsigned>(std::max(1, timeoutMs)));
            if (r != LIBUSB_SUCCESS)
                writeResult = r;
            return r;
        };

        for (int offset = 0; offset < size; offset += chunk) {
            int n = std::min(chunk, size - offset);
            quint8 *p = bytes + offset;
            if (padToUnit && n % kPadUnit != 0) {
                const int paddedSize = (n / kPadUnit + 1) * kPadUnit;
                std::memcpy(padded, p, static_cast<size_t>(n));
                std::memset(padded + n, 0, static_cast<size_t>(paddedSize - n));
                p = padded;
                n = paddedSize;
            }
            if (write(p, n) == LIBUSB_ERROR_NO_DEVICE)
                break;
        }
        // A transfer that ends exactly on a packet boundary needs a zero-length packet to end it.
        if (writeResult != LIBUSB_ERROR_NO_DEVICE && size % chunk == 0)
            write(bytes, 0);

        if (writeResult != LIBUSB_SUCCESS)
            qDebug().noquote() << QStringLiteral("wrgb_send_cmd(): libusb write bulk error : %1").arg(writeResult);
        // A vanished unit cannot answer: waiting out the reply phase would only delay noticing it.
        if (writeResult == LIBUSB_ERROR_NO_DEVICE)
            return LIBUSB_ERROR_NO_DEVICE;
    }

    // Reply phase.
    const bool streamed = controllerUsesStreamedReplies(info, version);
    StreamedReplyParser streamParser(command, reply, replyLength);
    quint8 readBuffer[kReadBufferSize];
    std::memset(readBuffer, 0, sizeof readBuffer);
    const qint64 start = clock.monotonicMs();

    for (;;) {
        const qint64 elapsed = clock.monotonicMs() - start;
        if (elapsed >= timeoutMs)
            return 1;
        const qint64 timeLeft = timeoutMs - elapsed;
        int transferred = 0;
        const int r = usb.bulkTransfer(deviceHandle, kBulkIn, readBuffer, kReadBufferSize, &transferred,
                                       static_cast<unsigned>(timeLeft));
        if (r != LIBUSB_SUCCESS) {
            qDebug().noquote() << QStringLiteral("wrgb_send_cmd(): libusb read bulk error : %1 Time Left: %2")
                                      .arg(r)
                                      .arg(timeLeft);
            return r;
        }
        transferred = std::max(0, std::min(transferred, kReadBufferSize));
        if (transferred == 0)
            continue;
        const bool matched = streamed ? streamParser.feed(readBuffer, transferred)
                                      : takePerPacketReply(readBuffer, transferred, command, reply, replyLength);
        if (matched)
            return 0;
    }
}

int VornCommsThread::sendRawBulk(const quint8 *data, int length, int timeoutSeconds)
{
    if (length < 0 || (!data && length > 0))
        return LIBUSB_ERROR_INVALID_PARAM;
    QMutexLocker transferLock(&transferMutex);
    if (!handle)
        return LIBUSB_ERROR_NO_DEVICE;
    const unsigned timeoutMs = static_cast<unsigned>(std::max(1, timeoutSeconds)) * 1000u;
    int transferred = 0;
    const int r = usb.bulkTransfer(handle, kBulkOut, const_cast<quint8 *>(data), length, &transferred, timeoutMs);
    if (r != LIBUSB_SUCCESS)
        return r;
    if (locked([&] { return usbCommsMode; }) == 1 && length == kSmallChunk) {
        quint8 none = 0;
        return usb.bulkTransfer(handle, kBulkOut, &none, 0, &transferred, timeoutMs);
    }
    return LIBUSB_SUCCESS;
}

int VornCommsThread::sendWrgbViaLyrax(quint8 command, const quint8 *data, int length)
{
    DeviceInterface *device = gLyraxPersistentHandle ? gLyraxPersistentHandle->device : nullptr;
    if (!device || payloadTooLong(data, length))
        return 1;
    FrameBuffer frame;
    buildFrame(frame, command, data, length);
    return device->Write(frame.constData(), frame.size()) > 0 ? 0 : 1;
}

bool VornCommsThread::lockTransferWithin(qint64 ms)
{
    const qint64 deadline = clock.monotonicMs() + ms;
    // The pauses between tries are the clock's timed waits, not its sleeps: the exchange being waited for runs at the
    // unit's own pace, and a wait passes in real time on every clock, where a sleep on a fast test clock would spend
    // the whole second before the worker got anywhere. Nothing wakes it; it only paces the tries.
    QMutex pauseMutex;
    QWaitCondition notWoken;
    QMutexLocker pause(&pauseMutex);
    while (!transferMutex.tryLock()) {
        const qint64 left = deadline - clock.monotonicMs();
        if (left <= 0)
            return false;
        clock.wait(notWoken, pauseMutex, std::min(left, kTransferLockPollMs));
    }
    return true;
}

qint64 VornCommsThread::wrgb_get_uptime()
{
    // Runs on the GUI thread. The worker's exchanges are short, so the query waits for the one under way; but no
    // longer than the command would wait for its own answer: a radio operation holds the link for its whole run.
    if (!lockTransferWithin(kUptimeTimeoutMs))
        return -1;
    qint64 uptime = -1;
    if (handle) {
        quint8 reply[kUptimeReplyLength] = {};
        int replyLength = kUptimeReplyLength;
        const int r = wrgbExchange(handle, kCommandUptime, nullptr, 0, reply, &replyLength, kUptimeTimeoutMs);
        if (r == 0 && replyLength >= kUptimeReplyLength) {
            quint64 ticks = 0;
            for (int i = 0; i < 8; ++i)
                ticks = (ticks << 8) | reply[i];
            uptime = static_cast<qint64>(static_cast<quint32>(ticks)) + reply[8];
        }
    }
    transferMutex.unlock();
    return uptime;
}
