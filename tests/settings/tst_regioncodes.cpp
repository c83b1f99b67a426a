// The three region code sets, transcribed here as tables: which set a unit uses by generation and radio version on
// both sides of each bound, which codes pass the validity note, the list tables of sets B and C, the usage labels,
// the conversion rows by installed radio version, and the range mismatch by model id.
#include "RegionCodes.h"

#include <QtTest>

// Test columns store their values by metatype, so addColumn and QFETCH need RegionCodeSet declared
// as one. The macro specialises a Qt template and so has to stay at global scope, outside the
// unnamed namespace below.
Q_DECLARE_METATYPE(RegionCodeSet)

namespace {

// Braces refuse a narrowing conversion from int to quint8, hence the casts. They wrap instead of
// failing: v(7, 256, 0) would quietly mean 7.0.0, so keep each part within 0..255.
FwVersion3 v(int a, int b, int c)
{
    return FwVersion3{quint8(a), quint8(b), quint8(c)};
}

} // namespace

class TestRegionCodes : public QObject
{
    Q_OBJECT

private slots:
    void codeSetByUnit_data()
    {
        QTest::addColumn<quint32>("model");
        QTest::addColumn<FwVersion3>("radio");
        QTest::addColumn<RegionCodeSet>("set");
        // The radio here is newer than 7.7, yet set A is expected: for this generation the model
        // settles the set and the radio version has no say.
        QTest::newRow("second generation, any radio") << 720u << v(7, 9, 0) << RegionCodeSet::A;
        QTest::newRow("first generation") << 100u << v(1, 0, 0) << RegionCodeSet::A;
        QTest::newRow("third generation, new radio") << 986u << v(7, 9, 0) << RegionCodeSet::B;
        // 7.6.255 and 7.7.0 are neighbours when each part is one byte, so these two rows pin the
        // bound between sets B and C exactly. A comparison that looked at the major number alone
        // would fail one of them.
        QTest::newRow("fourth generation, 7.6.255") << 2111u << v(7, 6, 255) << RegionCodeSet::B;
        QTest::newRow("fourth generation, 7.7.0") << 2111u << v(7, 7, 0) << RegionCodeSet::C;
        QTest::newRow("fourth generation, 8.0.0") << 2302u << v(8, 0, 0) << RegionCodeSet::C;
        // An all-zero version stands for a radio that was not read. It sorts below 7.7.0, so the
        // unit falls to set B although its model could also use set C.
        QTest::newRow("fourth generation, radio not read") << 2302u << v(0, 0, 0) << RegionCodeSet::B;
    }

    void codeSetByUnit()
    {
        QFETCH(quint32, model);
        QFETCH(FwVersion3, radio);
        QFETCH(RegionCodeSet, set);
        QCOMPARE(regionCodeSet(model, radio), set);
    }

    // Every code 0..255 against the accepted lists written out here.
    void validityNote()
    {
        const QSet<int> a{2, 3, 4, 7};
        // Code 5 is accepted here but has no entry in the list of set B, where its index is -1.
        // Passing the note and having a list item are two separate questions, so don't derive one
        // table from the other.
        const QSet<int> b{5, 10, 13, 16, 17, 18, 20};
        for (int code = 0; code < 256; ++code) {
            QCOMPARE(isRegionCodeAccepted(RegionCodeSet::A, code), a.contains(code));
            QCOMPARE(isRegionCodeAccepted(RegionCodeSet::B, code), b.contains(code));
            QVERIFY(isRegionCodeAccepted(RegionCodeSet::C, code)); // the newest radios get no note
        }
    }

    void setATable()
    {
        struct Row { int code, country, indoor; };
        // Each row is code, country index and indoor index, with -1 where the country offers no
        // indoor choice. Codes 2 and 7 share country 2 and differ only in the indoor index, so the
        // country alone does not give the code back.
        const Row rows[] = {{4, 0, -1}, {3, 1, -1}, {2, 2, 0}, {7, 2, 1}};
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(kRegionItemsA[i].code, rows[i].code);
            QCOMPARE(kRegionItemsA[i].country, rows[i].country);
            QCOMPARE(kRegionItemsA[i].indoor, rows[i].indoor);
        }
    }

    void setBTable()
    {
        const int codes[] = {10, 13, 20, 16, 17, 18};
        for (int i = 0; i < 6; ++i) {
            QCOMPARE(kRegionCodesB[i], codes[i]);
            // The lookup has to be the inverse of the table: code 20 sits in slot 2, so it must
            // return 2. Changing the order of the table therefore changes which list item a code
            // selects.
            QCOMPARE(regionListIndexB(codes[i]), i);
        }
        for (int code : {0, 5, 7, 19, 21, 255})
            QCOMPARE(regionListIndexB(code), -1);
    }

    void setCPositions()
    {
        // Positions are dense while codes have gaps: 8, 9, 11, 12 and 15 have no position. From
        // position 8 on the two numbers part, position 8 being code 10 and position 13 being code
        // 18.
        const int toCode[14] = {0, 1, 2, 3, 4, 5, 6, 7, 10, 13, 14, 16, 17, 18};
        for (int p = 0; p < 14; ++p)
            QCOMPARE(kRegionPositionToCodeC[p], toCode[p]);
        // The inverse of the table above, with -1 at each gap. For example code 16 gives position
        // 11, and toCode[11] is 16 again.
        const int toPosition[19] = {0, 1, 2, 3, 4, 5, 6, 7, -1, -1, 8, -1, -1, 9, 10, -1, 11, 12, 13};
        for (int code = 0; code < 19; ++code)
            QCOMPARE(regionCodeToPositionC(code), toPosition[code]);
        // Both ends of the valid range 0..18 are stepped over, -1 below and 19 above, so a lookup
        // that indexed a table without checking its bounds would show up here.
        for (int code : {-1, 19, 20, 21, 28, 255})
            QCOMPARE(regionCodeToPositionC(code), -1);

        const QStringList items{"USA", "Europe", "Australia", "Canada", "China", "Korea", "Taiwan",
                                "FCC (5GHz only)", "Europe (5GHz only)", "Japan Indoor", "Japan Outdoor (5GHz only)",
                                "Australia (5GHz only)"};
        // The order of the shown list is neither that of positions nor that of codes. Index 2 is
        // position 3, while position 2 comes only at index 9. Positions 10 and 11, which are codes
        // 14 and 16, do not appear in the list at all.
        const int positions[12] = {0, 1, 3, 4, 5, 6, 7, 8, 9, 2, 12, 13};
        const int codes[12] = {0, 1, 3, 4, 5, 6, 7, 10, 13, 2, 17, 18};
        for (int i = 0; i < 12; ++i) {
            QCOMPARE(QString::fromLatin1(kRegionFullListC[i].text), items[i]);
            QCOMPARE(kRegionFullListC[i].position, positions[i]);
            // This follows the whole path from a selected item to the code: index 10 holds
            // position 12, and position 12 is code 17.
            QCOMPARE(kRegionPositionToCodeC[kRegionFullListC[i].position], codes[i]);
        }
        QVERIFY(!regionJapanListIsNew(v(7, 8, 12)));
        QVERIFY(regionJapanListIsNew(v(7, 8, 13)));
        QVERIFY(regionJapanListIsNew(v(8, 0, 0)));
    }

    void usageLabel_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<FwVersion3>("radio");
        QTest::addColumn<QString>("label");
        const FwVersion3 older = v(7, 6, 9), newer = v(7, 7, 0);
        // The same code can read differently on the two sides of 7.7: 0 is "USA" from 7.7.0 on but
        // "NA" before, and 18 is "Australia" on both. That is why each side has its own table.
        const struct { int code; const char *label; } n[] = {
            {255, "Unknown"}, {0, "USA"}, {1, "Europe"}, {2, "Japan"}, {4, "Canada"}, {10, "FCC (5GHz only)"},
            {13, "Europe (5GHz only)"}, {14, "Europe Outdoor"}, {16, "Japan Indoor"}, {17, "Japan Outdoor"},
            {18, "Australia"}, {20, "Canada Indoor"}, {28, "Korea Outdoor"}, {3, "NA"}, {5, "NA"}, {21, "NA"}};
        for (const auto &r : n)
            QTest::addRow("7.7 code %d", r.code) << r.code << newer << QString::fromLatin1(r.label);
        const struct { int code; const char *label; } o[] = {
            {2, "Japan"}, {7, "Japan"}, {16, "Japan"}, {17, "Japan"}, {3, "Europe"}, {13, "Europe"}, {14, "Europe"},
            {15, "Europe"}, {4, "USA"}, {10, "USA"}, {11, "USA"}, {12, "USA"}, {5, "China"}, {18, "Australia"},
            {19, "Australia"}, {20, "Canada"}, {21, "Canada"}, {0, "NA"}, {1, "NA"}, {255, "NA"}};
        for (const auto &r : o)
            QTest::addRow("7.6 code %d", r.code) << r.code << older << QString::fromLatin1(r.label);
    }

    void usageLabel()
    {
        QFETCH(int, code);
        QFETCH(FwVersion3, radio);
        QFETCH(QString, label);
        QCOMPARE(regionUsageLabel(code, radio), label);
    }

    // Which conversion rows apply for an installed radio just below and at each bound.
    void conversionRows_data()
    {
        QTest::addColumn<FwVersion3>("installed");
        QTest::addColumn<QVector<int>>("oldCodes"); // of the rows that apply, in table order
        // Rows drop out as the installed version reaches their bound: 10 and 20 at 7.7.0, 13 at
        // 7.8.5, 16 at 7.8.13 and 18 at 7.8.18. Each bound is exclusive, so a radio already at
        // that version no longer gets the row.
        QTest::newRow("7.6.255") << v(7, 6, 255) << QVector<int>{10, 20, 13, 16, 18};
        QTest::newRow("7.7.0") << v(7, 7, 0) << QVector<int>{13, 16, 18};
        QTest::newRow("7.8.4") << v(7, 8, 4) << QVector<int>{13, 16, 18};
        QTest::newRow("7.8.5") << v(7, 8, 5) << QVector<int>{16, 18};
        QTest::newRow("7.8.12") << v(7, 8, 12) << QVector<int>{16, 18};
        QTest::newRow("7.8.13") << v(7, 8, 13) << QVector<int>{18};
        QTest::newRow("7.8.17") << v(7, 8, 17) << QVector<int>{18};
        QTest::newRow("7.8.18") << v(7, 8, 18) << QVector<int>{};
    }

    void conversionRows()
    {
        QFETCH(FwVersion3, installed);
        QFETCH(QVector<int>, oldCodes);
        QVector<int> got;
        // Matches are collected in table order and compared as a vector, so a reordered conversion
        // table fails here even when the same rows apply.
        for (const Unii5RegionConversion &row : kUnii5RegionConversions) {
            if (unii5ConversionApplies(row, installed))
                got << row.oldCode;
        }
        QCOMPARE(got, oldCodes);
        // old -> new, as written in the table
        const int pairs[5][2] = {{10, 0}, {20, 4}, {13, 1}, {16, 2}, {18, 3}};
        for (int i = 0; i < 5; ++i) {
            QCOMPARE(kUnii5RegionConversions[i].oldCode, pairs[i][0]);
            QCOMPARE(kUnii5RegionConversions[i].newCode, pairs[i][1]);
        }
    }

    void rangeMismatch()
    {
        const QSet<quint32> at200{2111, 2112, 2121, 2122, 2211, 2212, 2221, 2222, 2238, 2239, 2271, 2272, 2273, 2281,
                                  2282, 2298, 2299, 2311, 2312, 2313, 2321, 2322, 2324, 2411, 2412, 2421, 2422};
        const QSet<quint32> at400{2121, 2122, 2221, 2222, 2281, 2282, 2321, 2322, 2324, 2411, 2412, 2421, 2422};
        // The sweep also covers the model ids that are in neither set, so an id that matches by
        // accident, for instance through a range test that is too wide, is caught as well as a
        // missing one.
        for (quint32 model = 2090; model < 2500; ++model) {
            QCOMPARE(radioRangeMismatch(model, 200), at200.contains(model));
            QCOMPARE(radioRangeMismatch(model, 400), at400.contains(model));
            // Direct neighbours of 200 and 400 together with both ends of quint16 show that the
            // range must match exactly and is not compared as a limit.
            for (quint16 other : {0, 199, 201, 300, 399, 401, 65535})
                QVERIFY(!radioRangeMismatch(model, other));
        }
        QVERIFY(!radioRangeMismatch(2101, 200));
        QVERIFY(radioRangeMismatch(2121, 400));
        QVERIFY(!radioRangeMismatch(2111, 400));
    }
};

// Nothing here touches a widget, so a core application without a display connection is enough.
QTEST_GUILESS_MAIN(TestRegionCodes)
#include "tst_regioncodes.moc"
