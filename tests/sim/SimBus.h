#pragma once

#include "SimUnit.h"
#include "UsbBackend.h"

#include <QMutex>
#include <QStringList>
#include <QVector>

#include <map>
#include <memory>

class Clock;

// The USB bus of the simulated units: a UsbBackend that lists the attached units (bus 1, in attach order, each under
// the address it got when it was last attached) and routes every call on a handle to its unit, which records it.
// A handle belongs to one attachment: once its unit is detached, every call on it fails with LIBUSB_ERROR_NO_DEVICE
// (close still frees it), also after the unit has come back under a new address. Thread-safe.
class SimBus : public UsbBackend
{
public:
    explicit SimBus(Clock &clock);
    ~SimBus() override; // frees leaked handles; check openHandleCount() before
    SimBus(const SimBus &) = delete;
    SimBus &operator=(const SimBus &) = delete;

    Clock &clock() const;

    // Plugs the unit in under a new address. A unit attached before (then detached) keeps its place in the list.
    void attach(std::shared_ptr<SimUnit> unit);
    void detach(SimUnit &unit);
    // A restart with re-enumeration: detached now, listed again under a new address once the clock has passed
    // delayMs (looked at on every call of the bus).
    void reattachAfter(SimUnit &unit, qint64 delayMs);
    QVector<std::shared_ptr<SimUnit>> units() const; // every unit ever attached, attached or not, in attach order

    int openHandleCount() const;
    int listCount() const;
    int initCount() const;
    int exitCount() const;
    void setInitResult(int result);
    void setListResult(int result); // a device list that cannot be obtained
    // Calls with handles the bus never gave out or that were closed already.
    QStringList errors() const;

    int init() override;
    void exit() override;
    int listDevices(QVector<UsbDeviceInfo> &devices) override;
    int open(const UsbDeviceInfo &device, UsbDeviceHandle **handle) override;
    void close(UsbDeviceHandle *handle) override;
    int resetDevice(UsbDeviceHandle *handle) override;
    int kernelDriverActive(UsbDeviceHandle *handle, int interfaceNumber) override;
    int detachKernelDriver(UsbDeviceHandle *handle, int interfaceNumber) override;
    int claimInterface(UsbDeviceHandle *handle, int interfaceNumber) override;
    int releaseInterface(UsbDeviceHandle *handle, int interfaceNumber) override;
    int bulkTransfer(UsbDeviceHandle *handle, quint8 endpoint, quint8 *data, int length, int *transferred,
                     unsigned int timeoutMs) override;

    static constexpr quint8 kBusNumber = 1;

private:
    class Handle;

    // Takes off units whose restart is due and brings back those whose re-enumeration delay has passed; called at
    // the start of every call.
    void refreshLocked();
    quint8 nextAddressLocked();
    Handle *findLocked(UsbDeviceHandle *handle, const char *call);
    int interfaceCall(UsbDeviceHandle *handle, SimCall::Kind kind, int interfaceNumber, const char *call);

    Clock &m_clock;
    mutable QMutex m_mutex;
    QVector<std::shared_ptr<SimUnit>> m_units;
    std::map<UsbDeviceHandle *, std::unique_ptr<Handle>> m_handles;
    quint8 m_lastAddress = 1; // address 1 is the root hub's
    int m_listCount = 0;
    int m_initCount = 0;
    int m_exitCount = 0;
    int m_initResult = LIBUSB_SUCCESS;
    int m_listResult = LIBUSB_SUCCESS;
    QStringList m_errors;
};
