/*
 * Hands out HID handles for the bootloaders attached to the simulated bus and passes reads and
 * writes on to them. An open lists the bus, matches the listed address to a unit and stores that
 * unit with its current generation in a Device; later calls look the handle up and pass the
 * generation along, so the unit can refuse a handle from an earlier attachment. The mutex guards
 * the handle map and counters, and is released before calls into the bus or a unit.
 */
#include "SimHidBus.h"

#include "Clock.h"
#include "SimBus.h"
#include "SimLpcBootloader.h"

#include <QVector>

// The shared pointer keeps the unit alive while a handle to it is open, even after it has left the
// bus.
class SimHidBus::Device : public HidDevice
{
public:
    Device(std::shared_ptr<SimLpcBootloader> u, quint64 g) : unit(std::move(u)), generation(g) {}

    const std::shared_ptr<SimLpcBootloader> unit;
    const quint64 generation;
};

SimHidBus::SimHidBus(SimBus &bus) : m_bus(bus) {}

// Defined here because destroying the map needs the complete Device type. Handles still open are
// freed without hidClosed being called.
SimHidBus::~SimHidBus() = default;

void SimHidBus::failNextOpens(int count)
{
    QMutexLocker lock(&m_mutex);
    m_failOpens = count;
}

int SimHidBus::initCount() const
{
    QMutexLocker lock(&m_mutex);
    return m_inits;
}

int SimHidBus::openAttempts() const
{
    QMutexLocker lock(&m_mutex);
    return m_openAttempts;
}

int SimHidBus::successfulOpens() const
{
    QMutexLocker lock(&m_mutex);
    return m_opens;
}

int SimHidBus::openDeviceCount() const
{
    QMutexLocker lock(&m_mutex);
    return int(m_devices.size());
}

QStringList SimHidBus::errors() const
{
    QMutexLocker lock(&m_mutex);
    return m_errors;
}

void SimHidBus::clearErrors()
{
    QMutexLocker lock(&m_mutex);
    m_errors.clear();
}

int SimHidBus::init()
{
    QMutexLocker lock(&m_mutex);
    ++m_inits;
    return 0;
}

void SimHidBus::setOpenCostMs(qint64 ms)
{
    QMutexLocker lock(&m_mutex);
    m_openCostMs = ms;
}

HidDevice *SimHidBus::open(quint16 vendorId, quint16 productId)
{
    qint64 cost = 0;
    {
        QMutexLocker lock(&m_mutex);
        ++m_openAttempts;
        cost = m_openCostMs;
    }
    // Slept without the lock, so other calls on this object are not held up meanwhile.
    if (cost > 0)
        m_bus.clock().sleepMs(cost);
    // Enumerate the way hidapi does: what the bus lists now (which also brings back units whose time has come).
    QVector<UsbDeviceInfo> listed;
    m_bus.listDevices(listed);
    std::shared_ptr<SimLpcBootloader> found;
    quint64 generation = 0;
    for (const UsbDeviceInfo &info : qAsConst(listed)) {
        if (info.vendorId != vendorId || info.productId != productId)
            continue;
        for (const std::shared_ptr<SimUnit> &unit : m_bus.units()) {
            auto bootloader = std::dynamic_pointer_cast<SimLpcBootloader>(unit);
            if (bootloader && unit->address() == info.address) {
                generation = bootloader->hidGeneration();
                // Generation 0 means the unit has left the bus since it was listed, so it is
                // passed over.
                if (generation != 0)
                    found = bootloader;
                break;
            }
        }
        if (found)
            break;
    }
    if (!found)
        return nullptr;

    QMutexLocker lock(&m_mutex);
    // Checked after the search, so an open that finds no bootloader does not use up one of the
    // scripted failures.
    if (m_failOpens > 0) {
        --m_failOpens;
        return nullptr;
    }
    ++m_opens;
    auto device = std::make_unique<Device>(found, generation);
    HidDevice *handle = device.get();
    m_devices.emplace(handle, std::move(device));
    return handle;
}

// Expects m_mutex held. The pointer is used as a key before anything is read through it, so a
// closed handle gives an error entry instead of an access to freed memory.
SimHidBus::Device *SimHidBus::find(HidDevice *device, const char *call)
{
    const auto it = m_devices.find(device);
    if (it != m_devices.end())
        return it->second.get();
    m_errors.append(QStringLiteral("%1 with a device that is not open").arg(QLatin1String(call)));
    return nullptr;
}

int SimHidBus::write(HidDevice *device, const quint8 *data, std::size_t length)
{
    std::shared_ptr<SimLpcBootloader> unit;
    quint64 generation = 0;
    {
        QMutexLocker lock(&m_mutex);
        Device *d = find(device, "write");
        if (!d)
            return -1;
        // Copied out so that the unit stays valid once the lock is gone, even if another thread
        // closes the handle. hidWrite may detach units from the bus and should not run under this
        // lock.
        unit = d->unit;
        generation = d->generation;
    }
    return unit->hidWrite(generation, data, length);
}

int SimHidBus::readTimeout(HidDevice *device, quint8 *data, std::size_t length, int milliseconds)
{
    std::shared_ptr<SimLpcBootloader> unit;
    quint64 generation = 0;
    {
        QMutexLocker lock(&m_mutex);
        Device *d = find(device, "readTimeout");
        if (!d)
            return -1;
        unit = d->unit;
        generation = d->generation;
    }
    // Without the lock: a read that times out moves the clock.
    return unit->hidRead(generation, data, length, milliseconds);
}

void SimHidBus::close(HidDevice *device)
{
    std::unique_ptr<Device> closed;
    {
        QMutexLocker lock(&m_mutex);
        const auto it = m_devices.find(device);
        if (it == m_devices.end()) {
            m_errors.append(QStringLiteral("close with a device that is not open"));
            return;
        }
        // Taken out of the map first, so a second close finds nothing, and kept until the unit has
        // been told: hidClosed may start the application through the bus.
        closed = std::move(it->second);
        m_devices.erase(it);
    }
    closed->unit->hidClosed(closed->generation);
}
