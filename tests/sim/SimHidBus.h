#pragma once

#include "HidBackend.h"

#include <QMutex>
#include <QStringList>

#include <map>
#include <memory>

class SimBus;
class SimLpcBootloader;

// The HID side of the simulated bus: a HidBackend that finds the HID bootloaders among the units attached to a
// SimBus (an open enumerates, as hidapi does: it sees what the bus lists right now) and routes reports to them. A
// device belongs to one attachment: once its unit has left the bus, every call on it fails with -1 (close still frees
// it). Thread-safe.
class SimHidBus : public HidBackend
{
public:
    explicit SimHidBus(SimBus &bus);
    ~SimHidBus() override; // frees devices left open; check openDeviceCount() before
    SimHidBus(const SimHidBus &) = delete;
    SimHidBus &operator=(const SimHidBus &) = delete;

    // The next count opens that would find a bootloader fail as if it were not there (a device busy enumerating).
    void failNextOpens(int count);
    // Virtual time every open costs (a real enumeration takes a moment), slept on the bus's clock before it looks;
    // 0 (the default) costs nothing.
    void setOpenCostMs(qint64 ms);

    int initCount() const;
    int openAttempts() const;   // every open call
    int successfulOpens() const;
    int openDeviceCount() const; // opened and not closed yet
    // Calls with devices this bus never gave out or that were closed already.
    QStringList errors() const;
    void clearErrors();

    int init() override;
    HidDevice *open(quint16 vendorId, quint16 productId) override;
    int write(HidDevice *device, const quint8 *data, std::size_t length) override;
    int readTimeout(HidDevice *device, quint8 *data, std::size_t length, int milliseconds) override;
    void close(HidDevice *device) override;

private:
    class Device;

    Device *find(HidDevice *device, const char *call);

    SimBus &m_bus;
    mutable QMutex m_mutex;
    std::map<HidDevice *, std::unique_ptr<Device>> m_devices;
    int m_failOpens = 0;
    qint64 m_openCostMs = 0;
    int m_inits = 0;
    int m_openAttempts = 0;
    int m_opens = 0;
    QStringList m_errors;
};
