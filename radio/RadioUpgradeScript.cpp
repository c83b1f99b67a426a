/*
 * Turns the text of an upgrade script into a list of typed lines. fromEntry hands the bytes before
 * a zero byte to parse, which splits them at line ends, divides each line at '=' and picks its
 * kind from the lower-cased key. A line that matches nothing stays Ignored but is still appended,
 * so an index in the list is also the index of the text line.
 */
#include "RadioUpgradeScript.h"

#include <QRegularExpression>

namespace {

// An unsigned decimal number with blanks allowed around it.
bool readUnsigned(const QString &text, quint32 *value)
{
    bool ok = false;
    const QString trimmed = text.trimmed();
    // toUInt would take a sign or a "0x"; the script's numbers are plain decimal digits.
    for (const QChar c : trimmed) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    *value = trimmed.toUInt(&ok, 10);
    // An empty piece passes the digit loop and is refused here, as is a number too large for 32
    // bits.
    return ok;
}

QVector<quint16> cellList(const QString &value)
{
    QVector<quint16> cells;
    // Pieces that are no plain numbers are dropped without failing the line: "12, x,15" gives the
    // cells 12 and 15.
    for (const QString &piece : value.split(QLatin1Char(','))) {
        quint32 number = 0;
        if (readUnsigned(piece, &number))
            cells.append(static_cast<quint16>(number));
    }
    return cells;
}

} // namespace

RadioUpgradeScript RadioUpgradeScript::fromEntry(const QByteArray &entry)
{
    const int zero = entry.indexOf('\0');
    return parse(QString::fromUtf8(zero < 0 ? entry : entry.left(zero)));
}

RadioUpgradeScript RadioUpgradeScript::parse(const QString &text)
{
    // The two-character line ends stand first, so that "\r\n" is one break and does not add an
    // empty line to the count.
    static const QRegularExpression separators(QStringLiteral("\r\n|\n\r|\r|\n"));
    RadioUpgradeScript script;
    const QStringList rawLines = text.split(separators);
    script.m_lines.reserve(rawLines.size());
    for (const QString &raw : rawLines) {
        Line line;
        const QStringList pieces = raw.trimmed().split(QLatin1Char('='));
        if (pieces.size() >= 2) {
            const QString key = pieces.at(0).trimmed();
            const QString value = pieces.at(1);
            const QString lower = key.toLower();
            quint32 cell = 0;
            if (key.startsWith(QLatin1Char('[')) || key.startsWith(QLatin1Char(';'))) {
                // section header or comment
            } else if (lower == QLatin1String("corvelrestore")) {
                line.kind = Kind::Restore;
            } else if (lower == QLatin1String("corvelrestart")) {
                line.kind = Kind::Restart;
            } else if (lower == QLatin1String("storageread")) {
                line.kind = Kind::StorageRead;
                line.cells = cellList(value);
            } else if (lower == QLatin1String("storagewriteback")) {
                line.kind = Kind::WriteBack;
                line.cells = cellList(value);
            } else if (lower == QLatin1String("upgradeapp")) {
                line.kind = Kind::UpgradeApp;
            } else if (readUnsigned(key, &cell) && cell <= 0xFFFF) {
                line.kind = Kind::CellWrite;
                line.cell = static_cast<quint16>(cell);
                for (const QString &piece : value.split(QLatin1Char(','))) {
                    quint32 byte = 0;
                    if (readUnsigned(piece, &byte))
                        line.bytes.append(static_cast<char>(byte & 0xFF));
                }
            }
        }
        script.m_lines.append(line);
    }
    return script;
}
