// libFuzzer target: the radio upgrade line scripts of a package (the entry's bytes up to its first zero byte).
//
// Each must return for any input, and: the script has one line for each piece between line ends (LF, CRLF, LFCR,
// CR); a line the script reads as a cell write or a cell list has an '=' in it; a cell write carries at most one
// byte per comma-separated value; the same text parsed twice reads the same.
//
// Input: the script entry.
#include "FuzzCheck.h"
#include "RadioUpgradeScript.h"

#include <QRegularExpression>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray entry(reinterpret_cast<const char *>(data), int(size));
    const RadioUpgradeScript script = RadioUpgradeScript::fromEntry(entry);
    const int zero = entry.indexOf('\0');
    const QString text = QString::fromUtf8(zero < 0 ? entry : entry.left(zero));
    const QStringList pieces = text.split(QRegularExpression(QStringLiteral("\r\n|\n\r|\r|\n")));
    check(script.lines().size() == pieces.size());
    for (int i = 0; i < pieces.size(); ++i) {
        const RadioUpgradeScript::Line &line = script.lines().at(i);
        if (line.kind == RadioUpgradeScript::Kind::Ignored)
            continue;
        check(pieces.at(i).contains(QLatin1Char('=')));
        if (line.kind == RadioUpgradeScript::Kind::CellWrite) {
            const QString value = pieces.at(i).trimmed().split(QLatin1Char('=')).value(1);
            check(line.bytes.size() <= value.count(QLatin1Char(',')) + 1);
        }
    }
    const RadioUpgradeScript again = RadioUpgradeScript::fromEntry(entry);
    check(again.lines().size() == script.lines().size());
    for (int i = 0; i < script.lines().size(); ++i) {
        check(again.lines().at(i).kind == script.lines().at(i).kind);
        check(again.lines().at(i).bytes == script.lines().at(i).bytes);
        check(again.lines().at(i).cells == script.lines().at(i).cells);
    }
    return 0;
}
