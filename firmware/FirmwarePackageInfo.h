#pragma once

#include "DownloadManager.h"
#include "PackageEntry.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// The texts of one component of the attached unit and of the loaded package.
struct PackageComponentInfo
{
    QString packageVersion;   // the version the loaded package carries for the attached unit; empty when none
    QString fileName;         // the package entry holding that image; empty when none
    QString installedVersion; // what the unit runs, as shown, or a placeholder
};

// One (model, revision range) pair that a loaded package index supports.
struct SupportedModelEntry
{
    qint32 modelId = 0;
    quint8 revisionFrom = 0;
    quint8 revisionTo = 0;
    QStringList componentSummary; // one display line per component that has a version, in component-table order
};

// Anchor appended to the maker's downloads page address (app/constants.h declares it too). Defined with the record
// because the record needs the same text during static initialisation, before globals can be relied on.
extern const QString DOWNLOADS_PAGE_ANCHOR;

// Everything the upgrade tab knows about firmware: the loaded package, what its index says, the component chosen for
// the attached unit, the installed versions shown and the latest versions known from the update server.
class FirmwarePackageInfo
{
public:
    // Reads the two base addresses from the settings ("UpdateServerBaseUrl", "WebSiteBaseUrl" in group "Settings"),
    // so a record built afresh picks up changed settings.
    FirmwarePackageInfo();
    // Entries are owned one by one, so the record moves but never copies.
    FirmwarePackageInfo(FirmwarePackageInfo &&) = default;
    FirmwarePackageInfo &operator=(FirmwarePackageInfo &&) = default;
    FirmwarePackageInfo(const FirmwarePackageInfo &) = delete;
    FirmwarePackageInfo &operator=(const FirmwarePackageInfo &) = delete;

    // No unit: every identity and version text says so; the radio storage has no version of its own.
    void setNotConnected();
    // A unit is attached and its identity and versions are on their way.
    void setRetrieving();
    // The package's own version and every component's offered version are forgotten (file names and installed
    // versions stay).
    void clearPackageFields();

    // The first entry with exactly this name and data; null when there is none.
    PackageEntry *findPackageEntry(const QString &name) const;
    bool isModelSupported(qint32 modelId, quint8 revision) const;
    // Reads the package's "packageinfo.json": package texts and the supported models. False when refused.
    bool parsePackageInfo(const QByteArray &json);
    // Chooses one file and version per component for this model and hardware revision.
    bool selectComponentsForDevice(const QByteArray &json, qint32 modelId, quint8 revision);
    // Reads the update server's index: the latest version and address for this package.
    bool parseUpdateIndex(const QByteArray &json, DM_PACKAGE package);

    QString updateIndexUrl;
    QString downloadsPageUrl;
    QString latestUrl;
    QString packageVersion;
    QString packageDescription;
    QString packageType;
    QString latestVersion;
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
    PackageEntryList entries;
    QList<SupportedModelEntry> supportedModels;

private:
    void setPlaceholder(const QString &text);
};

extern FirmwarePackageInfo gFirmwarePackageInfo;
