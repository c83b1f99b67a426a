/*
 * Loads a family's two passphrases from the settings store, with settingsKey giving the key name
 * for each read.
 */
#include "PackagePassphrases.h"

#include <QSettings>

#include <algorithm>

namespace PackagePassphrases {

QString settingsKey(PackageFamily family, int which)
{
    const QString base = family == PackageFamily::FourK6 ? QStringLiteral("PackagePassphrase4K6")
                                                         : QStringLiteral("PackagePassphraseOlder");
    // Any nonzero value of which selects the second key.
    return which == 0 ? base : base + QStringLiteral("Second");
}

PackagePassphrasePair load(PackageFamily family)
{
    QSettings settings(QStringLiteral("Marovin"), QStringLiteral("VornManager"));
    settings.beginGroup(QStringLiteral("Settings"));
    PackagePassphrasePair pair;
    pair.first = settings.value(settingsKey(family, 0)).toString();
    // Checked before the second key is read, so a second passphrase stored alone is ignored.
    if (pair.first.isEmpty())
        return {};
    pair.second = settings.value(settingsKey(family, 1)).toString();
    // With only "abc" stored, the second becomes "cba".
    if (pair.second.isEmpty()) {
        pair.second = pair.first;
        std::reverse(pair.second.begin(), pair.second.end());
    }
    return pair;
}

} // namespace PackagePassphrases
