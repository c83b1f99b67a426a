// libFuzzer target: what a radio module sends back on the bridge, fed to the reply reader (with its window,
// carry-over, trace records, refusals and the op-140 value), the memory reply reader (with its twelfth-read rule)
// and the radio operations built on them (API read, storage read, side, name block, version).
//
// Each must end (the link's clock moves with every read, so a time-out always comes), store nothing past the
// capacity it was given, report a reply length the frame could carry (at most 255; 4 for op 140), and an operation
// must report no more bytes than its caller holds and only side 1 or 2.
//
// Input: byte 0 chooses the reader or operation, byte 1 the awaited op, byte 2 the capacity; then reads, each a
// length byte and that many bytes (a length byte of 0xFF is a failed read with LIBUSB_ERROR_IO instead).
#include "FuzzCheck.h"
#include "RadioBridgeFrames.h"
#include "RadioBridgeOps.h"

#include <libusb.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

namespace rb = radiobridge;
namespace ro = radioops;

class InputLink : public RadioLink
{
public:
    InputLink(const uint8_t *data, size_t size) : m_data(data), m_size(size) {}

    int bulkOut(const quint8 *, int length, unsigned timeoutMs) override
    {
        check(length >= rb::kFrameOverhead && length <= rb::kMaxFrame);
        check(timeoutMs > 0);
        return LIBUSB_SUCCESS;
    }
    int bulkIn(quint8 *data, int length, int *transferred, unsigned timeoutMs) override
    {
        check(timeoutMs > 0);
        *transferred = 0;
        if (m_at >= m_size) {
            m_now += timeoutMs;
            return LIBUSB_ERROR_TIMEOUT;
        }
        const int declared = m_data[m_at++];
        m_now += 3;
        if (declared == 0xFF)
            return LIBUSB_ERROR_IO;
        const int available = int(std::min<size_t>(size_t(declared), m_size - m_at));
        const int n = std::min(available, length);
        std::memcpy(data, m_data + m_at, size_t(n));
        m_at += size_t(available);
        *transferred = n;
        return LIBUSB_SUCCESS;
    }
    qint64 nowMs() const override { return m_now; }
    void sleepMs(qint64 ms) override { m_now += ms; }

private:
    const uint8_t *m_data;
    size_t m_size;
    size_t m_at = 0;
    qint64 m_now = 0;
};

constexpr int kGuard = 64;
constexpr quint8 kGuardByte = 0xE5;

void checkGuard(const std::vector<quint8> &buffer, int capacity)
{
    for (size_t i = size_t(capacity); i < buffer.size(); ++i)
        check(buffer[i] == kGuardByte);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3)
        return 0;
    const int mode = data[0] % 8;
    const quint8 awaited = data[1];
    const int capacity = data[2] % 160;
    InputLink link(data + 3, size - 3);
    std::vector<quint8> buffer(size_t(capacity + kGuard), kGuardByte);
    int length = capacity;
    int r = 0;
    switch (mode) {
    case 0:
    case 1:
        r = rb::receiveReply(link, awaited, buffer.data(), &length, 10);
        check(r == 0 || r == -1 || r == LIBUSB_ERROR_IO);
        if (r == 0)
            check(length >= 0 && length <= 255);
        break;
    case 2:
        r = rb::receiveMemoryReply(link, awaited, buffer.data(), &length, 10);
        check(r == 0 || r == -1 || r == LIBUSB_ERROR_IO);
        if (r == 0)
            check(length >= 0 && length <= 255);
        break;
    case 3:
        r = ro::apiGet(link, awaited, nullptr, 0, buffer.data(), &length);
        check(r == 0 || r == 1);
        if (r == 0)
            check(length >= 0 && length <= capacity);
        break;
    case 4:
        r = ro::storageGet(link, awaited, buffer.data(), &length);
        if (r == 0)
            check(length >= 0 && length <= capacity);
        break;
    case 5: {
        int side = 0;
        r = ro::getSide(link, &side);
        check(r == 1 ? side == 0 : (side == 1 || side == 2));
        break;
    }
    case 6:
        r = ro::readNameBlock(link, buffer.data(), &length);
        if (r == 0)
            check(length >= 0 && length <= capacity);
        break;
    case 7:
        r = ro::getVersion(link, buffer.data(), &length);
        if (r == 0)
            check(length > 0 && length <= capacity);
        break;
    }
    checkGuard(buffer, capacity);
    return 0;
}
