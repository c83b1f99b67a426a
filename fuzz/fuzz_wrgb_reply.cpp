// libFuzzer target: controller replies as a unit might send them, fed to the command exchange through the USB seam.
// The exchange must end (reply, time-out or error), never store more than the caller's capacity and never read
// outside its buffers (AddressSanitizer watches the last).
//
// Input: byte 0 chooses the controller firmware and whether a reply buffer is given; byte 1 the capacity; byte 2
// the command; then reads, each a length byte (0xFF: a failed read) followed by that many bytes, and a time byte
// telling how long the read took.
#include "FuzzSeams.h"
#include "VornCommsThread.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

class FuzzUsb : public FuzzUsbBase
{
public:
    const uint8_t *data = nullptr;
    size_t size = 0;
    FuzzClock *clock = nullptr;

    int bulkTransfer(UsbDeviceHandle *, quint8 endpoint, quint8 *buffer, int length, int *transferred,
                     unsigned int timeoutMs) override
    {
        *transferred = 0;
        if (!(endpoint & 0x80)) {
            *transferred = length;
            return 0;
        }
        if (timeoutMs == 0)
            std::abort(); // a read without a time-out would wait for ever on a silent unit
        if (size < 2) {
            clock->now += timeoutMs;
            return LIBUSB_ERROR_TIMEOUT;
        }
        const int n = data[0];
        const int took = data[1];
        data += 2;
        size -= 2;
        clock->now += took;
        if (n == 0xFF)
            return LIBUSB_ERROR_IO;
        const int available = int(std::min<size_t>(size_t(n), size));
        const int delivered = std::min(available, length);
        std::memcpy(buffer, data, size_t(delivered));
        data += available;
        size -= size_t(available);
        *transferred = delivered;
        return 0;
    }
};

class FuzzWorker : public VornCommsThread
{
public:
    void setFirmware(UsbDeviceHandle *h, quint8 type, quint8 subtype, FwVersion3 version)
    {
        handle = h;
        identity.modelId = 2302;
        identity.controllerType = type;
        identity.controllerSubtype = subtype;
        controllerVersion = version;
    }
    UsbDeviceHandle *linkHandle() const { return handle; }
};

FuzzClock g_clock;
FuzzUsb g_usb;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3)
        return 0;
    static FuzzWorker *worker = makeFuzzWorker<FuzzWorker>(g_clock, g_usb);
    static UsbDeviceHandle handle;

    const FuzzFirmware &fw = kFuzzFirmware[data[0] & 3];
    const bool withBuffer = !(data[0] & 4);
    const int capacity = data[1] * 5 - 10; // negative and zero capacities included
    const quint8 command = data[2];
    worker->setFirmware(&handle, fw.type, fw.subtype, fw.version);
    g_usb.data = data + 3;
    g_usb.size = size - 3;

    quint8 reply[1300];
    std::memset(reply, 0xA5, sizeof reply);
    int replyLength = capacity;
    const int result = withBuffer
                           ? worker->wrgb_send_cmd(&handle, command, nullptr, 0, reply, &replyLength, 2000)
                           : worker->wrgb_send_cmd(&handle, command, nullptr, 0, nullptr, nullptr, 2000);
    if (result == 0 && withBuffer && capacity > 0 && (replyLength < 0 || replyLength > capacity))
        std::abort();
    // Bytes past the capacity are never touched.
    for (int i = std::max(capacity, 0); i < int(sizeof reply); ++i) {
        if (reply[i] != 0xA5)
            std::abort();
    }
    return 0;
}
