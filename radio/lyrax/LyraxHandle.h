#pragma once

#include <QtGlobal>

// The radio host stack's byte device. Write returns the number of the caller's bytes written: more than 0 on
// success, 0 or less on failure or once the transport has been closed.
class DeviceInterface
{
public:
    virtual ~DeviceInterface();
    virtual int Read(quint8 *buffer, int capacity) = 0;
    virtual int Write(const quint8 *bytes, int length) = 0;
};

// The radio host stack's handle. While the persistent handle is open, controller frames for the unit go through
// its device instead of straight to the USB handle, because the stack's reader thread owns the IN endpoint.
struct LyraxHandle
{
    DeviceInterface *device = nullptr;
};

// The open persistent handle; null while the stack is closed. Set and cleared on the worker thread only.
extern LyraxHandle *gLyraxPersistentHandle;
