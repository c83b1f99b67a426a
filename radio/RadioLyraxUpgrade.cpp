// The fourth generation's combined radio upgrade: the controller hands its tunnel to the radio's updater (commands 62
// and 51), the radio host stack burns the CVL file section by section, and the controller takes the tunnel back
// (command 52). The stack's burn progress reaches the window through the reader thread while the worker's
// radio-progress flag is set.
#include "LyraxHost.h"
#include "VornCommsThread.h"
#include "WrgbCommands.h"

#include <QMutexLocker>

#include <functional>
#include <utility>

namespace {

constexpr int kUpgradeCommandTimeoutMs = 5000;
constexpr int kErrorCommand62 = 16;
constexpr int kErrorCommand51 = 17;
constexpr int kErrorSilentRadio = 18;

// The stack's waits end once the worker is asked to stop: a window closed in the middle of a burn is not held up by
// the rest of the file. The radio is then left where the burn stopped, and a later upgrade burns it again.
class StopWhenWorkerStops
{
public:
    explicit StopWhenWorkerStops(std::function<bool()> check) { LyraxSetStopCheck(std::move(check)); }
    ~StopWhenWorkerStops() { LyraxSetStopCheck({}); }
    StopWhenWorkerStops(const StopWhenWorkerStops &) = delete;
    StopWhenWorkerStops &operator=(const StopWhenWorkerStops &) = delete;
};

} // namespace

int VornCommsThread::vorn_lyrax_dual_upgrade(const QByteArray &pathUtf8, int *errorCode)
{
    if (gLyraxPersistentHandle)
        vorn_lyrax_keep_open(handle, false);
    UsbDeviceHandle *deviceHandle = handle;
    auto controllerCommand = [&](quint8 command) {
        quint8 reply[64] = {};
        int replyLength = sizeof reply;
        return wrgb_send_cmd(deviceHandle, command, nullptr, 0, reply, &replyLength, kUpgradeCommandTimeoutMs);
    };
    auto waitAlive = [&] {
        QMutexLocker transferLock(&transferMutex);
        const StopWhenWorkerStops stopCheck([this] { return stopping(); });
        return LyraxWaitAlive(deviceHandle);
    };
    auto setCode = [&](int code) {
        if (errorCode)
            *errorCode = code;
    };

    int result = controllerCommand(WrgbCommand::DualUpgrade62);
    if (result != 0) {
        setCode(kErrorCommand62);
        return result;
    }
    result = waitAlive();
    if (result != 0) {
        result = controllerCommand(WrgbCommand::DualUpgrade51);
        if (result != 0) {
            setCode(kErrorCommand51);
            return result;
        }
        result = waitAlive();
        if (result != 0) {
            setCode(kErrorSilentRadio);
            return result;
        }
    }

    const QByteArray app = locked([&] { return appTraceFile; }).toLocal8Bit();
    const QByteArray mac = locked([&] { return macTraceFile; }).toLocal8Bit();
    const QByteArray path = QString::fromUtf8(pathUtf8).toLocal8Bit();
    quint32 code = 0;
    {
        QMutexLocker transferLock(&transferMutex);
        const StopWhenWorkerStops stopCheck([this] { return stopping(); });
        result = LyraxCvlFirmwareUpgrade(deviceHandle, path.constData(), app.constData(), mac.constData(), &code);
    }
    // The stack names the failed step; a failure it gives no code for keeps the caller's.
    if (result != 0 && code != 0)
        setCode(int(code));

    controllerCommand(WrgbCommand::DualUpgrade52); // for its effect only
    if (traceSessionOpen)
        vorn_lyrax_keep_open(deviceHandle, true);
    return result;
}
