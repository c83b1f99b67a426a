/*
 * Adapts the HidBackend interface to hidapi and holds the process-wide choice of backend. The
 * pointer open() returns wraps a hid_device; the calls that take it unwrap it again, and close()
 * ends its life.
 */
#include "HidBackend.h"

#include <hidapi.h>

#include <atomic>

namespace {

std::atomic<HidBackend *> g_installed{nullptr};

class HidapiDevice : public HidDevice
{
public:
    explicit HidapiDevice(hid_device *d) : raw(d) {}
    hid_device *raw;
};

// Gives null for a null pointer or another backend's device, so write() and readTimeout() answer
// -1 without reaching hidapi.
hid_device *rawDevice(HidDevice *device)
{
    auto *d = dynamic_cast<HidapiDevice *>(device);
    return d ? d->raw : nullptr;
}

} // namespace

HidDevice::~HidDevice() = default;
HidBackend::~HidBackend() = default;

HidBackend &HidBackend::instance()
{
    if (HidBackend *b = g_installed.load())
        return *b;
    static HidapiBackend hidapi;
    return hidapi;
}

void HidBackend::setInstance(HidBackend *backend)
{
    g_installed.store(backend);
}

int HidapiBackend::init()
{
    return hid_init();
}

HidDevice *HidapiBackend::open(quint16 vendorId, quint16 productId)
{
    hid_device *raw = hid_open(vendorId, productId, nullptr);
    return raw ? new HidapiDevice(raw) : nullptr;
}

int HidapiBackend::write(HidDevice *device, const quint8 *data, std::size_t length)
{
    hid_device *raw = rawDevice(device);
    return raw ? hid_write(raw, data, length) : -1;
}

int HidapiBackend::readTimeout(HidDevice *device, quint8 *data, std::size_t length, int milliseconds)
{
    hid_device *raw = rawDevice(device);
    return raw ? hid_read_timeout(raw, data, length, milliseconds) : -1;
}

void HidapiBackend::close(HidDevice *device)
{
    if (hid_device *raw = rawDevice(device))
        hid_close(raw);
    // hid_close() releases only the hid_device; the wrapper allocated in open() has to go
    // separately, after its raw pointer was read.
    delete device;
}
