#include "FirmwarePackageInfo.h"

#include "ModelCatalogue.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QSettings>

#include <algorithm>
#include <iterator>

namespace {

// The record is built during static initialisation, when no global object of this or any other translation unit can
// be relied on to exist yet: its constants come from functions, never from globals (such as the anchor's below).
QString downloadsPageAnchor()
{
    return QStringLiteral("vorn6");
}

QString defaultBaseUrl()
{
    return QStringLiteral("https://www.marovin.com");
}

// A base address from the settings, without trailing slashes (the paths appended start with one).
QString baseUrlSetting(const QString &key)
{
    // Safe before the application object exists: organisation and application are named here, and on Linux the
    // file's location comes from XDG_CONFIG_HOME / HOME alone.
    QSettings settings(QStringLiteral("Marovin"), QStringLiteral("VornManager"));
    settings.beginGroup(QStringLiteral("Settings"));
    QString base = settings.value(key).toString().trimmed();
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    // Nothing but slashes is no address either: without the default the links would be bare paths.
    if (base.isEmpty())
        base = defaultBaseUrl();
    return base;
}

// The root object of the JSON text; anything that is not a JSON object reads as an empty object.
QJsonObject rootObject(const QByteArray &json)
{
    const QJsonDocument doc = QJsonDocument::fromJson(json);
    return doc.isObject() ? doc.object() : QJsonObject();
}

// The ids of a model-list key: its comma-separated parts that read as base-10 integers, white space around them
// allowed, in the order written. Other parts are skipped.
// An index lists a few dozen models per key at most. Ids repeat into one entry per occurrence, so without a bound a
// small index could ask for millions of entries.
constexpr int kMaxPartsPerKey = 256;
constexpr int kMaxSupportedEntries = 4096;

QList<qint32> modelIdsOfKey(const QString &key)
{
    QList<qint32> ids;
    const QStringList parts = key.split(QLatin1Char(',')).mid(0, kMaxPartsPerKey);
    for (const QString &part : parts) {
        bool ok = false;
        const qint32 id = part.trimmed().toInt(&ok, 10);
        if (ok)
            ids.append(id);
    }
    return ids;
}

// The hardware revision a revision-key character stands for: '@' is 0, 'A' (or 'a') 1 ... 'Z' (or 'z') 26, judged by
// the character's capital; -1 for any other character.
int revisionOfChar(QChar c)
{
    const ushort code = c.toUpper().unicode();
    if (code >= 64 && code <= 90)
        return code - 64;
    return -1;
}

// A revision key's range: one character, or three whose first and last characters are revision characters (the
// middle one is not looked at). The range is kept as written, so "C-A" gives 3..1. False for any other key.
bool revisionRangeOfKey(const QString &key, int *from, int *to)
{
    if (key.size() == 1) {
        *from = *to = revisionOfChar(key.at(0));
        return *from >= 0;
    }
    if (key.size() == 3) {
        *from = revisionOfChar(key.at(0));
        *to = revisionOfChar(key.at(2));
        return *from >= 0 && *to >= 0;
    }
    return false;
}

struct ComponentSlot
{
    const char *key;
    PackageComponentInfo FirmwarePackageInfo::*member;
    const char *summaryPrefix;
};

// The component table, in the order the summary lines follow.
const ComponentSlot kComponents[] = {
    {"xmega", &FirmwarePackageInfo::xmega, "( Controller: "},
    {"fpga", &FirmwarePackageInfo::fpga, "( Video Processor: "},
    {"fx3", &FirmwarePackageInfo::fx3, "( USB Driver: "},
    {"corvelapp", &FirmwarePackageInfo::corvelapp, "( Radio 1: "},
    {"corvelmac", &FirmwarePackageInfo::corvelmac, "( Radio 2: "},
    {"corveldual", &FirmwarePackageInfo::corveldual, "( Radio: "},
    {"corvelstorage", &FirmwarePackageInfo::corvelstorage, "( Storage: "},
    {"corvelappupgradestorage", &FirmwarePackageInfo::corvelappupgradestorage, "( Radio 1 Storage: "},
    {"ble", &FirmwarePackageInfo::ble, "( BLE: "},
};
constexpr int kComponentCount = int(sizeof(kComponents) / sizeof(kComponents[0]));

} // namespace

const QString DOWNLOADS_PAGE_ANCHOR = downloadsPageAnchor();

FirmwarePackageInfo::FirmwarePackageInfo()
{
    updateIndexUrl = baseUrlSetting(QStringLiteral("UpdateServerBaseUrl")) + QStringLiteral("/json/?v=2");
    downloadsPageUrl = baseUrlSetting(QStringLiteral("WebSiteBaseUrl")) + QStringLiteral("/pages/downloads#")
        + downloadsPageAnchor();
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

// A name from the index is only ever compared with the entries' names; it never reaches the file system.
PackageEntry *FirmwarePackageInfo::findPackageEntry(const QString &name) const
{
    for (const std::unique_ptr<PackageEntry> &entry : entries) {
        if (entry && entry->name == name && !entry->data.isEmpty())
            return entry.get();
    }
    return nullptr;
}

bool FirmwarePackageInfo::isModelSupported(qint32 modelId, quint8 revision) const
{
    for (const SupportedModelEntry &entry : supportedModels) {
        if (entry.modelId == modelId && entry.revisionFrom <= revision && revision <= entry.revisionTo)
            return true;
    }
    return false;
}

bool FirmwarePackageInfo::parsePackageInfo(const QByteArray &json)
{
    const QJsonObject root = rootObject(json);
    supportedModels.clear();

    packageType = root.value(QStringLiteral("packagetype")).toString();
    if (packageType.toLower() != QLatin1String("upgrade"))
        return false;
    packageVersion = root.value(QStringLiteral("packageversion")).toString();
    packageDescription = root.value(QStringLiteral("packagedescription")).toString();

    // QJsonObject keeps its keys sorted by their text, which is the visiting order the index relies on.
    for (auto modelList = root.constBegin(); modelList != root.constEnd(); ++modelList) {
        if (modelList.value().isNull())
            continue;
        const QJsonObject revisions = modelList.value().toObject();
        for (const qint32 id : modelIdsOfKey(modelList.key())) {
            if (!isListedModel(ModelId(id)))
                continue;
            for (auto rev = revisions.constBegin(); rev != revisions.constEnd(); ++rev) {
                int from = 0;
                int to = 0;
                if (!revisionRangeOfKey(rev.key(), &from, &to))
                    continue;
                if (supportedModels.size() >= kMaxSupportedEntries) {
                    qWarning("packageinfo.json: more supported models than %d; the rest are not read",
                             kMaxSupportedEntries);
                    return true;
                }
                SupportedModelEntry entry;
                entry.modelId = id;
                entry.revisionFrom = quint8(from);
                entry.revisionTo = quint8(to);
                const QJsonObject components = rev.value().toObject();
                for (const ComponentSlot &slot : kComponents) {
                    const QJsonObject component = components.value(QLatin1String(slot.key)).toObject();
                    const QString version = component.value(QStringLiteral("version")).toString();
                    if (version.isEmpty())
                        continue;
                    const QString fileName = component.value(QStringLiteral("filename")).toString();
                    entry.componentSummary.append(QLatin1String(slot.summaryPrefix) + version
                                                  + (findPackageEntry(fileName) ? QStringLiteral(" )")
                                                                                : QStringLiteral(" - No File! )")));
                }
                supportedModels.append(entry);
            }
        }
    }
    return true;
}

bool FirmwarePackageInfo::selectComponentsForDevice(const QByteArray &json, qint32 modelId, quint8 revision)
{
    const QJsonObject root = rootObject(json);
    const int code = 64 + revision;
    bool settled[kComponentCount] = {};

    for (auto modelList = root.constBegin(); modelList != root.constEnd(); ++modelList) {
        if (modelList.value().isNull())
            continue;
        const QJsonObject revisions = modelList.value().toObject();
        for (const qint32 id : modelIdsOfKey(modelList.key())) {
            if (id != modelId)
                continue;
            // The first revision key that covers the unit decides for this model-list key; later ones are not read.
            QJsonObject components;
            bool matched = false;
            for (auto rev = revisions.constBegin(); rev != revisions.constEnd() && !matched; ++rev) {
                int from = 0;
                int to = 0;
                if (!revisionRangeOfKey(rev.key(), &from, &to))
                    continue;
                if (64 + from <= code && code <= 64 + to) {
                    components = rev.value().toObject();
                    matched = true;
                }
            }
            if (!matched)
                continue;
            if (std::all_of(std::begin(settled), std::end(settled), [](bool done) { return done; }))
                return true; // nothing a later match could change

            for (int i = 0; i < kComponentCount; ++i) {
                if (settled[i])
                    continue;
                const ComponentSlot &slot = kComponents[i];
                PackageComponentInfo &info = this->*slot.member;
                const QJsonObject component = components.value(QLatin1String(slot.key)).toObject();
                info.packageVersion = component.value(QStringLiteral("version")).toString();
                info.fileName = component.value(QStringLiteral("filename")).toString();
                const bool fileFound = findPackageEntry(info.fileName) != nullptr;
                // The controller is only worth choosing with its image at hand; for the others a version alone
                // already tells the user what the package offers.
                const bool isController = slot.member == &FirmwarePackageInfo::xmega;
                if (fileFound || (!isController && !info.packageVersion.isEmpty())) {
                    settled[i] = true;
                } else {
                    info.packageVersion.clear();
                    info.fileName.clear();
                }
            }
        }
    }
    return true;
}

bool FirmwarePackageInfo::parseUpdateIndex(const QByteArray &json, DM_PACKAGE package)
{
    latestVersion.clear();
    latestUrl.clear();

    QString product;
    QString section;
    switch (package) {
    case DM_PACKAGE_QSGUIDE:
        product = QStringLiteral("vorn");
        section = QStringLiteral("qsguide");
        break;
    case DM_PACKAGE_FIRMWARE:
        product = QStringLiteral("vorn");
        section = QStringLiteral("firmware");
        break;
    case DM_PACKAGE_FIRMWARE_4K:
        product = QStringLiteral("vorn4k");
        section = QStringLiteral("firmware");
        break;
    case DM_PACKAGE_MANAGER_WIN:
        product = QStringLiteral("vorn4k");
        section = QStringLiteral("vorn-manager-win");
        break;
    case DM_PACKAGE_MANAGER_OSX:
        product = QStringLiteral("vorn4k");
        section = QStringLiteral("vorn-manager-osx");
        break;
    default:
        return true;
    }

    // toObject() of a missing or non-object member is an empty object, so a broken path ends in empty texts.
    const QJsonObject latest = rootObject(json)
                                   .value(product)
                                   .toObject()
                                   .value(section)
                                   .toObject()
                                   .value(QStringLiteral("latest"))
                                   .toObject();
    latestVersion = latest.value(QStringLiteral("version")).toString();
    latestUrl = latest.value(QStringLiteral("url")).toString();
    return true;
}
