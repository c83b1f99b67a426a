#pragma once

#include <QtGlobal>

#include <atomic>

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

// Time base of the radio trace lines' stamps, in milliseconds of the clock seam. It reads 0 until the worker first
// switches trace mode on, and starts again from 0 at every switch.
class LyraxTraceClock
{
public:
    void restart(qint64 nowMs) { m_startMs = nowMs; }
    qint64 elapsedMs(qint64 nowMs) const
    {
        const qint64 start = m_startMs;
        return start < 0 || nowMs < start ? 0 : nowMs - start;
    }

private:
    std::atomic<qint64> m_startMs{-1};
};

extern LyraxTraceClock lyraxTraceClock;
