// ASC CDL: the tag search, the defaults, the decision computed at the device grid size, and the file's refusals.
// Expected tables come from OpenColorIO's CDLTransform in ASC style (data/, made by make_lut_fixtures.py) for slopes
// >= 0 and powers > 0, and from the formula worked out here in double precision for the edges OCIO does not take
// (power 0, negative slopes).
#include "LutCdl.h"
#include "LutTestSupport.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <memory>
#include <optional>
#include <vector>

namespace {

// VORN_LUT_TEST_DATA has to expand to a string literal, because it is joined with the slash at
// compile time; name is then appended at run time.
QString dataPath(const QString &name) { return QStringLiteral(VORN_LUT_TEST_DATA "/") + name; }

// Gives back the path for the reader under test, or an empty string when the file cannot be
// opened. The QFile closes as the function returns, so the bytes are on their way to disk before
// the caller opens the path again.
QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return QString();
    f.write(bytes);
    return path;
}

// The four texts are pasted in verbatim, without a check on how many numbers they hold, so a row
// can also describe a malformed decision such as a slope of "1 1".
QByteArray decision(const char *slope, const char *offset, const char *power, const char *sat)
{
    return QByteArray("<ColorCorrection id=\"t\"><SOPNode><Slope>") + slope + "</Slope><Offset>" + offset
           + "</Offset><Power>" + power + "</Power></SOPNode><SatNode><Saturation>" + sat
           + "</Saturation></SatNode></ColorCorrection>\n";
}

// Rec. 709 weights, which add up to 1: a grey input keeps its value (luma of 0.5, 0.5, 0.5 is
// 0.5), so saturation leaves greys alone.
double luma(double r, double g, double b) { return 0.2126 * r + 0.7152 * g + 0.0722 * b; }

} // namespace

// Qt Test runs the private slots in declaration order. A slot ending in _data fills the table for
// the slot of the same name, which then runs once per row; fileRefusals has no table and runs
// once.
class TestLutCdl : public QObject
{
    Q_OBJECT

private slots:
    void findTagValue_data();
    void findTagValue();
    void readText_data();
    void readText();
    void fileRefusals();
    void againstOcio_data();
    void againstOcio();
    void edgesByHand_data();
    void edgesByHand();
    void packedSizes_data();
    void packedSizes();
};

void TestLutCdl::findTagValue_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("tag");
    // The index of the first byte after the tag's closing bracket, counted from the start of the
    // text. "<Slope>" is 7 bytes long, so its value starts at 7.
    QTest::addColumn<int>("at"); // -1: none
    QTest::newRow("element") << QByteArray("<Slope>1 2 3</Slope>") << QByteArray("Slope") << 7;
    QTest::newRow("attributes") << QByteArray("<Slope a=\"x\">1") << QByteArray("Slope") << 13;
    // The bare word at index 0 does not count, since no opening bracket precedes it. The tag
    // starts at 6 and is 7 bytes long, which gives 13.
    QTest::newRow("first occurrence") << QByteArray("Power <Power>2") << QByteArray("Power") << 13;
    // Without a closing bracket the search runs to the end of the text and reports its length, 12.
    // The tag counts as found, with nothing behind it to read.
    QTest::newRow("no > after the name") << QByteArray("<Slope 1 2 3") << QByteArray("Slope") << 12;
    QTest::newRow("case-sensitive") << QByteArray("<slope>1 1 1</slope>") << QByteArray("Slope") << -1;
    QTest::newRow("missing") << QByteArray("<Offset>0 0 0</Offset>") << QByteArray("Power") << -1;
    QTest::newRow("empty text") << QByteArray() << QByteArray("Slope") << -1;
}

void TestLutCdl::findTagValue()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, tag);
    QFETCH(int, at);
    // Both views carry an explicit length, so the search has to stay inside it and may not count
    // on a terminating NUL.
    const std::optional<std::size_t> found = xmlFindTagValue(std::string_view(text.constData(), std::size_t(text.size())),
                                                             std::string_view(tag.constData(), std::size_t(tag.size())));
    QCOMPARE(found ? int(*found) : -1, at);
}

void TestLutCdl::readText_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QVector<float>>("params"); // slope[3] offset[3] power[3] saturation, when ok
    const QVector<float> defaults{1, 1, 1, 0, 0, 0, 1, 1, 1, 1};
    QTest::newRow("all four") << decision("1.5 1 0.5", "0.1 -0.2 0", "2 1 0.5", "0.75") << true
                              << QVector<float>{1.5f, 1, 0.5f, 0.1f, -0.2f, 0, 2, 1, 0.5f, 0.75f};
    QTest::newRow("saturation only") << QByteArray("<Saturation>0</Saturation>") << true
                                     << QVector<float>{1, 1, 1, 0, 0, 0, 1, 1, 1, 0};
    QTest::newRow("power only, numbers across lines") << QByteArray("<Power>\n 2\n 3\n 4\n</Power>") << true
                                                      << QVector<float>{1, 1, 1, 0, 0, 0, 2, 3, 4, 1};
    QTest::newRow("default values written out") << decision("1 1 1", "0 0 0", "1 1 1", "1") << true << defaults;
    // One short list refuses the decision as a whole, although the other three tags are complete;
    // the reader does not fall back to a default for the bad one.
    QTest::newRow("two slope numbers fail the whole read") << decision("1 1", "0 0 0", "1 1 1", "1") << false
                                                           << defaults;
    QTest::newRow("saturation without a number") << QByteArray("<Saturation></Saturation>") << false << defaults;
    // The name matches, but the text ends before a number can follow, so this is a failed read and
    // not a missing tag that would take its default.
    QTest::newRow("tag name at the very end") << QByteArray("<Slope") << false << defaults;
    QTest::newRow("no tag") << QByteArray("<ColorCorrection></ColorCorrection>") << false << defaults;
    QTest::newRow("empty") << QByteArray() << false << defaults;
}

void TestLutCdl::readText()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, ok);
    QFETCH(QVector<float>, params);
    CdlParams read;
    // A leftover value from an earlier read. The rows without a slope tag expect 1 here, so they
    // pass only if the reader puts the defaults back before it parses.
    read.slope[0] = 42.0f;
    LutDiagnosticCapture capture;
    QCOMPARE(cdlReadText(std::string_view(text.constData(), std::size_t(text.size())), read), ok);
    // Parsing text is silent whether it succeeds or fails; telling the user is left to the caller.
    QCOMPARE(capture.text(), std::string());
    if (!ok)
        return;
    const float got[10] = {read.slope[0], read.slope[1], read.slope[2], read.offset[0], read.offset[1], read.offset[2],
                           read.power[0], read.power[1], read.power[2], read.saturation};
    // QCOMPARE on floats is relative to the smaller value, so an expected 0 is matched by an exact
    // 0 and not by a tiny remainder.
    for (int i = 0; i < 10; ++i)
        QCOMPARE(got[i], params[i]);
}

void TestLutCdl::fileRefusals()
{
    QTemporaryDir dir;
    CdlParams params;
    {
        // A separate capture in each block starts with empty text, so a message from one case
        // cannot satisfy or spoil the next.
        LutDiagnosticCapture capture;
        QVERIFY(!cdlReadFile(dir.filePath("missing.cdl").toUtf8().constData(), params));
        QCOMPARE(capture.text(), std::string("Error while opening file for read\n"));
    }
    {
        LutDiagnosticCapture capture;
        // An empty file opens without trouble and holds no tag, so it is refused without a
        // diagnostic, unlike the missing file above.
        const QString empty = writeFile(dir, "empty.cdl", QByteArray());
        QVERIFY(!cdlReadFile(empty.toUtf8().constData(), params));
        QCOMPARE(capture.text(), std::string());
    }
    {
        // Past the size cap the file is a parse failure (the caller shows "Cannot parse the file!"), even with a
        // good tag at its start: the reader never allocates for it, and never ends the program.
        const QString big = writeFile(dir, "big.cdl", decision("2 2 2", "0 0 0", "1 1 1", "1"));
        // Growing the file pads it with zero bytes behind the valid decision, to 67,108,865 bytes,
        // one more than the cap.
        QVERIFY(QFile::resize(big, qint64(64) * 1024 * 1024 + 1));
        LutDiagnosticCapture capture;
        QVERIFY(!cdlReadFile(big.toUtf8().constData(), params));
        QCOMPARE(capture.text(), std::string());
        // Cut back to exactly 64 MiB the same file is accepted, so the cap itself is an allowed
        // size. The slope of 2 then has to be read from in front of the zero padding.
        QVERIFY(QFile::resize(big, qint64(64) * 1024 * 1024));
        QVERIFY(cdlReadFile(big.toUtf8().constData(), params));
        QCOMPARE(params.slope[1], 2.0f);
    }
}

void TestLutCdl::againstOcio_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("m");
    QTest::newRow("warm 5") << "cdl_warm" << 5;
    QTest::newRow("warm 17") << "cdl_warm" << 17;
    QTest::newRow("crush 5") << "cdl_crush" << 5;
    QTest::newRow("crush 9") << "cdl_crush" << 9;
    QTest::newRow("flat 5") << "cdl_flat" << 5;
}

void TestLutCdl::againstOcio()
{
    QFETCH(QString, name);
    QFETCH(int, m);
    const std::vector<float> expected = readFloats(dataPath(QString("%1_at%2.f32").arg(name).arg(m)));
    // readFloats returns an empty vector when the fixture cannot be opened, so this stops the case
    // before the loops index into it. Three floats per grid point make 375 for m = 5.
    QCOMPARE(int(expected.size()), 3 * m * m * m);
    const QByteArray path = dataPath(name + ".cdl").toUtf8();

    CdlParams params;
    QVERIFY(cdlReadFile(path.constData(), params));
    auto grid = std::make_unique<LutSourceGrid>();
    QVERIFY(cdlTo3DLut(params, *grid, m));

    // cdlTo3DHw gets a bare pointer and no length, so the buffer must have the full kDataBytes
    // whatever m is.
    std::vector<std::uint8_t> data(LutGrid::kDataBytes);
    std::uint32_t count = 0;
    QVERIFY(cdlTo3DHw(params, m, count, data.data()));
    QCOMPARE(count, std::uint32_t(4 * m * m * m));

    // i runs through the points in storage order with blue fastest: i = (r * m + g) * m + b. For m
    // = 5 the point (1, 2, 3) is 38. The fixture floats and the packed words share this order.
    int i = 0;
    for (int r = 0; r < m; ++r)
        for (int g = 0; g < m; ++g)
            for (int b = 0; b < m; ++b, ++i) {
                const std::uint32_t word = wordAt(data.data(), i);
                const int packed[3] = {red10(word), green10(word), blue10(word)};
                for (int c = 0; c < 3; ++c) {
                    const float want = expected[std::size_t(3 * i + c)];
                    // The tolerance is about a tenth of one 10-bit step (1/1023, near 0.00098),
                    // tight enough to catch a wrong formula yet wide enough for two float
                    // implementations of the power function.
                    QVERIFY2(std::fabs(grid->p[r][g][b][c] - want) < 1e-4,
                             qPrintable(QString("%1 %2 %3 channel %4: %5, OCIO %6").arg(r).arg(g).arg(b).arg(c)
                                            .arg(double(grid->p[r][g][b][c]), 0, 'g', 9).arg(double(want), 0, 'g', 9)));
                    // One step of slack, because a value near a half step can round either way:
                    // 511.46 gives 511 and 511.54 gives 512, although the two inputs agree within
                    // the tolerance above.
                    QVERIFY(std::abs(packed[c] - expected10(want)) <= 1);
                }
            }
}

void TestLutCdl::edgesByHand_data()
{
    // The decision at a point (r, g, b) of a 5-point grid, inputs x = index/4: what each channel must hold.
    QTest::addColumn<QByteArray>("text");
    // Selects the formula in the switch of edgesByHand, so the number here and the case there have
    // to be changed together.
    QTest::addColumn<int>("rule");
    QTest::newRow("identity") << decision("1 1 1", "0 0 0", "1 1 1", "1") << 0;
    QTest::newRow("defaults only") << QByteArray("<Saturation>1</Saturation>") << 0;
    QTest::newRow("saturation 0: grey at the luma") << QByteArray("<Saturation>0</Saturation>") << 1;
    QTest::newRow("offset 0.5 clamps the upper half") << decision("1 1 1", "0.5 0.5 0.5", "1 1 1", "1") << 2;
    // Zero to the power 0 is 1, so even the black point comes out white.
    QTest::newRow("power 0: every channel 1, zero included") << decision("1 1 1", "0 0 0", "0 0 0", "1") << 3;
    QTest::newRow("slope -1 offset 1: inverted") << decision("-1 -1 -1", "1 1 1", "1 1 1", "1") << 4;
    QTest::newRow("slope -1 offset 0: all clamped to 0") << decision("-1 -1 -1", "0 0 0", "1 1 1", "1") << 5;
    // For pure red the luma is 0.2126. Red becomes (1 - 0.2126) * 2 + 0.2126 = 1.7874 and is cut
    // to 1; green becomes -0.2126 and is cut to 0.
    QTest::newRow("saturation 2 clamps after saturation") << QByteArray("<Saturation>2</Saturation>") << 6;
}

void TestLutCdl::edgesByHand()
{
    QFETCH(QByteArray, text);
    QFETCH(int, rule);
    CdlParams params;
    QVERIFY(cdlReadText(std::string_view(text.constData(), std::size_t(text.size())), params));
    auto grid = std::make_unique<LutSourceGrid>();
    QVERIFY(cdlTo3DLut(params, *grid, 5));
    for (int r = 0; r < 5; ++r)
        for (int g = 0; g < 5; ++g)
            for (int b = 0; b < 5; ++b) {
                const double in[3] = {r / 4.0, g / 4.0, b / 4.0};
                // Taking the luma from the inputs is right for rules 1 and 6, since their texts
                // leave slope, offset and power at the defaults.
                const double y = luma(in[0], in[1], in[2]);
                for (int c = 0; c < 3; ++c) {
                    double want = 0;
                    switch (rule) {
                    case 0: want = in[c]; break;
                    case 1: want = y; break;
                    case 2: want = std::min(1.0, in[c] + 0.5); break;
                    case 3: want = 1.0; break;
                    case 4: want = 1.0 - in[c]; break;
                    case 5: want = 0.0; break;
                    case 6: want = std::clamp((in[c] - y) * 2 + y, 0.0, 1.0); break;
                    }
                    QVERIFY2(std::fabs(grid->p[r][g][b][c] - want) < 1e-6,
                             qPrintable(QString("%1 %2 %3 channel %4: %5, want %6").arg(r).arg(g).arg(b).arg(c)
                                            .arg(double(grid->p[r][g][b][c])).arg(want)));
                }
            }
}

void TestLutCdl::packedSizes_data()
{
    QTest::addColumn<int>("hwSize");
    QTest::addColumn<bool>("ok");
    // Four bytes per point: 17 cubed is 4,913 points and 19,652 bytes. A refused size must report
    // 0.
    QTest::addColumn<int>("bytes");
    QTest::newRow("17") << 17 << true << 19652;
    QTest::newRow("33") << 33 << true << 143748;
    QTest::newRow("3") << 3 << true << 108;
    // 34 cubed is 39,304 points, which would need 157,216 bytes; 33 is the largest size this table
    // accepts.
    QTest::newRow("34: past the buffer") << 34 << false << 0;
    QTest::newRow("0") << 0 << false << 0;
}

void TestLutCdl::packedSizes()
{
    QFETCH(int, hwSize);
    QFETCH(bool, ok);
    QFETCH(int, bytes);
    CdlParams params;
    params.saturation = 0.0f;
    // The fill is neither black nor white, so the words compared below must have been written by
    // the call. The odd start value of count likewise shows that a refusal resets it to 0.
    std::vector<std::uint8_t> data(LutGrid::kDataBytes, 0xEE);
    std::uint32_t count = 12345;
    QCOMPARE(cdlTo3DHw(params, hwSize, count, data.data()), ok);
    QCOMPARE(int(count), bytes);
    if (ok) {
        // Saturation 0 keeps white white and black black; plain order puts them last and first.
        QCOMPARE(wordAt(data.data(), hwSize * hwSize * hwSize - 1), 0x3FFFFFFFu);
        // White is 1023 in each of the three 10-bit fields with the top two bits clear, hence
        // 0x3FFFFFFF for the last word; the black point leaves the first word 0.
        QCOMPARE(wordAt(data.data(), 0), 0u);
    }
}

QTEST_GUILESS_MAIN(TestLutCdl)
#include "tst_lutcdl.moc"
