#pragma once

#include "DeviceTypes.h"

#include <QString>
#include <QVector>

// The model catalogue and the firmware-version rules every part of the program branches on. Pure functions over
// constant tables: callable from any thread.

// How messages to the user name the unit.
extern const QString PRODUCT_DEVICE_NAME;

// Every id of the name table, in ascending order.
const QVector<ModelId> &listedModelIds();
// The same 119 ids under the name the radio, settings and pairing code use for them.
inline const QVector<ModelId> &knownModelIds()
{
    return listedModelIds();
}
bool isListedModel(ModelId id);

QString getModelName(ModelId id);          // "Unrecognized Device" for an unlisted id
int getDeviceType(ModelId id);             // 1 transmitter, 2 receiver, 0 neither
bool isThirdGenModel(ModelId id);
bool isFourthGenModel(ModelId id);         // id above 2100, signed comparison
bool isThirdGenSeriesModel(ModelId id);
bool isKalo5Model(ModelId id);
bool isKrModel(ModelId id);
bool isKrHwRevGroupA(ModelId id, quint8 hwRevision);
bool isKrHwRevGroupB(ModelId id, quint8 hwRevision);
bool isTxWithoutVideoProcessor(ModelId id);
// Writes only the outputs given. Unlisted id: returns false, hasController true, hasUsbDriver and hasBle false,
// hasVideoProcessor left as the caller set it.
bool getModelComponents(ModelId id, bool *hasController = nullptr, bool *hasUsbDriver = nullptr,
                        bool *hasVideoProcessor = nullptr, bool *hasBle = nullptr);
QString getRegionName(qint32 regionCode, const FwVersion3 &radioVersion); // "Unrecognized Region" when absent

bool versionLess(const FwVersion3 &a, const FwVersion3 &b);
bool isRegionTableV2(const FwVersion3 &radioVersion);
bool isVersionValid(const FwVersion3 &v);
bool controllerUsesStreamedReplies(const VornModelInfo &info, const FwVersion3 &controllerVersion);
bool supportsLargeTransferChunks(const VornModelInfo &info, const FwVersion3 &controllerVersion);
bool controllerNeedsBridgeCommands(const VornModelInfo &info, const FwVersion3 &controllerVersion);
bool supports1DLut(ModelId id, const FwVersion3 &videoProcessorVersion, const FwVersion3 &controllerVersion);
