/*
 * Checks the model catalogue's lookups and firmware rules against values written out in the tests.
 * Two kinds of check complement each other: some walk listedModelIds() and compare each predicate
 * with the display name or with another predicate, others feed hand-picked rows that sit on range
 * ends, exceptions and version thresholds. In the row-driven tests a _data slot fills a table and
 * the slot of the same name fetches one row at a time. The totals for generations and components
 * tie the two together, so adding or removing a listed model means updating several numbers here.
 */
#include "ModelCatalogue.h"

#include <QList>
#include <QSet>
#include <QtTest>

#include <algorithm>
#include <climits>

namespace {

// Takes ints so that rows can be written with plain literals. The casts are required because brace
// initialisation refuses to narrow an int, and they also wrap silently: ver(256, 0, 0) would
// become 0.0.0, so arguments have to stay within 0 to 255.
FwVersion3 ver(int major, int minor, int patch)
{
    return FwVersion3{quint8(major), quint8(minor), quint8(patch)};
}

// Builds the version part of the generated row tags, for example ver(2, 33, 5) gives "2.33.5", so
// a failing row can be identified from the test log.
QString text(const FwVersion3 &v)
{
    return QStringLiteral("%1.%2.%3").arg(v.major).arg(v.minor).arg(v.patch);
}

// Sets just the three fields the firmware rules are tested on. The default model id is non-zero on
// purpose of the bridge command rule, where id 0 forces the answer false and would hide the effect
// of type and subtype.
VornModelInfo controller(quint32 type, quint32 subtype, quint32 modelId = 2102)
{
    VornModelInfo info;
    info.modelId = modelId;
    info.controllerType = type;
    info.controllerSubtype = subtype;
    return info;
}

// Expected fallback of getModelName(). listedSet() relies on it to tell named ids from unnamed
// ones, so the spelling must match the catalogue exactly.
const QString kUnrecognizedDevice = QStringLiteral("Unrecognized Device");
// Expected fallback of getRegionName(); regionName() substitutes it wherever a table cell is
// empty.
const QString kUnrecognizedRegion = QStringLiteral("Unrecognized Region");

// The second generation is the only one named by an explicit list; the others are derived from the names
// ("1st Gen") or from the catalogue's own predicates.
const QSet<ModelId> kSecondGen = {911, 912, 914, 915, 921, 922, 931, 932, 941, 942,
                                  951, 952, 961, 962, 971, 972, 981, 982, 991, 992};

// Classifies by display name instead of by id range. listedGeneration() proves that for listed ids
// the two agree, which lets the counting tests rely on the name alone.
bool isFirstGenByName(ModelId id)
{
    return getModelName(id).contains(QLatin1String("1st Gen"));
}

// One row per listed id, named after the id and its display name.
void addListedRows()
{
    // Columns have to exist before the first row is added, and values are streamed in the same
    // order. The types given here must also match those in the QFETCH calls of the tests that
    // share this helper.
    QTest::addColumn<ModelId>("id");
    QTest::addColumn<QString>("name");
    for (ModelId id : listedModelIds())
        QTest::addRow("%u %s", id, qPrintable(getModelName(id))) << id << getModelName(id);
}

} // namespace

// Qt Test finds the private slots through the meta-object and runs them in declaration order. A
// slot ending in _data is not a test itself: it is called first to fill the table, then its
// partner runs once per row. Renaming one half of a pair breaks that link, because the match is
// made by name at run time.
class TestModelCatalogue : public QObject
{
    Q_OBJECT

private slots:
    void listedSet();
    void modelName_data();
    void modelName();

    // Each test function gets a fresh table, so three tests can fill theirs with the same helper
    // without their rows mixing.
    void listedDeviceTypeMatchesName_data() { addListedRows(); }
    void listedDeviceTypeMatchesName();
    void deviceTypeByLastDigit_data();
    void deviceTypeByLastDigit();

    void listedGeneration_data() { addListedRows(); }
    void listedGeneration();
    void generationCounts();
    void generationBoundaries_data();
    void generationBoundaries();

    void listedFamilies_data() { addListedRows(); }
    void listedFamilies();
    void krHwRevisionGroups_data();
    void krHwRevisionGroups();
    void txWithoutVideoProcessor_data();
    void txWithoutVideoProcessor();

    void modelComponents_data();
    void modelComponents();
    void listedComponentsAggregate();

    void regionName_data();
    void regionName();

    void versionLess_data();
    void versionLess();
    void regionTableV2_data();
    void regionTableV2();
    void versionValid_data();
    void versionValid();

    void streamedReplies_data();
    void streamedReplies();
    void largeTransferChunks_data();
    void largeTransferChunks();
    void bridgeCommands_data();
    void bridgeCommands();
    void lut1D_data();
    void lut1D();
};

// Establishes what the other list-driven tests build on: the list has the expected size, is
// strictly ascending, and agrees with both isListedModel() and getModelName().
void TestModelCatalogue::listedSet()
{
    const QVector<ModelId> &ids = listedModelIds();
    // Equals the sum of the four generations checked in generationCounts(): 10 + 20 + 40 + 49 =
    // 119.
    QCOMPARE(ids.size(), 119);
    // Compares addresses, not contents: both functions must return a reference to the same vector.
    // Returning an equal copy from either one would fail here.
    QCOMPARE(&knownModelIds(), &ids);
    // The predicate matches a neighbouring pair that is not strictly ascending, so finding none
    // proves sorted order and the absence of duplicates in one pass. A pair such as 911, 911 would
    // be caught because 911 < 911 is false.
    QVERIFY(std::adjacent_find(ids.begin(), ids.end(), [](ModelId a, ModelId b) { return !(a < b); }) == ids.end());
    QCOMPARE(ids.first(), ModelId(700));
    QCOMPARE(ids.last(), ModelId(2422));

    // Over the whole range a model id can take, "listed" and "has a name" are the same thing.
    const QSet<ModelId> listed(ids.begin(), ids.end());
    for (ModelId id = 0; id < 42950; ++id) {
        // Expectation comes from the set, and both functions are held to it. The second half of
        // the condition below reads as an error when "has the fallback name" equals "is listed": a
        // listed id with the fallback name gives true == true, an unlisted id with a real name
        // gives false == false. The loop stops at the first offending id and reports it.
        const bool expected = listed.contains(id);
        if (isListedModel(id) != expected || (getModelName(id) == kUnrecognizedDevice) == expected)
            QFAIL(qPrintable(QStringLiteral("id %1: listed %2, name \"%3\"")
                                 .arg(id)
                                 .arg(isListedModel(id))
                                 .arg(getModelName(id))));
    }
}

// Samples exact spellings, which the list-driven tests cannot check because they take their names
// from getModelName() itself. The comparison is case sensitive, so "ORU 500" and "Oru 750" are
// distinct on purpose of this table. Ids 701 and 2100 lie directly beside the listed 700 and 2101.
void TestModelCatalogue::modelName_data()
{
    QTest::addColumn<ModelId>("id");
    QTest::addColumn<QString>("name");
    // The ModelId cast matters: Qt Test checks the type of each streamed value against its column,
    // and a bare 0 would arrive as int.
    QTest::newRow("0") << ModelId(0) << kUnrecognizedDevice;
    QTest::newRow("1000") << ModelId(1000) << kUnrecognizedDevice;
    QTest::newRow("701") << ModelId(701) << kUnrecognizedDevice;
    QTest::newRow("2100") << ModelId(2100) << kUnrecognizedDevice;
    QTest::newRow("42949") << ModelId(42949) << kUnrecognizedDevice;
    QTest::newRow("700") << ModelId(700) << QStringLiteral("Vorn 1st Gen SDI TX");
    QTest::newRow("769") << ModelId(769) << QStringLiteral("Vorn Dax 2K 1st Gen RX");
    QTest::newRow("914") << ModelId(914) << QStringLiteral("Wendrel HDMI RX");
    QTest::newRow("998") << ModelId(998) << QStringLiteral("ZEL Vorn 3000 TX");
    QTest::newRow("999") << ModelId(999) << QStringLiteral("Vorn 10000 HDMI/SDI RX");
    QTest::newRow("1806") << ModelId(1806) << QStringLiteral("ORU 500 HDMI TX");
    QTest::newRow("1999") << ModelId(1999) << QStringLiteral("Vorn VQ 10K HDMI/SDI RX");
    QTest::newRow("2101") << ModelId(2101) << QStringLiteral("Vorn 750 12G-SDI/HDMI TX");
    QTest::newRow("2241") << ModelId(2241) << QStringLiteral("Oru 750 TX");
    QTest::newRow("2273") << ModelId(2273) << QStringLiteral("Vorn 6 KR 1500 INT ANT TX");
    QTest::newRow("2324") << ModelId(2324) << QStringLiteral("Vorn 6 VQ 10K RX");
    QTest::newRow("2422") << ModelId(2422) << QStringLiteral("Vorn 4K OLO V2 RX");
}

void TestModelCatalogue::modelName()
{
    QFETCH(ModelId, id);
    QFETCH(QString, name);
    QCOMPARE(getModelName(id), name);
}

// Derives the expected type from the end of the display name, where 1 stands for a transmitter and
// 2 for a receiver. Checking tx != rx first ensures that a name with neither ending is reported as
// such and is not silently treated as a receiver.
void TestModelCatalogue::listedDeviceTypeMatchesName()
{
    QFETCH(ModelId, id);
    QFETCH(QString, name);
    const bool tx = name.endsWith(QLatin1String(" TX"));
    const bool rx = name.endsWith(QLatin1String(" RX"));
    QVERIFY2(tx != rx, "every display name ends in TX or RX");
    QCOMPARE(getDeviceType(id), tx ? 1 : 2);
}

// The ten rows from 1000 to 1009 spell out the whole digit rule: 0, 1, 6 and 8 give type 1, the
// remaining digits give type 2. A change to that rule affects unlisted ids too, since the function
// answers for them as well.
void TestModelCatalogue::deviceTypeByLastDigit_data()
{
    QTest::addColumn<ModelId>("id");
    QTest::addColumn<int>("type");
    // Unlisted ids follow the last digit alone.
    QTest::newRow("0") << ModelId(0) << 1;
    QTest::newRow("1000") << ModelId(1000) << 1;
    QTest::newRow("1001") << ModelId(1001) << 1;
    QTest::newRow("1002") << ModelId(1002) << 2;
    QTest::newRow("1003") << ModelId(1003) << 2;
    QTest::newRow("1004") << ModelId(1004) << 2;
    QTest::newRow("1005") << ModelId(1005) << 2;
    QTest::newRow("1006") << ModelId(1006) << 1;
    QTest::newRow("1007") << ModelId(1007) << 2;
    QTest::newRow("1008") << ModelId(1008) << 1;
    QTest::newRow("1009") << ModelId(1009) << 2;
    // Transmitters despite their last digit; their neighbours keep the digit rule.
    QTest::newRow("939") << ModelId(939) << 1;
    QTest::newRow("949 unlisted") << ModelId(949) << 2;
    // Ends in 3, which the digit rule would make a receiver, yet the expected answer is 1. The
    // unlisted 2323 below ends in the same digit and stays 2, so the exception belongs to the id
    // and not to the digit.
    QTest::newRow("2263") << ModelId(2263) << 1;
    QTest::newRow("2264") << ModelId(2264) << 2;
    QTest::newRow("2323 unlisted") << ModelId(2323) << 2;
}

void TestModelCatalogue::deviceTypeByLastDigit()
{
    QFETCH(ModelId, id);
    QFETCH(int, type);
    QCOMPARE(getDeviceType(id), type);
}

// Proves that the generations partition the listed ids, with no id left out and none claimed
// twice.
void TestModelCatalogue::listedGeneration()
{
    QFETCH(ModelId, id);
    QFETCH(QString, name);
    const bool first = name.contains(QLatin1String("1st Gen"));
    const bool second = kSecondGen.contains(id);
    const bool third = isThirdGenModel(id);
    const bool fourth = isFourthGenModel(id);
    // Adding the four flags and requiring exactly 1 catches both a gap (sum 0) and an overlap (sum
    // 2 or more) in a single comparison.
    QCOMPARE(int(first) + int(second) + int(third) + int(fourth), 1);
    // Ties the name-based test to the id range in both directions, but only for listed ids, since
    // the rows come from the list.
    QCOMPARE(first, id >= 700 && id <= 825);
    // The device view's series test agrees with the third generation except for the two Wendrel 2 receivers.
    QCOMPARE(isThirdGenSeriesModel(id), third && id != 953 && id != 954);
}

// The per-id test above would still pass if a model moved from one derived generation to another;
// these fixed totals would not. Each bool adds 0 or 1 to its counter.
void TestModelCatalogue::generationCounts()
{
    int first = 0, second = 0, third = 0, fourth = 0;
    for (ModelId id : listedModelIds()) {
        first += isFirstGenByName(id);
        second += kSecondGen.contains(id);
        third += isThirdGenModel(id);
        fourth += isFourthGenModel(id);
    }
    QCOMPARE(first, 10);
    QCOMPARE(second, kSecondGen.size());
    QCOMPARE(third, 40);
    QCOMPARE(fourth, 49);
    for (ModelId id : kSecondGen)
        QVERIFY2(isListedModel(id), qPrintable(QString::number(id)));
}

// Pins where the predicates switch for arbitrary ids. The third generation starts at 1806 and ends
// at 1999, while 2000 and 2100 belong to neither range and 2101 opens the fourth.
void TestModelCatalogue::generationBoundaries_data()
{
    QTest::addColumn<ModelId>("id");
    QTest::addColumn<bool>("third");
    QTest::addColumn<bool>("fourth");
    QTest::addColumn<bool>("series");
    // Mostly unlisted ids: the rules are ranges and digit tests, not look-ups of the name table.
    QTest::newRow("0") << ModelId(0) << false << false << false;
    // The series test answers true here although the id is in no generation, so its agreement with
    // isThirdGenModel() holds for listed ids and must not be assumed for others.
    QTest::newRow("6") << ModelId(6) << false << false << true;
    QTest::newRow("905") << ModelId(905) << false << false << false;
    QTest::newRow("908") << ModelId(908) << false << false << false;
    QTest::newRow("1805") << ModelId(1805) << false << false << false;
    QTest::newRow("1806") << ModelId(1806) << true << false << true;
    // Inside the third-generation range but outside the series, in contrast to 1946 below: the
    // series test looks at more than the range.
    QTest::newRow("1850") << ModelId(1850) << true << false << false;
    QTest::newRow("1946") << ModelId(1946) << true << false << true;
    QTest::newRow("1998") << ModelId(1998) << true << false << false;
    QTest::newRow("1999") << ModelId(1999) << true << false << true;
    QTest::newRow("2000") << ModelId(2000) << false << false << false;
    QTest::newRow("2096") << ModelId(2096) << false << false << true;
    QTest::newRow("2097") << ModelId(2097) << false << false << true;
    QTest::newRow("2100") << ModelId(2100) << false << false << false;
    QTest::newRow("2101") << ModelId(2101) << false << true << false;
    QTest::newRow("2106") << ModelId(2106) << false << true << false;
    QTest::newRow("2107") << ModelId(2107) << false << true << false;
    QTest::newRow("2500") << ModelId(2500) << false << true << false;
    QTest::newRow("42949") << ModelId(42949) << false << true << false;
    // Together with the next row this fixes the upper end of the fourth generation at the largest
    // signed 32-bit value. From 0x80000000 on, an id would be negative if read as a signed int,
    // and the expected answer turns false.
    QTest::newRow("0x7FFFFFFF") << ModelId(0x7FFFFFFFu) << false << true << false;
    QTest::newRow("0x80000000") << ModelId(0x80000000u) << false << false << false;
    QTest::newRow("0xFFFFFFFF") << ModelId(0xFFFFFFFFu) << false << false << false;
}

void TestModelCatalogue::generationBoundaries()
{
    QFETCH(ModelId, id);
    QFETCH(bool, third);
    QFETCH(bool, fourth);
    QFETCH(bool, series);
    QCOMPARE(isThirdGenModel(id), third);
    QCOMPARE(isFourthGenModel(id), fourth);
    QCOMPARE(isThirdGenSeriesModel(id), series);
}

// Requires the family predicates to match the display names in both directions, so a wrongly
// included id fails just like a forgotten one.
void TestModelCatalogue::listedFamilies()
{
    QFETCH(ModelId, id);
    QFETCH(QString, name);
    QCOMPARE(isKalo5Model(id), name.contains(QLatin1String("Kalo5")));
    // Entry tier: the fourth-generation KR models, except the HDMI-only ones.
    const bool kr = isFourthGenModel(id) && name.contains(QLatin1String(" KR ")) && !name.contains(QLatin1String("HDMI"));
    QCOMPARE(isKrModel(id), kr);
}

// Shows that the revision sets depend on whether the model is a transmitter or a receiver, and
// that models outside the entry tier have no group at all.
void TestModelCatalogue::krHwRevisionGroups_data()
{
    QTest::addColumn<ModelId>("id");
    QTest::addColumn<QList<int>>("groupA");
    QTest::addColumn<QList<int>>("groupB");
    // Revision 6 is the delicate one: it is in group B for transmitters but in group A for
    // receivers. Getting the device type wrong would therefore swap the group and not merely lose
    // it, which is why 2263 and 2273, transmitters with a receiver's last digit, have rows of
    // their own.
    const QList<int> txA{2, 5}, txB{6}, rxA{2, 6}, rxB{8, 9, 10}, none;
    QTest::newRow("2201 TX") << ModelId(2201) << txA << txB;
    QTest::newRow("2202 RX") << ModelId(2202) << rxA << rxB;
    QTest::newRow("2263 TX by exception") << ModelId(2263) << txA << txB;
    QTest::newRow("2264 RX") << ModelId(2264) << rxA << rxB;
    QTest::newRow("2273 TX by exception") << ModelId(2273) << txA << txB;
    QTest::newRow("2411 TX") << ModelId(2411) << txA << txB;
    QTest::newRow("2412 RX") << ModelId(2412) << rxA << rxB;
    QTest::newRow("2206 KR HDMI TX, not entry tier") << ModelId(2206) << none << none;
    QTest::newRow("2207 KR HDMI RX, not entry tier") << ModelId(2207) << none << none;
    QTest::newRow("2302 upper tier") << ModelId(2302) << none << none;
    QTest::newRow("1906 third gen KR") << ModelId(1906) << none << none;
    QTest::newRow("0 unlisted") << ModelId(0) << none << none;
}

// Tries each possible byte for the model, so revisions missing from both expected lists are
// checked to be in neither group.
void TestModelCatalogue::krHwRevisionGroups()
{
    QFETCH(ModelId, id);
    QFETCH(QList<int>, groupA);
    QFETCH(QList<int>, groupB);
    // The counter is an int because a quint8 could never exceed 255 and the loop would not end. It
    // is narrowed only for the calls, while the int is used to search the QList<int>.
    for (int rev = 0; rev <= 255; ++rev) {
        const quint8 r = quint8(rev);
        if (isKrHwRevGroupA(id, r) != groupA.contains(rev) || isKrHwRevGroupB(id, r) != groupB.contains(rev))
            QFAIL(qPrintable(QStringLiteral("revision %1: A %2, B %3")
                                 .arg(rev)
                                 .arg(isKrHwRevGroupA(id, r))
                                 .arg(isKrHwRevGroupB(id, r))));
    }
}

// A false here does not mean that the model has a video processor. Ids 911, 1806 and 2241 are
// expected to be false in this table, yet modelComponents_data() lists them without one, so
// getModelComponents() is the fuller answer. The row for 1939 shows that ending in 939 is not
// enough.
void TestModelCatalogue::txWithoutVideoProcessor_data()
{
    QTest::addColumn<ModelId>("id");
    QTest::addColumn<bool>("expected");
    QTest::newRow("939") << ModelId(939) << true;
    QTest::newRow("968") << ModelId(968) << true;
    QTest::newRow("998") << ModelId(998) << true;
    QTest::newRow("1906") << ModelId(1906) << true;
    QTest::newRow("1806 callers test it themselves") << ModelId(1806) << false;
    QTest::newRow("911 second gen TX") << ModelId(911) << false;
    QTest::newRow("1939") << ModelId(1939) << false;
    QTest::newRow("2241") << ModelId(2241) << false;
    QTest::newRow("0") << ModelId(0) << false;
}

void TestModelCatalogue::txWithoutVideoProcessor()
{
    QFETCH(ModelId, id);
    QFETCH(bool, expected);
    QCOMPARE(isTxWithoutVideoProcessor(id), expected);
}

// An unlisted id makes the call return false, but its outputs are still partly written: controller
// becomes true, USB and BLE become false, and only the video processor flag is left alone. Callers
// that ignore the return value therefore see a controller on an unknown model.
void TestModelCatalogue::modelComponents_data()
{
    QTest::addColumn<ModelId>("id");
    QTest::addColumn<bool>("listed");
    QTest::addColumn<bool>("ctl");
    QTest::addColumn<bool>("usb");
    QTest::addColumn<bool>("vp"); // ignored for an unlisted id: the caller's value stays
    QTest::addColumn<bool>("ble");
    //                                                listed  ctl    usb    vp     ble
    QTest::newRow("700 first gen") << ModelId(700) << true << true << false << false << false;
    QTest::newRow("768 first gen") << ModelId(768) << true << true << false << false << false;
    QTest::newRow("769 no controller") << ModelId(769) << true << false << false << false << false;
    QTest::newRow("805 no controller") << ModelId(805) << true << false << false << false << false;
    QTest::newRow("825 no controller") << ModelId(825) << true << false << false << false << false;
    QTest::newRow("906") << ModelId(906) << true << true << false << true << false;
    QTest::newRow("907 usb") << ModelId(907) << true << true << true << true << false;
    QTest::newRow("911 TX no vp") << ModelId(911) << true << true << false << false << false;
    QTest::newRow("912 usb") << ModelId(912) << true << true << true << true << false;
    QTest::newRow("914") << ModelId(914) << true << true << false << true << false;
    QTest::newRow("939") << ModelId(939) << true << true << false << false << false;
    QTest::newRow("991 TX no vp") << ModelId(991) << true << true << false << false << false;
    QTest::newRow("992 usb") << ModelId(992) << true << true << true << true << false;
    QTest::newRow("998") << ModelId(998) << true << true << false << false << false;
    QTest::newRow("999 usb") << ModelId(999) << true << true << true << true << false;
    QTest::newRow("1806 no vp") << ModelId(1806) << true << true << false << false << false;
    QTest::newRow("1807") << ModelId(1807) << true << true << false << true << false;
    QTest::newRow("1906 no vp") << ModelId(1906) << true << true << false << false << false;
    QTest::newRow("1999") << ModelId(1999) << true << true << false << true << false;
    QTest::newRow("2101 first BLE") << ModelId(2101) << true << true << false << true << true;
    // Kalo5 ids lie above 2101, where BLE starts, but are expected to have neither BLE nor a video
    // processor. They are the reason why the fourth-generation range alone does not decide BLE.
    QTest::newRow("2138 Kalo5") << ModelId(2138) << true << true << false << false << false;
    QTest::newRow("2299 Kalo5") << ModelId(2299) << true << true << false << false << false;
    QTest::newRow("2206") << ModelId(2206) << true << true << false << false << true;
    QTest::newRow("2207") << ModelId(2207) << true << true << false << false << true;
    QTest::newRow("2241") << ModelId(2241) << true << true << false << false << true;
    QTest::newRow("2242") << ModelId(2242) << true << true << false << false << true;
    QTest::newRow("2268") << ModelId(2268) << true << true << false << false << true;
    QTest::newRow("2263") << ModelId(2263) << true << true << false << true << true;
    QTest::newRow("2422") << ModelId(2422) << true << true << false << true << true;
    QTest::newRow("0 unlisted") << ModelId(0) << false << true << false << false << false;
    QTest::newRow("770 unlisted") << ModelId(770) << false << true << false << false << false;
    QTest::newRow("1000 unlisted") << ModelId(1000) << false << true << false << false << false;
    QTest::newRow("2500 unlisted") << ModelId(2500) << false << true << false << false << false;
}

// Checks the outputs together, then one at a time with null for the rest.
void TestModelCatalogue::modelComponents()
{
    QFETCH(ModelId, id);
    QFETCH(bool, listed);
    QFETCH(bool, ctl);
    QFETCH(bool, usb);
    QFETCH(bool, vp);
    QFETCH(bool, ble);

    // Running with both starting values exposes an output that is not written. If ctl should be
    // true, a skipped write goes unnoticed when the variable starts as true, but fails in the pass
    // that starts with false. For an unlisted id the same two passes prove that the video
    // processor flag keeps whatever the caller put there.
    for (const bool initial : {false, true}) {
        bool c = initial, u = initial, v = initial, b = initial;
        QCOMPARE(getModelComponents(id, &c, &u, &v, &b), listed);
        QCOMPARE(c, ctl);
        QCOMPARE(u, usb);
        QCOMPARE(v, listed ? vp : initial);
        QCOMPARE(b, ble);
    }

    // Each output alone: the others are null and must not be touched.
    QCOMPARE(getModelComponents(id), listed);
    // Seeded with the opposite of the expected value, so the comparison can pass only if the call
    // really wrote to it. The same is done before each of the following calls.
    bool single = !ctl;
    QCOMPARE(getModelComponents(id, &single, nullptr, nullptr, nullptr), listed);
    QCOMPARE(single, ctl);
    single = !usb;
    QCOMPARE(getModelComponents(id, nullptr, &single, nullptr, nullptr), listed);
    QCOMPARE(single, usb);
    single = !vp;
    QCOMPARE(getModelComponents(id, nullptr, nullptr, &single, nullptr), listed);
    // For an unlisted id the seed !vp must survive, as this output is not written in that case.
    QCOMPARE(single, listed ? vp : !vp);
    single = !ble;
    QCOMPARE(getModelComponents(id, nullptr, nullptr, nullptr, &single), listed);
    QCOMPARE(single, ble);
}

// Checks rules that link the components to type, generation and family for each listed model, then
// fixes the totals so that a change affecting a model without its own row in
// modelComponents_data() still shows up.
void TestModelCatalogue::listedComponentsAggregate()
{
    int withoutController = 0, withUsb = 0, withoutVp = 0, withBle = 0;
    for (ModelId id : listedModelIds()) {
        bool c = false, u = false, v = false, b = false;
        QVERIFY(getModelComponents(id, &c, &u, &v, &b));
        withoutController += !c;
        withUsb += u;
        withoutVp += !v;
        withBle += b;
        const QByteArray where = QByteArray::number(id);
        QVERIFY2(!u || getDeviceType(id) == 2, where); // only receivers expose the USB bridge
        // An implication written as "not A or B": a model in any of the three groups must lack a
        // video processor. The reverse is not claimed, since second-generation transmitters and
        // some fourth-generation models lack one as well.
        QVERIFY2(!(isFirstGenByName(id) || isKalo5Model(id) || isTxWithoutVideoProcessor(id)) || !v, where);
        // Unlike the two checks above, this is an equivalence: BLE is present exactly on
        // fourth-generation models outside the Kalo5 family.
        QVERIFY2(b == (isFourthGenModel(id) && !isKalo5Model(id)), where);
    }
    QCOMPARE(withoutController, 3);
    QCOMPARE(withUsb, 17);
    QCOMPARE(withoutVp, 39); // 10 first gen, 9 second-gen TX, 5 more, 8 Kalo5, 7 fourth gen
    // Follows from the equivalence in the loop: 49 fourth-generation models minus 8 Kalo5 models
    // leaves 41.
    QCOMPARE(withBle, 41);
}

// The two columns are separate tables and not one extending the other. Code 10 changes its name,
// codes 15, 19 and 21 exist only in the first table, and codes 0 to 4 only in the second, so a
// code cannot be named without knowing the radio firmware version.
void TestModelCatalogue::regionName_data()
{
    QTest::addColumn<qint32>("code");
    QTest::addColumn<QString>("firstTable");  // radio firmware below 7.7; empty: not in the table
    QTest::addColumn<QString>("secondTable"); // 7.7 and later
    const QString none;
    QTest::newRow("0") << 0 << none << QStringLiteral("USA");
    QTest::newRow("1") << 1 << none << QStringLiteral("Europe");
    QTest::newRow("2") << 2 << none << QStringLiteral("Japan Indoor");
    QTest::newRow("3") << 3 << none << QStringLiteral("Australia");
    QTest::newRow("4") << 4 << none << QStringLiteral("Canada");
    QTest::newRow("5") << 5 << QStringLiteral("China") << QStringLiteral("China");
    QTest::newRow("6") << 6 << none << QStringLiteral("Korea");
    QTest::newRow("7") << 7 << none << QStringLiteral("Taiwan");
    QTest::newRow("8") << 8 << none << none;
    QTest::newRow("9") << 9 << none << none;
    QTest::newRow("10") << 10 << QStringLiteral("USA") << QStringLiteral("FCC (5GHz only)");
    QTest::newRow("11") << 11 << none << none;
    QTest::newRow("12") << 12 << none << none;
    QTest::newRow("13") << 13 << QStringLiteral("Europe Indoor") << QStringLiteral("EU (5GHz only)");
    QTest::newRow("14") << 14 << QStringLiteral("Europe Outdoor") << QStringLiteral("Europe Outdoor");
    QTest::newRow("15") << 15 << QStringLiteral("Europe SRD") << none;
    QTest::newRow("16") << 16 << QStringLiteral("Japan Indoor") << QStringLiteral("Japan Indoor (5GHz only)");
    QTest::newRow("17") << 17 << QStringLiteral("Japan Outdoor") << QStringLiteral("Japan Outdoor (5GHz only)");
    QTest::newRow("18") << 18 << QStringLiteral("Australia Indoor") << QStringLiteral("Australia (5GHz only)");
    QTest::newRow("19") << 19 << QStringLiteral("Australia Outdoor") << none;
    QTest::newRow("20") << 20 << QStringLiteral("Canada Indoor") << QStringLiteral("Canada Indoor");
    QTest::newRow("21") << 21 << QStringLiteral("Canada Outdoor") << none;
    QTest::newRow("22") << 22 << none << none;
    QTest::newRow("27") << 27 << none << none;
    QTest::newRow("28") << 28 << none << QStringLiteral("Korea Outdoor");
    QTest::newRow("29") << 29 << none << none;
    QTest::newRow("-1") << -1 << none << none;
    QTest::newRow("-10") << -10 << none << none;
    // Cut down to one byte, 261 would become 5 and be reported as China. The row demands that the
    // full 32-bit code is compared.
    QTest::newRow("261 (5 + 256)") << 261 << none << none;
    QTest::newRow("INT_MIN") << qint32(INT_MIN) << none << none;
    QTest::newRow("INT_MAX") << qint32(INT_MAX) << none << none;
}

// Runs each code against four versions on either side of the switch. 7.6.255 and 7.7.0 are direct
// neighbours at the boundary, and the extremes 0.0.0 and 255.255.255 show that these versions get
// a table too, although isVersionValid() rejects them.
void TestModelCatalogue::regionName()
{
    QFETCH(qint32, code);
    QFETCH(QString, firstTable);
    QFETCH(QString, secondTable);
    const QString first = firstTable.isEmpty() ? kUnrecognizedRegion : firstTable;
    const QString second = secondTable.isEmpty() ? kUnrecognizedRegion : secondTable;
    for (const FwVersion3 &v : {ver(0, 0, 0), ver(6, 255, 255), ver(7, 6, 0), ver(7, 6, 255)})
        QCOMPARE(getRegionName(code, v), first);
    for (const FwVersion3 &v : {ver(7, 7, 0), ver(7, 8, 0), ver(8, 0, 0), ver(255, 255, 255)})
        QCOMPARE(getRegionName(code, v), second);
}

// Describes a strict ordering that compares major first, then minor, then patch. Equal versions
// are not less in either direction.
void TestModelCatalogue::versionLess_data()
{
    QTest::addColumn<FwVersion3>("a");
    QTest::addColumn<FwVersion3>("b");
    QTest::addColumn<bool>("less");
    QTest::newRow("equal") << ver(2, 33, 5) << ver(2, 33, 5) << false;
    QTest::newRow("zero equal") << ver(0, 0, 0) << ver(0, 0, 0) << false;
    QTest::newRow("patch") << ver(2, 33, 4) << ver(2, 33, 5) << true;
    QTest::newRow("patch reversed") << ver(2, 33, 5) << ver(2, 33, 4) << false;
    QTest::newRow("minor beats patch") << ver(2, 32, 255) << ver(2, 33, 0) << true;
    QTest::newRow("minor beats patch reversed") << ver(2, 33, 0) << ver(2, 32, 255) << false;
    QTest::newRow("major beats minor") << ver(1, 255, 255) << ver(2, 0, 0) << true;
    QTest::newRow("major beats minor reversed") << ver(2, 0, 0) << ver(1, 255, 255) << false;
    // Compared as text, "2.9.0" would sort after "2.10.0"; as numbers 9 is below 10.
    QTest::newRow("numeric, not textual") << ver(2, 9, 0) << ver(2, 10, 0) << true;
    // Guards against treating the fields as signed bytes, where 128 would turn into -128 and come
    // before 127. The next row does the same with 255, which would read as -1.
    QTest::newRow("unsigned bytes") << ver(127, 0, 0) << ver(128, 0, 0) << true;
    QTest::newRow("unsigned bytes reversed") << ver(255, 0, 0) << ver(0, 255, 255) << false;
}

void TestModelCatalogue::versionLess()
{
    QFETCH(FwVersion3, a);
    QFETCH(FwVersion3, b);
    QFETCH(bool, less);
    // The leading :: is needed because the test slot has the same name and hides the free function
    // inside the class.
    QCOMPARE(::versionLess(a, b), less);
}

// The switch is at 7.7.0 and compares the version as a whole: 8.0.0 qualifies although its minor
// number is below 7, and 6.255.255 does not although its minor number is above it.
void TestModelCatalogue::regionTableV2_data()
{
    QTest::addColumn<FwVersion3>("v");
    QTest::addColumn<bool>("expected");
    QTest::newRow("0.0.0") << ver(0, 0, 0) << false;
    QTest::newRow("6.255.255") << ver(6, 255, 255) << false;
    QTest::newRow("7.6.0") << ver(7, 6, 0) << false;
    QTest::newRow("7.6.255") << ver(7, 6, 255) << false;
    QTest::newRow("7.7.0") << ver(7, 7, 0) << true;
    QTest::newRow("7.7.1") << ver(7, 7, 1) << true;
    QTest::newRow("7.8.0") << ver(7, 8, 0) << true;
    QTest::newRow("8.0.0") << ver(8, 0, 0) << true;
    QTest::newRow("255.255.255") << ver(255, 255, 255) << true;
}

void TestModelCatalogue::regionTableV2()
{
    QFETCH(FwVersion3, v);
    QFETCH(bool, expected);
    QCOMPARE(isRegionTableV2(v), expected);
}

// Only the two uniform patterns, all zeros and all 255, are invalid. One differing field is enough
// to make a version valid, which the rows prove for each position in turn, such as 0.0.1 and
// 255.255.254.
void TestModelCatalogue::versionValid_data()
{
    QTest::addColumn<FwVersion3>("v");
    QTest::addColumn<bool>("expected");
    QTest::newRow("0.0.0") << ver(0, 0, 0) << false;
    QTest::newRow("255.255.255") << ver(255, 255, 255) << false;
    QTest::newRow("0.0.1") << ver(0, 0, 1) << true;
    QTest::newRow("0.1.0") << ver(0, 1, 0) << true;
    QTest::newRow("1.0.0") << ver(1, 0, 0) << true;
    QTest::newRow("0.255.255") << ver(0, 255, 255) << true;
    QTest::newRow("255.255.254") << ver(255, 255, 254) << true;
    QTest::newRow("255.254.255") << ver(255, 254, 255) << true;
    QTest::newRow("254.255.255") << ver(254, 255, 255) << true;
    QTest::newRow("255.0.0") << ver(255, 0, 0) << true;
}

void TestModelCatalogue::versionValid()
{
    QFETCH(FwVersion3, v);
    QFETCH(bool, expected);
    QCOMPARE(isVersionValid(v), expected);
}

void TestModelCatalogue::streamedReplies_data()
{
    QTest::addColumn<quint32>("subtype");
    QTest::addColumn<FwVersion3>("v");
    QTest::addColumn<bool>("expected");
    struct Case
    {
        quint32 subtype;
        FwVersion3 v;
        bool expected;
    };
    // The expected answer turns true at a threshold that depends on the subtype: 2.33.5 for
    // subtype 0, 2.1.8 for 1 and 2.0.49 for 3. Subtype 2 stays false even at 255.255.255, while 4,
    // 0xFF and 0xFFFFFFFF are true even at 0.0.0. Version 2.1.8 is thus enough for subtype 1 but
    // far too old for subtype 0.
    const Case cases[] = {
        {0, ver(0, 0, 0), false},     {0, ver(1, 255, 255), false}, {0, ver(2, 0, 0), false},
        {0, ver(2, 32, 255), false},  {0, ver(2, 33, 0), false},    {0, ver(2, 33, 4), false},
        {0, ver(2, 33, 5), true},     {0, ver(2, 34, 0), true},     {0, ver(3, 0, 0), true},
        {1, ver(1, 255, 255), false}, {1, ver(2, 0, 255), false},   {1, ver(2, 1, 0), false},
        {1, ver(2, 1, 7), false},     {1, ver(2, 1, 8), true},      {1, ver(2, 2, 0), true},
        {1, ver(3, 0, 0), true},      {3, ver(1, 255, 255), false}, {3, ver(2, 0, 0), false},
        {3, ver(2, 0, 48), false},    {3, ver(2, 0, 49), true},     {3, ver(2, 1, 0), true},
        {3, ver(3, 0, 0), true},      {2, ver(0, 0, 0), false},     {2, ver(2, 33, 5), false},
        {2, ver(255, 255, 255), false}, {4, ver(0, 0, 0), true},    {4, ver(1, 0, 0), true},
        {0xFF, ver(0, 0, 0), true},   {0xFF, ver(2, 0, 0), true},   {0xFFFFFFFFu, ver(0, 0, 0), true},
    };
    for (const Case &c : cases)
        QTest::addRow("subtype %u, %s", c.subtype, qPrintable(text(c.v))) << c.subtype << c.v << c.expected;
}

void TestModelCatalogue::streamedReplies()
{
    QFETCH(quint32, subtype);
    QFETCH(FwVersion3, v);
    QFETCH(bool, expected);
    // Only the subtype matters, whatever the controller type and model.
    for (quint32 type : {0u, 3u, 0xFFu})
        QCOMPARE(controllerUsesStreamedReplies(controller(type, subtype), v), expected);
    // Repeats the check with model id 0, which makes controllerNeedsBridgeCommands() answer false
    // but must have no influence here.
    QCOMPARE(controllerUsesStreamedReplies(controller(3, subtype, 0), v), expected);
}

// Needs controller type 3, subtype 0 and at least 2.34.1 together. The rows with 3.0.0 have a
// sufficient version and fail on type or subtype alone, and 2.33.255 shows that a high patch
// number does not make up for a lower minor one.
void TestModelCatalogue::largeTransferChunks_data()
{
    QTest::addColumn<quint32>("type");
    QTest::addColumn<quint32>("subtype");
    QTest::addColumn<FwVersion3>("v");
    QTest::addColumn<bool>("expected");
    QTest::newRow("3/0 2.34.0") << 3u << 0u << ver(2, 34, 0) << false;
    QTest::newRow("3/0 2.34.1") << 3u << 0u << ver(2, 34, 1) << true;
    QTest::newRow("3/0 2.33.255") << 3u << 0u << ver(2, 33, 255) << false;
    QTest::newRow("3/0 2.35.0") << 3u << 0u << ver(2, 35, 0) << true;
    QTest::newRow("3/0 1.255.255") << 3u << 0u << ver(1, 255, 255) << false;
    QTest::newRow("3/0 3.0.0") << 3u << 0u << ver(3, 0, 0) << true;
    QTest::newRow("3/1 3.0.0") << 3u << 1u << ver(3, 0, 0) << false;
    QTest::newRow("3/0xFF 3.0.0") << 3u << 0xFFu << ver(3, 0, 0) << false;
    QTest::newRow("2/0 3.0.0") << 2u << 0u << ver(3, 0, 0) << false;
    QTest::newRow("0xFF/0 3.0.0") << 0xFFu << 0u << ver(3, 0, 0) << false;
}

void TestModelCatalogue::largeTransferChunks()
{
    QFETCH(quint32, type);
    QFETCH(quint32, subtype);
    QFETCH(FwVersion3, v);
    QFETCH(bool, expected);
    QCOMPARE(supportsLargeTransferChunks(controller(type, subtype), v), expected);
}

void TestModelCatalogue::bridgeCommands_data()
{
    QTest::addColumn<ModelId>("id");
    QTest::addColumn<quint32>("type");
    QTest::addColumn<quint32>("subtype");
    QTest::addColumn<FwVersion3>("v");
    QTest::addColumn<bool>("expected");
    struct Case
    {
        ModelId id;
        quint32 type;
        quint32 subtype;
        FwVersion3 v;
        bool expected;
    };
    const Case cases[] = {
        // Model id 0 and controller type 3 never need them, whatever the versions.
        {0, 0, 0, ver(0, 0, 0), false},
        {0, 0, 2, ver(1, 0, 0), false},
        {0, 0xFF, 0xFF, ver(0, 0, 0), false},
        {2102, 3, 0, ver(0, 0, 0), false},
        {2102, 3, 0xFF, ver(0, 0, 0), false},
        // Subtype 0: threshold 2.30.3.
        {2102, 0, 0, ver(1, 255, 255), true},
        {2102, 0, 0, ver(2, 30, 2), true},
        {2102, 0, 0, ver(2, 29, 255), true},
        {2102, 0, 0, ver(2, 30, 3), false},
        {2102, 0, 0, ver(2, 31, 0), false},
        {2102, 0, 0, ver(3, 0, 0), false},
        // Subtypes 1 and 3: threshold 2.0.18.
        {2102, 0, 1, ver(1, 255, 255), true},
        {2102, 0, 1, ver(2, 0, 17), true},
        {2102, 0, 1, ver(2, 0, 18), false},
        {2102, 0, 1, ver(2, 1, 0), false},
        {2102, 0, 3, ver(1, 255, 255), true},
        {2102, 0, 3, ver(2, 0, 17), true},
        {2102, 0, 3, ver(2, 0, 18), false},
        {2102, 0, 3, ver(2, 1, 0), false},
        // Subtype 2: threshold 2.27.11.
        {2102, 0, 2, ver(2, 27, 10), true},
        {2102, 0, 2, ver(2, 26, 255), true},
        {2102, 0, 2, ver(2, 27, 11), false},
        {2102, 0, 2, ver(2, 28, 0), false},
        {2102, 0, 2, ver(3, 0, 0), false},
        // Any other subtype, the unread 0xFF included.
        {2102, 0, 4, ver(255, 255, 255), true},
        {2102, 0, 0xFF, ver(3, 0, 0), true},
        {900, 0xFF, 0xFF, ver(0, 0, 0), true},
    };
    // Tags are generated from the case itself, so a new entry in the array needs no separately
    // maintained name.
    for (const Case &c : cases)
        QTest::addRow("id %u, type %u, subtype %u, %s", c.id, c.type, c.subtype, qPrintable(text(c.v)))
            << c.id << c.type << c.subtype << c.v << c.expected;
}

void TestModelCatalogue::bridgeCommands()
{
    QFETCH(ModelId, id);
    QFETCH(quint32, type);
    QFETCH(quint32, subtype);
    QFETCH(FwVersion3, v);
    QFETCH(bool, expected);
    // The helper takes the id last while the row stores it first. All three are unsigned integers,
    // so the compiler would not complain if they were mixed up.
    QCOMPARE(controllerNeedsBridgeCommands(controller(type, subtype, id), v), expected);
}

// Crosses a short set of model ids with minimum versions for two parts, 1.29 for vp and 2.35.5 for
// ctl. The good versions sit exactly on those minimums, so each row below changes one version and
// leaves the other just sufficient.
void TestModelCatalogue::lut1D_data()
{
    QTest::addColumn<ModelId>("id");
    QTest::addColumn<FwVersion3>("vp");
    QTest::addColumn<FwVersion3>("ctl");
    QTest::addColumn<bool>("expected");
    const FwVersion3 goodVp = ver(1, 29, 0), goodCtl = ver(2, 35, 5);
    for (ModelId id : {2302u, 2312u, 2322u, 2324u, 2422u})
        QTest::addRow("%u qualifies", id) << ModelId(id) << goodVp << goodCtl << true;
    // 9.99.99 exceeds the minimum in each field for both versions, so the model id is the only
    // thing left that can make the answer false.
    for (ModelId id : {0u, 2102u, 2301u, 2311u, 2321u, 2412u, 2421u, 2303u})
        QTest::addRow("%u never", id) << ModelId(id) << ver(9, 99, 99) << ver(9, 99, 99) << false;

    // Each field is tested on its own, not the version as a whole.
    QTest::newRow("ctl 2.35.4") << ModelId(2302) << goodVp << ver(2, 35, 4) << false;
    QTest::newRow("ctl 2.34.255") << ModelId(2302) << goodVp << ver(2, 34, 255) << false;
    QTest::newRow("ctl 1.35.5") << ModelId(2302) << goodVp << ver(1, 35, 5) << false;
    // Newer than 2.35.5 by versionLess(), but rejected because minor 0 is below 35 and patch 9
    // does not help. Replacing the field tests with an ordinary version comparison would change
    // this row and the next, where only patch 4 falls short of 5.
    QTest::newRow("ctl 3.0.9") << ModelId(2302) << goodVp << ver(3, 0, 9) << false;
    QTest::newRow("ctl 3.36.4") << ModelId(2302) << goodVp << ver(3, 36, 4) << false;
    QTest::newRow("ctl 2.36.7") << ModelId(2302) << goodVp << ver(2, 36, 7) << true;
    QTest::newRow("ctl 3.35.5") << ModelId(2302) << goodVp << ver(3, 35, 5) << true;
    QTest::newRow("vp 0.29.0") << ModelId(2302) << ver(0, 29, 0) << goodCtl << false;
    QTest::newRow("vp 0.255.255") << ModelId(2302) << ver(0, 255, 255) << goodCtl << false;
    QTest::newRow("vp 1.28.255") << ModelId(2302) << ver(1, 28, 255) << goodCtl << false;
    // Major 2 meets the minimum of 1, yet minor 0 is below 29, so the newer major version is
    // refused. 255.29.0 passes because both fields reach their own minimum.
    QTest::newRow("vp 2.0.0") << ModelId(2302) << ver(2, 0, 0) << goodCtl << false;
    QTest::newRow("vp 255.29.0") << ModelId(2302) << ver(255, 29, 0) << goodCtl << true;
    QTest::newRow("vp 1.30.0") << ModelId(2302) << ver(1, 30, 0) << goodCtl << true;
}

void TestModelCatalogue::lut1D()
{
    QFETCH(ModelId, id);
    QFETCH(FwVersion3, vp);
    QFETCH(FwVersion3, ctl);
    QFETCH(bool, expected);
    QCOMPARE(supports1DLut(id, vp, ctl), expected);
}

// Generates a main() that creates no application object, so tests added here cannot depend on an
// event loop. The .moc include below is needed because the Q_OBJECT class is defined in a source
// file and its meta-object code has to be compiled along with it.
QTEST_APPLESS_MAIN(TestModelCatalogue)

#include "tst_modelcatalogue.moc"
