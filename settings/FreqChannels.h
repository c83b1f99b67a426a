#pragma once

#include <QVector>
#include <QtGlobal>

// The 5 GHz channel tables by region code and the channel block that lists the channels the radio must not use.
// The tables are constants; which rows are enabled is the state of whoever builds a list from them.

// Channel kinds: 1 and 2 are DFS channels, 3 the upper band.
struct FreqChannelRow
{
    quint16 frequency; // centre, MHz
    quint8 kind;
    bool pairLower; // 20/40 MHz tables: the lower half of a 40 MHz channel whose upper half is the next row
};

struct FreqChannelTable
{
    const FreqChannelRow *rows = nullptr;
    int count = 0;
    const FreqChannelRow &operator[](int i) const { return rows[i]; }
};

inline bool isDfsChannel(const FreqChannelRow &row)
{
    return row.kind == 1 || row.kind == 2;
}

// 40 MHz channels; an unlisted code gets code 4's table.
FreqChannelTable getChannelTable40(int regionCode);
// 20 MHz channels with their 40 MHz pair marks (third generation); an unlisted code gets no rows.
FreqChannelTable getChannelTable2040(int regionCode);

// The channel block exchanged with the worker: 48 bytes and a u32.
constexpr int kChannelBlockSize = 52;
// Of the 40 MHz form the radio keeps the first 28 bytes: 14 excluded channels.
constexpr int kChannelBlock40Bytes = 28;
constexpr int kMaxExcludedChannels40 = kChannelBlock40Bytes / 2;

// Enabled state of every row of the table after the exclusions in block (at least kChannelBlockSize bytes).
// 40 MHz form: byte pairs in the first 28 bytes, each pair the 5 MHz indices of a channel's two halves.
QVector<bool> decodeExcludedChannels40(const quint8 *block, const FreqChannelTable &table);
// Frequency form: little-endian u16 of MHz × 10 at offsets 0, 2, ... below length, which is clamped to the block
// (a negative length decodes nothing).
QVector<bool> decodeExcludedChannels2040(const quint8 *block, int length, const FreqChannelTable &table);

// Writes the 40 MHz form of the rows whose `checked` is false into out (kChannelBlockSize bytes, zeroed first).
// Returns the bytes written.
int encodeExcludedChannels40(const FreqChannelTable &table, const QVector<bool> &checked, quint8 *out);
// Frequency form. twentyMHz: checked[k] is row k; otherwise checked[k] is the (k+1)-th pair, whose two rows are
// written lower half first. Returns the length byte.
int encodeExcludedChannels2040(const FreqChannelTable &table, const QVector<bool> &checked, bool twentyMHz,
                               quint8 *out);

// The rows of the 40 MHz view of a 20/40 MHz table: the index of every pair-lower row.
QVector<int> channelPairRows(const FreqChannelTable &table);
