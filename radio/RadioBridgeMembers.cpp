// The worker's radio operations of first- to third-generation units and of a radio module attached by itself. Each
// member only picks the link and the bracket; the frames, the reply rules and the retries are in RadioBridgeOps.
#include "VornCommsThread.h"

#include "Clock.h"
#include "ModelCatalogue.h"
#include "RadioBridgeOps.h"
#include "UsbBackend.h"

#include <QDebug>
#include <QMutexLocker>

#include <algorithm>
#include <cstring>

namespace rb = radiobridge;
namespace ro = radioops;

namespace {

// The opening command goes out before a radio operation and the closing one after it;
// runRadioBridged sends both through the controller.
constexpr quint8 kCommandBridgeOpen = 49;
constexpr quint8 kCommandBridgeClose = 50;
constexpr int kBridgeCommandTimeoutMs = 7000;
constexpr int kNameReadTries = 4;
constexpr int kDirectReopenTries = 5;
constexpr qint64 kDirectReopenPauseMs = 2000;
constexpr int kRestartWaitFileId = 256;
constexpr quint8 kSelectKey = 8;
constexpr int kVersionBytes = 3;
constexpr int kWordBytes = 4;

// One handle of the USB seam on the worker's clock; pauses end early when the worker is stopped.
class WorkerRadioLink : public RadioLink
{
public:
    // The link owns nothing: the backend, the clock and the handle must outlive it. runRadio and
    // runRadioBridged therefore build it on their own stack for a single operation.
    WorkerRadioLink(UsbBackend &usb, Clock &clock, UsbDeviceHandle *handle, std::function<void(qint64)> pause,
                    std::function<bool()> stopping, std::function<bool()> running)
        : m_usb(usb), m_clock(clock), m_handle(handle), m_pause(std::move(pause)), m_stopping(std::move(stopping)),
          m_running(std::move(running))
    {
    }
    int bulkOut(const quint8 *data, int length, unsigned timeoutMs) override
    {
        // A null handle, as when no unit is open, ends here with a libusb code, so the backend
        // isn't called with it.
        if (!m_handle)
            return LIBUSB_ERROR_NO_DEVICE;
        int moved = 0;
        // The cast is needed because one transfer call serves both directions and takes a writable
        // buffer. libusb reads a time-out of 0 as no limit, so 0 is raised to 1 ms.
        return m_usb.bulkTransfer(m_handle, VornCommsThread::kBulkOut, const_cast<quint8 *>(data), length, &moved,
                                  std::max(1u, timeoutMs));
    }
    int bulkIn(quint8 *data, int length, int *transferred, unsigned timeoutMs) override
    {
        *transferred = 0;
        if (!m_handle)
            return LIBUSB_ERROR_NO_DEVICE;
        return m_usb.bulkTransfer(m_handle, VornCommsThread::kBulkIn, data, length, transferred,
                                  std::max(1u, timeoutMs));
    }
    qint64 nowMs() const override { return m_clock.monotonicMs(); }
    // Whether the pause was cut short is not passed on; an operation that must end early asks
    // stopped() itself.
    void sleepMs(qint64 ms) override { m_pause(ms); }
    bool stopped() override { return m_stopping(); }
    // Only a running worker takes a stop request.
    bool stoppable() override { return m_running(); }

private:
    UsbBackend &m_usb;
    Clock &m_clock;
    UsbDeviceHandle *m_handle;
    std::function<void(qint64)> m_pause;
    std::function<bool()> m_stopping;
    std::function<bool()> m_running;
};

} // namespace

// Finds the model data that belongs to a handle, under the mutex and returned by value. The
// worker's own handle is tested first, then the scan handle, then the wired list. A handle found
// in none of them gets the worker's own identity while *own stays false, so a caller can't take
// the result as proof that the unit is known. own must not be null.
VornModelInfo VornCommsThread::identityOfHandle(UsbDeviceHandle *deviceHandle, bool *own)
{
    QMutexLocker lock(&mutex);
    *own = deviceHandle == handle;
    if (!*own && deviceHandle == wiredScanHandle)
        return wiredScanIdentity;
    if (!*own && wiredDeviceList) {
        for (const ConnectedDevice &unit : qAsConst(*wiredDeviceList)) {
            if (unit.handle == deviceHandle)
                return unit.identity;
        }
    }
    return identity;
}

// Runs one operation with transferMutex held from its first frame to its last, so a request and
// its reply can't be split by another transfer that takes the same mutex. The operation's result
// is passed on unchanged, and the link must not be kept after it returns.
int VornCommsThread::runRadio(UsbDeviceHandle *deviceHandle, const std::function<int(RadioLink &)> &operation)
{
    QMutexLocker transferLock(&transferMutex);
    WorkerRadioLink link(usb, clock, deviceHandle, [this](qint64 ms) { pauseUnlessStopped(ms); },
                         [this] { return stopping(); }, [this] { return locked([&] { return running; }); });
    return operation(link);
}

// Runs an operation between the controller's open and close commands; rule, a BracketRule as int,
// decides whose result is returned. A stop seen at the start gives 1, not kStopped. In comms mode
// 2 the rule has no effect: the operation's own result comes back. That path branches off before
// transferMutex is taken here, since runRadio takes it itself.
int VornCommsThread::runRadioBridged(UsbDeviceHandle *deviceHandle, int rule,
                                     const std::function<int(RadioLink &)> &operation)
{
    // After a stop no bracket is opened: neither the controller nor the radio hears of an operation any more.
    if (stopping())
        return 1;
    // A directly attached radio module has no controller to bracket the exchange with.
    if (locked([&] { return usbCommsMode; }) == 2)
        return runRadio(deviceHandle, operation);
    bool own = true;
    const VornModelInfo unit = identityOfHandle(deviceHandle, &own);
    // Another unit of the wired list: its own identity decides, and since no controller version of it was read,
    // only a model id of 0 or a type-3 controller spares it the bracket.
    const bool needsBracket = own || controllerNeedsBridgeCommands(unit, FwVersion3{});
    // Held across open, operation and close together, so nothing else that takes this mutex can
    // use the link while the bridge is open.
    QMutexLocker transferLock(&transferMutex);
    WorkerRadioLink link(usb, clock, deviceHandle, [this](qint64 ms) { pauseUnlessStopped(ms); },
                         [this] { return stopping(); }, [this] { return locked([&] { return running; }); });
    const auto bridge = [&](quint8 command) {
        // Without a bracket both commands count as successful. The operation then still runs, but
        // under rule C the caller gets 0 whatever the operation returned.
        if (!needsBracket)
            return 0;
        return wrgbExchange(deviceHandle, command, nullptr, 0, nullptr, nullptr, kBridgeCommandTimeoutMs, !own);
    };
    return ro::runBracketed(
        static_cast<ro::BracketRule>(rule), [&] { return bridge(kCommandBridgeOpen); },
        [&] { return operation(link); }, [&] { return bridge(kCommandBridgeClose); });
}

namespace {
// The rules as int, the type in which runRadioBridged takes them.
constexpr int kRuleA = static_cast<int>(ro::BracketRule::A);
constexpr int kRuleB = static_cast<int>(ro::BracketRule::B);
constexpr int kRuleC = static_cast<int>(ro::BracketRule::C);
} // namespace

// ---- Frames ----

int VornCommsThread::vorn_send_frame(UsbDeviceHandle *deviceHandle, quint8 *frame, int timeoutSeconds)
{
    // The caller's buffer already has the frame's layout: op in frame[2], payload length in
    // frame[3], payload from frame[4]. It must have room for the check byte too, so at least
    // length + 5 bytes.
    if (!frame)
        return LIBUSB_ERROR_INVALID_PARAM;
    return runRadio(deviceHandle, [&](RadioLink &link) {
        const int r = rb::sendFrame(link, frame[2], frame + 4, frame[3], timeoutSeconds);
        // The sync bytes and the check are also written into the caller's buffer, whether or not
        // the send worked. The sync bytes come first because the check covers them: with a length
        // of 3 it is the XOR of frame[0] to frame[6] and lands in frame[7].
        frame[0] = rb::kSync1;
        frame[1] = rb::kSync2;
        frame[4 + frame[3]] = rb::checkByte(frame, frame[3]);
        return r;
    });
}

int VornCommsThread::vorn_clear_cmd()
{
    return runRadio(handle, [](RadioLink &link) { return rb::drain(link); });
}

int VornCommsThread::vorn_recv_response(UsbDeviceHandle *deviceHandle, quint8 *reply, int *length, int timeoutSeconds)
{
    if (!reply || !length)
        return LIBUSB_ERROR_INVALID_PARAM;
    // The awaited op comes in through reply[0] and must be read before the reply overwrites it, so
    // the buffer needs at least one byte even if no payload is expected. On success *length is the
    // length the radio gave, which can exceed the capacity passed in; a caller must not read
    // beyond the smaller of the two.
    const quint8 awaited = reply[0];
    return runRadio(deviceHandle,
                    [&](RadioLink &link) { return rb::receiveReply(link, awaited, reply, length, timeoutSeconds); });
}

int VornCommsThread::vorn_recv_memory_response(quint8 *reply, int *length, int timeoutSeconds)
{
    if (!reply || !length)
        return LIBUSB_ERROR_INVALID_PARAM;
    // The awaited op is handed over in reply[0] here as well, and *length follows the same rule as
    // in vorn_recv_response.
    const quint8 awaited = reply[0];
    return runRadio(handle, [&](RadioLink &link) {
        return rb::receiveMemoryReply(link, awaited, reply, length, timeoutSeconds);
    });
}

// ---- Unbracketed operations ----

int VornCommsThread::vorn_storage_set(int cellId, const quint8 *data, int length)
{
    return runRadio(handle, [&](RadioLink &link) { return ro::storageSet(link, cellId, data, length); });
}

int VornCommsThread::vorn_storage_get(int cellId, quint8 *data, int *length)
{
    // *length is the capacity on entry and the number of bytes stored on success; a failed
    // exchange leaves both data and *length as they were.
    return runRadio(handle, [&](RadioLink &link) { return ro::storageGet(link, cellId, data, length); });
}

int VornCommsThread::vorn_write_osd_name_block(const quint8 *name, int length)
{
    return runRadio(handle, [&](RadioLink &link) { return ro::writeNameBlock(link, name, length); });
}

int VornCommsThread::vorn_read_osd_name_block(quint8 *name, int *length)
{
    return runRadio(handle, [&](RadioLink &link) { return ro::readNameBlock(link, name, length); });
}

int VornCommsThread::vorn_read_word(quint8 *word, int *length, bool selector)
{
    // selector picks the address: true reads at kWordAddressBridged, false at kWordAddressDirect.
    return runRadio(handle, [&](RadioLink &link) { return ro::readWord(link, word, length, selector); });
}

int VornCommsThread::vorn_api_set(UsbDeviceHandle *deviceHandle, int apiId, const quint8 *data, int length)
{
    return runRadio(deviceHandle, [&](RadioLink &link) { return ro::apiSet(link, apiId, data, length); });
}

int VornCommsThread::vorn_api_set_resend(UsbDeviceHandle *deviceHandle, int apiId, const quint8 *data, int length,
                                         int resends)
{
    // resends counts the extra frames: 3 means four frames sent and one reply awaited.
    return runRadio(deviceHandle,
                    [&](RadioLink &link) { return ro::apiSetResend(link, apiId, data, length, resends); });
}

int VornCommsThread::vorn_api_get(UsbDeviceHandle *deviceHandle, int apiId, const quint8 *request, int requestLength,
                                  quint8 *reply, int *replyLength)
{
    return runRadio(deviceHandle, [&](RadioLink &link) {
        return ro::apiGet(link, apiId, request, requestLength, reply, replyLength);
    });
}

int VornCommsThread::vorn_debug_set(UsbDeviceHandle *deviceHandle, int on)
{
    // Any non-zero value switches on. The result is 0 even if the radio didn't answer, because
    // debugSet drops the outcome of its exchange.
    return runRadio(deviceHandle, [&](RadioLink &link) { return ro::debugSet(link, on != 0); });
}

int VornCommsThread::vorn_storage_restore()
{
    // The generation decides which op code is sent, so the model id is fetched under the lock
    // before the operation starts.
    const bool thirdGen = isThirdGenModel(locked([&] { return identity.modelId; }));
    return runRadio(handle, [&](RadioLink &link) { return ro::storageRestore(link, thirdGen); });
}

int VornCommsThread::vorn_get_version(UsbDeviceHandle *deviceHandle, quint8 *version, int *length)
{
    return runRadio(deviceHandle, [&](RadioLink &link) { return ro::getVersion(link, version, length); });
}

int VornCommsThread::vorn_get_side(int *side)
{
    return runRadio(handle, [&](RadioLink &link) { return ro::getSide(link, side); });
}

int VornCommsThread::vorn_osd_key(quint8 key)
{
    return runRadio(handle, [&](RadioLink &link) { return ro::osdKey(link, key); });
}

int VornCommsThread::vorn_pair_mode()
{
    return runRadio(handle, [](RadioLink &link) { return ro::pairMode(link); });
}

int VornCommsThread::vorn_osd_scan_macro()
{
    return runRadio(handle, [](RadioLink &link) { return ro::osdScanMacro(link); });
}

int VornCommsThread::vorn_corvel_system_restart(UsbDeviceHandle *deviceHandle, int flag)
{
    // A 0 here means that the restart frame was sent; systemRestart doesn't insist on a reply, as
    // the radio may already be restarting.
    if (runRadio(deviceHandle, [](RadioLink &link) { return ro::systemRestart(link); }) != 0)
        return 1;
    if (locked([&] { return usbCommsMode; }) == 1)
        return 0;
    // The radio module leaves the bus to restart: close its link, keeping what is pending, and open it again
    // once it is back.
    if (deviceOpen)
        closeRadioDirect(true, true);
    // With a flag, listeners are told about the wait before the first pause, with
    // kRestartWaitFileId in place of a file number.
    if (flag)
        emit upgradeProgess(0, 0, kRestartWaitFileId);
    // The pause comes before each attempt, giving the module time to come back. Five attempts mean
    // up to 10 s of pauses, plus the time the connects take; a stop during a pause ends the loop
    // with 1.
    for (int attempt = 0; attempt < kDirectReopenTries; ++attempt) {
        if (!pauseUnlessStopped(kDirectReopenPauseMs))
            return 1;
        if (connectRadioDirect(true))
            return 0;
    }
    return 1;
}

// ---- Bracketed operations ----

int VornCommsThread::vorn_storage_set_bridged(int cellId, const quint8 *data, int length)
{
    // Under rule A a failed close turns a successful write into a failure, so a non-zero result
    // doesn't prove that the cell is unchanged.
    return runRadioBridged(handle, kRuleA, [&](RadioLink &link) { return ro::storageSet(link, cellId, data, length); });
}

int VornCommsThread::vorn_storage_get_bridged(int cellId, quint8 *data, int *length)
{
    return runRadioBridged(handle, kRuleA, [&](RadioLink &link) { return ro::storageGet(link, cellId, data, length); });
}

int VornCommsThread::vorn_write_osd_name_block_bridged(const quint8 *name, int length)
{
    return runRadioBridged(handle, kRuleA, [&](RadioLink &link) { return ro::writeNameBlock(link, name, length); });
}

int VornCommsThread::vorn_read_osd_name_block_bridged(quint8 *name, int *length)
{
    // The capacity is saved because *length is both input and output; every try starts again from
    // the caller's value.
    const int capacity = length ? *length : 0;
    return runRadioBridged(handle, kRuleA, [&](RadioLink &link) {
        int r = 1;
        // All tries share one bracket, so the bridge is opened and closed once. The first success
        // ends the loop, otherwise the last try's result counts.
        for (int attempt = 0; attempt < kNameReadTries && r != 0; ++attempt) {
            if (length)
                *length = capacity;
            r = ro::readNameBlock(link, name, length);
        }
        return r;
    });
}

int VornCommsThread::vorn_corvel_system_restart_bridged(UsbDeviceHandle *deviceHandle, int flag)
{
    // A directly attached radio module gets no controller frame: its restart is the unbracketed one.
    if (locked([&] { return usbCommsMode; }) == 2)
        return vorn_corvel_system_restart(deviceHandle, flag);
    // Here the link to the controller stays open and no reconnect follows; flag matters only on
    // the direct path above.
    return runRadioBridged(deviceHandle, kRuleA, [](RadioLink &link) { return ro::systemRestart(link); });
}

int VornCommsThread::vorn_get_side_bridged(int *side)
{
    return runRadioBridged(handle, kRuleA, [&](RadioLink &link) { return ro::getSide(link, side); });
}

int VornCommsThread::vorn_storage_restore_bridged()
{
    const bool thirdGen = isThirdGenModel(locked([&] { return identity.modelId; }));
    return runRadioBridged(handle, kRuleA, [&](RadioLink &link) { return ro::storageRestore(link, thirdGen); });
}

int VornCommsThread::vorn_osd_key_bridged(quint8 key)
{
    return runRadioBridged(handle, kRuleA, [&](RadioLink &link) { return ro::osdKey(link, key); });
}

int VornCommsThread::vorn_pair_mode_bridged()
{
    return runRadioBridged(handle, kRuleA, [](RadioLink &link) { return ro::pairMode(link); });
}

int VornCommsThread::vorn_osd_scan_macro_bridged()
{
    return runRadioBridged(handle, kRuleA, [](RadioLink &link) { return ro::osdScanMacro(link); });
}

int VornCommsThread::vorn_osd_select_tx()
{
    // The key goes out twice within one bracket and neither result is looked at. Under rule C the
    // caller learns whether the bridge opened and closed, not whether the radio took the keys.
    return runRadioBridged(handle, kRuleC, [](RadioLink &link) {
        ro::osdKey(link, kSelectKey);
        ro::osdKey(link, kSelectKey);
        return 0;
    });
}

int VornCommsThread::vorn_api_set_bridged(UsbDeviceHandle *deviceHandle, int apiId, const quint8 *data, int length)
{
    bool own = true;
    const bool fourthGen = isFourthGenModel(identityOfHandle(deviceHandle, &own).modelId);
    // A fourth-generation unit gets its data inside a wrapper, which uses up kWrapOverhead of the
    // kMaxApiBytes. Checking the smaller limit first keeps the wrapped data within the buffer
    // below.
    if (length < 0 || length > (fourthGen ? ro::kMaxApiBytes - ro::kWrapOverhead : ro::kMaxApiBytes))
        return 1;
    quint8 wrapped[ro::kMaxApiBytes];
    if (fourthGen) {
        // From here on data and length describe the wrapped copy. It lives in this function's
        // frame, which is enough because the operation has finished before runRadioBridged
        // returns.
        length = ro::wrapForFourthGeneration(data, length, wrapped);
        data = wrapped;
    }
    return runRadioBridged(deviceHandle, kRuleA, [&](RadioLink &link) {
        // One repeat inside the same bracket: the second call runs only if the first failed, and
        // its result then stands. The radio may thus carry out the same set twice if only the
        // first reply was lost.
        return ro::apiSet(link, apiId, data, length) == 0 ? 0 : ro::apiSet(link, apiId, data, length);
    });
}

int VornCommsThread::vorn_api_get_bridged(UsbDeviceHandle *deviceHandle, int apiId, const quint8 *request,
                                          int requestLength, quint8 *reply, int *replyLength)
{
    bool own = true;
    const bool fourthGen = isFourthGenModel(identityOfHandle(deviceHandle, &own).modelId);
    // Same limit as for a set, applied to the request. Only the request is wrapped; the reply is
    // handed on just as apiGet stores it.
    if (requestLength < 0 || requestLength > (fourthGen ? ro::kMaxApiBytes - ro::kWrapOverhead : ro::kMaxApiBytes))
        return 1;
    quint8 wrapped[ro::kMaxApiBytes];
    if (fourthGen) {
        requestLength = ro::wrapForFourthGeneration(request, requestLength, wrapped);
        request = wrapped;
    }
    const int capacity = replyLength ? *replyLength : 0;
    return runRadioBridged(deviceHandle, kRuleA, [&](RadioLink &link) {
        // Two tries in one bracket, each offered the caller's full capacity.
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (replyLength)
                *replyLength = capacity;
            if (ro::apiGet(link, apiId, request, requestLength, reply, replyLength) == 0)
                return 0;
        }
        return 1;
    });
}

int VornCommsThread::vorn_get_version_bridged(UsbDeviceHandle *deviceHandle, quint8 *version)
{
    // The version is read into a local buffer so that the caller never sees part of one: version
    // receives either three usable numbers or three zeros.
    quint8 read[kVersionBytes] = {};
    int length = kVersionBytes;
    // Rule B keeps a version that was read even if the close command fails afterwards.
    int r = runRadioBridged(deviceHandle, kRuleB, [&](RadioLink &link) { return ro::getVersion(link, read, &length); });
    // Fewer than three numbers, or a major of 0, is no version.
    if (r == 0 && !ro::versionUsable(read, length))
        r = 1;
    if (r != 0)
        std::fill(read, read + kVersionBytes, 0);
    if (version)
        std::copy(read, read + kVersionBytes, version);
    return r;
}

int VornCommsThread::vorn_read_word_bridged(quint8 *word)
{
    quint8 read[kWordBytes] = {};
    int length = kWordBytes;
    // readWord accepts one to four bytes. Bytes that the radio did not send stay 0 from the
    // initialiser, and a failure gives four zeros.
    const int r =
        runRadioBridged(handle, kRuleB, [&](RadioLink &link) { return ro::readWord(link, read, &length, true); });
    if (r != 0)
        std::fill(read, read + kWordBytes, 0);
    if (word)
        std::copy(read, read + kWordBytes, word);
    return r;
}

int VornCommsThread::vorn_api_set_resend_bridged(UsbDeviceHandle *deviceHandle, int flag, int repeats)
{
    // The switch is inverted on the wire: a flag of 1 (or any non-zero value) sends 0, a flag of 0
    // sends 1.
    const quint8 data[2] = {quint8((flag ? 1 : 0) ^ 1), 0};
    // With rule C the result tells of the bracket alone, so a missing reply to the repeated frames
    // is not reported.
    return runRadioBridged(deviceHandle, kRuleC, [&](RadioLink &link) {
        return ro::apiSetResend(link, ro::api::DebugSwitch, data, 2, repeats);
    });
}
