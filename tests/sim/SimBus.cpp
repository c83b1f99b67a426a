/*
 * Implements a USB bus in memory, so that code written against UsbBackend talks to simulated units
 * in place of hardware. open looks a unit up by address and hands out a handle tied to that unit's
 * current attachment; later calls find the handle again, pass its attachment number to the unit
 * and return what the unit answers. The bus keeps the open handles and their claims, while the
 * unit decides whether a call succeeds. One mutex guards the bus's state, and listing, opening and
 * handle calls first let due restarts take effect.
 */
#include "SimBus.h"

#include "Clock.h"

#include <QSet>

#include <algorithm>

namespace {
constexpr quint8 kFirstDeviceAddress = 2;
constexpr quint8 kLastDeviceAddress = 127;
} // namespace

// An open handle shares ownership of its unit and remembers the attachment it was opened under.
// That number stays as it was when the unit comes back, which lets the unit tell a stale handle
// from a current one.
class SimBus::Handle : public UsbDeviceHandle
{
public:
    Handle(std::shared_ptr<SimUnit> u, quint64 a) : unit(std::move(u)), attachment(a) {}

    const std::shared_ptr<SimUnit> unit;
    const quint64 attachment;
    QSet<int> claimed;
};

SimBus::SimBus(Clock &clock) : m_clock(clock) {}

SimBus::~SimBus()
{
    QMutexLocker lock(&m_mutex);
    m_handles.clear();
    // Units are shared and may outlive the bus, so they are told to drop the pointer that plugIn
    // gave them.
    for (const auto &unit : m_units)
        unit->forgetBus();
}

Clock &SimBus::clock() const
{
    return m_clock;
}

void SimBus::attach(std::shared_ptr<SimUnit> unit)
{
    if (!unit)
        return;
    QMutexLocker lock(&m_mutex);
    refreshLocked();
    if (unit->attachment() != 0) {
        m_errors.append(QStringLiteral("attach of a unit that is attached already"));
        return;
    }
    if (!m_units.contains(unit))
        m_units.append(unit);
    unit->plugIn(this, &m_clock, nextAddressLocked());
}

void SimBus::detach(SimUnit &unit)
{
    QMutexLocker lock(&m_mutex);
    unit.unplug(-1);
}

void SimBus::reattachAfter(SimUnit &unit, qint64 delayMs)
{
    QMutexLocker lock(&m_mutex);
    // Negative delays become 0, because detach uses -1 for a unit that is not to come back.
    unit.unplug(std::max<qint64>(0, delayMs));
}

QVector<std::shared_ptr<SimUnit>> SimBus::units() const
{
    QMutexLocker lock(&m_mutex);
    return m_units;
}

int SimBus::openHandleCount() const
{
    QMutexLocker lock(&m_mutex);
    return int(m_handles.size());
}

int SimBus::listCount() const
{
    QMutexLocker lock(&m_mutex);
    return m_listCount;
}

int SimBus::initCount() const
{
    QMutexLocker lock(&m_mutex);
    return m_initCount;
}

int SimBus::exitCount() const
{
    QMutexLocker lock(&m_mutex);
    return m_exitCount;
}

void SimBus::setInitResult(int result)
{
    QMutexLocker lock(&m_mutex);
    m_initResult = result;
}

void SimBus::setListResult(int result)
{
    QMutexLocker lock(&m_mutex);
    m_listResult = result;
}

QStringList SimBus::errors() const
{
    QMutexLocker lock(&m_mutex);
    return m_errors;
}

int SimBus::init()
{
    QMutexLocker lock(&m_mutex);
    ++m_initCount;
    return m_initResult;
}

void SimBus::exit()
{
    QMutexLocker lock(&m_mutex);
    ++m_exitCount;
}

int SimBus::listDevices(QVector<UsbDeviceInfo> &devices)
{
    QMutexLocker lock(&m_mutex);
    refreshLocked();
    ++m_listCount;
    devices.clear();
    // The call is counted and the list emptied before this check, so a scripted failure still
    // shows in listCount and leaves no old entries with the caller.
    if (m_listResult != LIBUSB_SUCCESS)
        return m_listResult;
    for (const auto &unit : m_units) {
        UsbDeviceInfo info = unit->deviceInfo();
        if (info.address == 0)
            continue; // detached
        info.busNumber = kBusNumber;
        devices.append(info);
    }
    return devices.size();
}

int SimBus::open(const UsbDeviceInfo &device, UsbDeviceHandle **handle)
{
    QMutexLocker lock(&m_mutex);
    refreshLocked();
    if (handle)
        *handle = nullptr;
    if (!handle)
        return LIBUSB_ERROR_INVALID_PARAM;
    const auto found = std::find_if(m_units.cbegin(), m_units.cend(), [&](const std::shared_ptr<SimUnit> &unit) {
        return device.busNumber == kBusNumber && device.address != 0 && unit->address() == device.address;
    });
    if (found == m_units.cend())
        return LIBUSB_ERROR_NO_DEVICE;
    const quint64 attachment = (*found)->attachment();
    const int result = (*found)->usbCall(SimCall::Open, attachment, -1, false);
    if (result != LIBUSB_SUCCESS)
        return result;
    auto opened = std::make_unique<Handle>(*found, attachment);
    *handle = opened.get();
    // std::move is just a cast here and the pointer is taken over inside emplace, so opened.get()
    // in the same argument list yields the address in whatever order the arguments are evaluated.
    m_handles.emplace(opened.get(), std::move(opened));
    return LIBUSB_SUCCESS;
}

void SimBus::close(UsbDeviceHandle *handle)
{
    QMutexLocker lock(&m_mutex);
    refreshLocked();
    Handle *open = findLocked(handle, "close");
    if (!open)
        return;
    open->unit->usbCall(SimCall::Close, open->attachment, -1, false);
    m_handles.erase(handle);
}

int SimBus::resetDevice(UsbDeviceHandle *handle)
{
    return interfaceCall(handle, SimCall::Reset, -1, "resetDevice");
}

int SimBus::kernelDriverActive(UsbDeviceHandle *handle, int interfaceNumber)
{
    return interfaceCall(handle, SimCall::KernelDriverActive, interfaceNumber, "kernelDriverActive");
}

int SimBus::detachKernelDriver(UsbDeviceHandle *handle, int interfaceNumber)
{
    return interfaceCall(handle, SimCall::DetachKernelDriver, interfaceNumber, "detachKernelDriver");
}

int SimBus::claimInterface(UsbDeviceHandle *handle, int interfaceNumber)
{
    return interfaceCall(handle, SimCall::Claim, interfaceNumber, "claimInterface");
}

int SimBus::releaseInterface(UsbDeviceHandle *handle, int interfaceNumber)
{
    return interfaceCall(handle, SimCall::Release, interfaceNumber, "releaseInterface");
}

int SimBus::bulkTransfer(UsbDeviceHandle *handle, quint8 endpoint, quint8 *data, int length, int *transferred,
                         unsigned int timeoutMs)
{
    // Copied out under the lock: the shared pointer keeps the unit alive during the transfer, even
    // if another thread closes the handle meanwhile.
    std::shared_ptr<SimUnit> unit;
    quint64 attachment = 0;
    bool claimed = false;
    {
        QMutexLocker lock(&m_mutex);
        refreshLocked();
        Handle *open = findLocked(handle, "bulkTransfer");
        if (!open) {
            if (transferred)
                *transferred = 0;
            return LIBUSB_ERROR_INVALID_PARAM;
        }
        unit = open->unit;
        attachment = open->attachment;
        claimed = open->claimed.contains(unit->interfaceNumber());
    }
    // Without the bus's lock: a read may wait for its time-out.
    return unit->usbBulk(attachment, claimed, endpoint, data, length, transferred, timeoutMs);
}

// Departures are handled for the whole list before returns, so a returning unit gets its address
// after the due leavers have gone.
void SimBus::refreshLocked()
{
    const qint64 now = m_clock.monotonicMs();
    for (const auto &unit : m_units)
        unit->leaveIfDue(now); // a restart the host never read the last reply of
    for (const auto &unit : m_units) {
        if (unit->reattachDue(now))
            unit->plugIn(this, &m_clock, nextAddressLocked());
    }
}

// Goes round the addresses 2 to 127 from the last one given and skips those in use, so a restarted
// unit normally comes back under a different address. The first unit gets 2; after 127 the search
// goes on at 2.
quint8 SimBus::nextAddressLocked()
{
    const auto inUse = [this](quint8 address) {
        return std::any_of(m_units.cbegin(), m_units.cend(),
                           [address](const std::shared_ptr<SimUnit> &unit) { return unit->address() == address; });
    };
    for (int tried = kFirstDeviceAddress; tried <= kLastDeviceAddress; ++tried) {
        m_lastAddress = m_lastAddress >= kLastDeviceAddress ? kFirstDeviceAddress : quint8(m_lastAddress + 1);
        if (!inUse(m_lastAddress))
            break;
    }
    return m_lastAddress;
}

// Compares the pointer with the map's keys and does not dereference it, so a handle closed earlier
// can be looked up without touching freed memory.
SimBus::Handle *SimBus::findLocked(UsbDeviceHandle *handle, const char *call)
{
    const auto it = m_handles.find(handle);
    if (it != m_handles.end())
        return it->second.get();
    m_errors.append(QStringLiteral("%1 with a handle that is not open").arg(QLatin1String(call)));
    return nullptr;
}

int SimBus::interfaceCall(UsbDeviceHandle *handle, SimCall::Kind kind, int interfaceNumber, const char *call)
{
    QMutexLocker lock(&m_mutex);
    refreshLocked();
    Handle *open = findLocked(handle, call);
    if (!open)
        return LIBUSB_ERROR_INVALID_PARAM;
    // Claims change after the unit has reported success. If claiming interface 0 fails, claimed
    // stays without 0 and a later bulkTransfer on that interface tells the unit so.
    const int result =
        open->unit->usbCall(kind, open->attachment, interfaceNumber, open->claimed.contains(interfaceNumber));
    if (result == LIBUSB_SUCCESS && kind == SimCall::Claim)
        open->claimed.insert(interfaceNumber);
    if (result == LIBUSB_SUCCESS && kind == SimCall::Release)
        open->claimed.remove(interfaceNumber);
    return result;
}
