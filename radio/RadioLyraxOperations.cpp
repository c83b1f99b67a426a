// The fourth generation's radio operations: the radio host stack behind the controller's tunnel, through the
// handle functions of the stack's host side. The combined radio upgrade is in RadioLyraxUpgrade.cpp.
#include "LyraxHost.h"
#include "ModelCatalogue.h"
#include "VornCommsThread.h"
#include "WrgbCommands.h"

#include <QFileInfo>
#include <QMutexLocker>

#include <algorithm>
#include <cstring>

namespace {
constexpr int kCommandTimeoutMs = 3000;
constexpr qint64 kPauseBeforeBridgeOffMs = 1500;
constexpr int kCalls = 3;
constexpr int kReplyRoom = 128;
} // namespace

// Every call into the stack on the worker thread waits under the worker's stop flag, so a stop ends a wait for a
// silent radio within a fraction of a second instead of after each of its time-outs.
class StopCheckScope
{
public:
    explicit StopCheckScope(std::function<bool()> check) { LyraxSetStopCheck(std::move(check)); }
    ~StopCheckScope() { LyraxSetStopCheck({}); }
    StopCheckScope(const StopCheckScope &) = delete;
    StopCheckScope &operator=(const StopCheckScope &) = delete;
};

// The stack has one handle: while a trace session keeps it on one unit's radio, an operation for another unit's
// radio fails at once, before anything is sent to that unit.
static bool stackHeldForAnotherUnit(UsbDeviceHandle *deviceHandle)
{
    return gLyraxPersistentHandle && !LyraxPersistentHandleOn(deviceHandle);
}

// Controller commands of these operations, with nothing awaited back while the stack's reader owns the input.
int VornCommsThread::lyraxTunnelCommand(UsbDeviceHandle *deviceHandle, quint8 command, int timeoutMs)
{
    if (LyraxPersistentHandleOn(deviceHandle))
        return sendWrgbViaLyrax(command, nullptr, 0);
    quint8 reply[64] = {};
    int replyLength = sizeof reply;
    bool own = true;
    const VornModelInfo unit = identityOfHandle(deviceHandle, &own);
    if (own)
        return wrgb_send_cmd(deviceHandle, command, nullptr, 0, reply, &replyLength, timeoutMs);
    // Another unit of the wired list: no controller version of it was read, so only its listed identity can
    // spare it the bracket.
    if ((command == WrgbCommand::BridgeOpen || command == WrgbCommand::BridgeClose)
        && !controllerNeedsBridgeCommands(unit, FwVersion3{}))
        return 0;
    QMutexLocker transferLock(&transferMutex);
    return wrgbExchange(deviceHandle, command, nullptr, 0, reply, &replyLength, timeoutMs, true);
}

int VornCommsThread::vorn_lyrax_api_set(UsbDeviceHandle *deviceHandle, int apiId, const quint8 *data, int length)
{
    if (stackHeldForAnotherUnit(deviceHandle))
        return 1;
    if (apiId < 0 || apiId > 0xFFFF || length < 0)
        return 1;
    const QByteArray app = locked([&] { return appTraceFile; }).toLocal8Bit();
    const QByteArray mac = locked([&] { return macTraceFile; }).toLocal8Bit();
    lyraxTunnelCommand(deviceHandle, WrgbCommand::BridgeOpen, kCommandTimeoutMs);
    int result = 1;
    {
        QMutexLocker transferLock(&transferMutex);
        const StopCheckScope stopCheck([this] { return stopping(); });
        for (int call = 0; call < kCalls && !stopping(); ++call) {
            result = LyraxSendCommand(deviceHandle, quint16(apiId), data, quint32(length), app.constData(),
                                      mac.constData());
            if (result == 0)
                break;
        }
    }
    pauseUnlessStopped(kPauseBeforeBridgeOffMs);
    lyraxTunnelCommand(deviceHandle, WrgbCommand::BridgeClose, kCommandTimeoutMs);
    return result;
}

int VornCommsThread::vorn_lyrax_api_get(UsbDeviceHandle *deviceHandle, int apiId, const quint8 *request,
                                        int requestLength, quint8 *reply, int *replyLength)
{
    if (stackHeldForAnotherUnit(deviceHandle))
        return 1;
    if (apiId < 0 || apiId > 0xFFFF || requestLength < 0)
        return 1;
    const QByteArray app = locked([&] { return appTraceFile; }).toLocal8Bit();
    const QByteArray mac = locked([&] { return macTraceFile; }).toLocal8Bit();
    lyraxTunnelCommand(deviceHandle, WrgbCommand::BridgeOpen, kCommandTimeoutMs);
    int result = 1;
    // The room is one more than any answer can fill, so a room left as it was means an answer without data.
    constexpr quint32 kNoData = kReplyRoom + 1;
    quint8 answer[kReplyRoom] = {};
    quint32 answerLength = kNoData;
    {
        QMutexLocker transferLock(&transferMutex);
        const StopCheckScope stopCheck([this] { return stopping(); });
        for (int call = 0; call < kCalls && !stopping(); ++call) {
            answerLength = kNoData;
            result = LyraxSendReadCommand(deviceHandle, quint16(apiId), request, quint32(requestLength), answer,
                                          &answerLength, app.constData(), mac.constData());
            if (result == 0)
                break;
        }
    }
    pauseUnlessStopped(kPauseBeforeBridgeOffMs);
    lyraxTunnelCommand(deviceHandle, WrgbCommand::BridgeClose, kCommandTimeoutMs);
    if (result == 0 && reply && replyLength) {
        // The caller's capacity bounds the copy; an answer without data is an answer of no bytes, so a caller that
        // needs a byte finds it missing instead of reading what its buffer held before.
        const int got = answerLength == kNoData ? 0 : int(answerLength);
        const int n = std::min<int>(got, std::max(0, *replyLength));
        std::memcpy(reply, answer, size_t(n));
        *replyLength = n;
    }
    return result;
}

int VornCommsThread::vorn_lyrax_get_side(UsbDeviceHandle *deviceHandle, int *side)
{
    if (stackHeldForAnotherUnit(deviceHandle))
        return 1;
    lyraxTunnelCommand(deviceHandle, WrgbCommand::BridgeOpen, kCommandTimeoutMs);
    quint32 boardType = 0;
    int result;
    {
        QMutexLocker transferLock(&transferMutex);
        const StopCheckScope stopCheck([this] { return stopping(); });
        result = LyraxGetSide(deviceHandle, &boardType);
    }
    if (result == 0 && side)
        *side = int(boardType);
    pauseUnlessStopped(kPauseBeforeBridgeOffMs);
    lyraxTunnelCommand(deviceHandle, WrgbCommand::BridgeClose, kCommandTimeoutMs);
    return result;
}

int VornCommsThread::vorn_lyrax_get_version(UsbDeviceHandle *deviceHandle, quint8 *version)
{
    if (stackHeldForAnotherUnit(deviceHandle))
        return 1;
    lyraxTunnelCommand(deviceHandle, WrgbCommand::BridgeOpen, kCommandTimeoutMs);
    quint8 numbers[3] = {};
    quint32 count = 0;
    int result;
    {
        QMutexLocker transferLock(&transferMutex);
        const StopCheckScope stopCheck([this] { return stopping(); });
        result = LyraxGetVersion(deviceHandle, numbers, 3, &count);
    }
    if (result != 0) {
        if (version)
            std::memset(version, 0, 3);
    } else if (count < 3) {
        result = 1; // a text of fewer than three numbers is no version; the output stays as it was
    } else if (version) {
        std::memcpy(version, numbers, 3);
    }
    pauseUnlessStopped(kPauseBeforeBridgeOffMs);
    lyraxTunnelCommand(deviceHandle, WrgbCommand::BridgeClose, kCommandTimeoutMs);
    return result;
}

int VornCommsThread::vorn_lyrax_keep_open(UsbDeviceHandle *deviceHandle, bool open)
{
    const QByteArray app = locked([&] { return appTraceFile; }).toLocal8Bit();
    const QByteArray mac = locked([&] { return macTraceFile; }).toLocal8Bit();
    if (open) {
        if (lyraxTunnelCommand(deviceHandle, WrgbCommand::TunnelOpen, kCommandTimeoutMs) != 0)
            lyraxTunnelCommand(deviceHandle, WrgbCommand::TunnelOpen, kCommandTimeoutMs);
        QMutexLocker transferLock(&transferMutex);
        const StopCheckScope stopCheck([this] { return stopping(); });
        return LyraxSetPersistentHandle(deviceHandle, true, app.constData(), mac.constData());
    }
    {
        QMutexLocker transferLock(&transferMutex);
        const StopCheckScope stopCheck([this] { return stopping(); });
        LyraxSetPersistentHandle(deviceHandle, false, nullptr, nullptr);
    }
    int result = lyraxTunnelCommand(deviceHandle, WrgbCommand::TunnelClose, kCommandTimeoutMs);
    if (result != 0)
        result = lyraxTunnelCommand(deviceHandle, WrgbCommand::TunnelClose, kCommandTimeoutMs);
    return result;
}

bool VornCommsThread::vorn_lyrax_progress_enabled()
{
    QMutexLocker lock(&mutex);
    return dualUpgradeActive;
}

qint64 VornCommsThread::vorn_lyrax_image_size()
{
    const QString path = locked([&] { return dualRadioFilePath; });
    return path.isEmpty() ? 0 : QFileInfo(path).size();
}

int VornCommsThread::vorn_lyrax_progress(qint64 bytesDone, qint64 bytesInAll, int fileId)
{
    emit upgradeProgess(bytesDone, bytesInAll, fileId);
    return 0;
}
