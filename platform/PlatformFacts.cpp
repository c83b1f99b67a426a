/*
 * Keeps one record of facts for the whole process, filled from the system on first use and read by
 * the Windows tests. platformFacts() returns a reference to that record, so replacing or resetting
 * the facts also changes what earlier callers still hold.
 */
#include "PlatformFacts.h"

#include <QDir>
#include <QOperatingSystemVersion>
#include <QStandardPaths>
#include <QSysInfo>

namespace {
PlatformFacts &current()
{
    static PlatformFacts facts = PlatformFacts::system();
    return facts;
}
} // namespace

PlatformFacts PlatformFacts::system()
{
    PlatformFacts f;
    f.osName = QSysInfo::productType();
    f.osVersion = QSysInfo::productVersion();
#ifdef Q_OS_WIN
    const auto v = QOperatingSystemVersion::current();
    // Windows 7 is version 6.1, 8 is 6.2 and 8.1 is 6.3: 6.1 sets only windows7or8, while 6.3 sets
    // both flags.
    f.windows8or81 = v.majorVersion() == 6 && (v.minorVersion() == 2 || v.minorVersion() == 3);
    f.windows7or8 = v.majorVersion() == 6 && (v.minorVersion() >= 1 && v.minorVersion() <= 3);
    f.appDataDir = QDir::homePath() + QStringLiteral("/AppData/Roaming/Marovin/");
#else
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    // Without this fallback an empty base would put the folder at the file system's root.
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/.local/share");
    f.appDataDir = base + QStringLiteral("/Marovin/");
#endif
    return f;
}

const PlatformFacts &platformFacts()
{
    return current();
}

void setPlatformFacts(const PlatformFacts &facts)
{
    current() = facts;
}

void resetPlatformFacts()
{
    current() = PlatformFacts::system();
}

bool isWindows8or81()
{
    return platformFacts().windows8or81;
}

bool isWindows7or8()
{
    return platformFacts().windows7or8;
}
