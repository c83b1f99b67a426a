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

// Until the index readers exist nothing is found, supported or selected.
PackageEntry *FirmwarePackageInfo::findPackageEntry(const QString &) const
{
    return nullptr;
}

bool FirmwarePackageInfo::isModelSupported(qint32, quint8) const
{
    return false;
}

bool FirmwarePackageInfo::parsePackageInfo(const QByteArray &)
{
    supportedModels.clear();
    return false;
}

bool FirmwarePackageInfo::selectComponentsForDevice(const QByteArray &, qint32, quint8)
{
    return true;
}

bool FirmwarePackageInfo::parseUpdateIndex(const QByteArray &, DM_PACKAGE)
{
    latestVersion.clear();
    latestUrl.clear();
    return true;
}
