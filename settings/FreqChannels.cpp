/*
 * Holds the channel tables per region code and converts between a radio's exclusion block and one
 * enabled flag per table row. The 40 MHz form stores an excluded channel as two bytes, the 20/40
 * MHz form as 16-bit values in tenths of a megahertz. Decoders look frequencies up in the table
 * they are given and ignore those it lacks, so a block must be decoded and encoded with the same
 * region's table. Encoders take flags in row order, or in the order of channelPairRows for 40 MHz
 * pairs.
 */
#include "FreqChannels.h"

#include <cstring>
#include <iterator>

namespace {

// The last value is pairLower, false throughout the 40 MHz tables because their rows are whole 40
// MHz channels already, given by centre frequency.
#define CH(f) {f, 0, false}
#define DFS(f) {f, 1, false}
#define DFS2(f) {f, 2, false}
#define UP(f) {f, 3, false}

const FreqChannelRow k40Code2[] = {CH(5190),  CH(5230),  DFS(5270), DFS(5310), DFS(5510),
                                   DFS(5550), DFS(5590), DFS(5630), DFS(5670)};
const FreqChannelRow k40Code3[] = {CH(5190),  CH(5230),   DFS(5270),  DFS(5310), DFS(5510),
                                   DFS(5550), DFS2(5590), DFS2(5630), DFS(5670)};
const FreqChannelRow k40Code4[] = {CH(5190),  CH(5230),  DFS(5270), DFS(5310), DFS(5510),
                                   DFS(5550), DFS(5670), UP(5755),  UP(5795)};
// With 16 rows this is the longest 40 MHz table and the one that can exceed the dialog's limit of
// 14 exclusions; the others have at most 12 rows.
const FreqChannelRow k40Code5[] = {CH(5150), CH(5190), CH(5230), CH(5270), CH(5310), CH(5350), CH(5390), CH(5430),
                                   CH(5470), CH(5510), CH(5550), CH(5590), CH(5630), CH(5670), UP(5755), UP(5795)};
const FreqChannelRow k40Code6[] = {CH(5190),  CH(5230),  DFS(5270), DFS(5310), DFS(5510), DFS(5550),
                                   DFS(5590), DFS(5630), DFS(5670), UP(5755),  UP(5795)};
const FreqChannelRow k40Code7[] = {DFS(5510), DFS(5550), DFS(5590), DFS(5630), DFS(5670)};
const FreqChannelRow k40Code11[] = {CH(5190),  CH(5230),  DFS(5270), DFS(5310), DFS(5510),  DFS(5550),
                                    DFS2(5590), DFS2(5630), DFS(5670), UP(5755), UP(5795), UP(5835)};

// 20/40 MHz rows: P marks a pair-lower row.
#define P(f, kind) {f, kind, true}
// A P row must be followed directly by its upper half, 20 MHz higher, since the code reads the row
// after a lower one as its partner. R marks upper halves as well as channels that belong to no
// pair.
#define R(f, kind) {f, kind, false}

// These 26 rows hold 12 pairs. 5160 and 5700 are in none of them, so they can be excluded at 20
// MHz but do not appear in the 40 MHz view.
const FreqChannelRow k2040Code9[] = {
    R(5160, 0), P(5180, 0), R(5200, 0), P(5220, 0), R(5240, 0), P(5260, 1), R(5280, 1), P(5300, 1), R(5320, 1),
    P(5500, 1), R(5520, 1), P(5540, 1), R(5560, 1), P(5580, 1), R(5600, 1), P(5620, 1), R(5640, 1), P(5660, 1),
    R(5680, 1), R(5700, 1), P(5745, 3), R(5765, 3), P(5785, 3), R(5805, 3), P(5825, 3), R(5845, 3)};
const FreqChannelRow k2040Code10[] = {
    P(5180, 0), R(5200, 0), P(5220, 0), R(5240, 0), P(5260, 1), R(5280, 1), P(5300, 1), R(5320, 1),
    P(5500, 1), R(5520, 1), P(5540, 1), R(5560, 1), P(5580, 1), R(5600, 1), P(5620, 1), R(5640, 1),
    P(5660, 1), R(5680, 1), R(5700, 1), P(5745, 3), R(5765, 3), P(5785, 3), R(5805, 3), R(5825, 3)};
// Pairing is a matter of the table, not of the frequency: here 5680 is the lower half of a pair
// centred on 5690, while in the table for code 10 it is the upper half of one centred on 5670.
const FreqChannelRow k2040Code13[] = {
    R(5160, 0), P(5180, 0), R(5200, 0), P(5220, 0), R(5240, 0), P(5260, 1), R(5280, 1),
    P(5300, 1), R(5320, 1), R(5340, 1), P(5500, 1), R(5520, 1), P(5540, 1), R(5560, 1),
    P(5580, 1), R(5600, 1), P(5620, 1), R(5640, 1), R(5660, 1), P(5680, 1), R(5700, 1)};
const FreqChannelRow k2040Code14[] = {P(5500, 1), R(5520, 1), P(5540, 1), R(5560, 1), P(5580, 1), R(5600, 1),
                                      P(5620, 1), R(5640, 1), R(5660, 1), P(5680, 1), R(5700, 1)};
// Three pairs, shown at 40 MHz as 5755, 5795 and 5835.
const FreqChannelRow k2040Code15[] = {P(5745, 3), R(5765, 3), P(5785, 3), R(5805, 3), P(5825, 3), R(5845, 3)};
const FreqChannelRow k2040Code16[] = {P(5180, 0), R(5200, 0), P(5220, 0), R(5240, 0), P(5260, 1),
                                      R(5280, 1), P(5300, 1), R(5320, 1), P(5500, 1), R(5520, 1),
                                      P(5540, 1), R(5560, 1), P(5580, 1), R(5600, 1), P(5620, 1),
                                      R(5640, 1), P(5660, 1), R(5680, 1), R(5700, 1)};
const FreqChannelRow k2040Code17[] = {P(5500, 1), R(5520, 1), P(5540, 1), R(5560, 1), P(5580, 1), R(5600, 1),
                                      P(5620, 1), R(5640, 1), P(5660, 1), R(5680, 1), R(5700, 1)};
const FreqChannelRow k2040Code18[] = {
    R(5160, 0), P(5180, 0), R(5200, 0), P(5220, 0), R(5240, 0), P(5260, 1), R(5280, 1), P(5300, 1),
    R(5320, 1), P(5500, 1), R(5520, 1), P(5540, 1), R(5560, 1), R(5580, 1), R(5660, 1), P(5680, 1),
    R(5700, 1), P(5745, 3), R(5765, 3), P(5785, 3), R(5805, 3), R(5825, 3)};
const FreqChannelRow k2040Code19[] = {P(5500, 1), R(5520, 1), P(5540, 1), R(5560, 1), R(5580, 1),
                                      R(5660, 1), P(5680, 1), R(5700, 1), P(5745, 3), R(5765, 3),
                                      P(5785, 3), R(5805, 3), R(5825, 3)};
const FreqChannelRow k2040Code20[] = {P(5180, 0), R(5200, 0), P(5220, 0), R(5240, 0), P(5260, 1),
                                      R(5280, 1), P(5300, 1), R(5320, 1), P(5500, 1), R(5520, 1),
                                      P(5540, 1), R(5560, 1), R(5580, 1), P(5660, 1), R(5680, 1),
                                      R(5700, 1), P(5745, 3), R(5765, 3), P(5785, 3), R(5805, 3)};
const FreqChannelRow k2040Code21[] = {P(5260, 1), R(5280, 1), P(5300, 1), R(5320, 1), P(5500, 1), R(5520, 1),
                                      P(5540, 1), R(5560, 1), R(5580, 1), P(5660, 1), R(5680, 1), R(5700, 1),
                                      P(5745, 3), R(5765, 3), P(5785, 3), R(5805, 3)};

// N is deduced from the array, so the count cannot drift from the rows when a table is edited. The
// arrays have static storage, so a returned table stays usable.
template <size_t N>
FreqChannelTable tableOf(const FreqChannelRow (&rows)[N])
{
    return FreqChannelTable{rows, int(N)};
}

// Low byte first: 5180 MHz is passed as 51800, hex CA58, and stored as 58 CA. The highest
// frequency in the tables, 5845, gives 58450 and still fits 16 bits.
void putU16(quint8 *out, int at, int value)
{
    out[at] = quint8(value & 0xFF);
    out[at + 1] = quint8((value >> 8) & 0xFF);
}

// Returns -1 for a frequency the table lacks; callers must test for it before using the result as
// an index.
int firstRowOf(const FreqChannelTable &table, int frequency)
{
    for (int i = 0; i < table.count; ++i) {
        if (table[i].frequency == frequency)
            return i;
    }
    return -1;
}

} // namespace

FreqChannelTable getChannelTable40(int regionCode)
{
    switch (regionCode) {
    case 2: return tableOf(k40Code2);
    case 3: return tableOf(k40Code3);
    case 5: return tableOf(k40Code5);
    case 6: return tableOf(k40Code6);
    case 7: return tableOf(k40Code7);
    case 11: return tableOf(k40Code11);
    // Any code without a case of its own gets the table of code 4, so the 40 MHz list is never
    // empty.
    default: return tableOf(k40Code4);
    }
}

FreqChannelTable getChannelTable2040(int regionCode)
{
    switch (regionCode) {
    case 9: return tableOf(k2040Code9);
    case 10:
    case 11:
    case 12: return tableOf(k2040Code10);
    case 13: return tableOf(k2040Code13);
    case 14: return tableOf(k2040Code14);
    case 15: return tableOf(k2040Code15);
    case 16: return tableOf(k2040Code16);
    case 17: return tableOf(k2040Code17);
    case 18: return tableOf(k2040Code18);
    case 19: return tableOf(k2040Code19);
    case 20: return tableOf(k2040Code20);
    case 21: return tableOf(k2040Code21);
    // Unlike the 40 MHz lookup, an unlisted code gives an empty table here; decoding and pairing
    // then return empty lists.
    default: return FreqChannelTable{};
    }
}

QVector<bool> decodeExcludedChannels40(const quint8 *block, const FreqChannelTable &table)
{
    QVector<bool> enabled(table.count, true);
    for (int at = 0; at < kChannelBlock40Bytes; at += 2) {
        // The two bytes stand for the 20 MHz halves, in steps of 5 MHz from 4900, and their mean
        // is the channel's centre: 56 and 60 give 5180 and 5200, so 5190. An unused pair of zeros
        // gives 4900, which is in no table and excludes nothing.
        const int centre = ((block[at] * 5 + 4900) + (block[at + 1] * 5 + 4900)) / 2;
        const int row = firstRowOf(table, centre);
        if (row >= 0)
            enabled[row] = false;
    }
    return enabled;
}

QVector<bool> decodeExcludedChannels2040(const quint8 *block, int length, const FreqChannelTable &table)
{
    QVector<bool> enabled(table.count, true);
    // The length comes from the radio: never past the block, whatever it says.
    const int end = qBound(0, length, kChannelBlockSize);
    for (int at = 0; at < end; at += 2) {
        const int value = block[at] + block[at + 1] * 256;
        // A value that is not a whole number of megahertz is skipped. Without this the division
        // would cut 51805 down to 5180 and exclude a channel the block does not name.
        if (value % 10)
            continue;
        const int row = firstRowOf(table, value / 10);
        if (row >= 0)
            enabled[row] = false;
    }
    return enabled;
}

int encodeExcludedChannels40(const FreqChannelTable &table, const QVector<bool> &checked, quint8 *out)
{
    // The whole block is cleared so that entries after the last exclusion read as zeros, which the
    // decoder matches to no row.
    std::memset(out, 0, kChannelBlockSize);
    int written = 0;
    for (int k = 0; k < table.count && k < checked.size() && written <= kChannelBlockSize - 1; ++k) {
        if (checked[k])
            continue;
        const int f = table[k].frequency;
        // The reverse of decodeExcludedChannels40: 5190 gives 280 / 5 = 56 and 300 / 5 = 60, the
        // halves 10 MHz below and above the centre.
        out[written++] = quint8((f - 4910) / 5);
        out[written++] = quint8((f - 4890) / 5);
    }
    // The count is in bytes, two for an excluded channel.
    return written;
}

int encodeExcludedChannels2040(const FreqChannelTable &table, const QVector<bool> &checked, bool twentyMHz,
                               quint8 *out)
{
    std::memset(out, 0, kChannelBlockSize);
    const QVector<int> pairs = channelPairRows(table);
    int written = 0;
    // Rows past the end of checked count as enabled and are not written.
    for (int k = 0; k < checked.size() && k < table.count; ++k) {
        if (checked[k])
            continue;
        if (twentyMHz) {
            // Exclusions that no longer fit are left out, and the returned length covers just
            // those written.
            if (written + 2 > kChannelBlockSize)
                break;
            putU16(out, written, table[k].frequency * 10);
            written += 2;
        } else {
            if (k >= pairs.size())
                break;
            if (written + 4 > kChannelBlockSize)
                break;
            // Here k counts pairs, not rows. In the table for code 10, k = 1 is row 2, so 5220 and
            // the 5240 after it are written as 52200 and 52400: E8 CB B0 CC. Both halves are
            // stored, so decoding finds the pair excluded again.
            const int lower = pairs[k];
            putU16(out, written, table[lower].frequency * 10);
            putU16(out, written + 2, table[lower + 1].frequency * 10);
            written += 4;
        }
    }
    return written;
}

QVector<int> channelPairRows(const FreqChannelTable &table)
{
    QVector<int> rows;
    // Stops one short of the last row, so lower + 1 is a valid row for the callers. An empty table
    // gives an empty list. For code 9 the result begins 1, 3, 5, because row 0 (5160) has no
    // partner.
    for (int i = 0; i + 1 < table.count; ++i) {
        if (table[i].pairLower)
            rows.append(i);
    }
    return rows;
}
