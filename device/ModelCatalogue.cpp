/*
 * Turns a numeric model id into a name, a role, a generation and hardware traits, and decides from
 * firmware versions which command forms a unit takes. Constant sorted tables hold the data; the
 * compiler checks their order, because each table lookup is a binary search that would miss
 * entries in an unsorted table. Traits come from membership in small id sets, from numeric ranges
 * and from the last digit of the id, so some predicates also answer for ids absent from the name
 * table. Version rules go through atLeast, which rests on the ordering in versionLess; the 1D LUT
 * rule compares fields itself. Apart from the id list, built once on first use, nothing here is
 * stored between calls.
 */
#include "ModelCatalogue.h"

#include <algorithm>
#include <iterator>

// The extern declaration in the header gives this const external linkage; without that include it
// would be local to this file and other users would not link.
const QString PRODUCT_DEVICE_NAME = QStringLiteral("Vorn device");

namespace {

// The name is a plain pointer to a literal so that the whole table can be constexpr; getModelName
// makes the QString on demand.
struct ModelEntry
{
    ModelId id;
    const char *name;
};

// Ascending by id: lookups are binary searches.
constexpr ModelEntry kModels[] = {
    {700, "Vorn 1st Gen SDI TX"},
    {705, "Vorn 1st Gen SDI RX"},
    {720, "Vorn Dax 1st Gen SDI TX"},
    {725, "Vorn Dax 1st Gen SDI RX"},
    {768, "Vorn Dax 2K 1st Gen TX"},
    {769, "Vorn Dax 2K 1st Gen RX"},
    {800, "Vorn 1st Gen HDMI TX"},
    {805, "Vorn 1st Gen HDMI RX"},
    {820, "Vorn Dax 1st Gen HDMI TX"},
    {825, "Vorn Dax 1st Gen HDMI RX"},
    {906, "Vorn 500 HDMI TX"},
    {907, "Vorn 500 HDMI RX"},
    {911, "Vorn 300 HDMI TX"},
    {912, "Vorn 300 HDMI RX"},
    {914, "Wendrel HDMI RX"},
    {915, "Wendrel SDI RX"},
    {921, "Vorn 300 SDI TX"},
    {922, "Vorn 300 SDI RX"},
    {926, "Vorn 500 SDI TX"},
    {927, "Vorn 500 SDI RX"},
    {931, "Vorn 300 HDMI/SDI TX"},
    {932, "Vorn 300 HDMI/SDI RX"},
    {936, "Vorn 500 HDMI/SDI TX"},
    {937, "Vorn 500 HDMI/SDI RX"},
    {939, "ZEL Vorn 500 TX"},
    {941, "Vorn 600 HDMI TX"},
    {942, "Vorn 600 HDMI RX"},
    {951, "Vorn 600 SDI TX"},
    {952, "Vorn 600 SDI RX"},
    {953, "Wendrel 2 HDMI RX"},
    {954, "Wendrel 2 SDI RX"},
    {956, "Vorn 1000 SDI TX"},
    {957, "Vorn 1000 SDI RX"},
    {961, "Vorn 600 HDMI/SDI TX"},
    {962, "Vorn 600 HDMI/SDI RX"},
    {966, "Vorn 1000 HDMI/SDI TX"},
    {967, "Vorn 1000 HDMI/SDI RX"},
    {968, "ZEL Vorn 1000 TX"},
    {971, "Vorn 2000 HDMI TX"},
    {972, "Vorn 2000 HDMI RX"},
    {981, "Vorn 2000 SDI TX"},
    {982, "Vorn 2000 SDI RX"},
    {986, "Vorn 3000 SDI TX"},
    {987, "Vorn 3000 SDI RX"},
    {991, "Vorn 2000 HDMI/SDI TX"},
    {992, "Vorn 2000 HDMI/SDI RX"},
    {996, "Vorn 3000 HDMI/SDI TX"},
    {997, "Vorn 3000 HDMI/SDI RX"},
    {998, "ZEL Vorn 3000 TX"},
    {999, "Vorn 10000 HDMI/SDI RX"},
    {1806, "ORU 500 HDMI TX"},
    {1807, "ORU 500 HDMI RX"},
    {1906, "Vorn KR 500 HDMI TX"},
    {1907, "Vorn KR 500 HDMI RX"},
    {1926, "Vorn KR 500 SDI TX"},
    {1927, "Vorn KR 500 SDI RX"},
    {1936, "Vorn VQ 500 HDMI/SDI TX"},
    {1937, "Vorn VQ 500 HDMI/SDI RX"},
    {1939, "TOLMAR Vorn 500 TX"},
    {1953, "Wendrel 500 HDMI/SDI RX"},
    {1954, "Wendrel 500 SDI RX"},
    {1956, "Vorn KR 1000 SDI TX"},
    {1957, "Vorn KR 1000 SDI RX"},
    {1966, "Vorn VQ 1000 HDMI/SDI TX"},
    {1967, "Vorn VQ 1000 HDMI/SDI RX"},
    {1969, "TOLMAR Vorn 1000 TX"},
    {1994, "TOLMAR Vorn 3000 TX"},
    {1996, "Vorn VQ 3000 HDMI/SDI TX"},
    {1997, "Vorn VQ 3000 HDMI/SDI RX"},
    {1999, "Vorn VQ 10K HDMI/SDI RX"},
    {2101, "Vorn 750 12G-SDI/HDMI TX"},
    {2102, "Vorn 750 12G-SDI/HDMI RX"},
    {2111, "Vorn 1500 12G-SDI/HDMI TX"},
    {2112, "Vorn 1500 12G-SDI/HDMI RX"},
    {2121, "Vorn Olo 12G-SDI/HDMI TX"},
    {2122, "Vorn Olo 12G-SDI/HDMI RX"},
    {2138, "Vorn 4K Kalo5 750 TX"},
    {2139, "Vorn 4K Kalo5 750 RX"},
    {2198, "Vorn 6 Kalo5 750 TX"},
    {2199, "Vorn 6 Kalo5 750 RX"},
    {2201, "Vorn 4K KR 750 TX"},
    {2202, "Vorn 4K KR 750 RX"},
    {2206, "Vorn 4K KR HDMI TX"},
    {2207, "Vorn 4K KR HDMI RX"},
    {2211, "Vorn 4K KR 1500 TX"},
    {2212, "Vorn 4K KR 1500 RX"},
    {2221, "Vorn 4K KR Olo TX"},
    {2222, "Vorn 4K KR Olo RX"},
    {2238, "Vorn 4K Kalo5 1500 TX"},
    {2239, "Vorn 4K Kalo5 1500 RX"},
    {2241, "Oru 750 TX"},
    {2242, "Oru 750 RX"},
    {2261, "Vorn 6 KR 750 TX"},
    {2262, "Vorn 6 KR 750 RX"},
    {2263, "Vorn 6 KR 750 INT ANT TX"},
    {2264, "Vorn 6 KR 750 INT ANT RX"},
    {2266, "Vorn 6 KR HDMI TX"},
    {2267, "Vorn 6 KR HDMI RX"},
    {2268, "Vorn 6 KR HDMI INT ANT TX"},
    {2271, "Vorn 6 KR 1500 TX"},
    {2272, "Vorn 6 KR 1500 RX"},
    {2273, "Vorn 6 KR 1500 INT ANT TX"},
    {2281, "Vorn 6 KR OLO TX"},
    {2282, "Vorn 6 KR OLO RX"},
    {2298, "Vorn 6 Kalo5 1500 TX"},
    {2299, "Vorn 6 Kalo5 1500 RX"},
    {2301, "Vorn 6 VQ 750 TX"},
    {2302, "Vorn 6 VQ 750 RX"},
    {2303, "Vorn 6 VQ 750 INT ANT TX"},
    {2311, "Vorn 6 VQ 1500 TX"},
    {2312, "Vorn 6 VQ 1500 RX"},
    {2313, "Vorn 6 VQ 1500 INT ANT TX"},
    {2321, "Vorn 6 VQ OLO TX"},
    {2322, "Vorn 6 VQ OLO RX"},
    {2324, "Vorn 6 VQ 10K RX"},
    {2411, "Vorn 4K KR OLO V2 TX"},
    {2412, "Vorn 4K KR OLO V2 RX"},
    {2421, "Vorn 4K OLO V2 TX"},
    {2422, "Vorn 4K OLO V2 RX"},
};

// Keyed by code instead of id, which is why region tables have their own order check and lookup.
struct RegionEntry
{
    qint32 code;
    const char *name;
};

// Region codes of radio firmware before 7.7, ascending.
constexpr RegionEntry kRegionsV1[] = {
    {5, "China"},
    {10, "USA"},
    {13, "Europe Indoor"},
    {14, "Europe Outdoor"},
    {15, "Europe SRD"},
    {16, "Japan Indoor"},
    {17, "Japan Outdoor"},
    {18, "Australia Indoor"},
    {19, "Australia Outdoor"},
    {20, "Canada Indoor"},
    {21, "Canada Outdoor"},
};

// Region codes of radio firmware 7.7 and later, ascending.
constexpr RegionEntry kRegionsV2[] = {
    {0, "USA"},
    {1, "Europe"},
    {2, "Japan Indoor"},
    {3, "Australia"},
    {4, "Canada"},
    {5, "China"},
    {6, "Korea"},
    {7, "Taiwan"},
    {10, "FCC (5GHz only)"},
    {13, "EU (5GHz only)"},
    {14, "Europe Outdoor"},
    {16, "Japan Indoor (5GHz only)"},
    {17, "Japan Outdoor (5GHz only)"},
    {18, "Australia (5GHz only)"},
    {20, "Canada Indoor"},
    {28, "Korea Outdoor"},
};

// Transmitters whose last digit would otherwise make them receivers.
constexpr ModelId kTransmitterExceptions[] = {939, 1939, 1969, 1994, 2263, 2273, 2303, 2313};

// Third generation outside the contiguous 1806..1999 block.
constexpr ModelId kThirdGenBelow1806[] = {906, 907, 926, 927, 936, 937, 939, 953, 954, 956,
                                          957, 966, 967, 968, 986, 987, 996, 997, 998, 999};

// Third-generation series members whose last digit is not 6 or 7.
constexpr ModelId kThirdGenSeriesExtra[] = {939, 968, 998, 999, 1939, 1953, 1954, 1969, 1994, 1999};

// All of these lie above 2100 and so count as fourth generation, yet getModelComponents gives them
// neither a video processor nor BLE.
constexpr ModelId kKalo5Models[] = {2138, 2139, 2198, 2199, 2238, 2239, 2298, 2299};

// Membership does not follow the display name: 1906, 2206 and 2266 have KR in theirs but are
// absent, so they never fall into a hardware revision group.
constexpr ModelId kKrModels[] = {2201, 2202, 2211, 2212, 2221, 2222, 2261, 2262, 2263,
                                 2264, 2271, 2272, 2273, 2281, 2282, 2411, 2412};

// Each of these is also in kWithoutVideoProcessor, which is wider: 911 is only there. An id added
// here belongs in both, since the two sets answer different callers.
constexpr ModelId kTxWithoutVideoProcessor[] = {939, 968, 998, 1906};

// Receivers whose USB bridge chip is reachable from the host.
constexpr ModelId kWithUsbDriver[] = {907, 912, 922, 927, 932, 937, 942, 952, 957,
                                      962, 967, 972, 982, 987, 992, 997, 999};

// These are all first-generation receivers; getModelComponents reports a controller for every
// other id, listed or not.
constexpr ModelId kWithoutController[] = {769, 805, 825};

// Listed ids without a video processor, apart from the first generation and the Kalo5 models.
constexpr ModelId kWithoutVideoProcessor[] = {911,  921,  931,  939,  941,  951,  961,  968,  971,  981, 991,
                                              998,  1806, 1906, 2206, 2207, 2241, 2242, 2266, 2267, 2268};

// Upper-tier fourth-generation receivers whose video processor can take a 1D LUT.
constexpr ModelId k1DLutReceivers[] = {2302, 2312, 2322, 2324, 2422};

// The comparison is strict, so a duplicate id fails as well as a misplaced one. It is constexpr so
// that a static_assert can run it and a bad edit stops the build.
template <typename T, std::size_t N>
constexpr bool isStrictlyAscending(const T (&values)[N])
{
    // Starting at 1 keeps values[i - 1] inside the array; a set of one element passes without a
    // comparison.
    for (std::size_t i = 1; i < N; ++i) {
        if (!(values[i - 1] < values[i]))
            return false;
    }
    return true;
}

// Same check for the name table, comparing ids only: two models may share a name but not an id.
template <typename Entry, std::size_t N>
constexpr bool entriesAscending(const Entry (&entries)[N])
{
    for (std::size_t i = 1; i < N; ++i) {
        if (!(entries[i - 1].id < entries[i].id))
            return false;
    }
    return true;
}

template <std::size_t N>
constexpr bool regionsAscending(const RegionEntry (&entries)[N])
{
    for (std::size_t i = 1; i < N; ++i) {
        if (!(entries[i - 1].code < entries[i].code))
            return false;
    }
    return true;
}

// Adding or removing a model means changing this number too, along with the count quoted in the
// header.
static_assert(std::size(kModels) == 119, "the name table holds 119 models");
static_assert(entriesAscending(kModels), "kModels must be sorted for binary search");
static_assert(regionsAscending(kRegionsV1) && regionsAscending(kRegionsV2), "region tables must be sorted");
// A new id set that is searched with contains needs its own term here, or a wrong order would show
// up only as ids not being found.
static_assert(isStrictlyAscending(kTransmitterExceptions) && isStrictlyAscending(kThirdGenBelow1806)
                  && isStrictlyAscending(kThirdGenSeriesExtra) && isStrictlyAscending(kKalo5Models)
                  && isStrictlyAscending(kKrModels) && isStrictlyAscending(kTxWithoutVideoProcessor)
                  && isStrictlyAscending(kWithUsbDriver) && isStrictlyAscending(kWithoutController)
                  && isStrictlyAscending(kWithoutVideoProcessor) && isStrictlyAscending(k1DLutReceivers),
              "id sets must be sorted for binary search");

// Taking the array by reference lets the compiler deduce its size. The set must be ascending,
// which the assertions above guarantee for the sets in this file.
template <std::size_t N>
bool contains(const ModelId (&set)[N], ModelId id)
{
    return std::binary_search(std::begin(set), std::end(set), id);
}

// Returns a pointer into the constant table, valid for the whole run, or null for an unlisted id.
const ModelEntry *findModel(ModelId id)
{
    // lower_bound yields the first entry not below the id, which need not be a match: 770 lands on
    // 800, so the id is compared again before the entry is returned.
    const auto it = std::lower_bound(std::begin(kModels), std::end(kModels), id,
                                     [](const ModelEntry &e, ModelId value) { return e.id < value; });
    // The end test has to come first: an id above 2422 leaves the iterator past the last entry,
    // where it must not be dereferenced.
    return (it != std::end(kModels) && it->id == id) ? it : nullptr;
}

// Works like findModel, on whichever region table is passed. A code in a gap gives null: 11 in the
// newer table stops at 13 and does not match.
template <std::size_t N>
const char *findRegion(const RegionEntry (&table)[N], qint32 code)
{
    const auto it = std::lower_bound(std::begin(table), std::end(table), code,
                                     [](const RegionEntry &e, qint32 value) { return e.code < value; });
    return (it != std::end(table) && it->code == code) ? it->name : nullptr;
}

// The range alone is not enough because it has gaps: 769 is first generation, 770 is not listed
// and gives false.
bool isFirstGenModel(ModelId id)
{
    return id >= 700 && id <= 825 && findModel(id) != nullptr;
}

// "Not less than", so a version equal to the minimum qualifies: 7.7.0 passes a minimum of 7.7.0.
bool atLeast(const FwVersion3 &v, quint8 major, quint8 minor, quint8 patch)
{
    return !versionLess(v, FwVersion3{major, minor, patch});
}

} // namespace

const QVector<ModelId> &listedModelIds()
{
    // A function-local static is initialised once, even if several threads make the first call
    // together, so the returned reference can be shared and stays valid.
    static const QVector<ModelId> ids = [] {
        QVector<ModelId> result;
        result.reserve(int(std::size(kModels)));
        for (const ModelEntry &entry : kModels)
            result.append(entry.id);
        return result;
    }();
    return ids;
}

bool isListedModel(ModelId id)
{
    return findModel(id) != nullptr;
}

QString getModelName(ModelId id)
{
    const ModelEntry *entry = findModel(id);
    return entry ? QString::fromLatin1(entry->name) : QStringLiteral("Unrecognized Device");
}

// The role follows the last digit, except for the listed exceptions, which must be tested first:
// 939 ends in 9 and would otherwise come out as a receiver. A new transmitter whose id ends in 2,
// 3, 4, 5, 7 or 9 has to join that set.
int getDeviceType(ModelId id)
{
    if (contains(kTransmitterExceptions, id))
        return 1;
    switch (id % 10) {
    case 0:
    case 1:
    case 6:
    case 8:
        return 1;
    default: // 2, 3, 4, 5, 7, 9
        return 2;
    }
}

// Inside 1806..1999 any number counts, listed or not, so 1900 gives true; below that block only
// the ids in the set do, so 907 is in and 911 is out.
bool isThirdGenModel(ModelId id)
{
    return (id >= 1806 && id <= 1999) || contains(kThirdGenBelow1806, id);
}

bool isFourthGenModel(ModelId id)
{
    // Compared as a signed value: an id with the top bit set is never taken for a fourth-generation unit.
    return static_cast<qint32>(id) > 2100;
}

// Narrower than isThirdGenModel for some units: 953 and 954 are third generation but give false
// here, while 1953 and 1954 give true through the extra set.
bool isThirdGenSeriesModel(ModelId id)
{
    const ModelId lastDigit = id % 10;
    // The 2100 limit keeps fourth-generation ids out; without it 2206 and 2207 would pass on their
    // last digit.
    return ((lastDigit == 6 || lastDigit == 7) && id <= 2100) || contains(kThirdGenSeriesExtra, id);
}

bool isKalo5Model(ModelId id)
{
    return contains(kKalo5Models, id);
}

bool isKrModel(ModelId id)
{
    return contains(kKrModels, id);
}

// The same revision number means different things on the two sides: 6 puts a receiver in group A
// but a transmitter in group B. The side comes from getDeviceType, so 2263 is judged as a
// transmitter despite its last digit.
bool isKrHwRevGroupA(ModelId id, quint8 hwRevision)
{
    if (!isKrModel(id))
        return false;
    if (getDeviceType(id) == 1)
        return hwRevision == 2 || hwRevision == 5;
    return hwRevision == 2 || hwRevision == 6;
}

// No revision falls in both groups for the same side, and some fall in neither, such as 3; a false
// from one group therefore does not imply the other.
bool isKrHwRevGroupB(ModelId id, quint8 hwRevision)
{
    if (!isKrModel(id))
        return false;
    if (getDeviceType(id) == 1)
        return hwRevision == 6;
    return hwRevision == 8 || hwRevision == 9 || hwRevision == 10;
}

bool isTxWithoutVideoProcessor(ModelId id)
{
    return contains(kTxWithoutVideoProcessor, id);
}

// Each output is optional and is worked out separately. For 907 the result is controller, USB
// driver and video processor true and BLE false; for 2138 only the controller is true.
bool getModelComponents(ModelId id, bool *hasController, bool *hasUsbDriver, bool *hasVideoProcessor, bool *hasBle)
{
    const bool listed = isListedModel(id);
    if (hasController)
        *hasController = !(listed && contains(kWithoutController, id));
    if (hasUsbDriver)
        *hasUsbDriver = listed && contains(kWithUsbDriver, id);
    // For an unlisted id the caller's flag stays as it was: callers clear it before asking.
    if (hasVideoProcessor && listed)
        *hasVideoProcessor = !(isFirstGenModel(id) || isKalo5Model(id) || contains(kWithoutVideoProcessor, id));
    if (hasBle)
        *hasBle = listed && isFourthGenModel(id) && !isKalo5Model(id);
    return listed;
}

// The version must be that of the radio the code was read from, because the same number can differ
// between tables: 10 is "USA" before 7.7 and "FCC (5GHz only)" from 7.7 on.
QString getRegionName(qint32 regionCode, const FwVersion3 &radioVersion)
{
    const char *name = isRegionTableV2(radioVersion) ? findRegion(kRegionsV2, regionCode)
                                                     : findRegion(kRegionsV1, regionCode);
    return name ? QString::fromLatin1(name) : QStringLiteral("Unrecognized Region");
}

// A strict order by major, then minor, then patch; a later field counts only when the earlier ones
// are equal. So 2.33.5 is less than 2.34.1 although its patch is higher, and equal versions give
// false.
bool versionLess(const FwVersion3 &a, const FwVersion3 &b)
{
    if (a.major != b.major)
        return a.major < b.major;
    if (a.minor != b.minor)
        return a.minor < b.minor;
    return a.patch < b.patch;
}

bool isRegionTableV2(const FwVersion3 &radioVersion)
{
    return atLeast(radioVersion, 7, 7, 0);
}

// Only the exact triples are rejected, so 0.0.1 is valid. The version rules in this file do not
// call this check themselves.
bool isVersionValid(const FwVersion3 &v)
{
    // The two extremes mean "no version" (nothing read, or a blank component), not a real firmware.
    return v != FwVersion3{0, 0, 0} && v != FwVersion3{255, 255, 255};
}

// Each subtype has its own minimum, so a version means nothing without the subtype: 2.1.8 is
// enough for subtypes 1 and 3 but not for 0, and subtype 2 gives false at any version.
bool controllerUsesStreamedReplies(const VornModelInfo &info, const FwVersion3 &controllerVersion)
{
    switch (info.controllerSubtype) {
    case 0:
        return atLeast(controllerVersion, 2, 33, 5);
    case 1:
        return atLeast(controllerVersion, 2, 1, 8);
    case 2:
        return false;
    case 3:
        return atLeast(controllerVersion, 2, 0, 49);
    default: // includes 0xFF, subtype not read yet
        return true;
    }
}

// All three conditions must hold: with type 3 and subtype 0, version 2.34.0 still gives false and
// 2.34.1 gives true.
bool supportsLargeTransferChunks(const VornModelInfo &info, const FwVersion3 &controllerVersion)
{
    return info.controllerType == 3 && info.controllerSubtype == 0 && atLeast(controllerVersion, 2, 34, 1);
}

// The sense is reversed compared with the two rules above: true means the firmware is older than
// the minimum. For subtype 0, 2.30.2 needs bridge commands and 2.30.3 does not.
bool controllerNeedsBridgeCommands(const VornModelInfo &info, const FwVersion3 &controllerVersion)
{
    // Decided before the subtype is looked at; otherwise an id of 0 or a type 3 controller with an
    // unlisted subtype would reach the default and give true.
    if (info.modelId == 0 || info.controllerType == 3)
        return false;
    switch (info.controllerSubtype) {
    case 0:
        return !atLeast(controllerVersion, 2, 30, 3);
    case 1:
    case 3:
        return !atLeast(controllerVersion, 2, 0, 18);
    case 2:
        return !atLeast(controllerVersion, 2, 27, 11);
    default:
        return true;
    }
}

// The receiver and both firmware versions must qualify; any id outside the set is refused whatever
// its versions. A video processor 0.40.0 fails on its zero major, while 1.29.0 passes.
bool supports1DLut(ModelId id, const FwVersion3 &videoProcessorVersion, const FwVersion3 &controllerVersion)
{
    if (!contains(k1DLutReceivers, id))
        return false;
    // Each field is checked on its own rather than as an ordered version, so a controller 3.0.9 does not qualify
    // (patch and minor too low) while 2.36.7 does.
    const bool videoProcessorOk = videoProcessorVersion.major != 0 && videoProcessorVersion.minor >= 29;
    const bool controllerOk = controllerVersion.major >= 2 && controllerVersion.minor >= 35
                              && controllerVersion.patch >= 5;
    return videoProcessorOk && controllerOk;
}
