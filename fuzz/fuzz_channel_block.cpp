// libFuzzer target: a channel block as a radio stores it, decoded by the frequency list in both forms and encoded
// back.
//
// A decode reads nothing past the 52-byte block whatever the length byte says (the block is a heap buffer of exactly
// 52 bytes, so AddressSanitizer sees any byte beyond it), gives one state per table row, and encoding those states
// and decoding the result gives them again (the 40 MHz form as far as the radio keeps it: 14 channels); an encode
// writes at most 52 bytes and reports a length it wrote.
//
// Input: byte 0 the region code, byte 1 the length byte, then the block (missing bytes are 0, extra ones ignored).
#include "FreqChannels.h"
#include "FuzzCheck.h"

#include <cstdint>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const int region = data[0];
    const int length = static_cast<qint8>(data[1]); // the dialog keeps it as a signed byte
    std::unique_ptr<quint8[]> block(new quint8[kChannelBlockSize]());
    std::memcpy(block.get(), data + 2, std::min<size_t>(size - 2, kChannelBlockSize));

    const FreqChannelTable t40 = getChannelTable40(region);
    const QVector<bool> enabled40 = decodeExcludedChannels40(block.get(), t40);
    check(enabled40.size() == t40.count);
    std::unique_ptr<quint8[]> out(new quint8[kChannelBlockSize]);
    const int n40 = encodeExcludedChannels40(t40, enabled40, out.get());
    check(n40 >= 0 && n40 <= kChannelBlockSize && n40 % 2 == 0);
    check(n40 / 2 == enabled40.count(false));
    if (enabled40.count(false) <= kMaxExcludedChannels40)
        check(decodeExcludedChannels40(out.get(), t40) == enabled40);

    const FreqChannelTable t2040 = getChannelTable2040(region);
    const QVector<bool> enabled = decodeExcludedChannels2040(block.get(), length, t2040);
    check(enabled.size() == t2040.count);
    const int n20 = encodeExcludedChannels2040(t2040, enabled, true, out.get());
    check(n20 >= 0 && n20 <= kChannelBlockSize && n20 == 2 * enabled.count(false));
    check(decodeExcludedChannels2040(out.get(), n20, t2040) == enabled);

    // The 40 MHz view: a pair is checked when both halves are enabled.
    const QVector<int> pairs = channelPairRows(t2040);
    QVector<bool> pairChecked;
    for (int lower : pairs)
        pairChecked << (enabled[lower] && enabled[lower + 1]);
    const int n40view = encodeExcludedChannels2040(t2040, pairChecked, false, out.get());
    check(n40view >= 0 && n40view <= kChannelBlockSize && n40view == 4 * pairChecked.count(false));
    const QVector<bool> back = decodeExcludedChannels2040(out.get(), n40view, t2040);
    for (int k = 0; k < pairs.size(); ++k)
        check(back[pairs[k]] == pairChecked[k] && back[pairs[k] + 1] == pairChecked[k]);
    return 0;
}
