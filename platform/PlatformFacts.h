#pragma once

#include <QString>

// Facts about the machine that a few rules depend on. On Windows they come from the system; elsewhere the Windows
// tests are false. Tests replace the whole record before creating the objects that read it.
struct PlatformFacts
{
    bool windows8or81 = false;
    bool windows7or8 = false;
    QString osName;             // for the analytics user agent
    QString osVersion;
    QString appDataDir;         // ends with "Marovin/"
    // Names the upgrade stamp that the running instances share ("<key>.stamp" in appDataDir).
    QString sharedMemoryKey = QStringLiteral("VornManagerSharedMem");

    static PlatformFacts system();
};

const PlatformFacts &platformFacts();
// Installs facts for the rest of the process (tests); not thread-safe: call before threads start.
void setPlatformFacts(const PlatformFacts &facts);
// Restores the facts of the running system.
void resetPlatformFacts();

bool isWindows8or81();
bool isWindows7or8();
