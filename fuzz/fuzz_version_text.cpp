// libFuzzer target: the version texts that come from outside (the update server's latest version, a package's
// component versions, the radio's version texts) and the helpers that read and compare them: the dotted-text
// order, the text-to-version reader, the Radio 2 difference test, the program's short version, and the order of
// read versions.
//
// Each must return for any text and keep the properties its callers rely on: the text order is a strict order
// (never both ways, never a text before itself, transitive) and agrees with the version order on the texts of
// versions; a version read from a text has only its first three parts counted; the Radio 2 test is symmetric and
// finds no difference between a text and itself; the short version has at most three parts, none empty.
//
// Input: three texts separated by line feeds (UTF-8), then up to nine bytes read as three versions.
#include "FuzzCheck.h"
#include "GoogleAnalytics.h"
#include "ModelCatalogue.h"
#include "updatesdialog.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

struct Texts : updatesdialog
{
    using updatesdialog::radio2TextsDiffer;
    using updatesdialog::versionFromText;
    using updatesdialog::versionTextLess;
};

QString textOf(const FwVersion3 &v)
{
    return QStringLiteral("%1.%2.%3").arg(v.major).arg(v.minor).arg(v.patch);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), int(size));
    QList<QByteArray> parts = input.split('\n');
    while (parts.size() < 4)
        parts.append(QByteArray());
    const QString t[3] = {QString::fromUtf8(parts[0]), QString::fromUtf8(parts[1]), QString::fromUtf8(parts[2])};

    // The text order.
    for (int i = 0; i < 3; ++i) {
        check(!Texts::versionTextLess(t[i], t[i]));
        for (int j = 0; j < 3; ++j) {
            if (Texts::versionTextLess(t[i], t[j])) {
                check(!Texts::versionTextLess(t[j], t[i]));
                for (int k = 0; k < 3; ++k) {
                    if (Texts::versionTextLess(t[j], t[k]))
                        check(Texts::versionTextLess(t[i], t[k]));
                }
            }
        }
    }

    // Reading a version: only the first three parts count, and the text of what was read reads the same.
    FwVersion3 read[3];
    for (int i = 0; i < 3; ++i) {
        read[i] = Texts::versionFromText(t[i]);
        if (t[i].split(QLatin1Char('.')).size() >= 3)
            check(Texts::versionFromText(t[i] + QStringLiteral(".7x")) == read[i]);
        check(Texts::versionFromText(textOf(read[i])) == read[i]);
    }
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j)
            check(Texts::versionTextLess(textOf(read[i]), textOf(read[j])) == versionLess(read[i], read[j]));
    }

    // The Radio 2 difference test.
    for (int i = 0; i < 3; ++i) {
        check(!Texts::radio2TextsDiffer(t[i], t[i]));
        for (int j = 0; j < 3; ++j)
            check(Texts::radio2TextsDiffer(t[i], t[j]) == Texts::radio2TextsDiffer(t[j], t[i]));
    }

    // The short version shown in the user agent.
    for (int i = 0; i < 3; ++i) {
        const QString s = googleAnalytics::shortVersion(t[i]);
        if (!s.isEmpty()) {
            const QStringList p = s.split(QLatin1Char('.'));
            check(p.size() <= 3);
            for (const QString &x : p)
                check(!x.isEmpty());
        }
    }

    // The order of versions as read from units, on the bytes after the texts.
    const QByteArray raw = parts[3].leftJustified(9, '\0');
    FwVersion3 v[3];
    for (int i = 0; i < 3; ++i)
        v[i] = FwVersion3{quint8(raw[3 * i]), quint8(raw[3 * i + 1]), quint8(raw[3 * i + 2])};
    for (int i = 0; i < 3; ++i) {
        check(!versionLess(v[i], v[i]));
        for (int j = 0; j < 3; ++j) {
            check(!(versionLess(v[i], v[j]) && versionLess(v[j], v[i])));
            check(versionLess(v[i], v[j]) || versionLess(v[j], v[i]) || v[i] == v[j]);
            for (int k = 0; k < 3; ++k) {
                if (versionLess(v[i], v[j]) && versionLess(v[j], v[k]))
                    check(versionLess(v[i], v[k]));
            }
        }
        check(isVersionValid(v[i]) == !(v[i] == FwVersion3{0, 0, 0} || v[i] == FwVersion3{255, 255, 255}));
        check(isRegionTableV2(v[i]) == !versionLess(v[i], FwVersion3{7, 7, 0}));
    }
    return 0;
}
