#pragma once

#include <QString>

// The texts of one component of the attached unit and of the loaded package.
struct PackageComponentInfo
{
    QString packageVersion;   // the version the loaded package carries for the attached unit; empty when none
    QString fileName;         // the package entry holding that image; empty when none
    QString installedVersion; // what the unit runs, as shown, or a placeholder
};

// Partly built: the attached unit's model name, serial text and installed versions, and per component what the loaded
// package offers. Package parsing, entries and the update server's latest versions will join it.
class FirmwarePackageInfo
{
public:
    FirmwarePackageInfo();

    // No unit: every identity and version text says so; the radio storage has no version of its own.
    void setNotConnected();
    // A unit is attached and its identity and versions are on their way.
    void setRetrieving();
    // The package's own version and every component's offered version are forgotten (file names and installed
    // versions stay).
    void clearPackageFields();

    QString packageVersion;
    QString deviceModelName;
    QString deviceSerialText;
    PackageComponentInfo fx3;
    PackageComponentInfo fpga;
    PackageComponentInfo xmega;
    PackageComponentInfo corvelapp;
    PackageComponentInfo corvelmac;
    PackageComponentInfo corveldual;
    PackageComponentInfo corvelstorage;
    PackageComponentInfo corvelappupgradestorage;
    PackageComponentInfo ble;

private:
    void setPlaceholder(const QString &text);
};

extern FirmwarePackageInfo gFirmwarePackageInfo;
