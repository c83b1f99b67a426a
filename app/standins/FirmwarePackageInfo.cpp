/*
 * Resets the shown texts in two independent groups, the unit's identity and installed versions and
 * the package's offered versions, so a change of unit leaves the package's versions standing and
 * the reverse.
 */
#include "FirmwarePackageInfo.h"

FirmwarePackageInfo::FirmwarePackageInfo()
{
    setNotConnected();
    clearPackageFields();
}

void FirmwarePackageInfo::setPlaceholder(const QString &text)
{
    deviceModelName = text;
    deviceSerialText = text;
    for (PackageComponentInfo *c : {&fx3, &fpga, &xmega, &corvelapp, &corvelmac, &corveldual, &ble})
        c->installedVersion = text;
    // Set apart from the loop because this text is the same in both states, not connected and
    // retrieving.
    corvelstorage.installedVersion = QStringLiteral("N/A");
}

void FirmwarePackageInfo::setNotConnected()
{
    setPlaceholder(QStringLiteral("...not connected..."));
}

void FirmwarePackageInfo::setRetrieving()
{
    setPlaceholder(QStringLiteral("...retrieving..."));
}

void FirmwarePackageInfo::clearPackageFields()
{
    packageVersion.clear();
    for (PackageComponentInfo *c : {&fx3, &fpga, &xmega, &corvelapp, &corvelmac, &corveldual, &corvelstorage, &ble})
        c->packageVersion.clear();
}
