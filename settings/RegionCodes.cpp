/*
 * Answers questions about region codes from constant tables and keeps no state of its own. The
 * model id and radio version choose a code set; for sets B and C the dialogs then turn a code into
 * a list item and back through the same tables, so row order matters there. Separate tables serve
 * the usage label, the conversion before an upgrade and the range check.
 */
#include "RegionCodes.h"

#include "ModelCatalogue.h"

#include <algorithm>
#include <iterator>

namespace {

constexpr FwVersion3 kRadioJapanNew{7, 8, 13};

template <typename T, size_t N>
bool contains(const T (&list)[N], T value)
{
    return std::find(std::begin(list), std::end(list), value) != std::end(list);
}

} // namespace

RegionCodeSet regionCodeSet(quint32 modelId, const FwVersion3 &radioVersion)
{
    // Only fourth-generation units split by radio version; for other models radioVersion has no
    // effect.
    if (isFourthGenModel(modelId))
        return isRegionTableV2(radioVersion) ? RegionCodeSet::C : RegionCodeSet::B;
    return isThirdGenModel(modelId) ? RegionCodeSet::B : RegionCodeSet::A;
}

bool isRegionCodeAccepted(RegionCodeSet set, int code)
{
    // -1 pads set A's shorter row to seven entries. The code >= 0 test below keeps a code of -1
    // from matching that padding; row B is full.
    static const int accepted[2][7] = {{2, 3, 4, 7, -1, -1, -1}, {5, 10, 13, 16, 17, 18, 20}};
    switch (set) {
    case RegionCodeSet::A:
        return code >= 0 && contains(accepted[0], code);
    case RegionCodeSet::B:
        return contains(accepted[1], code);
    case RegionCodeSet::C:
        // The newest radios judge their own region; the window says nothing about it.
        return true;
    }
    return true;
}

const RegionItemA kRegionItemsA[4] = {{4, 0, -1}, {3, 1, -1}, {2, 2, 0}, {7, 2, 1}};

// The order must match the items of the apiconfiguration combo box, because the array index is the
// item number: code 20 selects item 2.
const int kRegionCodesB[6] = {10, 13, 20, 16, 17, 18};

int regionListIndexB(int code)
{
    const int *end = std::end(kRegionCodesB);
    const int *at = std::find(std::begin(kRegionCodesB), end, code);
    return at == end ? -1 : int(at - std::begin(kRegionCodesB));
}

// Position and code agree up to 7 and then part: position 8 is code 10, position 13 is code 18.
const int kRegionPositionToCodeC[kRegionPositionsC] = {0, 1, 2, 3, 4, 5, 6, 7, 10, 13, 14, 16, 17, 18};

int regionCodeToPositionC(int code)
{
    if (code < 0 || code > 18)
        return -1;
    const int *end = std::end(kRegionPositionToCodeC);
    const int *at = std::find(std::begin(kRegionPositionToCodeC), end, code);
    return at == end ? -1 : int(at - std::begin(kRegionPositionToCodeC));
}

// Positions 10 and 11 (codes 14 and 16) have no item here, so a search for them finds no row.
const RegionItemC kRegionFullListC[12] = {
    {"USA", 0},
    {"Europe", 1},
    {"Australia", 3},
    {"Canada", 4},
    {"China", 5},
    {"Korea", 6},
    {"Taiwan", 7},
    {"FCC (5GHz only)", 8},
    {"Europe (5GHz only)", 9},
    {"Japan Indoor", 2},
    {"Japan Outdoor (5GHz only)", 12},
    {"Australia (5GHz only)", 13},
};

bool regionJapanListIsNew(const FwVersion3 &radioVersion)
{
    return !versionLess(radioVersion, kRadioJapanNew);
}

QString regionUsageLabel(int code, const FwVersion3 &radioVersion)
{
    struct Label
    {
        int code;
        const char *text;
    };
    static const Label newer[] = {{255, "Unknown"},
                                  {0, "USA"},
                                  {1, "Europe"},
                                  {2, "Japan"},
                                  {4, "Canada"},
                                  {10, "FCC (5GHz only)"},
                                  {13, "Europe (5GHz only)"},
                                  {14, "Europe Outdoor"},
                                  {16, "Japan Indoor"},
                                  {17, "Japan Outdoor"},
                                  {18, "Australia"},
                                  {20, "Canada Indoor"},
                                  {28, "Korea Outdoor"}};
    static const Label older[] = {{2, "Japan"},      {7, "Japan"},      {16, "Japan"},     {17, "Japan"},
                                  {3, "Europe"},     {13, "Europe"},    {14, "Europe"},    {15, "Europe"},
                                  {4, "USA"},        {10, "USA"},       {11, "USA"},       {12, "USA"},
                                  {5, "China"},      {18, "Australia"}, {19, "Australia"}, {20, "Canada"},
                                  {21, "Canada"}};
    // The table decides the text: 16 is "Japan Indoor" in the newer one and "Japan" in the older,
    // and 28 has a label only in the newer.
    const bool v2 = isRegionTableV2(radioVersion);
    const Label *begin = v2 ? std::begin(newer) : std::begin(older);
    const Label *end = v2 ? std::end(newer) : std::end(older);
    const Label *at = std::find_if(begin, end, [code](const Label &l) { return l.code == code; });
    return at == end ? QStringLiteral("NA") : QString::fromLatin1(at->text);
}

const Unii5RegionConversion kUnii5RegionConversions[5] = {
    {{7, 7, 0}, 10, 0}, {{7, 7, 0}, 20, 4}, {{7, 8, 5}, 13, 1}, {{7, 8, 13}, 16, 2}, {{7, 8, 18}, 18, 3},
};

bool unii5ConversionApplies(const Unii5RegionConversion &row, const FwVersion3 &installedRadio)
{
    // {7, 7, 0} is a marker as well as a version: rows carrying it ask isRegionTableV2 instead of
    // comparing. With radio 7.8.6 installed, the row for 13 no longer applies, but those for 16
    // and 18 do.
    return row.below == FwVersion3{7, 7, 0} ? !isRegionTableV2(installedRadio) : versionLess(installedRadio, row.below);
}

bool radioRangeMismatch(quint32 modelId, quint16 range)
{
    // Each list names the models that do not fit that range: 2111 is a mismatch at 200 but not at
    // 400, 2121 at both. Other ranges are not reported.
    static const quint32 short200[] = {2111, 2112, 2121, 2122, 2211, 2212, 2221, 2222, 2238, 2239,
                                       2271, 2272, 2273, 2281, 2282, 2298, 2299, 2311, 2312, 2313,
                                       2321, 2322, 2324, 2411, 2412, 2421, 2422};
    static const quint32 short400[] = {2121, 2122, 2221, 2222, 2281, 2282, 2321, 2322, 2324, 2411, 2412, 2421, 2422};
    if (!isFourthGenModel(modelId))
        return false;
    if (range == 200)
        return contains(short200, modelId);
    if (range == 400)
        return contains(short400, modelId);
    return false;
}
