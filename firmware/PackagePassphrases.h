#pragma once

#include <QString>

// The firmware-package passphrases are configuration supplied with the program, kept in the settings store
// (QSettings "Marovin"/"VornManager", group "Settings"); they are never compiled in and never logged.
//
// Keys:
//   PackagePassphrase4K6          first passphrase of the 4K/6 family
//   PackagePassphrase4K6Second    second passphrase of the 4K/6 family
//   PackagePassphraseOlder        first passphrase of the older family
//   PackagePassphraseOlderSecond  second passphrase of the older family
// The second passphrase of a family is by rule its first one written backwards; when only the first key is set,
// the second is taken as that. A family whose first key is missing or empty has no passphrases: both texts are
// empty, and reading an encrypted package with an empty passphrase fails (nothing is appended).
enum class PackageFamily { FourK6, Older };

struct PackagePassphrasePair
{
    QString first;
    QString second;
    bool isConfigured() const { return !first.isEmpty(); }
};

namespace PackagePassphrases {

// Settings key (inside group "Settings") of a family's first (which == 0) or second (which == 1) passphrase.
QString settingsKey(PackageFamily family, int which);

// Reads a family's pair from the settings store.
PackagePassphrasePair load(PackageFamily family);

} // namespace PackagePassphrases
