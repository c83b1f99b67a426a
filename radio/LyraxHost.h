#pragma once

// The host side of the radio host stack on a fourth-generation unit: the stack's byte device over the controller's
// USB link (Uart), the process-wide adapters and the one stack handle with its reader thread, and the few functions
// through which the worker uses the stack. All of these functions run on the worker thread; the reader thread only
// feeds received bytes to the stack and prints the radio's trace lines.

#include "LyraxHandle.h"
#include "LyraxHostAdapters.h"
#include "LyraxTunnel.h"

#include <QMutex>

#include <atomic>
#include <cstdint>
#include <functional>

class UsbBackend;
class UsbDeviceHandle;

// The stack's device on the controller's bulk endpoints (OUT 0x02, IN 0x81).
class Uart : public DeviceInterface
{
public:
    struct Link
    {
        UsbBackend *usb = nullptr;
        UsbDeviceHandle *handle = nullptr;
        bool controllerNeedsBridgeCommands = false; // such a controller takes radio bytes unwrapped
        bool padToEight = false;                    // a type-3 controller: a short last piece padded to 8 bytes
    };

    static constexpr quint8 kOutEndpoint = 0x02;
    static constexpr quint8 kInEndpoint = 0x81;
    static constexpr int kPiece = 64;
    static constexpr unsigned kWriteTimeoutMs = 10;
    static constexpr unsigned kReadTimeoutMs = 100;

    void Bind(const Link &link);
    Link link() const;

    int Read(quint8 *buffer, int capacity) override;
    int Write(const quint8 *bytes, int length) override;

private:
    mutable QMutex m_mutex; // guards m_link only; never held across a transfer
    Link m_link;
};

// Process-wide objects of the stack's host.
extern LockFactory gLyraxLockFactory;
extern EventManager gLyraxEventManager;
extern MemoryManager gLyraxMemoryManager;
extern Uart gLyraxUart;
extern LyraxHandle gLyraxHandle;
// Board type of the last successful LyraxGetSide: 1 transmitter, 2 receiver, 0 none read yet.
extern std::atomic<int32_t> gLyraxSide;

// Stack callbacks.
int32_t LyraxWriteCallback(const uint8_t *bytes, uint32_t length, void *handle);
void LyraxLogCallback(const char *text); // the application trace line to the worker's log signal
void EmitMacLogLine(const char *text);   // the MAC trace line to the worker's log signal
void PrintAppTrace(const uint8_t *packet, uint32_t length);
void PrintMacTrace(const uint8_t *data, uint32_t length);
void LyraxDataCallback(const uint8_t *bytes, uint32_t length);
void SetBridgeBaudRate(uint32_t baud);
// Gives a handle the host's callbacks (locks, events, log, trace, data and baud-rate handlers) with the memory and the
// write given; the write context is the handle.
void LyraxBindHostCallbacks(LyraxHandle &handle, MemoryManagerInterface *memory, LyraxWriteFunction write);
uint32_t ReadTraceFile(uint32_t offset, uint8_t *buffer, uint32_t count, void *handle);
uint32_t ReadFirmwareFile(uint32_t offset, uint8_t *buffer, uint32_t count, void *handle);

// One byte of the controller's IN stream for the handle's stack (the tunnel parser, process-wide).
void OnUsbByte(LyraxHandle *handle, uint8_t byte);
void LyraxReaderThread(LyraxHandle *handle);

// Handles. LyraxOpen gives null when no handle can be opened (one is open already, the stack cannot be built, a
// dictionary does not load).
LyraxHandle *LyraxOpen(UsbDeviceHandle *usb, const char *applicationTracePath, const char *macTracePath);
void LyraxClose(LyraxHandle *handle);

// The worker's operations: each runs on the persistent handle when it is open, else on a handle of its own that it
// closes before returning. -1 when no handle could be had.
int32_t LyraxGetSide(UsbDeviceHandle *usb, uint32_t *boardType);
// The radio's version text cut at its dots into at most capacity numbers, one byte each; count: how many.
int32_t LyraxGetVersion(UsbDeviceHandle *usb, uint8_t *numbers, uint32_t capacity, uint32_t *count);
int32_t LyraxSendCommand(UsbDeviceHandle *usb, uint16_t commandId, const uint8_t *data, uint32_t length,
                         const char *applicationTracePath, const char *macTracePath);
// outLength: the room of out on entry; set to the answer's length (at most 128 and at most the room) when the answer
// carries data, left as it is when it carries none.
int32_t LyraxSendReadCommand(UsbDeviceHandle *usb, uint16_t commandId, const uint8_t *data, uint32_t length,
                             uint8_t *out, uint32_t *outLength, const char *applicationTracePath,
                             const char *macTracePath);
int32_t LyraxWaitAlive(UsbDeviceHandle *usb);
// The caller's stop flag, asked between the slices of the stack's waits and between the alive tries: once it answers
// true they end as timed out, and the stack's writes take nothing. Empty: no check. Set and used on the worker thread.
void LyraxSetStopCheck(std::function<bool()> check);
// Whether the persistent handle is open on that unit's USB handle.
bool LyraxPersistentHandleOn(UsbDeviceHandle *usb);
int32_t LyraxSetPersistentHandle(UsbDeviceHandle *usb, bool on, const char *applicationTracePath,
                                 const char *macTracePath);
int32_t LyraxCvlFirmwareUpgrade(UsbDeviceHandle *usb, const char *path, const char *applicationTracePath,
                                const char *macTracePath, uint32_t *errorCode);
