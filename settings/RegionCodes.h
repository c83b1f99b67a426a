#pragma once

#include "DeviceTypes.h"

#include <QString>
#include <QtGlobal>

// The radio's regulatory region is one byte whose meaning depends on the unit's generation and, on the newest
// units, on the radio version: three code sets. These are their tables, the tables between codes and the items of
// the region dialogs, and the conversion of older codes before a combined radio upgrade.
using RegionCode = quint8;

enum class RegionCodeSet {
    A, // first and second generation: the Configuration dialog
    B, // third generation, and fourth generation with a radio below 7.7: the apiconfiguration dialog
    C, // fourth generation with a radio of 7.7 or later: the lyraxconfiguration dialog
};

RegionCodeSet regionCodeSet(quint32 modelId, const FwVersion3 &radioVersion);

// Whether the validity note passes the code. Code set C gets no note for any code.
bool isRegionCodeAccepted(RegionCodeSet set, int code);

// Code set A: the Configuration dialog's country index (0 USA, 1 Europe, 2 Japan) and indoor index.
struct RegionItemA
{
    int code;
    int country;
    int indoor; // -1: the indoor box is hidden
};
extern const RegionItemA kRegionItemsA[4];

// Code set B: list index of the apiconfiguration combo box to code; -1 when the code has no item.
extern const int kRegionCodesB[6];
int regionListIndexB(int code);

// Code set C: positions between codes and the full list's items.
constexpr int kRegionPositionsC = 14;
extern const int kRegionPositionToCodeC[kRegionPositionsC];
int regionCodeToPositionC(int code); // -1 for codes without a position
struct RegionItemC
{
    const char *text;
    int position;
};
extern const RegionItemC kRegionFullListC[12];
// The Japan list: its second item's text and item 0's code move at radio 7.8.13.
bool regionJapanListIsNew(const FwVersion3 &radioVersion);

// The usage event's label for the region dialog; "NA" for codes it does not name.
QString regionUsageLabel(int code, const FwVersion3 &radioVersion);

// One row of the conversion before a combined radio upgrade: applied while the installed radio is below `below`.
struct Unii5RegionConversion
{
    FwVersion3 below; // {7, 7, 0}: not yet on the second region table
    int oldCode;
    int newCode;
};
extern const Unii5RegionConversion kUnii5RegionConversions[5];
bool unii5ConversionApplies(const Unii5RegionConversion &row, const FwVersion3 &installedRadio);

// Whether a fourth-generation unit's radio range class does not fit its model id.
bool radioRangeMismatch(quint32 modelId, quint16 range);
