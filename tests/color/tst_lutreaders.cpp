// The LUT file readers through loadLutFile: the nine forms by extension, each reader's header rules, limits and
// refusal texts, the kind, lutSize and byteCount, and the bad inputs (size caps, NaN and infinities, short files,
// long lines). Expected words are worked out by hand in the tables; the .cube and .3dl cross-checks compare with
// OpenColorIO's reading and linear interpolation of the fixtures in data/ (make_lut_fixtures.py).
#include "LutFileAccess.h"
#include "LutHwPacking.h"
#include "LutReaders.h"
#include "LutTestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <memory>
#include <vector>

namespace {

using Words = QVector<QPair<int, quint32>>; // (word index, expected word)

// The macro has to expand to a string literal, since it is joined with "/" and turned into a
// QString at compile time.
QString dataPath(const QString &name) { return QStringLiteral(VORN_LUT_TEST_DATA "/") + name; }

// Nothing is masked: a channel above 1023 would spill into its neighbour, so callers pass 0..1023.
constexpr quint32 word(int r, int g, int b) { return quint32(r) << 20 | quint32(g) << 10 | quint32(b); }

// n^3 rows of three numbers; value(index of the row) gives them.
template <typename F>
QByteArray rows(int count, F value)
{
    // Each row ends in a newline, the last one included. A caller that wants one row less has to
    // search for the newline before that.
    QByteArray out;
    for (int k = 0; k < count; ++k)
        out += value(k) + '\n';
    return out;
}

QByteArray floatRow(double a, double b, double c)
{
    // Nine significant digits are enough to bring any float back unchanged, and QByteArray::number
    // writes a decimal point whatever the locale.
    return QByteArray::number(a, 'g', 9) + ' ' + QByteArray::number(b, 'g', 9) + ' ' + QByteArray::number(c, 'g', 9);
}

// Identity .cube rows (red fastest) for size n.
QByteArray cubeIdentity(int n)
{
    // Red is the remainder, so it changes with each row: at n = 2, row 1 is (1, 0, 0), row 2 (0,
    // 1, 0) and row 4 (0, 0, 1). n must be at least 2 because of the division by n - 1.
    return rows(n * n * n, [n](int k) {
        return floatRow(double(k % n) / (n - 1), double(k / n % n) / (n - 1), double(k / (n * n)) / (n - 1));
    });
}

QByteArray u16Bytes(int n, int trailing)
{
    QByteArray out;
    for (int i = 0; i < n * n * n; ++i)
        for (int c = 0; c < 3; ++c) {
            // Each point has the same colour, so after any resampling the word must still be 1023,
            // 512, 0. The three values lie at edges of the rounding: the first is limited from
            // 1024, and 31 is the largest value that still gives 0.
            const int v = c == 0 ? 65535 : c == 1 ? 32768 : 31;
            out += char(v & 0xFF);
            out += char(v >> 8);
        }
    return out + QByteArray(trailing, '\x07');
}

// What loadLutFile returned and left behind. The start values are markers: a lutSize, count or
// data byte still showing 0xEE was not written by the loader, while type starts as the 1 that a
// caller passes in.
struct Load
{
    bool ok = false;
    std::string said;
    std::uint32_t type = 1;
    std::uint8_t lutSize = 0xEE;
    std::uint32_t count = 0xEEEEEEEE;
    std::vector<std::uint8_t> data = std::vector<std::uint8_t>(LutGrid::kDataBytes, 0xEE);
};

// hwSize is narrowed to a byte, so it must stay within 0..255. The UTF-8 bytes are kept in a
// variable of their own because loadLutFile gets a bare pointer into them, and the capture has to
// exist before the call to collect its messages.
Load load(const QString &path, int hwSize, std::uint32_t typeIn = 1)
{
    Load result;
    result.type = typeIn;
    LutDiagnosticCapture capture;
    const QByteArray utf8 = path.toUtf8();
    result.ok = loadLutFile(utf8.constData(), std::uint8_t(hwSize), result.type, result.lutSize, result.count,
                            result.data.data());
    result.said = capture.text();
    return result;
}

QString write(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    const QString path = dir.filePath(name);
    // Needed for names with a folder in them, such as "folder.cube/lut"; for a plain name the
    // folder is there already. The file is closed when f goes out of scope, so its bytes are on
    // hand before the caller loads it.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(bytes);
    return path;
}

} // namespace

class TestLutReaders : public QObject
{
    Q_OBJECT

private slots:
    void forms_data();
    void forms();
    void paths();
    void sizeCaps();
    void readWholeFile();
    void largeTables_data();
    void largeTables();
    void cubeAgainstOcio_data();
    void cubeAgainstOcio();
    void threeDlAgainstOcio_data();
    void threeDlAgainstOcio();
};

// A row gives a file's name and content, the device grid and what the loader must leave behind.
// lutSize and count take -1 for "not written", which is how failures and, for lutSize, the raw
// forms show. Word indices follow r * m^2 + g * m + b for device grid m.
void TestLutReaders::forms_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("hwSize");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("said");   // "{path}" stands for the file's path
    QTest::addColumn<int>("type");       // out; the caller sets 1
    QTest::addColumn<int>("lutSize");    // -1: untouched
    QTest::addColumn<int>("count");      // -1: untouched
    QTest::addColumn<Words>("words");

    // The closing line of a failed text form. It comes after the reader's own message where there
    // is one, and stands alone where the header simply gives no usable size. The raw forms and
    // .cdl files end without it.
    const QString error = "Error in 3D LUT format\n";
    const QString range = "Most probably won't be able to apply this LUT properly due to unusual input range\n";

    // --- .cube ---
    // Rows fill red fastest: row 1 is point (1, 0, 0), word 4; row 2 is (0, 1, 0), word 2.
    const QByteArray order2 = rows(8, [](int k) { return floatRow(k / 8.0, 0.0, k == 7 ? 1.0 : 0.0); });
    QTest::newRow("cube: red fastest, upper-case extension")
        << "order.CUBE" << QByteArray("TITLE \"t\"\nLUT_3D_SIZE 2\n") + order2 << 2 << true << "" << 1 << 2 << 32
        << Words{{0, word(0, 0, 0)}, {4, word(128, 0, 0)}, {2, word(256, 0, 0)}, {7, word(895, 0, 1023)}};
    QTest::newRow("cube: 3DLUTSIZE keyword") << "k.cube" << QByteArray("3DLUTSIZE 2\n") + order2 << 2 << true << ""
                                             << 1 << 2 << 32 << Words{{4, word(128, 0, 0)}};
    QTest::newRow("cube: clamped to 0..1 without a range line")
        << "c.cube" << QByteArray("LUT_3D_SIZE 2\n1.5 -0.2 0.5\n") << 2 << true << "" << 1 << 2 << 32
        << Words{{0, word(1023, 0, 512)}, {1, 0u}};
    // Values become (v - low) / (high - low) before they are clamped: 8 gives 2 and is limited to
    // 1, 2 gives 0.5 and so 512, -1 ends at 0. In the second row 1 / 4 gives 256.
    QTest::newRow("cube: range 0 4 after the size rescales, with its warning")
        << "r.cube" << QByteArray("LUT_3D_SIZE 2\nLUT_3D_INPUT_RANGE 0 4\n8 2 -1\n1 1 1\n") << 2 << true << range
        << 1 << 2 << 32 << Words{{0, word(1023, 512, 0)}, {4, word(256, 256, 256)}};
    // Without the rescaling both 8 and 2 are clamped to 1, hence 1023 twice, and the warning about
    // the range does not appear either.
    QTest::newRow("cube: range line before the size changes nothing")
        << "r.cube" << QByteArray("LUT_3D_INPUT_RANGE 0 4\nLUT_3D_SIZE 2\n8 2 -1\n") << 2 << true << "" << 1 << 2
        << 32 << Words{{0, word(1023, 1023, 0)}};
    QTest::newRow("cube: range 0 1 is no warning") << "r.cube" << QByteArray("LUT_3D_SIZE 2\nLUT_3D_INPUT_RANGE 0 1\n0.5 0.5 0.5\n")
                                                   << 2 << true << "" << 1 << 2 << 32 << Words{{0, word(512, 512, 512)}};
    // The clamp turns NaN into 0 and the infinities into the ends of the range, as the packing
    // does.
    QTest::newRow("cube: NaN and infinities") << "n.cube" << QByteArray("LUT_3D_SIZE 2\nnan inf -inf\n") << 2 << true
                                              << "" << 1 << 2 << 32 << Words{{0, word(0, 1023, 0)}};
    // A short file: the points it does not reach are 0.
    QTest::newRow("cube: short file, the rest 0") << "s.cube" << QByteArray("LUT_3D_SIZE 3\n1 1 1\n0.5 0.5 0.5\n")
                                                  << 3 << true << "" << 1 << 3 << 108
                                                  << Words{{0, word(1023, 1023, 1023)}, {9, word(512, 512, 512)},
                                                           {1, 0u}, {26, 0u}};
    // Word 1 is blue 1/16, which falls on source index 48 / 16 = 3. That is clear of the single
    // white point at the origin, so it is exactly 0.
    QTest::newRow("cube: 49 accepted") << "b.cube" << QByteArray("LUT_3D_SIZE 49\n1 1 1\n") << 17 << true << ""
                                       << 1 << 49 << 19652 << Words{{0, word(1023, 1023, 1023)}, {1, 0u}};
    QTest::newRow("cube: 50 too big") << "b.cube" << QByteArray("LUT_3D_SIZE 50\n1 1 1\n") << 17 << false
                                      << "*.cube 3D LUT table is too big (50)\n" + error << 1 << -1 << -1 << Words{};
    QTest::newRow("cube: size 1") << "one.cube" << QByteArray("LUT_3D_SIZE 1\n1 1 1\n") << 17 << false << error << 1
                                  << -1 << -1 << Words{};
    QTest::newRow("cube: negative size") << "neg.cube" << QByteArray("LUT_3D_SIZE -5\n1 1 1\n") << 17 << false
                                         << error << 1 << -1 << -1 << Words{};
    QTest::newRow("cube: no size keyword") << "none.cube" << QByteArray("TITLE \"x\"\n0 0 0\n") << 17 << false
                                           << error << 1 << -1 << -1 << Words{};
    // For a one-dimensional table type becomes 3, the count is 4 bytes per entry without
    // resampling to the device grid, and lutSize is the power of two that fits: 9 for 1000
    // entries, 1 for 2 and 10 for 1024.
    QTest::newRow("cube: 1D of 1000 entries") << "a.cube" << QByteArray("LUT_1D_SIZE 1000\n0 0.5 1\n2 -1 nan\n")
                                              << 17 << true << "" << 3 << 9 << 4000
                                              << Words{{0, word(0, 512, 1023)}, {1, word(1023, 0, 0)}, {2, 0u}};
    // 0 in the range -1..1 is (0 + 1) / 2 = 0.5 and so 512; the ends give 1023 and 0. The range of
    // a one-dimensional table also brings the warning.
    QTest::newRow("cube: 1D with its own range") << "a.cube" << QByteArray("LUT_1D_SIZE 2\nLUT_1D_INPUT_RANGE -1 1\n0 1 -1\n")
                                                 << 17 << true << range << 3 << 1 << 8 << Words{{0, word(512, 1023, 0)}};
    // type is 3 here although the load fails, as the kind is set from the header before the size
    // is refused. Only the return value tells whether there is data.
    QTest::newRow("cube: 1D 1025 too big") << "a.cube" << QByteArray("LUT_1D_SIZE 1025\n") << 17 << false
                                           << "*.cube 1D LUT table is too big (1025)\n" + error << 3 << -1 << -1 << Words{};
    QTest::newRow("cube: CRLF lines") << "w.cube" << QByteArray("LUT_3D_SIZE 2\r\n0.5 0 1\r\n") << 2 << true << ""
                                      << 1 << 2 << 32 << Words{{0, word(512, 0, 1023)}};
    // The line with commas is passed over rather than read as zeros, so the next row becomes the
    // first point.
    QTest::newRow("cube: decimal comma is no number") << "w.cube" << QByteArray("LUT_3D_SIZE 2\n0,5 0,5 0,5\n0.25 0 0\n")
                                                      << 2 << true << "" << 1 << 2 << 32 << Words{{0, word(256, 0, 0)}};
    // A grid of 0 is a success with nothing to send: the file is still read and its size reported,
    // but the count is 0 and the buffer stays as it was.
    QTest::newRow("cube: device grid 0") << "z.cube" << QByteArray("LUT_3D_SIZE 2\n1 1 1\n") << 0 << true << "" << 1
                                         << 2 << 0 << Words{};
    QTest::newRow("cube: device grid 1 keeps the origin")
        << "o.cube" << QByteArray("LUT_3D_SIZE 2\n0.25 0.5 0.75\n1 1 1\n1 1 1\n1 1 1\n1 1 1\n1 1 1\n1 1 1\n1 1 1\n")
        << 1 << true << "" << 1 << 2 << 4 << Words{{0, word(256, 512, 767)}};
    // A line is read 127 bytes at a time: the numbers after the first 127 bytes of a long comment are a row.
    QTest::newRow("cube: a long line comes in pieces")
        << "l.cube" << QByteArray("LUT_3D_SIZE 2\n#") + QByteArray(126, 'x') + "0.5 0.5 0.5\n" << 2 << true << ""
        << 1 << 2 << 32 << Words{{0, word(512, 512, 512)}};
    // The length is given because the literal contains a NUL, at which a plain conversion would
    // stop. The first line then reads as "0.5" alone, one number and so no row. The 28 bytes leave
    // out the last newline, so the final row also shows that a line may end with the file.
    QTest::newRow("cube: NUL bytes end a line's text") << "z.cube" << QByteArray("LUT_3D_SIZE 2\n0.5\0 1 1\n1 1 1\n", 28)
                                                       << 2 << true << "" << 1 << 2 << 32 << Words{{0, word(1023, 1023, 1023)}};

    // --- .dat ---
    // Counted rows fill blue fastest and are stored as written: 2.0 at the first point interpolates to 1.0 halfway
    // (0.5 had it been clamped).
    const QByteArray dat2 = rows(8, [](int k) { return floatRow(k == 0 ? 2.0 : 0.0, k == 1 ? 1.0 : 0.0, 0.0); });
    // On the 3-point device grid word 9 is (1, 0, 0), halfway between source points 0 and 1 along
    // red, and word 2 is (0, 0, 2), the second source row. The 2.0 at word 0 is limited only when
    // it is packed.
    QTest::newRow("dat: counted, blue fastest, not clamped")
        << "d.dat" << QByteArray("# no keyword\n") + dat2 << 3 << true << "Loading LUT of size 2 from .dat file\n"
        << 1 << 2 << 108 << Words{{0, word(1023, 0, 0)}, {9, word(1023, 0, 0)}, {2, word(0, 1023, 0)}};
    // 1e50 is beyond a float but counts as a large number and ends at 1023; its negative and the
    // tiny 1e-50 end at 0.
    QTest::newRow("dat: NaN, infinities and numbers past a float")
        << "d.dat" << QByteArray("nan inf -inf\n1e50 -1e50 1e-50\n") + rows(6, [](int) { return QByteArray("0 0 0"); })
        << 2 << true << "Loading LUT of size 2 from .dat file\n" << 1 << 2 << 32
        << Words{{0, word(0, 1023, 0)}, {1, word(1023, 0, 0)}};
    QTest::newRow("dat: 7 rows") << "d.dat" << rows(7, [](int) { return QByteArray("0 0 0"); }) << 17 << false
                                 << "Wrong number of data points in the .dat file (7)\n" + error << 1 << -1 << -1 << Words{};
    // With a usable 3D size the rows are taken in .cube order, red fastest. The second row
    // therefore goes to word 4, where the counted form puts it at word 1, and the line about
    // loading a .dat file is not printed.
    QTest::newRow("dat: a size keyword reads .cube rows")
        << "d.dat" << QByteArray("LUT_3D_SIZE 2\n") + dat2 << 2 << true << "" << 1 << 2 << 32
        << Words{{0, word(1023, 0, 0)}, {4, word(0, 1023, 0)}};
    // A one-dimensional keyword has no effect in a .dat file: type stays 1 and the rows are
    // counted as a 3D table.
    QTest::newRow("dat: a 1D keyword, then counted")
        << "d.dat" << QByteArray("LUT_1D_SIZE 8\n") + dat2 << 2 << true << "Loading LUT of size 2 from .dat file\n"
        << 1 << 2 << 32 << Words{{0, word(1023, 0, 0)}, {1, word(0, 1023, 0)}};
    // The header's complaint is printed, but it does not end the load; the rows are counted
    // afterwards and 8 of them make a valid table of 2.
    QTest::newRow("dat: a size too big, then counted")
        << "d.dat" << QByteArray("LUT_3D_SIZE 99\n") + dat2 << 2 << true
        << "*.cube 3D LUT table is too big (99)\nLoading LUT of size 2 from .dat file\n" << 1 << 2 << 32
        << Words{{0, word(1023, 0, 0)}};
    QTest::newRow("dat: a 1D keyword and a wrong count")
        << "d.dat" << QByteArray("LUT_1D_SIZE 8\n1 2 3\n") << 2 << false
        << "Wrong number of data points in the .dat file (1)\n" + error << 1 << -1 << -1 << Words{};

    // --- .3dl and .lut ---
    const QByteArray int2 = rows(8, [](int k) {
        return k == 0 ? QByteArray("4095 2048 0") : k == 1 ? QByteArray("1024 0 0") : QByteArray("0 0 0");
    });
    // The mesh line is the first line of three or more integers (its values are not used).
    QTest::newRow("3dl: mesh line, then rows over 4096, blue fastest")
        << "t.3dl" << QByteArray("0 512 1023\n") + int2 << 2 << true << "Loading LUT of size 2 from .3dl file\n" << 1 << 2
        << 32 << Words{{0, word(1023, 512, 0)}, {1, word(256, 0, 0)}, {4, 0u}};
    // A value past an int is above 4095 too: the file counts as 16-bit, and 4095 / 65535 * 1023 = 63.9 gives 64.
    QTest::newRow("3dl: integers past an int") << "t.3dl" << QByteArray("0 512 1023\n99999999999 -99999999999 4095\n")
                                                                  + rows(7, [](int) { return QByteArray("0 0 0"); })
                                               << 2 << true << "Loading LUT of size 2 from .3dl file\n" << 1 << 2
                                               << 32 << Words{{0, word(1023, 0, 64)}};
    // One value above 4095 makes the whole file 16-bit: 32768 / 65535 * 1023 = 511.5 gives 512, 4096 gives 63.9 and
    // so 64, 4095 in the same file 64 as well.
    QTest::newRow("3dl: a value above 4095 makes the file 16-bit")
        << "t.3dl"
        << QByteArray("0 512 1023\n65535 32768 0\n4096 4095 1\n")
               + rows(6, [](int) { return QByteArray("0 0 0"); })
        << 2 << true << "Loading LUT of size 2 from .3dl file\n" << 1 << 2 << 32
        << Words{{0, word(1023, 512, 0)}, {1, word(64, 64, 0)}};
    // The first line of integers is taken as the mesh whatever it holds, so a table without one
    // loses its first row and counts 7 instead of 8.
    QTest::newRow("3dl: rows but no mesh line") << "t.3dl" << int2 << 2 << false
                                                << "Wrong number of data points in the .3dl file (7)\n" + error << 1
                                                << -1 << -1 << Words{};
    QTest::newRow("3dl: no integer line") << "t.3dl" << QByteArray("# nothing\n") << 2 << false
                                          << "Wrong number of data points in the .3dl file (0)\n" + error << 1 << -1
                                          << -1 << Words{};
    // This form has no mesh line, so the same eight rows that fail as .3dl are a complete table
    // here.
    QTest::newRow("lut: rows over 4096") << "t.lut" << int2 << 2 << true << "Loading LUT of size 2 from .lut file\n"
                                         << 1 << 2 << 32 << Words{{0, word(1023, 512, 0)}, {1, word(256, 0, 0)}};
    QTest::newRow("lut: 1000 rows") << "t.lut" << rows(1000, [](int) { return QByteArray("0 0 0"); }) << 17 << true
                                    << "Loading LUT of size 10 from .lut file\n" << 1 << 10 << 19652 << Words{};
    QTest::newRow("lut: 999 rows") << "t.lut" << rows(999, [](int) { return QByteArray("0 0 0"); }) << 17 << false
                                   << "Wrong number of data points in the .lut file (999)\n" + error << 1 << -1 << -1
                                   << Words{};
    // One row is a cube as well, 1^3, but a table of 1 is refused with the same message as a count
    // that is no cube.
    QTest::newRow("lut: one row (size 1)") << "t.lut" << QByteArray("1 1 1\n") << 17 << false
                                           << "Wrong number of data points in the .lut file (1)\n" + error << 1 << -1
                                           << -1 << Words{};

    // --- .m3d / .mga ---
    const QByteArray m3dRows = rows(8, [](int k) {
        return QByteArray::number(k) + (k == 0 ? " 4095 0 2048" : k == 1 ? " 0 1023 4095" : " 0 0 0");
    });
    // The values line names the columns from left to right. With b g r, row 0 has blue 4095, green
    // 0 and red 2048, so the word is 512, 0, 1023; the next test reads the same rows as r g b and
    // gets red and blue the other way round.
    QTest::newRow("m3d: out 4096, values b g r") << "m.m3d" << QByteArray("in 8\nout 4096\nvalues b g r\n") + m3dRows
                                                 << 2 << true << "Loading LUT of size 2 from .m3d file\n" << 1 << 2
                                                 << 32 << Words{{0, word(512, 0, 1023)}, {1, word(1023, 256, 0)}};
    QTest::newRow("mga: the same as m3d") << "m.MGA" << QByteArray("in 8\nout 4096\nvalues r g b\n") + m3dRows << 2
                                          << true << "Loading LUT of size 2 from .m3d file\n" << 1 << 2 << 32
                                          << Words{{0, word(1023, 0, 512)}, {1, word(0, 256, 1023)}};
    // Values are divided by out - 1, so the default of 2 leaves them as they are. Without a values
    // line the first number after the index serves all three channels, which is why "1 0 0" comes
    // out white.
    QTest::newRow("m3d: default out 2 and all channels from the first number")
        << "m.m3d" << QByteArray("in 8\n0 1 0 0\n") << 2 << true << "Loading LUT of size 2 from .m3d file\n" << 1 << 2
        << 32 << Words{{0, word(1023, 1023, 1023)}, {1, 0u}};
    QTest::newRow("m3d: integers past an int") << "m.m3d" << QByteArray("in 8\nvalues r g b\n0 99999999999 -5 1\n")
                                               << 2 << true << "Loading LUT of size 2 from .m3d file\n" << 1 << 2
                                               << 32 << Words{{0, word(1023, 0, 1023)}};
    // out 1 would make the divisor out - 1 zero. The size is accepted before this is found, so the
    // loading message comes ahead of the complaint.
    QTest::newRow("m3d: out 1") << "m.m3d" << QByteArray("in 8\nout 1\n") + m3dRows << 2 << false
                                << "Loading LUT of size 2 from .m3d file\nwrong 'out' value in .m3d file\n" + error
                                << 1 << -1 << -1 << Words{};
    // The count has to come first, as rows met before it cannot be placed in a grid of known size.
    // The load fails with the closing line alone.
    QTest::newRow("m3d: rows before the count") << "m.m3d" << m3dRows + "in 8\n" << 2 << false << error << 1 << -1
                                                << -1 << Words{};
    QTest::newRow("m3d: count 7") << "m.m3d" << QByteArray("in 7\n") + m3dRows << 2 << false
                                  << "Wrong number of data points in the .m3d file (7)\n" + error << 1 << -1 << -1
                                  << Words{};
    QTest::newRow("m3d: no count") << "m.m3d" << QByteArray("out 4096\n") << 2 << false << error << 1 << -1 << -1
                                   << Words{};
    // The count on the "in" line sets the size, not the number of rows found: 27 points make a
    // grid of 3 though a single row follows.
    QTest::newRow("m3d: short file, the rest 0") << "m.m3d" << QByteArray("in 27\nout 4096\n0 4095 4095 4095\n") << 3
                                                 << true << "Loading LUT of size 3 from .m3d file\n" << 1 << 3 << 108
                                                 << Words{{0, word(1023, 1023, 1023)}, {1, 0u}, {26, 0u}};

    // --- raw forms: silent, and the kind stays as the caller set it ---
    QTest::newRow("u16lergb: 17") << "a.u16lergb" << u16Bytes(17, 0) << 17 << true << "" << 1 << -1 << 19652
                                  << Words{{0, word(1023, 512, 0)}, {4912, word(1023, 512, 0)}};
    // The incomplete entry at the end is ignored. Grid 9 has 729 words, so 728 is the last one and
    // the count is 2916 bytes.
    QTest::newRow("u16lergb: 17 and 3 trailing bytes") << "a.u16lergb" << u16Bytes(17, 3) << 9 << true << "" << 1
                                                       << -1 << 2916 << Words{{728, word(1023, 512, 0)}};
    QTest::newRow("u16lergb: 2") << "a.u16lergb" << u16Bytes(2, 0) << 17 << false << "" << 1 << -1 << -1 << Words{};
    QTest::newRow("u16lergb: device grid 0") << "a.u16lergb" << u16Bytes(3, 0) << 0 << true << "" << 1 << -1 << 0
                                             << Words{};
    // These bytes are ready for the device and are copied without any conversion, so neither the
    // grid of 17 nor a length that is no multiple of 4 matters. The name also shows that the case
    // of the extension is ignored.
    QTest::newRow("u10lergb: copied as it is") << "a.U10LERGB" << QByteArray("\x01\x02\x03\x04\x05", 5) << 17 << true
                                               << "" << 1 << -1 << 5 << Words{{0, 0x01020304u}};
    QTest::newRow("u10lergb: empty") << "a.u10lergb" << QByteArray() << 17 << true << "" << 1 << -1 << 0 << Words{};
    QTest::newRow("cdl: grid 2 fails silently") << "g.cdl" << QByteArray("<Saturation>0</Saturation>") << 2 << false
                                                << "" << 1 << -1 << -1 << Words{};
    // Saturation 0 turns each point into its grey, and white is its own grey, so the last word
    // stays at 1023 in all channels. The same file with grid 2 fails without a message.
    QTest::newRow("cdl: grid 3") << "g.Cdl" << QByteArray("<Saturation>0</Saturation>") << 3 << true << "" << 1 << -1
                                 << 108 << Words{{26, word(1023, 1023, 1023)}};
    // NaN times a slope is NaN and clamps to 0; infinity clamps to 1 (and times an input of 0 is NaN again).
    QTest::newRow("cdl: NaN and infinite slopes") << "g.cdl" << QByteArray("<Slope>nan inf 1</Slope>") << 3 << true
                                                  << "" << 1 << -1 << 108
                                                  << Words{{0, 0u}, {26, word(0, 1023, 1023)}};
    QTest::newRow("cdl: no tag") << "g.cdl" << QByteArray("<x/>") << 17 << false << "" << 1 << -1 << -1 << Words{};

    // --- choosing the form ---
    QTest::newRow("unknown extension") << "a.txt" << QByteArray("LUT_3D_SIZE 2\n") << 17 << false
                                       << "Don't know how to decode {path}\n" + error << 1 << -1 << -1 << Words{};
    QTest::newRow("the last dot is in a folder name") << "folder.cube/lut" << QByteArray("LUT_3D_SIZE 2\n") << 17
                                                      << false << "Don't know how to decode {path}\n" + error << 1
                                                      << -1 << -1 << Words{};
    QTest::newRow("device grid 34 before the file") << "a.cube" << QByteArray("LUT_3D_SIZE 2\n") << 34 << false
                                                    << "Incorrect hardware module size\n" << 1 << -1 << -1 << Words{};
}

void TestLutReaders::forms()
{
    // The columns are fetched by name and type as forms_data() declared them; Qt Test stops the
    // row if a type does not match.
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(int, hwSize);
    QFETCH(bool, ok);
    QFETCH(QString, said);
    QFETCH(int, type);
    QFETCH(int, lutSize);
    QFETCH(int, count);
    QFETCH(Words, words);
    QTemporaryDir dir;
    const QString path = write(dir, name, content);
    const Load got = load(path, hwSize);
    QCOMPARE(got.ok, ok);
    QCOMPARE(QString::fromStdString(got.said), QString(said).replace("{path}", path));
    QCOMPARE(int(got.type), type);
    // 0xEE is 238, far above any size that a table here can have, so the marker cannot be taken
    // for a real result.
    QCOMPARE(int(got.lutSize), lutSize == -1 ? 0xEE : lutSize);
    QCOMPARE(got.count, count == -1 ? 0xEEEEEEEEu : quint32(count));
    for (const auto &[index, expected] : words)
        QVERIFY2(wordAt(got.data.data(), index) == expected,
                 qPrintable(QString("word %1: %2, want %3").arg(index).arg(wordAt(got.data.data(), index), 8, 16, QChar('0'))
                                .arg(expected, 8, 16, QChar('0'))));
    if (!ok || count == 0)
        QCOMPARE(int(got.data[0]), 0xEE); // nothing written on failure, or when there is nothing to write
}

void TestLutReaders::paths()
{
    QTemporaryDir dir;
    // The extension is searched for from the last dot of the whole path. A dot in the temporary
    // folder's own name would change the message that the first case expects, so the test stops
    // here in that event.
    QVERIFY(!dir.path().contains('.'));
    // No dot anywhere in the path.
    const QString bare = write(dir, "noextension", "LUT_3D_SIZE 2\n");
    Load got = load(bare, 17);
    QVERIFY(!got.ok);
    QCOMPARE(QString::fromStdString(got.said), "Can't figure out file extension/type (file " + bare + ")\n");
    // A text form that cannot be opened, a folder among them.
    for (const QString &name : {QString("missing.cube"), QString("missing.m3d"), QString("missing.txt")}) {
        got = load(dir.filePath(name), 17);
        QVERIFY(!got.ok);
        QCOMPARE(QString::fromStdString(got.said), "Can't open file " + dir.filePath(name) + "\n");
    }
    // A folder may carry a known extension, but it cannot be opened as a file and is reported like
    // a missing one.
    QVERIFY(QDir(dir.path()).mkdir("folder.cube"));
    got = load(dir.filePath("folder.cube"), 17);
    QCOMPARE(QString::fromStdString(got.said), "Can't open file " + dir.filePath("folder.cube") + "\n");
    // The raw forms fail silently when missing.
    for (const QString &name : {QString("missing.u16lergb"), QString("missing.u10lergb")}) {
        got = load(dir.filePath(name), 17);
        QVERIFY(!got.ok);
        QCOMPARE(got.said, std::string());
    }
    // The .cdl reader has a message of its own, which differs from that of the other text forms
    // and does not name the path.
    got = load(dir.filePath("missing.cdl"), 17);
    QCOMPARE(got.said, std::string("Error while opening file for read\n"));
    // Grid 34 is refused before the file is even looked for.
    got = load(dir.filePath("missing.cube"), 34);
    QCOMPARE(got.said, std::string("Incorrect hardware module size\n"));
    // A path in UTF-8 reaches the file.
    const QString grün = write(dir, QString::fromUtf8("gr\xC3\xBCn.cube"), "LUT_3D_SIZE 2\n1 1 1\n");
    got = load(grün, 2);
    QVERIFY(got.ok);
    QCOMPARE(wordAt(got.data.data(), 0), word(1023, 1023, 1023));
}

void TestLutReaders::sizeCaps()
{
    QTemporaryDir dir;
    // u10lergb: 152,592 bytes are the data to send; one more is refused, with the caller's buffer untouched.
    QByteArray image(152592, '\0');
    // Steps of 7 run through all 256 byte values before repeating, so a shifted or shortened copy
    // does not compare equal by chance.
    for (int i = 0; i < image.size(); ++i)
        image[i] = char(i * 7);
    Load got = load(write(dir, "full.u10lergb", image), 33);
    QVERIFY(got.ok);
    QCOMPARE(got.count, 152592u);
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(got.data.data()), 152592), image);
    got = load(write(dir, "over.u10lergb", image + 'x'), 33);
    QVERIFY(!got.ok);
    QCOMPARE(got.said, std::string());
    QCOMPARE(int(got.data[0]), 0xEE);

    // u16lergb: the largest accepted file is 6 x 48^3 + 5 bytes; one byte more is over the cap.
    got = load(write(dir, "largest.u16lergb", u16Bytes(48, 5)), 33);
    QVERIFY(got.ok);
    QCOMPARE(got.count, 143748u);
    QCOMPARE(wordAt(got.data.data(), 35936), word(1023, 512, 0));
    got = load(write(dir, "over.u16lergb", u16Bytes(48, 6)), 33);
    QVERIFY(!got.ok);
    QCOMPARE(got.said, std::string());

    // Text forms: a file over 64 MiB is refused before it is read whole; at the cap it is read.
    for (const QString &ext : {QString("cube"), QString("dat"), QString("3dl"), QString("lut"), QString("m3d")}) {
        const QByteArray white = rows(8, [](int) { return QByteArray("4095 4095 4095"); });
        // Each form gets the shortest body that makes the first point white. The .3dl needs its
        // mesh line before the eight rows, while the .m3d relies on the default out of 2, where 1
        // is already the top value.
        const QByteArray body = ext == "m3d"                  ? QByteArray("in 8\n0 1 1 1\n")
                                : ext == "cube" || ext == "dat" ? QByteArray("LUT_3D_SIZE 2\n1 1 1\n")
                                : ext == "3dl"                  ? QByteArray("0 512 1023\n") + white
                                                                : white;
        const QString path = write(dir, "big." + ext, body);
        // Growing a file with QFile::resize fills it with zero bytes. They contain no numbers, so
        // the tail adds no rows and the table in front keeps its count, which the accepted load at
        // exactly 64 MiB depends on.
        QVERIFY(QFile::resize(path, qint64(64) * 1024 * 1024 + 1));
        got = load(path, 2);
        QVERIFY2(!got.ok, qPrintable(ext));
        QCOMPARE(got.said, std::string("Error in 3D LUT format\n"));
        QVERIFY(QFile::resize(path, qint64(64) * 1024 * 1024));
        got = load(path, 2);
        QVERIFY2(got.ok, qPrintable(ext + ": " + QString::fromStdString(got.said)));
        QCOMPARE(wordAt(got.data.data(), 0), word(1023, 1023, 1023));
    }
}

void TestLutReaders::readWholeFile()
{
    QTemporaryDir dir;
    const QByteArray ten = write(dir, "ten.bin", QByteArray("0123456789")).toUtf8();
    // Into the caller's buffer: a file larger than its capacity fails before a byte is read.
    std::uint8_t buffer[16];
    std::memset(buffer, 0xEE, sizeof buffer);
    // size goes in as the capacity of the buffer and comes back as the length read. On failure it
    // keeps the value passed in, here 9 for a file of 10 bytes.
    std::uint64_t size = 9;
    QVERIFY(!readFileToBuffer(ten.constData(), buffer, size));
    QCOMPARE(size, 9u);
    QCOMPARE(int(buffer[0]), 0xEE);
    size = 10;
    QVERIFY(readFileToBuffer(ten.constData(), buffer, size));
    QCOMPARE(size, 10u);
    QCOMPARE(QByteArray(reinterpret_cast<char *>(buffer), 10), QByteArray("0123456789"));
    // Allocated to the file's length, under a cap.
    std::vector<std::uint8_t> bytes;
    // This overload takes the cap as a separate argument, so size is output only. A cap equal to
    // the file's length is enough; one byte less is refused.
    QVERIFY(!readFileToBuffer(ten.constData(), bytes, 9, size));
    QVERIFY(readFileToBuffer(ten.constData(), bytes, 10, size));
    QCOMPARE(size, 10u);
    QCOMPARE(int(bytes.size()), 10);
    // Missing files and folders fail, without a diagnostic.
    LutDiagnosticCapture capture;
    // Set again to the buffer's real capacity, because the calls above left the file's length in
    // it. The missing file, and not a small capacity, is then what makes the next call fail.
    size = 16;
    QVERIFY(!readFileToBuffer(dir.filePath("missing").toUtf8().constData(), buffer, size));
    QVERIFY(!readFileToBuffer(dir.path().toUtf8().constData(), bytes, 1000, size));
    QCOMPARE(capture.text(), std::string());
}

void TestLutReaders::largeTables_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("hwSize");
    QTest::addColumn<int>("n");
    QTest::addColumn<QString>("said");
    QTest::addColumn<int>("count");
    const QByteArray cube17 = QByteArray("LUT_3D_SIZE 17\n") + cubeIdentity(17);
    QTest::newRow("cube 17 at 17") << "i.cube" << cube17 << 17 << 17 << "" << 19652;
    QTest::newRow("cube 17 at 33") << "i.cube" << cube17 << 33 << 17 << "" << 143748;
    QTest::newRow("cube 33 at 17") << "i.cube" << QByteArray("LUT_3D_SIZE 33\n") + cubeIdentity(33) << 17 << 33 << ""
                                   << 19652;
    QTest::newRow("cube 1D 1024") << "i.cube"
                                  << QByteArray("LUT_1D_SIZE 1024\n") + rows(1024, [](int k) { return floatRow(k / 1023.0, k / 1023.0, k / 1023.0); })
                                  << 17 << 10 << "" << 4096;
    // Counted rows, blue fastest.
    const QByteArray dat = rows(4913, [](int k) {
        return floatRow((k / 289) / 16.0, (k / 17 % 17) / 16.0, (k % 17) / 16.0);
    });
    QTest::newRow("dat 4913 rows") << "i.dat" << dat << 17 << 17 << "Loading LUT of size 17 from .dat file\n" << 19652;
    // The search starts before the final newline, so it finds the end of the row before the last,
    // and cutting there leaves 4912 rows. An n of 0 marks the row as one that must fail.
    QTest::newRow("dat 4912 rows") << "i.dat" << dat.left(dat.lastIndexOf('\n', dat.size() - 2) + 1) << 17 << 0
                                   << "Wrong number of data points in the .dat file (4912)\nError in 3D LUT format\n" << 0;
    // Seventeen mesh values on one line: 0, 64, 128 and so on to 960, and then 1023 instead of
    // 1024.
    QByteArray mesh;
    for (int i = 0; i < 17; ++i)
        mesh += QByteArray::number(i * 64 - (i == 16 ? 1 : 0)) + (i < 16 ? " " : "\n");
    // 12-bit values up to 4095 (a table reaching 4096 would count as 16-bit).
    const QByteArray tdl = mesh + rows(4913, [](int k) {
        return QByteArray::number((k / 289) * 4095 / 16) + ' ' + QByteArray::number((k / 17 % 17) * 4095 / 16) + ' '
               + QByteArray::number((k % 17) * 4095 / 16);
    });
    QTest::newRow("3dl standard") << "i.3dl" << tdl << 17 << 17 << "Loading LUT of size 17 from .3dl file\n" << 19652;
    // Like the .3dl table, with the point's index in front of each row. The values line is needed,
    // since without it all channels would follow the first number.
    QTest::newRow("m3d 4913 points") << "i.m3d"
                                     << QByteArray("in 4913\nout 4096\nvalues r g b\n") + rows(4913, [](int k) {
                                            return QByteArray::number(k) + ' ' + QByteArray::number((k / 289) * 4095 / 16) + ' '
                                                   + QByteArray::number((k / 17 % 17) * 4095 / 16) + ' '
                                                   + QByteArray::number((k % 17) * 4095 / 16);
                                        })
                                     << 17 << 17 << "Loading LUT of size 17 from .m3d file\n" << 19652;
}

void TestLutReaders::largeTables()
{
    // Identity tables of every form: each word is (r, g, b) over the grid's last index, whatever the form's order.
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(int, hwSize);
    QFETCH(int, n);
    QFETCH(QString, said);
    QFETCH(int, count);
    QTemporaryDir dir;
    const Load got = load(write(dir, name, content), hwSize);
    QCOMPARE(QString::fromStdString(got.said), said);
    QCOMPARE(got.ok, n != 0);
    if (n == 0)
        return;
    QCOMPARE(int(got.lutSize), n);
    QCOMPARE(int(got.count), count);
    // This count identifies the one-dimensional row: 4 * m^3 = 4096 would need m^3 = 1024, which
    // is no cube. Entry i holds i / 1023 and must come back as exactly i in each channel.
    if (count == 4096) {
        QCOMPARE(int(got.type), 3);
        for (int i = 0; i < 1024; ++i)
            QCOMPARE(wordAt(got.data.data(), i), word(i, i, i));
        return;
    }
    QCOMPARE(int(got.type), 1);
    const int m = hwSize;
    // .3dl values step by 256/4096 = 1/16; a .m3d's by (4095/16 truncated)/4095: both within a word of r/(m-1).
    for (int r = 0; r < m; ++r)
        for (int g = 0; g < m; ++g)
            for (int b = 0; b < m; ++b) {
                const std::uint32_t w = wordAt(got.data.data(), (r * m + g) * m + b);
                // The expected value is taken from the device grid alone. A table read in the
                // wrong axis order would still be a ramp, but along another channel, and would
                // miss by far more than one step.
                QVERIFY(std::abs(red10(w) - expected10(double(r) / (m - 1))) <= 1);
                QVERIFY(std::abs(green10(w) - expected10(double(g) / (m - 1))) <= 1);
                QVERIFY(std::abs(blue10(w) - expected10(double(b) / (m - 1))) <= 1);
            }
}

// The name and m select a file of floats such as cube_n2_at17.f32, so a new pair needs its own
// file in the data folder. n has to be the size stated in the .cube file itself.
void TestLutReaders::cubeAgainstOcio_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("n");
    QTest::addColumn<int>("m");
    QTest::newRow("2 to 17") << "cube_n2" << 2 << 17;
    QTest::newRow("2 to 5") << "cube_n2" << 2 << 5;
    QTest::newRow("5 to 17") << "cube_n5" << 5 << 17;
    QTest::newRow("5 to 9") << "cube_n5" << 5 << 9;
    QTest::newRow("5 to 3") << "cube_n5" << 5 << 3;
    QTest::newRow("13 to 17") << "cube_n13" << 13 << 17;
    QTest::newRow("13 to 9") << "cube_n13" << 13 << 9;
    QTest::newRow("13 to 5") << "cube_n13" << 13 << 5;
}

void TestLutReaders::cubeAgainstOcio()
{
    // OCIO read the file with a FileTransform and linear interpolation and was evaluated at the device grid points.
    QFETCH(QString, name);
    QFETCH(int, n);
    QFETCH(int, m);
    // The floats are three to a point, in the same order as the device words, red slowest. The
    // length is checked first because the loop below indexes up to 3 * m^3 without looking again.
    const std::vector<float> expected = readFloats(dataPath(QString("%1_at%2.f32").arg(name).arg(m)));
    QCOMPARE(int(expected.size()), 3 * m * m * m);
    const QByteArray path = dataPath(name + ".cube").toUtf8();

    // The resampled floats, through the reader's own pieces.
    LutTextFile file;
    QVERIFY(file.open(path.constData()));
    std::uint32_t kind = 0;
    int size = 0;
    // The header must be read before the data, from the same open file: it finds the size that
    // readCube3DData needs and leaves the position at the rows. Kind 1 is the three-dimensional
    // table.
    QVERIFY(readCubeHeader(file, kind, size));
    QCOMPARE(int(kind), 1);
    QCOMPARE(size, n);
    auto source = std::make_unique<LutSourceGrid>();
    QVERIFY(readCube3DData(file, *source, n));
    auto device = std::make_unique<LutDeviceGrid>();
    lut3DResample(*source, n, *device, m);

    // The same file again through the complete loader, which gives only packed words. The floats
    // above show an error much smaller than one 10-bit step of about 0.001.
    const Load got = load(QString::fromUtf8(path), m);
    QVERIFY(got.ok);
    QCOMPARE(int(got.lutSize), n);
    QCOMPARE(int(got.count), 4 * m * m * m);
    int i = 0;
    for (int r = 0; r < m; ++r)
        for (int g = 0; g < m; ++g)
            for (int b = 0; b < m; ++b, ++i) {
                const std::uint32_t w = wordAt(got.data.data(), i);
                const int packed[3] = {red10(w), green10(w), blue10(w)};
                for (int c = 0; c < 3; ++c) {
                    const float want = expected[std::size_t(3 * i + c)];
                    QVERIFY2(std::fabs(device->p[r][g][b][c] - want) < 1e-5,
                             qPrintable(QString("%1 %2 %3/%4: %5, OCIO %6").arg(r).arg(g).arg(b).arg(c)
                                            .arg(double(device->p[r][g][b][c]), 0, 'g', 9).arg(double(want), 0, 'g', 9)));
                    // One step is allowed because a difference within the float tolerance can
                    // still fall on the two sides of a rounding tie.
                    QVERIFY(std::abs(packed[c] - expected10(want)) <= 1);
                }
            }
}

void TestLutReaders::threeDlAgainstOcio_data()
{
    // OCIO guesses a .3dl's bit depth from its largest value. For 12-bit files (2048..4095) it divides by 4095, while
    // this reader divides by 4096 on purpose, so a 12-bit file means the same on the unit whichever values it holds:
    // OCIO's values times 4095/4096 are this reader's. A file above 4095 holds 16-bit values; OCIO and this reader
    // both divide by 65535 (taken over 4096 the table would be mostly white).
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("n");
    QTest::addColumn<int>("m");
    QTest::addColumn<double>("rescale");
    // An example: 2048 is 2048/4095 = 0.50012 to OCIO, and times 4095/4096 it becomes 2048/4096 =
    // 0.5, which is this reader's value. The 16-bit rows use 1.0, as both sides divide by the same
    // number.
    const double twelveBit = 4095.0 / 4096.0;
    QTest::newRow("12-bit, 5 to 17") << "tdl_n5" << 5 << 17 << twelveBit;
    QTest::newRow("12-bit, 5 to 9") << "tdl_n5" << 5 << 9 << twelveBit;
    QTest::newRow("12-bit, 9 to 17") << "tdl_n9" << 9 << 17 << twelveBit;
    QTest::newRow("12-bit, 9 to 5") << "tdl_n9" << 9 << 5 << twelveBit;
    QTest::newRow("16-bit, 5 to 17, largest 65535") << "tdl16_n5" << 5 << 17 << 1.0;
    QTest::newRow("16-bit, 5 to 9, largest 65535") << "tdl16_n5" << 5 << 9 << 1.0;
    QTest::newRow("16-bit, 9 to 17, largest 40000") << "tdl16_n9" << 9 << 17 << 1.0;
    QTest::newRow("16-bit, 9 to 5, largest 40000") << "tdl16_n9" << 9 << 5 << 1.0;
}

void TestLutReaders::threeDlAgainstOcio()
{
    QFETCH(QString, name);
    QFETCH(int, n);
    QFETCH(int, m);
    QFETCH(double, rescale);
    const std::vector<float> expected = readFloats(dataPath(QString("%1_at%2.f32").arg(name).arg(m)));
    QCOMPARE(int(expected.size()), 3 * m * m * m);
    const Load got = load(dataPath(name + ".3dl"), m);
    QVERIFY(got.ok);
    QCOMPARE(QString::fromStdString(got.said), QString("Loading LUT of size %1 from .3dl file\n").arg(n));
    QCOMPARE(int(got.lutSize), n);
    // exact counts the channel values that match the rounded expectation and white counts those at
    // 1023, both over all three channels of each point.
    int exact = 0;
    int white = 0;
    for (int i = 0; i < m * m * m; ++i) {
        const std::uint32_t w = wordAt(got.data.data(), i);
        const int packed[3] = {red10(w), green10(w), blue10(w)};
        for (int c = 0; c < 3; ++c) {
            const double ocio = expected[std::size_t(3 * i + c)];
            // Within rounding of the rescaled value: the division, not the interpolation, is what may differ.
            QVERIFY2(std::abs(packed[c] - ocio * rescale * 1023.0) <= 0.5 + 1e-3,
                     qPrintable(QString("point %1/%2: %3, OCIO %4").arg(i).arg(c).arg(packed[c]).arg(ocio, 0, 'g', 9)));
            exact += packed[c] == expected10(ocio * rescale);
            white += packed[c] == 1023;
        }
    }
    // Three mismatches are allowed for the whole table: at m = 17 at least 14736 of 14739 values
    // must be exact. The check inside the loop alone would also pass if ties often went the other
    // way.
    QVERIFY(exact >= 3 * m * m * m - 3); // a value on a tie of the rounding may go either way (float noise decides)
    // Guards the choice of divisor. 16-bit values taken over 4096 would reach the top from about 6
    // percent of the range upwards, while here fewer than m^3 / 10 values may be white, 491 at m =
    // 17.
    QVERIFY(white < m * m * m / 10);
}

// No GUI is needed, so the main() made here creates a QCoreApplication only; the .moc include
// below it belongs to the Q_OBJECT class in this file.
QTEST_GUILESS_MAIN(TestLutReaders)
#include "tst_lutreaders.moc"
