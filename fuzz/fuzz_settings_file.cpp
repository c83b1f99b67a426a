// libFuzzer target: the settings file as a user (or another program) might have edited it. Each input is the whole
// INI text of the program's settings file; then every reader of a setting runs on it: the update server and web
// site addresses of the firmware record, the package passphrases, the analytics consent, collector, property id and
// stored client id, the privacy page address and the folders the file dialogs start in.
//
// Each reader must return for any text, and what it makes of a value must keep its promise: an address base never
// ends in "/" and never starts with white space; the firmware record's addresses end with their fixed
// paths; a passphrase pair is empty or has both halves, the second the first reversed when it is not set, and a
// cipher is keyed from a non-empty passphrase only; a collector address is empty or an http(s) address with a host
// and the path "/collect" and nothing else; the property id is trimmed; an event built with what was read is one
// the cache reader takes back with the same ids.
//
// Input: the INI text (one holding "@Variant(" is passed over: Qt's own binary reader). The file is written afresh for each input with a newer modification time, so Qt's cache of
// settings files reads it again.
#include "AnalyticsAcceptDialog.h"
#include "AnalyticsHit.h"
#include "FirmwarePackageInfo.h"
#include "FuzzCheck.h"
#include "GoogleAnalytics.h"
#include "PackageCipher.h"
#include "PackagePassphrases.h"
#include "PresetsEditDialog.h"
#include "updatesdialog.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <memory>

namespace {

QTemporaryDir *g_home = nullptr;
QString g_file;

// A base address as the readers make it: trimmed, then without its trailing slashes (so white space that stood before
// them may end it).
bool isBase(const QString &base)
{
    return !base.isEmpty() && !base.endsWith(QLatin1Char('/')) && !base.at(0).isSpace();
}

void checkPair(PackageFamily family)
{
    const PackagePassphrasePair pair = PackagePassphrases::load(family);
    if (pair.first.isEmpty()) {
        check(pair.second.isEmpty());
        return;
    }
    check(!pair.second.isEmpty());
    PackageCipher cipher;
    const unsigned char salt[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const QByteArray key = pair.first.toUtf8();
    check(cipher.initFromPassphrase(key, salt, 1) == !key.isEmpty());
    QByteArray plain;
    cipher.decrypt(QByteArray(32, 'x'), plain);
    check(plain.size() <= 32);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    // The settings file in a folder of its own. Qt read XDG_CONFIG_HOME already (the program's globals read settings
    // while the process starts), so the folder is set directly; the data folder (the analytics cache) likewise.
    g_home = new QTemporaryDir;
    check(g_home->isValid());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, g_home->path() + QStringLiteral("/config"));
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, g_home->path() + QStringLiteral("/config"));
    qputenv("XDG_DATA_HOME", (g_home->path() + QStringLiteral("/data")).toUtf8());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QDir().mkpath(g_home->path() + QStringLiteral("/config/Marovin"));
    g_file = g_home->path() + QStringLiteral("/config/Marovin/VornManager.conf");
    new QApplication(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // A value written as "@Variant(...)" is a QDataStream image that Qt itself decodes, and a damaged one makes Qt ask
    // for any amount of memory (a list count of 2^32 - 1, say) before any code of the program sees a value. That reader
    // is Qt's, not the program's: such texts are passed over.
    if (QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(size)).contains("@Variant("))
        return 0;
    {
        QFile file(g_file);
        check(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        check(file.write(reinterpret_cast<const char *>(data), qint64(size)) == qint64(size));
    }
    // A modification time that only grows: Qt reads a cached settings file again when its size or time changed.
    static time_t stamp = 1700000000;
    ++stamp;
    const struct timespec times[2] = {{stamp, 0}, {stamp, 0}};
    check(utimensat(AT_FDCWD, QFile::encodeName(g_file).constData(), times, 0) == 0);

    {
        FirmwarePackageInfo record;
        check(record.updateIndexUrl.endsWith(QLatin1String("/json/?v=2")));
        check(isBase(record.updateIndexUrl.chopped(10)));
        const int anchor = record.downloadsPageUrl.lastIndexOf(QLatin1String("/pages/downloads#"));
        check(anchor > 0 && isBase(record.downloadsPageUrl.left(anchor)));
    }

    checkPair(PackageFamily::FourK6);
    checkPair(PackageFamily::Older);

    bool yes = true;
    if (!analyticsacceptDialog::readEnableAnalytics(&yes)) {
        bool untouched = false;
        check(!analyticsacceptDialog::readEnableAnalytics(&untouched) && !untouched);
    }
    const QString privacy = analyticsacceptDialog::privacyPageUrl();
    check(privacy.endsWith(QLatin1String("/pages/privacy")) && isBase(privacy.chopped(14)));

    static googleAnalytics *analytics = new googleAnalytics;
    analytics->reloadSettings();
    const QUrl endpoint = analytics->collectionEndpoint();
    if (!endpoint.isEmpty()) {
        const QString scheme = endpoint.scheme();
        check(endpoint.isValid() && !endpoint.host().isEmpty());
        check(scheme == QLatin1String("http") || scheme == QLatin1String("https"));
        check(endpoint.path() == QLatin1String("/collect") && endpoint.userInfo().isEmpty() && !endpoint.hasQuery()
              && !endpoint.hasFragment());
    }
    const QString propertyId = analytics->propertyId();
    check(propertyId == propertyId.trimmed());
    QString clientId;
    analytics->getStoredClientId(clientId);
    if (!propertyId.isEmpty() && !clientId.isEmpty()) {
        AnalyticsEvent event;
        event.category = QStringLiteral("Settings");
        event.action = QStringLiteral("Read");
        const QByteArray body = AnalyticsHit::build(propertyId, clientId, event);
        AnalyticsHit::Fields back;
        check(AnalyticsHit::parse(body, &back));
        // What UTF-8 can carry of each id (a lone surrogate cannot), NULs included.
        auto carried = [](const QString &text) {
            const QByteArray bytes = text.toUtf8();
            return QString::fromUtf8(bytes.constData(), bytes.size());
        };
        check(back.propertyId == carried(propertyId));
        check(back.clientId == carried(clientId));
        check(back.event == event);
    }

    QString folder = QStringLiteral("unchanged");
    PresetsEditDialog::loadPresetFileLocation(folder);
    folder = QStringLiteral("unchanged");
    updatesdialog::loadPackageFileLocation(folder);
    return 0;
}
