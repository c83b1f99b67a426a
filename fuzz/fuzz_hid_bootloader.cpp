// libFuzzer target: the LPC controller's HID bootloader answering from the input, through the HID seam: the probe,
// the identity read (also as the worker's connect step does it) and an image transfer.
//
// Every operation must end, close each bootloader it opened, never read or write outside a 36-byte report
// (AddressSanitizer watches), and take from the answers only what the report layout gives: the probe is true only
// for the execute answer, byte for byte; the identity comes from one answer of at least 14 bytes (serial number at
// 4, revision at 8, model at 12, little-endian); an image goes out whole, in order, announced by its length.
//
// Input: byte 0 flags (bit 0 writes take their result from the input, bit 1 the bootloader is missing for the
// number of opens byte 1 gives), byte 2 the image length in 7-byte steps; then the answers: per read a count
// byte (0xFF an error, 0xFE nothing) and that many bytes; with bit 0, per write a byte (0 nothing moved, 1 an
// error, else the whole report).
#include "FuzzCheck.h"
#include "DeviceTypes.h"
#include "FuzzSeams.h"
#include "HidBackend.h"
#include "HidBootloader.h"
#include "VornCommsThread.h"

#include <array>
#include <cstdio>
#include <cstring>

namespace {

using Report = std::array<uint8_t, 36>;

class FuzzHid : public HidBackend
{
public:
    FuzzBytes input;
    bool scriptedWrites = false;
    int missingOpens = 0;
    int opened = 0;
    std::vector<Report> written;
    std::vector<std::vector<uint8_t>> answers; // what each read delivered
    // The bootloader's handle: an address nobody reads through.
    HidDevice *const device = reinterpret_cast<HidDevice *>(&opened);

    int init() override { return 0; }
    HidDevice *open(quint16 vendorId, quint16 productId) override
    {
        check(vendorId == 0x1FC9 && productId == 0x0021);
        if (missingOpens > 0) {
            --missingOpens;
            return nullptr;
        }
        ++opened;
        return device;
    }
    int write(HidDevice *d, const quint8 *data, std::size_t length) override
    {
        check(d == device && opened > 0 && length == 36);
        if (scriptedWrites) {
            const uint8_t k = input.take();
            if (k == 0 && !input.empty())
                return 0;
            if (k == 1)
                return -1;
        }
        Report r;
        std::memcpy(r.data(), data, 36);
        written.push_back(r);
        return int(length);
    }
    int readTimeout(HidDevice *d, quint8 *data, std::size_t length, int milliseconds) override
    {
        check(d == device && opened > 0 && length == 36 && milliseconds > 0);
        if (input.empty())
            return 0;
        const uint8_t n = input.take();
        if (n == 0xFF)
            return -1;
        if (n == 0xFE)
            return 0;
        std::vector<uint8_t> bytes = input.take(n);
        bytes.resize(std::min<size_t>(bytes.size(), length));
        if (!bytes.empty())
            std::memcpy(data, bytes.data(), bytes.size());
        answers.push_back(bytes);
        return int(bytes.size());
    }
    void close(HidDevice *d) override
    {
        check(d == device && opened > 0);
        --opened;
    }
};

class FuzzWorker : public VornCommsThread
{
public:
    VornModelInfo ownIdentity() { return locked([&] { return identity; }); }
};

FuzzClock g_clock;
FuzzHid g_hid;

// The identity must come from one of the answers, or be all zero.
void checkIdentity(const VornModelInfo &info, size_t firstAnswer)
{
    if (info.modelId == 0 && info.serialNumber == 0 && (info.hwRevision & 0xFF) == 0)
        return;
    bool found = false;
    for (size_t i = firstAnswer; i < g_hid.answers.size() && !found; ++i) {
        const auto &a = g_hid.answers[i];
        found = a.size() >= 14 && info.serialNumber == (a[4] | a[5] << 8 | a[6] << 16 | quint32(a[7]) << 24)
                && (info.hwRevision & 0xFF) == a[8] && info.modelId == quint32(a[12] | a[13] << 8);
    }
    check(found);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3)
        return 0;
    static FuzzWorker *worker = [] {
        Clock::setInstance(&g_clock);
        HidBackend::setInstance(&g_hid);
        return new FuzzWorker;
    }();

    g_hid.input = FuzzBytes{data + 3, size - 3};
    g_hid.scriptedWrites = data[0] & 1;
    g_hid.missingOpens = (data[0] & 2) ? data[1] : 0;
    g_hid.written.clear();
    g_hid.answers.clear();

    // The probe.
    const bool there = hidCheckBootloader();
    check(g_hid.opened == 0);
    if (there) {
        const Report expected = {0x03, 0, 0x0C, 0, 0xA0, 0, 0, 0x02, 0, 0, 0, 0, 0x0B};
        check(!g_hid.answers.empty() && g_hid.answers.back().size() == 36);
        check(std::equal(expected.begin(), expected.end(), g_hid.answers.back().begin()));
    }

    // The connect step's identity read, and the same read on its own.
    size_t first = g_hid.answers.size();
    if (worker->checkLpcBootloader(data[0] & 4)) {
        const VornModelInfo id = worker->ownIdentity();
        checkIdentity(id, first);
        check(id.controllerType == 3);
    }
    check(g_hid.opened == 0);
    if (HidDevice *d = hid_device_init()) {
        first = g_hid.answers.size();
        VornModelInfo info;
        info.hwRevision = 0xAB00;
        hidReadDeviceInfo(d, &info);
        check((info.hwRevision & ~0xFFu) == 0xAB00);
        checkIdentity(info, first);
        HidBackend::instance().close(d);
    }
    check(g_hid.opened == 0);

    // An image transfer.
    std::vector<uint8_t> image(size_t(data[2]) * 7 + 1);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = uint8_t(i * 13 + 5);
    g_hid.written.clear();
    const bool written = hidWriteFirmware(image.data(), int(image.size()));
    check(g_hid.opened == 0);
    std::vector<uint8_t> sent;
    bool sizeAnnounced = false;
    for (const Report &r : g_hid.written) {
        check(r[0] == 1 || r[0] == 2);
        if (r[0] == 2) {
            check(r[2] >= 1 && r[2] <= 32);
            sent.insert(sent.end(), r.begin() + 4, r.begin() + 4 + r[2]);
        } else if (r[4] == 0x04) {
            sizeAnnounced = (r[12] | r[13] << 8 | r[14] << 16) == int(image.size());
        }
    }
    check(sent.size() <= image.size() && std::equal(sent.begin(), sent.end(), image.begin()));
    if (written)
        check(sizeAnnounced && sent == image);
    return 0;
}
