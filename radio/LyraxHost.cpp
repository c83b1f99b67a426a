#include "LyraxHost.h"

#include "Clock.h"
#include "ModelCatalogue.h"
#include "UsbBackend.h"
#include "VornCommsThread.h"

#include <QDebug>
#include <QFile>
#include <QMutexLocker>
#include <QString>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

LockFactory gLyraxLockFactory;
EventManager gLyraxEventManager;
MemoryManager gLyraxMemoryManager;
Uart gLyraxUart;
LyraxHandle gLyraxHandle;
std::atomic<int32_t> gLyraxSide{0};

namespace {

constexpr int32_t kNoHandle = -1;
constexpr uint32_t kNoHandleError = 19;
constexpr uint32_t kNoFileError = 20;
constexpr int kReadPiece = 128;
constexpr int kTraceLine = 512;
constexpr uint32_t kAnswerRoom = 128;
constexpr int32_t kCommandTimeoutMs = 3000;
constexpr int kAliveTries = 5;
constexpr qint64 kAlivePauseMs = 1000;
constexpr uint8_t kCommandTypeWrite = 1;
constexpr uint8_t kCommandTypeRead = 2;

// The waiting worker's stop flag, installed around its calls into the stack (worker thread only); the reader
// thread has its own stop.
std::function<bool()> gLyraxStopCheck;

bool stackShouldStop()
{
    return gLyraxStopCheck && gLyraxStopCheck();
}

// Only the reader thread feeds it, and reader threads follow one another (each is joined before the next starts).
LyraxTunnel::TunnelParser gTunnelParser;

// Where the parsers' output goes: radio bytes to the handle's stack, MAC records to their trace line.
class HandleSink : public LyraxTunnel::Sink
{
public:
    explicit HandleSink(LyraxHandle *handle) : m_handle(handle) {}
    void radioBytes(const uint8_t *bytes, std::size_t length) override
    {
        m_handle->facade.ReceiveData(bytes, uint32_t(length));
    }
    void macRecord(const uint8_t *data, std::size_t length) override { PrintMacTrace(data, uint32_t(length)); }

private:
    LyraxHandle *m_handle;
};

// What the unit's controller wants of the tunnel: the worker's own unit by its identity and controller version;
// another unit of the wired list by its listed identity, whose model alone says that its radio sits behind the
// tunnel (no controller version of it was read).
Uart::Link linkFor(UsbDeviceHandle *usb)
{
    Uart::Link link;
    link.usb = &UsbBackend::instance();
    link.handle = usb;
    if (gCommsThread) {
        bool own = true;
        const VornModelInfo info = gCommsThread->unitIdentityOfHandle(usb, &own);
        const FwVersion3 version = gCommsThread->getControllerVersion();
        link.controllerNeedsBridgeCommands = own ? controllerNeedsBridgeCommands(info, version)
                                                 : !isFourthGenModel(static_cast<ModelId>(info.modelId));
        link.padToEight = info.controllerType == 3;
    }
    return link;
}

uint32_t readFile(QFile *file, uint32_t offset, uint8_t *buffer, uint32_t count)
{
    if (!file || !buffer || count == 0 || !file->seek(offset))
        return 0;
    const qint64 n = file->read(reinterpret_cast<char *>(buffer), count);
    return n > 0 ? uint32_t(n) : 0;
}

void traceLine(bool mac, const uint8_t *bytes, uint32_t length)
{
    char line[kTraceLine];
    const qint64 elapsed = lyraxTraceClock.elapsedMs(Clock::instance().monotonicMs());
    const std::size_t n = LyraxTunnel::tracePrefix(line, sizeof line, elapsed, gLyraxSide.load(), mac);
    char *rest = line + n;
    const uint32_t room = uint32_t(sizeof line - n);
    if (mac)
        gLyraxHandle.facade.FormatMacTrace(bytes, length, rest, room);
    else
        gLyraxHandle.facade.FormatTrace(bytes, length, rest, room);
    line[sizeof line - 1] = '\0';
    if (mac)
        EmitMacLogLine(line);
    else
        LyraxLogCallback(line);
}

// Runs op on the persistent handle when it is open, else on a handle of its own that is closed again afterwards.
// The persistent handle is that of one unit's radio: an operation for another unit's radio (a further unit of the
// wired list) is refused while it is open, since the stack has one handle and that one speaks to the other radio.
template <typename Op>
int32_t onHandle(UsbDeviceHandle *usb, const char *applicationTracePath, const char *macTracePath, Op op)
{
    if (gLyraxPersistentHandle)
        return LyraxPersistentHandleOn(usb) ? op(*gLyraxPersistentHandle) : kNoHandle;
    LyraxHandle *handle = LyraxOpen(usb, applicationTracePath, macTracePath);
    if (!handle)
        return kNoHandle;
    const int32_t result = op(*handle);
    LyraxClose(handle);
    return result;
}

bool loadDictionary(LyraxHandle &handle, const char *path, bool mac)
{
    if (!path || !*path)
        return true;
    QFile file(QString::fromLocal8Bit(path));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return true; // a dictionary that is not there is simply not loaded
    handle.traceFile = &file;
    const int32_t result = mac ? handle.facade.LoadMacTraceFile(&ReadTraceFile) : handle.facade.LoadTraceFile(&ReadTraceFile);
    handle.traceFile = nullptr;
    file.close();
    if (result == 0)
        return true;
    std::fputs("Failed to load trace file\n", stderr);
    return false;
}

} // namespace

// ---- Uart ------------------------------------------------------------------------------------------------------

void Uart::Bind(const Link &link)
{
    QMutexLocker lock(&m_mutex);
    m_link = link;
}

Uart::Link Uart::link() const
{
    QMutexLocker lock(&m_mutex);
    return m_link;
}

int Uart::Read(quint8 *buffer, int capacity)
{
    const Link l = link();
    if (!l.usb || !l.handle || !buffer || capacity <= 0)
        return 0;
    int transferred = 0;
    const int r = l.usb->bulkTransfer(l.handle, kInEndpoint, buffer, capacity, &transferred, kReadTimeoutMs);
    const int got = std::clamp(transferred, 0, capacity);
    // Bytes that came before a time-out are the radio's all the same: dropping them would cut a frame in two.
    if (r == LIBUSB_SUCCESS || r == LIBUSB_ERROR_TIMEOUT)
        return got;
    return r < 0 ? r : LIBUSB_ERROR_OTHER;
}

int Uart::Write(const quint8 *bytes, int length)
{
    const Link l = link();
    if (!l.usb || !l.handle || length < 0 || (length > 0 && !bytes))
        return 0;
    std::vector<uint8_t> frame;
    if (LyraxTunnel::writesUnwrapped(bytes, std::size_t(length), l.controllerNeedsBridgeCommands))
        frame.assign(bytes, bytes + length);
    else
        frame = LyraxTunnel::wrap(bytes, std::size_t(length));
    const long long framing = (long long)frame.size() - length;

    long long taken = 0;
    long long padding = 0;
    bool failed = false;
    auto send = [&](uint8_t *data, int n) {
        int transferred = 0;
        const int r = l.usb->bulkTransfer(l.handle, kOutEndpoint, data, n, &transferred, kWriteTimeoutMs);
        if (r != LIBUSB_SUCCESS) {
            qDebug().noquote() << QStringLiteral("Write Callback: libusb read bulk error : %1").arg(r);
            failed = true;
        }
        taken += std::clamp(transferred, 0, n);
    };

    const std::size_t total = frame.size();
    std::size_t offset = 0;
    bool lastFull = false;
    while (offset < total) {
        const std::size_t n = std::min<std::size_t>(kPiece, total - offset);
        uint8_t piece[kPiece] = {};
        std::memcpy(piece, frame.data() + offset, n);
        std::size_t sendLength = n;
        const bool last = offset + n == total;
        if (last && l.padToEight && n < kPiece && n % 8 != 0) {
            sendLength = (n + 7) / 8 * 8; // the rest of piece is zero already
            padding = static_cast<long long>(sendLength - n);
        }
        send(piece, int(sendLength));
        lastFull = last && n == kPiece;
        offset += n;
    }
    if (total == 0 || lastFull) {
        uint8_t none = 0;
        send(&none, 0);
    }

    long long result = taken - framing - padding;
    result = std::clamp<long long>(result, 0, length);
    if (failed && result == length && length > 0)
        result = length - 1; // a lost piece is a short write, whatever the counts said
    return int(result);
}

// ---- callbacks ---------------------------------------------------------------------------------------------------

int32_t LyraxWriteCallback(const uint8_t *bytes, uint32_t length, void *handle)
{
    auto *h = static_cast<LyraxHandle *>(handle);
    if (!h || !h->device || length > uint32_t(INT32_MAX))
        return 0;
    // Once the waiting worker is asked to stop, the stack sends nothing more: a radio that answers at once would
    // otherwise keep a long exchange (a burn) going past the stop, as only the stack's waits look at the flag.
    if (stackShouldStop())
        return 0;
    return h->device->Write(bytes, int(length));
}

void LyraxLogCallback(const char *text)
{
    if (gCommsThread && text)
        emit gCommsThread->sendAppLogOutput(QString::fromLocal8Bit(text));
}

void EmitMacLogLine(const char *text)
{
    if (gCommsThread && text)
        emit gCommsThread->sendMacLogOutput(QString::fromLocal8Bit(text));
}

void PrintAppTrace(const uint8_t *packet, uint32_t length)
{
    traceLine(false, packet, length);
}

void PrintMacTrace(const uint8_t *data, uint32_t length)
{
    traceLine(true, data, length);
}

void LyraxDataCallback(const uint8_t *bytes, uint32_t length)
{
    QString text = QString::asprintf("Lyrax DataTransfer(%d)[ ", int(length));
    for (uint32_t i = 0; bytes && i < length; ++i)
        text += QString::asprintf("%02X ", bytes[i]);
    text += QLatin1Char(']');
    qDebug().noquote() << text;
}

void SetBridgeBaudRate(uint32_t baud)
{
    const std::vector<uint8_t> frame = LyraxTunnel::speedFrame(baud);
    if (gLyraxHandle.device)
        gLyraxHandle.device->Write(frame.data(), int(frame.size()));
}

uint32_t ReadTraceFile(uint32_t offset, uint8_t *buffer, uint32_t count, void *handle)
{
    auto *h = static_cast<LyraxHandle *>(handle);
    return h ? readFile(h->traceFile, offset, buffer, count) : 0;
}

uint32_t ReadFirmwareFile(uint32_t offset, uint8_t *buffer, uint32_t count, void *handle)
{
    auto *h = static_cast<LyraxHandle *>(handle);
    return h ? readFile(h->firmwareFile, offset, buffer, count) : 0;
}

// ---- reader thread -------------------------------------------------------------------------------------------

void OnUsbByte(LyraxHandle *handle, uint8_t byte)
{
    HandleSink sink(handle);
    gTunnelParser.OnUsbByte(byte, sink);
}

void LyraxReaderThread(LyraxHandle *handle)
{
    HandleSink sink(handle);
    uint8_t buffer[kReadPiece];
    while (!handle->stop.load()) {
        const int n = handle->device->Read(buffer, kReadPiece);
        for (int i = 0; i < n; ++i)
            gTunnelParser.OnUsbByte(buffer[i], sink);
        if (n < 0) {
            // A failed read (the unit gone, say) returns at once: pause for as long as a read would have waited,
            // so the thread does not spin until the worker closes the handle; the close wakes it.
            QMutexLocker lock(&handle->wakeMutex);
            if (!handle->stop.load())
                Clock::instance().wait(handle->wake, handle->wakeMutex, Uart::kReadTimeoutMs);
        }
        uint8_t percent = 0;
        uint16_t got = 0;
        if (handle->events->WaitForEventWithParams(LYRAX_EVENT_PROGRESS, 0, &percent, 1, &got) == LYRAX_WAIT_SIGNALLED
            && got == 1 && gCommsThread && gCommsThread->vorn_lyrax_progress_enabled()) {
            const qint64 size = gCommsThread->vorn_lyrax_image_size();
            // In whole 64-bit numbers: the share of an image of any size, its fraction dropped.
            gCommsThread->vorn_lyrax_progress(qint64(percent) * size / 100, size, 512);
        }
    }
}

// ---- handles ---------------------------------------------------------------------------------------------------

void LyraxBindHostCallbacks(LyraxHandle &h, MemoryManagerInterface *memory, LyraxWriteFunction write)
{
    h.callbacks = LyraxCallbacks();
    h.callbacks.lockFactory = &gLyraxLockFactory;
    h.callbacks.events = &gLyraxEventManager;
    h.callbacks.memory = memory;
    h.callbacks.write = write;
    h.callbacks.writeContext = &h;
    h.callbacks.log = &LyraxLogCallback;
    h.callbacks.applicationTrace = &PrintAppTrace;
    h.callbacks.dataTransfer = &LyraxDataCallback;
    h.callbacks.setBaud = &SetBridgeBaudRate;
}

LyraxHandle *LyraxOpen(UsbDeviceHandle *usb, const char *applicationTracePath, const char *macTracePath)
{
    LyraxHandle &h = gLyraxHandle;
    if (!usb || h.facade.IsCreated() || h.readerThread.joinable())
        return nullptr; // one handle at a time
    gLyraxUart.Bind(linkFor(usb));
    h.device = &gLyraxUart;
    h.events = &gLyraxEventManager;
    h.stop = false;
    h.firmwareFile = nullptr;
    h.traceFile = nullptr;
    LyraxBindHostCallbacks(h, &gLyraxMemoryManager, &LyraxWriteCallback);
    if (LyraxApi::Create(&h.facade, &h.callbacks) != 0)
        return nullptr;
    if (!loadDictionary(h, applicationTracePath, false) || !loadDictionary(h, macTracePath, true)) {
        LyraxApi::Destroy(&h.facade);
        return nullptr;
    }
    h.readerThread = std::thread(&LyraxReaderThread, &h);
    return &h;
}

void LyraxClose(LyraxHandle *handle)
{
    if (!handle)
        return;
    {
        QMutexLocker lock(&handle->wakeMutex);
        handle->stop = true;
        handle->wake.wakeAll();
    }
    if (handle->readerThread.joinable())
        handle->readerThread.join();
    LyraxApi::Destroy(&handle->facade);
}

int32_t LyraxGetSide(UsbDeviceHandle *usb, uint32_t *boardType)
{
    return onHandle(usb, nullptr, nullptr, [&](LyraxHandle &h) -> int32_t {
        uint32_t type = 0;
        if (h.facade.GetAppBoardType(&type) != 0)
            return kNoHandle;
        gLyraxSide = int32_t(type);
        if (boardType)
            *boardType = type;
        return 0;
    });
}

int32_t LyraxGetVersion(UsbDeviceHandle *usb, uint8_t *numbers, uint32_t capacity, uint32_t *count)
{
    return onHandle(usb, nullptr, nullptr, [&](LyraxHandle &h) -> int32_t {
        char text[64] = {};
        if (h.facade.GetCvlVersion(text, sizeof text) != 0)
            return kNoHandle;
        text[sizeof text - 1] = '\0';
        uint32_t pieces = 0;
        const char *p = text;
        while (pieces < capacity) {
            const char *dot = std::strchr(p, '.');
            if (numbers)
                numbers[pieces] = uint8_t(std::atoi(p));
            ++pieces;
            if (!dot)
                break;
            p = dot + 1;
        }
        if (count)
            *count = pieces;
        return 0;
    });
}

int32_t LyraxSendCommand(UsbDeviceHandle *usb, uint16_t commandId, const uint8_t *data, uint32_t length,
                         const char *applicationTracePath, const char *macTracePath)
{
    return onHandle(usb, applicationTracePath, macTracePath, [&](LyraxHandle &h) {
        uint8_t answer[kAnswerRoom];
        uint32_t answerLength = kAnswerRoom;
        return h.facade.SendCommand(commandId, kCommandTypeWrite, data, length, answer, &answerLength,
                                    kCommandTimeoutMs);
    });
}

int32_t LyraxSendReadCommand(UsbDeviceHandle *usb, uint16_t commandId, const uint8_t *data, uint32_t length,
                             uint8_t *out, uint32_t *outLength, const char *applicationTracePath,
                             const char *macTracePath)
{
    return onHandle(usb, applicationTracePath, macTracePath, [&](LyraxHandle &h) {
        uint8_t answer[kAnswerRoom];
        uint32_t answerLength = kAnswerRoom;
        const int32_t result = h.facade.SendCommand(commandId, kCommandTypeRead, data, length, answer, &answerLength,
                                                    kCommandTimeoutMs);
        if (result == 0 && answerLength > 0 && out && outLength) {
            const uint32_t n = std::min(answerLength, *outLength);
            std::memcpy(out, answer, n);
            *outLength = n;
        }
        return result;
    });
}

void LyraxSetStopCheck(std::function<bool()> check)
{
    gLyraxStopCheck = check;
    gLyraxEventManager.SetStopCheck(std::move(check));
}

int32_t LyraxWaitAlive(UsbDeviceHandle *usb)
{
    return onHandle(usb, nullptr, nullptr, [&](LyraxHandle &h) {
        int32_t result = kNoHandle;
        for (int i = 0; i < kAliveTries && !stackShouldStop(); ++i) {
            Clock::instance().sleepMs(kAlivePauseMs);
            bool inBootloader = false;
            result = h.facade.IsBootloader(&inBootloader);
            if (result == 0)
                break;
        }
        return result;
    });
}

bool LyraxPersistentHandleOn(UsbDeviceHandle *usb)
{
    return gLyraxPersistentHandle && gLyraxPersistentHandle->device == &gLyraxUart && gLyraxUart.link().handle == usb;
}

int32_t LyraxSetPersistentHandle(UsbDeviceHandle *usb, bool on, const char *applicationTracePath,
                                 const char *macTracePath)
{
    if (!on) {
        LyraxHandle *handle = gLyraxPersistentHandle;
        gLyraxPersistentHandle = nullptr;
        LyraxClose(handle);
        return 0;
    }
    // There is only one handle, and the open one stays: asked again for the same unit it serves on; for another
    // unit no handle can be opened, which is a failure, not a handle that would answer for the wrong radio.
    if (gLyraxPersistentHandle)
        return LyraxPersistentHandleOn(usb) ? 0 : kNoHandle;
    LyraxHandle *handle = LyraxOpen(usb, applicationTracePath, macTracePath);
    if (!handle)
        return kNoHandle;
    gLyraxPersistentHandle = handle;
    return 0;
}

int32_t LyraxCvlFirmwareUpgrade(UsbDeviceHandle *usb, const char *path, const char *applicationTracePath,
                                const char *macTracePath, uint32_t *errorCode)
{
    QFile file(QString::fromLocal8Bit(path ? path : ""));
    // The file first: a path that cannot be read touches no handle and sends nothing.
    if (!path || !file.open(QIODevice::ReadOnly)) {
        if (errorCode)
            *errorCode = kNoFileError;
        return kNoHandle;
    }
    uint32_t code = 0;
    const int32_t result = onHandle(usb, applicationTracePath, macTracePath, [&](LyraxHandle &h) {
        h.firmwareFile = &file;
        SetBridgeBaudRate(115200);
        const int32_t r = h.facade.CvlFirmwareUpgrade(&ReadFirmwareFile, &code);
        h.firmwareFile = nullptr;
        return r;
    });
    if (errorCode)
        *errorCode = result == kNoHandle && code == 0 ? kNoHandleError : code;
    return result;
}
