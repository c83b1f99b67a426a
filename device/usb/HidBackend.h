#pragma once

#include <cstddef>
#include <QtGlobal>

// An open HID device; each backend derives its own.
class HidDevice
{
public:
    virtual ~HidDevice();
};

// The HID seam: the hidapi calls the controller's HID bootloader needs, one to one. Thread-safe.
class HidBackend
{
public:
    virtual ~HidBackend();

    virtual int init() = 0;                                      // hid_init: 0 or -1
    virtual HidDevice *open(quint16 vendorId, quint16 productId) = 0; // hid_open(vid, pid, no serial); null on failure
    virtual int write(HidDevice *device, const quint8 *data, std::size_t length) = 0; // bytes written or -1
    virtual int readTimeout(HidDevice *device, quint8 *data, std::size_t length, int milliseconds) = 0; // bytes, 0, -1
    virtual void close(HidDevice *device) = 0;

    static HidBackend &instance();
    static void setInstance(HidBackend *backend);
};

class HidapiBackend : public HidBackend
{
public:
    int init() override;
    HidDevice *open(quint16 vendorId, quint16 productId) override;
    int write(HidDevice *device, const quint8 *data, std::size_t length) override;
    int readTimeout(HidDevice *device, quint8 *data, std::size_t length, int milliseconds) override;
    void close(HidDevice *device) override;
};
