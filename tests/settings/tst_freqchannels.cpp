// The channel tables as the written lists below (frequency, "/kind" when not 0, "+" for a pair-lower row), and the
// channel block in both forms: bytes worked out by hand for chosen rows of every code, the decode of stored blocks
// back to enabled rows, and bad blocks (pairs matching nothing, odd and oversized lengths).
#include "FreqChannels.h"

#include <QtTest>

#include <array>

namespace {

// One expected row of a channel table. parseList fills it from a written list, and compareTable
// holds it against the real row at the same index, so the order of a list counts as much as its
// values.
struct Written
{
    int frequency;
    int kind;
    // Marks the lower half of a 40 MHz pair. The upper half is the row right after it, 20 MHz
    // higher: "5180+, 5200" is the pair that the 40 MHz view treats as channel 5190.
    bool pairLower;
};

// Splits on commas and reads each item from its end. "5260/1+" first loses the "+" and sets
// pairLower, then splits at "/" into frequency 5260 and kind 1; "5200" has no second part and
// keeps kind 0.
QVector<Written> parseList(const QString &list)
{
    QVector<Written> rows;
    // Skipping empty parts makes an empty list give no rows at all. Otherwise the empty text would
    // parse as one row of frequency 0, and codes without a table would fail the count check.
    for (QString item : list.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        item = item.trimmed();
        Written w{0, 0, false};
        // The "+" has to go before the numbers are read: toInt() on "1+" or "5180+" fails and
        // returns 0.
        if (item.endsWith(QLatin1Char('+'))) {
            w.pairLower = true;
            item.chop(1);
        }
        const QStringList parts = item.split(QLatin1Char('/'));
        w.frequency = parts[0].toInt();
        if (parts.size() > 1)
            w.kind = parts[1].toInt();
        rows << w;
    }
    return rows;
}

// QCOMPARE returns only from the function it stands in, so a mismatch ends this comparison but not
// the loop over codes in tablesAsWritten.
void compareTable(const FreqChannelTable &table, const QString &list)
{
    const QVector<Written> rows = parseList(list);
    // The counts are compared first because the loop below indexes both sides by rows.size(); a
    // shorter table would otherwise be read past its end.
    QCOMPARE(table.count, rows.size());
    for (int i = 0; i < rows.size(); ++i) {
        QCOMPARE(int(table[i].frequency), rows[i].frequency);
        QCOMPARE(int(table[i].kind), rows[i].kind);
        QCOMPARE(table[i].pairLower, rows[i].pairLower);
    }
}

using Block = std::array<quint8, kChannelBlockSize>;

QByteArray bytesOf(const Block &b, int n = kChannelBlockSize)
{
    return QByteArray(reinterpret_cast<const char *>(b.data()), n);
}

// Puts the hex bytes at the front of a block and leaves the rest zero. The copy has no bound of
// its own, so the hex must not hold more than kChannelBlockSize bytes.
Block blockOf(const QByteArray &hex)
{
    Block b{};
    const QByteArray bytes = QByteArray::fromHex(hex);
    std::copy(bytes.begin(), bytes.end(), b.begin());
    return b;
}

// Checked states with the rows at `unchecked` cleared.
QVector<bool> allBut(int count, const QVector<int> &unchecked)
{
    QVector<bool> checked(count, true);
    for (int i : unchecked)
        checked[i] = false;
    return checked;
}

// Each entry is a region code as text and its list of 40 MHz channels. Position matters: the
// encode and decode tests name rows by index, so index 8 of code 4 is 5795 and index 8 of code 2
// is 5670.
const char *const k40[][2] = {
    {"2", "5190, 5230, 5270/1, 5310/1, 5510/1, 5550/1, 5590/1, 5630/1, 5670/1"},
    {"3", "5190, 5230, 5270/1, 5310/1, 5510/1, 5550/1, 5590/2, 5630/2, 5670/1"},
    {"4", "5190, 5230, 5270/1, 5310/1, 5510/1, 5550/1, 5670/1, 5755/3, 5795/3"},
    {"5", "5150, 5190, 5230, 5270, 5310, 5350, 5390, 5430, 5470, 5510, 5550, 5590, 5630, 5670, 5755/3, 5795/3"},
    {"6", "5190, 5230, 5270/1, 5310/1, 5510/1, 5550/1, 5590/1, 5630/1, 5670/1, 5755/3, 5795/3"},
    {"7", "5510/1, 5550/1, 5590/1, 5630/1, 5670/1"},
    {"11", "5190, 5230, 5270/1, 5310/1, 5510/1, 5550/1, 5590/2, 5630/2, 5670/1, 5755/3, 5795/3, 5835/3"},
};

// The 20 MHz rows per code, with the pairs marked. Some rows belong to no pair, such as 5160 in
// code 9 or 5700 in code 10, and so have no row in the 40 MHz view. Codes 11 and 12 are left out
// here because list2040 maps them to 10.
const char *const k2040[][2] = {
    {"9", "5160, 5180+, 5200, 5220+, 5240, 5260/1+, 5280/1, 5300/1+, 5320/1, 5500/1+, 5520/1, 5540/1+, 5560/1, "
          "5580/1+, 5600/1, 5620/1+, 5640/1, 5660/1+, 5680/1, 5700/1, 5745/3+, 5765/3, 5785/3+, 5805/3, 5825/3+, "
          "5845/3"},
    {"10", "5180+, 5200, 5220+, 5240, 5260/1+, 5280/1, 5300/1+, 5320/1, 5500/1+, 5520/1, 5540/1+, 5560/1, 5580/1+, "
           "5600/1, 5620/1+, 5640/1, 5660/1+, 5680/1, 5700/1, 5745/3+, 5765/3, 5785/3+, 5805/3, 5825/3"},
    {"13", "5160, 5180+, 5200, 5220+, 5240, 5260/1+, 5280/1, 5300/1+, 5320/1, 5340/1, 5500/1+, 5520/1, 5540/1+, "
           "5560/1, 5580/1+, 5600/1, 5620/1+, 5640/1, 5660/1, 5680/1+, 5700/1"},
    {"14", "5500/1+, 5520/1, 5540/1+, 5560/1, 5580/1+, 5600/1, 5620/1+, 5640/1, 5660/1, 5680/1+, 5700/1"},
    {"15", "5745/3+, 5765/3, 5785/3+, 5805/3, 5825/3+, 5845/3"},
    {"16", "5180+, 5200, 5220+, 5240, 5260/1+, 5280/1, 5300/1+, 5320/1, 5500/1+, 5520/1, 5540/1+, 5560/1, 5580/1+, "
           "5600/1, 5620/1+, 5640/1, 5660/1+, 5680/1, 5700/1"},
    {"17", "5500/1+, 5520/1, 5540/1+, 5560/1, 5580/1+, 5600/1, 5620/1+, 5640/1, 5660/1+, 5680/1, 5700/1"},
    {"18", "5160, 5180+, 5200, 5220+, 5240, 5260/1+, 5280/1, 5300/1+, 5320/1, 5500/1+, 5520/1, 5540/1+, 5560/1, "
           "5580/1, 5660/1, 5680/1+, 5700/1, 5745/3+, 5765/3, 5785/3+, 5805/3, 5825/3"},
    {"19", "5500/1+, 5520/1, 5540/1+, 5560/1, 5580/1, 5660/1, 5680/1+, 5700/1, 5745/3+, 5765/3, 5785/3+, 5805/3, "
           "5825/3"},
    {"20", "5180+, 5200, 5220+, 5240, 5260/1+, 5280/1, 5300/1+, 5320/1, 5500/1+, 5520/1, 5540/1+, 5560/1, 5580/1, "
           "5660/1+, 5680/1, 5700/1, 5745/3+, 5765/3, 5785/3+, 5805/3"},
    {"21", "5260/1+, 5280/1, 5300/1+, 5320/1, 5500/1+, 5520/1, 5540/1+, 5560/1, 5580/1, 5660/1+, 5680/1, 5700/1, "
           "5745/3+, 5765/3, 5785/3+, 5805/3"},
};

QString list40(int code)
{
    for (const auto &row : k40) {
        if (QString::fromLatin1(row[0]).toInt() == code)
            return QString::fromLatin1(row[1]);
    }
    // The fallback calls itself once with code 4. This ends only because k40 has an entry for "4",
    // so that entry must stay.
    return list40(4);
}

QString list2040(int code)
{
    if (code == 11 || code == 12)
        code = 10;
    for (const auto &row : k2040) {
        if (QString::fromLatin1(row[0]).toInt() == code)
            return QString::fromLatin1(row[1]);
    }
    // An empty list parses to zero rows, so compareTable then expects a table whose count is 0.
    return QString();
}

} // namespace

class TestFreqChannels : public QObject
{
    Q_OBJECT

private slots:
    // Every code 0..255 against the written lists: unlisted 40 MHz codes take code 4's, unlisted 20/40 MHz codes none.
    void tablesAsWritten()
    {
        for (int code = 0; code < 256; ++code) {
            compareTable(getChannelTable40(code), list40(code));
            compareTable(getChannelTable2040(code), list2040(code));
        }
        // The pair counts equal the number of "+" marks in the lists. Code 9 has one more than
        // code 10 because its extra row 5845 completes the pair 5825/5845; code 21 has only seven,
        // starting at 5260.
        QCOMPARE(channelPairRows(getChannelTable2040(10)).size(), 11);
        QCOMPARE(channelPairRows(getChannelTable2040(9)).size(), 12);
        QCOMPARE(channelPairRows(getChannelTable2040(21)).size(), 7);
    }

    // 40 MHz form: (f - 4910) / 5 and (f - 4890) / 5 per unchecked row, worked out by hand.
    void encode40_data()
    {
        // "unchecked" holds row indexes into the code's table and "hex" the bytes expected for
        // them, in row order. For 5190: (5190 - 4910) / 5 = 56 = 0x38 and (5190 - 4890) / 5 = 60 =
        // 0x3c.
        QTest::addColumn<int>("code");
        QTest::addColumn<QVector<int>>("unchecked");
        QTest::addColumn<QByteArray>("hex");
        QTest::newRow("code 4, 5190") << 4 << QVector<int>{0} << QByteArray("383c");
        QTest::newRow("code 4, 5230 and 5795") << 4 << QVector<int>{1, 8} << QByteArray("4044b1b5");
        QTest::newRow("code 2, 5670") << 2 << QVector<int>{8} << QByteArray("989c");
        QTest::newRow("code 3, 5590 and 5630") << 3 << QVector<int>{6, 7} << QByteArray("888c9094");
        QTest::newRow("code 5, 5150") << 5 << QVector<int>{0} << QByteArray("3034");
        QTest::newRow("code 6, 5755") << 6 << QVector<int>{9} << QByteArray("a9ad");
        QTest::newRow("code 7, 5510") << 7 << QVector<int>{0} << QByteArray("787c");
        QTest::newRow("code 11, 5835") << 11 << QVector<int>{11} << QByteArray("b9bd");
        QTest::newRow("unlisted code 9 uses code 4") << 9 << QVector<int>{0} << QByteArray("383c");
        QTest::newRow("nothing unchecked") << 4 << QVector<int>{} << QByteArray();
    }

    void encode40()
    {
        QFETCH(int, code);
        QFETCH(QVector<int>, unchecked);
        QFETCH(QByteArray, hex);
        const FreqChannelTable table = getChannelTable40(code);
        Block out;
        // The block starts with a non-zero filler, so the comparison below also proves that the
        // encoder clears every byte behind the list. Starting from zeros would hide bytes it left
        // untouched.
        out.fill(0xEE);
        // The return value is the length of the list in bytes, two for each unchecked row, and not
        // the size of the block.
        const int n = encodeExcludedChannels40(table, allBut(table.count, unchecked), out.data());
        const QByteArray expected = QByteArray::fromHex(hex);
        QCOMPARE(n, expected.size());
        QCOMPARE(bytesOf(out), expected + QByteArray(kChannelBlockSize - expected.size(), '\0'));
        // And back: the same rows unchecked.
        QCOMPARE(decodeExcludedChannels40(out.data(), table), allBut(table.count, unchecked));
    }

    // Code 5 has 16 rows: all 16 unchecked is 32 bytes, of which the radio keeps the first 28.
    void encode40AllOfCode5()
    {
        // Row i lands at bytes 2i and 2i + 1, so the last row, index 15, is found at bytes 30 and
        // 31. The encoder writes all 32 bytes and returns that length; the cut to 28 shows up only
        // in the decode.
        const FreqChannelTable table = getChannelTable40(5);
        Block out{};
        QCOMPARE(encodeExcludedChannels40(table, QVector<bool>(16, false), out.data()), 32);
        QCOMPARE(out[30], quint8(177)); // 5795
        QCOMPARE(out[31], quint8(181));
        // The decode reads 28 bytes only: the last two channels come back enabled.
        const QVector<bool> back = decodeExcludedChannels40(out.data(), table);
        // 28 bytes are 14 pairs, which cover rows 0 to 13. Rows 14 and 15 were encoded as
        // unchecked too, but their pairs lie beyond what is read.
        QCOMPARE(back.count(false), 14);
        QVERIFY(back[14] && back[15]);
    }

    void decode40BadPairs()
    {
        // Bad pairs must be skipped without ending the read: the valid 5190 comes third, after two
        // pairs that match no row. Its repetition changes nothing, as the row is already disabled.
        const FreqChannelTable table = getChannelTable40(4);
        // A zero pair (4900), a pair matching nothing (5195), 5190 given twice, and bytes past 28 ignored.
        Block b = blockOf("0000" "383d" "383c" "383c");
        // Bytes 28 and 29 are the first behind the 14 pairs. If they were read, row 1 would come
        // back disabled as well.
        b[28] = 0x40;
        b[29] = 0x44; // 5230, beyond what the 40 MHz form holds
        QCOMPARE(decodeExcludedChannels40(b.data(), table), allBut(9, {0}));
        // A block full of 0xFF would name frequencies above 6000 MHz, which no row of the table
        // has, so everything stays enabled.
        Block ff;
        ff.fill(0xFF);
        QCOMPARE(decodeExcludedChannels40(ff.data(), table), QVector<bool>(9, true));
    }

    // Frequency form: little-endian MHz × 10, both halves of a 40 MHz channel, lower first.
    void encode2040_data()
    {
        // For 5180 the value is 51800 = 0xCA58, stored low byte first as 58 CA. The row index
        // depends on "twenty": it counts table rows in the 20 MHz view and pairs in the 40 MHz
        // view. Index 0 of code 10 is thus 5180 alone (2 bytes) or 5180 with 5200 (4 bytes).
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("twenty");
        QTest::addColumn<QVector<int>>("unchecked"); // rows of the view
        QTest::addColumn<QByteArray>("hex");
        QTest::newRow("code 10, 40 MHz, 5190") << 10 << false << QVector<int>{0} << QByteArray("58ca20cb");
        QTest::newRow("code 10, 20 MHz, 5180") << 10 << true << QVector<int>{0} << QByteArray("58ca");
        QTest::newRow("code 10, 40 MHz, last pair 5795")
            << 10 << false << QVector<int>{10} << QByteArray("fae1c2e2"); // 5785, 5805
        QTest::newRow("code 9, 20 MHz, 5160 and 5845") << 9 << true << QVector<int>{0, 25} << QByteArray("90c952e4");
        // Code 13 pairs 5680 with 5700 and leaves 5660 single, so its ninth pair is 5690. Code 10
        // pairs 5660 with 5680 there, which gives 5670.
        QTest::newRow("code 13, 40 MHz, 5690") << 13 << false << QVector<int>{8} << QByteArray("e0dda8de");
        QTest::newRow("code 14, 20 MHz, 5700") << 14 << true << QVector<int>{10} << QByteArray("a8de");
        QTest::newRow("code 15, 40 MHz, 5835") << 15 << false << QVector<int>{2} << QByteArray("8ae352e4");
        QTest::newRow("code 16, 40 MHz, 5270") << 16 << false << QVector<int>{2} << QByteArray("78cd40ce");
        QTest::newRow("code 17, 20 MHz, 5520") << 17 << true << QVector<int>{1} << QByteArray("a0d7");
        QTest::newRow("code 18, 40 MHz, 5690") << 18 << false << QVector<int>{6} << QByteArray("e0dda8de");
        QTest::newRow("code 19, 20 MHz, 5825") << 19 << true << QVector<int>{12} << QByteArray("8ae3");
        QTest::newRow("code 20, 40 MHz, 5670") << 20 << false << QVector<int>{6} << QByteArray("18dde0dd");
        QTest::newRow("code 21, 40 MHz, 5270") << 21 << false << QVector<int>{0} << QByteArray("78cd40ce");
        QTest::newRow("code 11 shares code 10's") << 11 << true << QVector<int>{1} << QByteArray("20cb");
        QTest::newRow("code 12 shares code 10's") << 12 << false << QVector<int>{1} << QByteArray("e8cbb0cc"); // 5220, 5240
        QTest::newRow("code 5 has no table") << 5 << false << QVector<int>{0} << QByteArray();
    }

    void encode2040()
    {
        QFETCH(int, code);
        QFETCH(bool, twenty);
        QFETCH(QVector<int>, unchecked);
        QFETCH(QByteArray, hex);
        const FreqChannelTable table = getChannelTable2040(code);
        const int viewRows = twenty ? table.count : channelPairRows(table).size();
        // A code without a table has no view rows, yet its test row still clears index 0. One
        // spare entry keeps that write in range and shows that an unchecked state without a
        // channel adds no bytes.
        QVector<bool> checked(qMax(viewRows, 1), true);
        for (int i : unchecked)
            checked[i] = false;
        Block out;
        out.fill(0xEE);
        const int n = encodeExcludedChannels2040(table, checked, twenty, out.data());
        const QByteArray expected = QByteArray::fromHex(hex);
        QCOMPARE(n, expected.size());
        QCOMPARE(bytesOf(out), expected + QByteArray(kChannelBlockSize - expected.size(), '\0'));
        // The stored list read back: the excluded 20 MHz rows are the disabled ones.
        const QVector<bool> back = decodeExcludedChannels2040(out.data(), n, table);
        // Each stored value takes two bytes and disables one 20 MHz row. One unchecked pair in the
        // 40 MHz view gives n = 4 and therefore two disabled rows.
        QCOMPARE(back.count(false), n / 2);
    }

    // All 26 rows of code 9 in the 20 MHz view: 52 bytes, the whole block and no more.
    void encode2040Full()
    {
        const FreqChannelTable table = getChannelTable2040(9);
        Block out{};
        QCOMPARE(encodeExcludedChannels2040(table, QVector<bool>(26, false), true, out.data()), 52);
        // The last value, row 25 at bytes 50 and 51, is 5845: 58450 = 0xE452, low byte first.
        QCOMPARE(out[50], quint8(0x52));
        QCOMPARE(out[51], quint8(0xE4));
        QCOMPARE(decodeExcludedChannels2040(out.data(), 52, table), QVector<bool>(26, false));
    }

    void decode2040BadInput_data()
    {
        // "length" is passed to the decoder as it stands and need not agree with the number of
        // bytes in "hex". The bytes behind the hex are zero.
        QTest::addColumn<QByteArray>("hex");
        QTest::addColumn<int>("length");
        QTest::addColumn<QVector<int>>("disabled"); // rows of code 10's table
        QTest::newRow("length 0 reads nothing") << QByteArray("58ca") << 0 << QVector<int>{};
        QTest::newRow("negative length reads nothing") << QByteArray("58ca") << -56 << QVector<int>{};
        // Length 3 ends in the middle of the second value. Its fourth byte is still taken, so 20
        // CB reads as 5200 and row 1 is disabled along with row 0.
        QTest::newRow("odd length reads the last pair whole") << QByteArray("58ca20cb") << 3 << QVector<int>{0, 1};
        QTest::newRow("value not a channel") << QByteArray("59ca") << 2 << QVector<int>{};
        // 0xCA5D is 51805. Dividing by 10 in integers would give 5180 and disable row 0, so this
        // row makes sure that the remainder is not dropped.
        QTest::newRow("value not a multiple of 10") << QByteArray("5dca") << 2 << QVector<int>{};
        QTest::newRow("zero values") << QByteArray("00000000") << 4 << QVector<int>{};
        QTest::newRow("5700 twice") << QByteArray("a8dea8de") << 4 << QVector<int>{18};
    }

    void decode2040BadInput()
    {
        QFETCH(QByteArray, hex);
        QFETCH(int, length);
        QFETCH(QVector<int>, disabled);
        const Block b = blockOf(hex);
        QCOMPARE(decodeExcludedChannels2040(b.data(), length, getChannelTable2040(10)), allBut(24, disabled));
    }

    // A length the radio gives above the block's 52 bytes stops at the block: what lies behind it in memory is never
    // read as a channel.
    void decode2040LengthClampedToTheBlock()
    {
        // The array is longer than a block so that a value can be planted right behind the block's
        // end. Should the decoder read on, 5180 would show up as a disabled row 0.
        std::array<quint8, 128> memory{};
        // 5180 (58 CA) just behind the block.
        memory[52] = 0x58;
        memory[53] = 0xCA;
        // A valid value at the front shows that an oversized length is cut down and not rejected:
        // row 1 must still come back disabled.
        memory[0] = 0x20; // 5200 inside the block
        memory[1] = 0xCB;
        const FreqChannelTable table = getChannelTable2040(10);
        // 52 is the exact fit. 53 matters because an odd length reads its last pair whole, which
        // without the limit would take in bytes 52 and 53; 255 would run past the whole array.
        for (int length : {52, 53, 54, 100, 127, 255})
            QCOMPARE(decodeExcludedChannels2040(memory.data(), length, table), allBut(24, {1}));
    }
};

// These tests create no widgets, so the main without a GUI application is enough.
QTEST_GUILESS_MAIN(TestFreqChannels)
#include "tst_freqchannels.moc"
