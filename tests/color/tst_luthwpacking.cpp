// Packing of hardware words, trilinear resampling in floating and fixed point, the u16lergb image, and the four-bank
// module image. Expected words are worked out by hand in the tables (or from the rule in double precision), never by
// the packing code itself.
#include "LutHwModules.h"
#include "LutHwPacking.h"
#include "LutTestSupport.h"

#include <QtTest>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <set>
#include <vector>

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The grid holds coordinate over n - 1 in each channel, so n must be at least 2: with n = 1 the
// division would be 0/0. At n = 17, index 4 along red gives 4/16 = 0.25.
std::unique_ptr<LutSourceGrid> identitySource(int n)
{
    auto grid = std::make_unique<LutSourceGrid>();
    for (int r = 0; r < n; ++r)
        for (int g = 0; g < n; ++g)
            for (int b = 0; b < n; ++b) {
                grid->p[r][g][b][0] = float(r) / float(n - 1);
                grid->p[r][g][b][1] = float(g) / float(n - 1);
                grid->p[r][g][b][2] = float(b) / float(n - 1);
            }
    return grid;
}

// n^3 entries of 6 bytes, little-endian; value(r, g, b, channel).
template <typename F>
std::vector<std::uint8_t> u16Image(int n, F value, int trailing = 0)
{
    std::vector<std::uint8_t> bytes;
    for (int r = 0; r < n; ++r)
        for (int g = 0; g < n; ++g)
            for (int b = 0; b < n; ++b)
                for (int c = 0; c < 3; ++c) {
                    // value() has to stay within 0..65535, because only the low 16 bits survive
                    // the two casts. 0x1234 goes out as 0x34, then 0x12. The loops call value()
                    // with red slowest and the channel fastest, so a callback that ignores its
                    // arguments and draws numbers still gets a fixed order.
                    const int v = value(r, g, b, c);
                    bytes.push_back(std::uint8_t(v & 0xFF));
                    bytes.push_back(std::uint8_t(v >> 8));
                }
    bytes.insert(bytes.end(), std::size_t(trailing), 0xAB);
    return bytes;
}

} // namespace

// Qt Test runs the private slots in the order declared. A slot whose name ends in _data is not a
// test itself: it builds the rows, and the slot of the same name without the suffix runs once for
// each row and fetches the columns by name. A column renamed in one of the two must be renamed in
// the other.
class TestLutHwPacking : public QObject
{
    Q_OBJECT

private slots:
    void packWord_data();
    void packWord();
    void packedBytesAreBigEndianInPlainOrder();
    void packSizesAndRefusals();
    void interpolate_data();
    void interpolate();
    void resampleIdentity();
    void resampleCopyOriginAndZero();
    void u16Lengths_data();
    void u16Lengths();
    void u16SameSize();
    void u16FixedPointByHand();
    void u16DecreasingStaysDecreasing_data();
    void u16DecreasingStaysDecreasing();
    void u16OriginZeroAndTooLarge();
    void u16AgainstTheRule_data();
    void u16AgainstTheRule();
    void moduleImageWordPositions();
    void moduleImageEverySize_data();
    void moduleImageEverySize();
    void moduleImageRefusesOtherSizes_data();
    void moduleImageRefusesOtherSizes();
};

// A word holds red in bits 20 to 29, green in 10 to 19 and blue in 0 to 9. A channel is limited to
// 0..1, multiplied by 1023 and rounded: 0.25 gives 255.75 and so 256, 0.75 gives 767.25 and so
// 767.
void TestLutHwPacking::packWord_data()
{
    QTest::addColumn<float>("red");
    QTest::addColumn<float>("green");
    QTest::addColumn<float>("blue");
    QTest::addColumn<quint32>("word");
    QTest::newRow("red 1") << 1.0f << 0.0f << 0.0f << 0x3FF00000u;
    QTest::newRow("blue 1") << 0.0f << 0.0f << 1.0f << 0x000003FFu;
    // 511.5 goes up to 512 in every channel.
    QTest::newRow("halves") << 0.5f << 0.5f << 0.5f << 0x20080200u;
    QTest::newRow("limited") << 1.2f << -0.1f << 0.5f << (1023u << 20 | 0u << 10 | 512u);
    QTest::newRow("quarters") << 0.25f << 0.75f << 0.0f << (256u << 20 | 767u << 10 | 0u);
    // k/1023 has no exact float, so the product with 1023 may come out a little under k. Rounding
    // brings back 1, 2 and 1022, where cutting the fraction off could lose a step.
    QTest::newRow("one step") << 1.0f / 1023.0f << 2.0f / 1023.0f << 1022.0f / 1023.0f << (1u << 20 | 2u << 10 | 1022u);
    // Limited as floats: NaN counts 0, the infinities their ends (never an undefined float-to-int conversion).
    QTest::newRow("nan inf -inf") << kNaN << kInf << -kInf << (0u << 20 | 1023u << 10 | 0u);
    // 3.0e38 is close to the largest float (about 3.4e38). Multiplied by 1023 before being limited
    // it would overflow to infinity, so this row holds whichever way the limit is taken only if
    // both cases end at 1023.
    QTest::newRow("huge") << 1e30f << -1e30f << 3.0e38f << (1023u << 20 | 0u << 10 | 1023u);
}

void TestLutHwPacking::packWord()
{
    QFETCH(float, red);
    QFETCH(float, green);
    QFETCH(float, blue);
    QFETCH(quint32, word);
    QCOMPARE(packRgb10(red, green, blue), word);
}

void TestLutHwPacking::packedBytesAreBigEndianInPlainOrder()
{
    // The first index is the entry and the second the channel. Only two values are set, and the
    // expected words need the other channels to read as 0, which the value-initialising
    // make_unique<T>() provides.
    auto table = std::make_unique<Lut1DTable>();
    table->p[0][0] = 1.0f; // 0x3FF00000
    table->p[1][2] = 1.0f; // 0x000003FF
    std::uint8_t data[8] = {};
    std::uint32_t count = 0;
    // The count is in bytes, not words: 2 entries of 4 bytes give 8, exactly the room in data.
    lut1DToHw(*table, 2, data, count);
    QCOMPARE(count, 8u);
    const std::uint8_t expected[8] = {0x3F, 0xF0, 0x00, 0x00, 0x00, 0x00, 0x03, 0xFF};
    QCOMPARE(QByteArray(reinterpret_cast<char *>(data), 8), QByteArray(reinterpret_cast<const char *>(expected), 8));

    // Each point's word lands at r*n^2 + g*n + b: the channels carry r, g and b in steps of 1/1023.
    auto grid = std::make_unique<LutSourceGrid>();
    const int n = 3;
    for (int r = 0; r < n; ++r)
        for (int g = 0; g < n; ++g)
            for (int b = 0; b < n; ++b) {
                grid->p[r][g][b][0] = float(r) / 1023.0f;
                grid->p[r][g][b][1] = float(g) / 1023.0f;
                grid->p[r][g][b][2] = float(b) / 1023.0f;
            }
    std::vector<std::uint8_t> out(LutGrid::kDataBytes);
    QVERIFY(lut3DToHw(*grid, n, count, out.data()));
    QCOMPARE(count, 108u);
    // The index is taken apart again to get the expected word. For i = 14: red 14 / 9 = 1, green
    // 14 / 3 % 3 = 1, blue 14 % 3 = 2, and point (1, 1, 2) does lie at 9 + 3 + 2 = 14. Swapped
    // axes would put other channel values in the word.
    for (int i = 0; i < 27; ++i)
        QCOMPARE(wordAt(out.data(), i), quint32((i / 9) << 20 | (i / 3 % 3) << 10 | (i % 3)));
}

void TestLutHwPacking::packSizesAndRefusals()
{
    auto grid = std::make_unique<LutDeviceGrid>();
    auto source = std::make_unique<LutSourceGrid>();
    std::vector<std::uint8_t> out(LutGrid::kDataBytes);
    // Starting from 99 shows that the packer sets the count itself. A grid takes 4 * n^3 bytes: 4
    // * 4913 = 19652 for 17 and 4 * 35937 = 143748 for 33. For 34 it would be 157216, past the
    // 152592 bytes of the buffer.
    std::uint32_t count = 99;
    QVERIFY(lut3DToHw(*grid, 17, count, out.data()));
    QCOMPARE(count, 19652u);
    QVERIFY(lut3DToHw(*grid, 33, count, out.data()));
    QCOMPARE(count, 143748u);
    // A grid that would not fit the 152,592-byte buffer is refused, not written past its end.
    QVERIFY(!lut3DToHw(*source, 34, count, out.data()));
    QCOMPARE(count, 0u);
    // A grid of 0 counts as a refusal here and returns false. lut3DU16ToHw treats the same size as
    // a success with nothing to send, so the two return values cannot be read alike.
    QVERIFY(!lut3DToHw(*grid, 0, count, out.data()));
    QCOMPARE(count, 0u);

    auto table = std::make_unique<Lut1DTable>();
    // 1024 entries is the upper limit of the one-dimensional table. For 0 and 1025 a count of 0 is
    // the sign of refusal that this test looks at.
    lut1DToHw(*table, 1024, out.data(), count);
    QCOMPARE(count, 4096u);
    lut1DToHw(*table, 0, out.data(), count);
    QCOMPARE(count, 0u);
    lut1DToHw(*table, 1025, out.data(), count);
    QCOMPARE(count, 0u);
}

// Positions run from 0 to 1 over the whole grid, whatever its size, so 0.75 means index 1.5 on the
// 3-point grid. Between the squares 1 and 4 the linear result is 2.5, where the true square would
// be 2.25; this tells interpolation between neighbours from a smooth curve. At "corner" the
// position is the last index itself, so an upper neighbour has to stay inside the grid.
void TestLutHwPacking::interpolate_data()
{
    QTest::addColumn<float>("pr");
    QTest::addColumn<float>("pg");
    QTest::addColumn<float>("pb");
    QTest::addColumn<double>("product"); // channel 0 of a 2-point grid holding r*g*b: trilinear gives pr*pg*pb
    QTest::addColumn<double>("square");  // channel 1 of a 3-point grid holding r^2 along red: 0, 1, 4
    QTest::newRow("origin") << 0.0f << 0.0f << 0.0f << 0.0 << 0.0;
    QTest::newRow("corner") << 1.0f << 1.0f << 1.0f << 1.0 << 4.0;
    QTest::newRow("centre") << 0.5f << 0.5f << 0.5f << 0.125 << 1.0;
    QTest::newRow("quarter") << 0.25f << 0.5f << 1.0f << 0.125 << 0.5;
    QTest::newRow("three quarters") << 0.75f << 1.0f << 0.5f << 0.375 << 2.5;
}

void TestLutHwPacking::interpolate()
{
    QFETCH(float, pr);
    QFETCH(float, pg);
    QFETCH(float, pb);
    QFETCH(double, product);
    QFETCH(double, square);
    auto two = std::make_unique<LutSourceGrid>();
    // On a 2-point grid r*g*b is 1 at (1, 1, 1) and 0 at the other seven corners, which must
    // therefore read as 0 without being set.
    two->p[1][1][1][0] = 1.0f;
    auto three = std::make_unique<LutSourceGrid>();
    for (int r = 0; r < 3; ++r)
        for (int g = 0; g < 3; ++g)
            for (int b = 0; b < 3; ++b)
                three->p[r][g][b][1] = float(r * r);
    const float point[3] = {pr, pg, pb};
    float result[3] = {};
    lut3DInterpolate(result, *two, 2, point);
    // Positions and results are short binary fractions that a float holds exactly. That matters
    // for the zero rows, since QCOMPARE on doubles allows only a relative difference, which is
    // none at all next to 0.
    QCOMPARE(double(result[0]), product);
    lut3DInterpolate(result, *three, 3, point);
    QCOMPARE(double(result[1]), square);
}

void TestLutHwPacking::resampleIdentity()
{
    // 33 to 17: point (r, g, b) holds r/16, g/16, b/16; 17 to 33: r/32 ...
    for (const auto &[n, m] : {std::pair{33, 17}, std::pair{17, 33}, std::pair{2, 9}}) {
        // Trilinear interpolation reproduces a linear ramp, so the identity must survive any
        // change of size. These pairs take every second point (33 to 17), land halfway between
        // points (17 to 33) and fill one single cell (2 to 9). The tolerance of 1e-7 is less than
        // two float steps just below 1, which are about 6e-8 each.
        auto source = identitySource(n);
        auto device = std::make_unique<LutDeviceGrid>();
        lut3DResample(*source, n, *device, m);
        for (int r = 0; r < m; ++r)
            for (int g = 0; g < m; ++g)
                for (int b = 0; b < m; ++b) {
                    const int rgb[3] = {r, g, b};
                    for (int c = 0; c < 3; ++c)
                        QVERIFY2(std::fabs(device->p[r][g][b][c] - double(rgb[c]) / (m - 1)) < 1e-7,
                                 qPrintable(QString("%1 to %2 at %3 %4 %5").arg(n).arg(m).arg(r).arg(g).arg(b)));
                }
    }
}

void TestLutHwPacking::resampleCopyOriginAndZero()
{
    auto source = std::make_unique<LutSourceGrid>();
    // Each point gets values of its own, all of them 1 or more: (1, 2, 3) holds 124, 124.1 and
    // 124.2. A swapped axis, a swapped channel or a clamp to 0..1 during the copy would show. Only
    // the origin is then overwritten with values inside the range, so that it can be packed
    // further down.
    for (int r = 0; r < 5; ++r)
        for (int g = 0; g < 5; ++g)
            for (int b = 0; b < 5; ++b)
                for (int c = 0; c < 3; ++c)
                    source->p[r][g][b][c] = float(r * 100 + g * 10 + b) + 0.1f * float(c) + 1.0f;
    source->p[0][0][0][0] = 0.25f;
    source->p[0][0][0][1] = 0.5f;
    source->p[0][0][0][2] = 0.75f;

    // Same size: a plain copy, values outside 0..1 included.
    auto device = std::make_unique<LutDeviceGrid>();
    lut3DResample(*source, 5, *device, 5);
    for (int r = 0; r < 5; ++r)
        for (int g = 0; g < 5; ++g)
            for (int b = 0; b < 5; ++b)
                for (int c = 0; c < 3; ++c)
                    QCOMPARE(device->p[r][g][b][c], source->p[r][g][b][c]);

    // A unit reporting a grid of 1: the value at the source's origin, not a division by m - 1 = 0.
    device = std::make_unique<LutDeviceGrid>();
    lut3DResample(*source, 5, *device, 1);
    QCOMPARE(device->p[0][0][0][0], 0.25f);
    QCOMPARE(device->p[0][0][0][1], 0.5f);
    QCOMPARE(device->p[0][0][0][2], 0.75f);
    std::uint32_t count = 0;
    // The buffer has room for one word only, just what a grid of 1 may write. The origin packs to
    // 255.75, 511.5 and 767.25, rounded to 256, 512 and 767.
    std::uint8_t word[4] = {};
    QVERIFY(lut3DToHw(*device, 1, count, word));
    QCOMPARE(count, 4u);
    QCOMPARE(wordAt(word, 0), quint32(256u << 20 | 512u << 10 | 767u));

    // A grid of 0 leaves the device grid as it was.
    for (int c = 0; c < 3; ++c)
        device->p[0][0][0][c] = 7.0f;
    lut3DResample(*source, 5, *device, 0);
    QCOMPARE(device->p[0][0][0][0], 7.0f);
}

// The size is the cube root of the number of whole 6-byte entries, and must lie within 3..48.
// 29478 bytes are 4913 entries, or 17^3; up to 5 bytes more do not make another entry and are
// ignored. One byte less leaves 4912 entries, which is no cube. 8 and 49^3 entries are cubes but
// out of range.
void TestLutHwPacking::u16Lengths_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("size"); // 0: refused
    QTest::newRow("17") << 6 * 17 * 17 * 17 << 17;
    QTest::newRow("17 and 3 trailing bytes") << 6 * 17 * 17 * 17 + 3 << 17;
    QTest::newRow("17 and 5 trailing bytes") << 6 * 17 * 17 * 17 + 5 << 17;
    QTest::newRow("one entry short of 17") << 6 * 17 * 17 * 17 - 1 << 0;
    QTest::newRow("3, the smallest") << 6 * 27 << 3;
    QTest::newRow("2, below the range") << 6 * 8 << 0;
    QTest::newRow("48, the largest") << 6 * 48 * 48 * 48 << 48;
    QTest::newRow("49") << 6 * 49 * 49 * 49 << 0;
    QTest::newRow("empty") << 0 << 0;
    QTest::newRow("one entry") << 6 << 0;
}

void TestLutHwPacking::u16Lengths()
{
    QFETCH(int, length);
    QFETCH(int, size);
    // The additional byte keeps data() pointing at real storage when the length is 0; it is not
    // counted in the length passed. With each byte 0x5A any value reads 0x5A5A, so checking the
    // last point's blue shows that the reading got to the end of the grid.
    std::vector<std::uint8_t> bytes(std::size_t(length) + 1, 0x5A);
    auto grid = std::make_unique<LutU16Grid>();
    int n = -1;
    QCOMPARE(u16leRgbTo3DU16(bytes.data(), std::size_t(length), *grid, n), size != 0);
    if (size != 0) {
        QCOMPARE(n, size);
        QCOMPARE(grid->p[size - 1][size - 1][size - 1][2], 0x5A5Au);
    }
}

void TestLutHwPacking::u16SameSize()
{
    // Channel values 65535, 32768 and 31 at the first point, 32 and 0 at the last; entries red slowest.
    const std::vector<std::uint8_t> bytes = u16Image(3, [](int r, int g, int b, int c) {
        if (r == 0 && g == 0 && b == 0)
            return std::vector<int>{65535, 32768, 31}[std::size_t(c)];
        if (r == 2 && g == 2 && b == 2)
            return std::vector<int>{32, 0, 0x1234}[std::size_t(c)];
        return r * 9 + g * 3 + b; // the entry's index, to see the order
    });
    auto grid = std::make_unique<LutU16Grid>();
    int n = 0;
    QVERIFY(u16leRgbTo3DU16(bytes.data(), bytes.size(), *grid, n));
    QCOMPARE(n, 3);
    QCOMPARE(grid->p[0][1][2][0], 5u);
    QCOMPARE(grid->p[1][0][0][2], 9u);
    std::vector<std::uint8_t> out(LutGrid::kDataBytes);
    std::uint32_t count = 0;
    QVERIFY(lut3DU16ToHw(*grid, 3, out.data(), count, 3));
    QCOMPARE(count, 108u);
    // A channel becomes (v + 32) >> 6: 65535 gives 1024 and is limited to 1023, 32768 gives 512,
    // and 31 gives 63 >> 6 = 0, just under the first step.
    QCOMPARE(wordAt(out.data(), 0), quint32(1023u << 20 | 512u << 10 | 0u));
    // (32 + 32) >> 6 = 1; (0x1234 + 32) >> 6 = 73.
    QCOMPARE(wordAt(out.data(), 26), quint32(1u << 20 | 0u << 10 | 73u));
}

void TestLutHwPacking::u16FixedPointByHand()
{
    // Red 0, 40000, 65535 along the red axis, green 1000 and blue 65535 everywhere, 3 points to 5.
    // scale = 32767; positions 0, 16383, 32767, 49151, 65535; i0 0, 0, 0, 1, 2; f 0, 16383, 32767, 16384, 0.
    // red: 0; 40000*16383/32767 = 19999; 40000; 40000 + 25535*16384/32767 = 52767; 65535
    // words: (v + 32) >> 6 = 0, 312, 625, 824, 1023 (1024 limited); green (1032 >> 6) = 16; blue 1023.
    const int reds[3] = {0, 40000, 65535};
    const std::vector<std::uint8_t> bytes = u16Image(3, [&](int r, int, int, int c) {
        return c == 0 ? reds[r] : c == 1 ? 1000 : 65535;
    });
    auto grid = std::make_unique<LutU16Grid>();
    int n = 0;
    QVERIFY(u16leRgbTo3DU16(bytes.data(), bytes.size(), *grid, n));
    std::vector<std::uint8_t> out(LutGrid::kDataBytes);
    std::uint32_t count = 0;
    QVERIFY(lut3DU16ToHw(*grid, n, out.data(), count, 5));
    QCOMPARE(count, 500u);
    // The numbers depend on cutting fractions off at each step. With exact arithmetic the second
    // red would be 20000, and (20000 + 32) >> 6 is 313; the truncated position makes it 19999 and
    // 312.
    const int expectedRed[5] = {0, 312, 625, 824, 1023};
    for (int r = 0; r < 5; ++r)
        for (int g = 0; g < 5; ++g)
            for (int b = 0; b < 5; ++b) {
                const std::uint32_t w = wordAt(out.data(), r * 25 + g * 5 + b);
                QCOMPARE(red10(w), expectedRed[r]);
                QCOMPARE(green10(w), 16);
                QCOMPARE(blue10(w), 1023);
            }
}

void TestLutHwPacking::u16DecreasingStaysDecreasing_data()
{
    QTest::addColumn<int>("n");
    QTest::addColumn<int>("m");
    QTest::newRow("5 to 17") << 5 << 17;
    QTest::newRow("17 to 5") << 17 << 5;
    QTest::newRow("3 to 33") << 3 << 33;
    QTest::newRow("48 to 33") << 48 << 33;
}

void TestLutHwPacking::u16DecreasingStaysDecreasing()
{
    // Every channel falls from 65535 at index 0 to 0 at index n - 1 along its own axis: a negative (b - a) must
    // divide toward zero and never wrap.
    QFETCH(int, n);
    QFETCH(int, m);
    const std::vector<std::uint8_t> bytes = u16Image(n, [n](int r, int g, int b, int c) {
        const int i = c == 0 ? r : c == 1 ? g : b;
        return 65535 - int(std::int64_t(i) * 65535 / (n - 1));
    });
    auto grid = std::make_unique<LutU16Grid>();
    int size = 0;
    QVERIFY(u16leRgbTo3DU16(bytes.data(), bytes.size(), *grid, size));
    std::vector<std::uint8_t> out(LutGrid::kDataBytes);
    std::uint32_t count = 0;
    QVERIFY(lut3DU16ToHw(*grid, n, out.data(), count, m));
    QCOMPARE(count, quint32(4 * m * m * m));
    // Each channel is followed along its own axis with the other two at 0, so the strides are m *
    // m, m and 1 words. For 3 to 33 the first red step has f = 2047: 65535 + (32768 - 65535) *
    // 2047 / 32767 = 63488, so the word drops from 1023 to 992. An unsigned difference would wrap
    // there instead of going down.
    for (int i = 1; i < m; ++i) {
        QVERIFY(red10(wordAt(out.data(), i * m * m)) < red10(wordAt(out.data(), (i - 1) * m * m)));
        QVERIFY(green10(wordAt(out.data(), i * m)) < green10(wordAt(out.data(), (i - 1) * m)));
        QVERIFY(blue10(wordAt(out.data(), i)) < blue10(wordAt(out.data(), i - 1)));
    }
    QCOMPARE(red10(wordAt(out.data(), 0)), 1023);
    QCOMPARE(blue10(wordAt(out.data(), m * m * m - 1)), 0);
}

void TestLutHwPacking::u16OriginZeroAndTooLarge()
{
    // The origin holds 6400, 12800 and 19200 and the other points are white, so a grid of 1 that
    // mixed in a neighbour would come out brighter than 100, 200 and 300.
    const std::vector<std::uint8_t> bytes = u16Image(4, [](int r, int g, int b, int c) {
        return r + g + b == 0 ? 6400 * (c + 1) : 65535;
    });
    auto grid = std::make_unique<LutU16Grid>();
    int n = 0;
    QVERIFY(u16leRgbTo3DU16(bytes.data(), bytes.size(), *grid, n));
    std::vector<std::uint8_t> out(LutGrid::kDataBytes, 0xEE);
    std::uint32_t count = 0;
    // A grid of 1: the value at the origin ((6400 + 32) >> 6 = 100, 200, 300), no division by m - 1 = 0.
    QVERIFY(lut3DU16ToHw(*grid, n, out.data(), count, 1));
    QCOMPARE(count, 4u);
    QCOMPARE(wordAt(out.data(), 0), quint32(100u << 20 | 200u << 10 | 300u));
    QVERIFY(lut3DU16ToHw(*grid, n, out.data(), count, 0));
    QCOMPARE(count, 0u);
    // Above 33 the words would not fit the buffer.
    QVERIFY(!lut3DU16ToHw(*grid, n, out.data(), count, 34));
    QCOMPARE(count, 0u);
}

void TestLutHwPacking::u16AgainstTheRule_data()
{
    QTest::addColumn<int>("n");
    QTest::addColumn<int>("m");
    // None of these source sizes has an n - 1 that divides 65535, so the truncated scale takes
    // part in each row. The pairs go both up and down in size.
    for (const auto &[n, m] : {std::pair{3, 33}, std::pair{5, 17}, std::pair{48, 33}, std::pair{17, 9},
                               std::pair{9, 17}, std::pair{33, 5}, std::pair{25, 2}, std::pair{47, 31}})
        QTest::newRow(qPrintable(QString("%1 to %2").arg(n).arg(m))) << n << m;
}

void TestLutHwPacking::u16AgainstTheRule()
{
    // Random 16-bit tables against the fixed-point rule written out here with plain 64-bit division.
    QFETCH(int, n);
    QFETCH(int, m);
    // The seed comes from the sizes, 3 to 33 starting at 3 * 131 + 33 = 426, so a failing row
    // fails the same way on the next run. The unsigned arithmetic wraps by definition, and the
    // upper 16 bits are the ones used.
    std::uint32_t seed = std::uint32_t(n * 131 + m);
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return int(seed >> 16);
    };
    const std::vector<std::uint8_t> bytes = u16Image(n, [&](int, int, int, int) { return next() & 0xFFFF; });
    auto grid = std::make_unique<LutU16Grid>();
    int size = 0;
    QVERIFY(u16leRgbTo3DU16(bytes.data(), bytes.size(), *grid, size));
    std::vector<std::uint8_t> out(LutGrid::kDataBytes);
    std::uint32_t count = 0;
    QVERIFY(lut3DU16ToHw(*grid, n, out.data(), count, m));

    // Reads the source bytes rather than the decoded grid, so an error in u16leRgbTo3DU16 cannot
    // hide by being on both sides of the comparison.
    auto value = [&](int r, int g, int b, int c) {
        const std::uint8_t *p = bytes.data() + 6 * ((r * n + g) * n + b) + 2 * c;
        return std::int64_t(p[0] | p[1] << 8);
    };
    const std::int64_t scale = 65535 / (n - 1);
    const std::size_t points = static_cast<std::size_t>(m);
    std::vector<std::int64_t> i0(points), i1(points), f(points);
    for (int o = 0; o < m; ++o) {
        // For 5 to 17, o = 5: pos = 5 * 65535 / 16 = 20479, i0 = 4 * 20479 / 65535 = 1 and f =
        // 20479 - 16383 = 4096, out of a scale of 16383. At the last point pos is 65535, i0 is n -
        // 1 and f is 0, and i1 is held at n - 1 so that nothing past the grid is read.
        const std::int64_t pos = std::int64_t(o) * 65535 / (m - 1);
        i0[std::size_t(o)] = (n - 1) * pos / 65535;
        f[std::size_t(o)] = pos - i0[std::size_t(o)] * 65535 / (n - 1);
        i1[std::size_t(o)] = std::min<std::int64_t>(i0[std::size_t(o)] + 1, n - 1);
    }
    // t can pass scale by one because scale is truncated: at n = 48 scale is 1394, and a position
    // of 4183 gives i0 = 2 and f = 4183 - 2788 = 1395. A result may thus lie slightly outside
    // a..b, and limit() has to clamp both ends.
    auto lerp = [scale](std::int64_t a, std::int64_t b, std::int64_t t) { return a + (b - a) * t / scale; };
    auto limit = [](std::int64_t v) { return std::uint32_t(std::clamp<std::int64_t>((v + 32) >> 6, 0, 1023)); };
    int i = 0;
    for (int r = 0; r < m; ++r)
        for (int g = 0; g < m; ++g)
            for (int b = 0; b < m; ++b, ++i) {
                const int R0 = int(i0[r]), R1 = int(i1[r]), G0 = int(i0[g]), G1 = int(i1[g]), B0 = int(i0[b]),
                          B1 = int(i1[b]);
                std::uint32_t want = 0;
                for (int c = 0; c < 3; ++c) {
                    // Red is interpolated first, then green, then blue. As each lerp drops its
                    // fraction, another order could change the last bits, so the order is part of
                    // the rule.
                    const std::int64_t c00 = lerp(value(R0, G0, B0, c), value(R1, G0, B0, c), f[r]);
                    const std::int64_t c10 = lerp(value(R0, G1, B0, c), value(R1, G1, B0, c), f[r]);
                    const std::int64_t c01 = lerp(value(R0, G0, B1, c), value(R1, G0, B1, c), f[r]);
                    const std::int64_t c11 = lerp(value(R0, G1, B1, c), value(R1, G1, B1, c), f[r]);
                    const std::int64_t v = lerp(lerp(c00, c10, f[g]), lerp(c01, c11, f[g]), f[b]);
                    // Three rounds shift red up to bit 20 and green to bit 10, and leave blue at
                    // the bottom.
                    want = want << 10 | limit(v);
                }
                QCOMPARE(wordAt(out.data(), i), want);
            }
}

void TestLutHwPacking::moduleImageWordPositions()
{
    // Each word holds its own plain index + 1, so where it lands shows which point it was.
    const int n = 17;
    std::vector<std::uint8_t> words(4 * n * n * n);
    for (int i = 0; i < n * n * n; ++i) {
        const std::uint32_t v = std::uint32_t(i + 1);
        words[std::size_t(4 * i)] = std::uint8_t(v >> 24);
        words[std::size_t(4 * i + 1)] = std::uint8_t(v >> 16);
        words[std::size_t(4 * i + 2)] = std::uint8_t(v >> 8);
        words[std::size_t(4 * i + 3)] = std::uint8_t(v);
    }
    // Starting from zeros makes the 0xFF filling visible: a word left alone would read 0. The
    // image alternates between banks, word w being slot w / 4 of bank w % 4, so word 259 is slot
    // 64 of bank 3.
    std::vector<std::uint8_t> image(LutModules::kImageBytes, 0x00);
    QCOMPARE(lut3DToHwModules(words.data(), n, image.data()), 22032u);
    auto plain = [n](int r, int g, int b) { return quint32(r * n * n + g * n + b + 1); };
    QCOMPARE(wordAt(image.data(), 0), plain(0, 0, 0));
    QCOMPARE(wordAt(image.data(), 1), plain(1, 0, 0));     // bank 1, slot 0
    QCOMPARE(wordAt(image.data(), 2), plain(0, 1, 0));     // bank 2, slot 0
    QCOMPARE(wordAt(image.data(), 259), plain(1, 1, 1));   // bank 3, slot 64
    // The expected places fit slots counted within a bank, blue slowest. Bank 0 takes the points
    // with red and green both even, 9 * 9 = 81 in a blue plane, so (2, 2, 1) is at 81 + 9 + 1 =
    // 91. Bank 3 takes both odd, 8 * 8 = 64, so (1, 1, 1) opens its second plane at 64.
    QCOMPARE(wordAt(image.data(), 364), plain(2, 2, 1));   // bank 0, slot 91
    QCOMPARE(wordAt(image.data(), 5504), plain(16, 16, 16)); // bank 0, slot 1376
    // The last slot is used in bank 0 only, as the other banks have fewer points; their words
    // there are filled with ones. The same filling goes on after the 22032 bytes reported, up to
    // the end of the image.
    for (int w = 5505; w <= 5507; ++w)
        QCOMPARE(wordAt(image.data(), w), 0xFFFFFFFFu);
    for (std::size_t i = 22032; i < image.size(); ++i)
        QCOMPARE(int(image[i]), 0xFF);
}

void TestLutHwPacking::moduleImageEverySize_data()
{
    QTest::addColumn<int>("n");
    QTest::addColumn<int>("length"); // n (n + 1)^2 * 4
    QTest::newRow("3") << 3 << 192;
    QTest::newRow("5") << 5 << 720;
    QTest::newRow("9") << 9 << 3600;
    QTest::newRow("17") << 17 << 22032;
    QTest::newRow("33") << 33 << 152592;
}

void TestLutHwPacking::moduleImageEverySize()
{
    // Every point gets a word of its own inside the length sent; at 33 that is the whole image.
    QFETCH(int, n);
    QFETCH(int, length);
    std::vector<std::uint8_t> words(std::size_t(4 * n * n * n));
    // Markers run from 1 to n^3, at most 35937, so the top byte stays 0 and no marker can be
    // mistaken for the 0xFFFFFFFF filling.
    for (int i = 0; i < n * n * n; ++i) {
        words[std::size_t(4 * i + 2)] = std::uint8_t((i + 1) >> 8);
        words[std::size_t(4 * i + 3)] = std::uint8_t(i + 1);
        words[std::size_t(4 * i + 1)] = std::uint8_t((i + 1) >> 16);
    }
    std::vector<std::uint8_t> image(LutModules::kImageBytes, 0x00);
    QCOMPARE(int(lut3DToHwModules(words.data(), std::uint32_t(n), image.data())), length);
    std::set<std::uint32_t> seen;
    for (int w = 0; w < length / 4; ++w) {
        const std::uint32_t v = wordAt(image.data(), w);
        if (v != 0xFFFFFFFFu)
            QVERIFY(seen.insert(v).second);
    }
    // n^3 different markers with smallest 1 and largest n^3 can only be the complete run, so no
    // point is lost and none is written twice. At n = 3 that is 27 of 48 words, the other 21 being
    // filling.
    QCOMPARE(int(seen.size()), n * n * n);
    QCOMPARE(*seen.begin(), 1u);
    QCOMPARE(*seen.rbegin(), std::uint32_t(n * n * n));
    for (std::size_t i = std::size_t(length); i < image.size(); ++i)
        QCOMPARE(int(image[i]), 0xFF);
}

void TestLutHwPacking::moduleImageRefusesOtherSizes_data()
{
    QTest::addColumn<int>("n");
    // 2 and 65 are powers of two plus one, like the accepted 3, 5, 9, 17 and 33, and are still
    // refused. 16, 18 and 34 are the direct neighbours of accepted sizes.
    for (int n : {0, 1, 2, 4, 16, 18, 34, 64, 65})
        QTest::newRow(qPrintable(QString::number(n))) << n;
}

void TestLutHwPacking::moduleImageRefusesOtherSizes()
{
    // No layout exists for these: the upload must fail (length 0), not go out nearly empty as if it had worked.
    QFETCH(int, n);
    // Sized for 65, the largest row, so the input is long enough for whichever size is passed. The
    // 0x11 in the image must survive, since a refusal may not touch the output.
    std::vector<std::uint8_t> words(4 * 65 * 65 * 65, 0x42);
    std::vector<std::uint8_t> image(LutModules::kImageBytes, 0x11);
    LutDiagnosticCapture capture;
    QCOMPARE(lut3DToHwModules(words.data(), std::uint32_t(n), image.data()), 0u);
    QCOMPARE(capture.text(), std::string("Incorrect hw lut module size\n"));
    for (std::uint8_t byte : image)
        QCOMPARE(int(byte), 0x11);
}

// Supplies a main() with a QCoreApplication and no GUI. The .moc include after it is needed
// because a class with Q_OBJECT is defined in this .cpp file.
QTEST_GUILESS_MAIN(TestLutHwPacking)
#include "tst_luthwpacking.moc"
