#pragma once

#include "VornCommsThread.h"

#include <functional>

// The worker with its state in reach of the tests, so a test can put the worker where the loop would have left it
// (an open handle, an identity and versions read) without another code path for the behaviour under test.
class WorkerProbe : public VornCommsThread
{
public:
    using VornCommsThread::VornCommsThread;

    // The loop, one turn at a time, and the state it keeps between turns.
    using VornCommsThread::conn;
    using VornCommsThread::deviceOpen;
    using VornCommsThread::flashRereadPending;
    using VornCommsThread::identityRead;
    using VornCommsThread::reconnectCounter;
    using VornCommsThread::runTurn;
    using VornCommsThread::hidBootloaderOpen;
    using VornCommsThread::traceSessionOpen;
    using VornCommsThread::stopRequested;
    using VornCommsThread::controllerWriteActive;

    using VornCommsThread::bootloaderInfoRead;
    using VornCommsThread::channelBlock;
    using VornCommsThread::channelBlockLength;
    using VornCommsThread::requestedChannelBlockLength;
    using VornCommsThread::channelOption;
    using VornCommsThread::controllerImage;
    using VornCommsThread::controllerVersion;
    using VornCommsThread::handle;
    using VornCommsThread::identity;
    using VornCommsThread::radioAppImage;
    using VornCommsThread::radioAppScript;
    using VornCommsThread::requestedChannelBlock;
    using VornCommsThread::requestedFanMode;
    using VornCommsThread::requestedRegion;
    using VornCommsThread::transferMutex;
    using VornCommsThread::usbCommsMode;
    using VornCommsThread::wiredPairingCancel;
    using VornCommsThread::PendingUpgradeMask;
    using VornCommsThread::mutex;
    using VornCommsThread::timerProgressStep;
    using VornCommsThread::timerProgressTicks;
    using VornCommsThread::timerProgressTotal;

    // Run on the worker thread at the moment the upload chain has taken the controller write.
    std::function<void()> onControllerWriteTaken;

protected:
    void controllerWriteTaken() override
    {
        if (onControllerWriteTaken)
            onControllerWriteTaken();
    }
};

#include "SimBus.h"
#include "SimController.h"

#include <QThread>

// Puts the worker where a connect leaves it: the one unit on the simulated bus opened and its interface claimed, the
// controller link mode set. Returns the libusb result of the first step that failed.
inline int linkToOnlyUnit(SimBus &bus, WorkerProbe &worker)
{
    QVector<UsbDeviceInfo> devices;
    if (bus.listDevices(devices) != 1)
        return LIBUSB_ERROR_NOT_FOUND;
    int result = bus.open(devices.first(), &worker.handle);
    if (result == LIBUSB_SUCCESS)
        result = bus.claimInterface(worker.handle, SimController::kInterface);
    worker.usbCommsMode = 1;
    return result;
}

// Closes the worker's link again; returns the number of handles still open on the bus, which should be none.
inline int unlink(SimBus &bus, WorkerProbe &worker)
{
    if (worker.handle)
        bus.close(worker.handle);
    worker.handle = nullptr;
    return bus.openHandleCount();
}

// Runs a worker on a thread of its own, wired the way the main window wires it. Stops it when it goes.
class WorkerThread
{
public:
    explicit WorkerThread(VornCommsThread &worker) : m_worker(worker)
    {
        worker.moveToThread(&m_thread);
        QObject::connect(&worker, &VornCommsThread::threadStartRequested, &m_thread, [this] { m_thread.start(); });
        QObject::connect(&m_thread, &QThread::started, &worker, &VornCommsThread::threadTask);
        // Direct: whoever waits for the thread blocks its own event loop.
        QObject::connect(&worker, &VornCommsThread::threadStopped, &m_thread, &QThread::quit, Qt::DirectConnection);
    }
    ~WorkerThread()
    {
        m_worker.requestStop();
        m_thread.wait();
    }
    WorkerThread(const WorkerThread &) = delete;
    WorkerThread &operator=(const WorkerThread &) = delete;

    QThread &thread() { return m_thread; }

private:
    VornCommsThread &m_worker;
    QThread m_thread;
};
