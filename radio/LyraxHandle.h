#pragma once

#include "LyraxApi.h"
#include "LyraxCallbacks.h"

#include <QMutex>
#include <QWaitCondition>
#include <QtGlobal>

#include <atomic>
#include <thread>

class QFile;

// The radio host stack's byte device. Read returns the number of bytes received (those that came before a time-out
// too), 0 when none came, or a negative libusb error when the link failed. Write returns the number of the caller's
// bytes written: the length on success, less on failure or once the transport has been closed.
class DeviceInterface
{
public:
    virtual ~DeviceInterface();
    virtual int Read(quint8 *buffer, int capacity) = 0;
    virtual int Write(const quint8 *bytes, int length) = 0;
};

// The radio host stack's handle: one stack instance on the unit's link with its reader thread. There is one in the
// process, so at most one is open at a time. While the persistent handle is open, controller frames for the unit go
// through its device instead of straight to the USB handle, because the stack's reader thread owns the IN endpoint.
struct LyraxHandle
{
    QFile *firmwareFile = nullptr; // the combined radio firmware file during an upgrade
    QFile *traceFile = nullptr;    // a trace dictionary while it is being loaded
    DeviceInterface *device = nullptr;
    LyraxApi facade;
    std::atomic<bool> stop{false};
    EventInterface *events = nullptr;
    LyraxCallbacks callbacks; // the facade keeps a pointer to it: valid as long as the facade
    std::thread readerThread;
    // Wakes the reader from the pause it makes after a failed read, so that a close never waits for it.
    QMutex wakeMutex;
    QWaitCondition wake;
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
