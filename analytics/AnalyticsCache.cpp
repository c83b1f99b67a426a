/*
 * Keeps event bodies in a text file by loading it, changing the list in memory and writing the
 * whole list back. append() and remove() both start from read(), so lines it filtered out are gone
 * after their write. An object holds only the path, so separate instances on one path see each
 * other's finished writes. write() neither checks nor trims its list; callers pass lines that went
 * through isStorable() and bounded().
 */
#include "AnalyticsCache.h"

#include "AnalyticsHit.h"

#include "PlatformFacts.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {

void cannotOpen(const QString &path)
{
    qDebug("Can't open file %s\n", qPrintable(path));
}

} // namespace

QString AnalyticsCache::defaultFolder()
{
    return QDir(platformFacts().appDataDir).absolutePath();
}

QString AnalyticsCache::defaultPath()
{
    return defaultFolder() + QStringLiteral("/analyticsCacheFile.txt");
}

AnalyticsCache::AnalyticsCache(const QString &path)
    : m_path(path)
{
}

bool AnalyticsCache::exists() const
{
    return QFileInfo(m_path).isFile();
}

bool AnalyticsCache::isStorable(const QByteArray &body)
{
    // The size test comes first, so an overlong line is never parsed. A body that parses holds no
    // raw line feed, so it stays one line in the file.
    return !body.isEmpty() && body.size() <= kMaxLineBytes && AnalyticsHit::parse(body);
}

QList<QByteArray> AnalyticsCache::bounded(const QList<QByteArray> &lines, int *dropped)
{
    int first = lines.size();
    qint64 bytes = 0;
    // Walks back from the newest line and stops at the first that does not fit, so the result has
    // no gaps. With 1003 short lines, first ends at 3 and the oldest three go; of 8192-byte lines,
    // 127 fit, each counted with its line feed.
    while (first > 0 && lines.size() - first < kMaxLines) {
        const qint64 next = bytes + lines[first - 1].size() + 1;
        if (next > kMaxFileBytes)
            break;
        bytes = next;
        --first;
    }
    if (dropped)
        *dropped += first;
    return lines.mid(first);
}

AnalyticsCache::Contents AnalyticsCache::read() const
{
    Contents c;
    QFile file(m_path);
    if (!QFileInfo(m_path).isFile() || !file.open(QIODevice::ReadOnly))
        return c;
    c.opened = true;

    // This program never writes more than the byte bound, so a larger file was made elsewhere or grew by an older
    // version; only its newest part is looked at, starting at a whole line.
    const qint64 size = file.size();
    bool skipPartialLine = false;
    if (size > kMaxFileBytes) {
        // Starts one byte before the window: if that byte is a line feed, the window begins with a
        // whole line and nothing is cut.
        file.seek(size - kMaxFileBytes - 1);
        skipPartialLine = true;
    }
    QByteArray data = file.read(kMaxFileBytes + 1);
    file.close();
    if (skipPartialLine) {
        const int lf = data.indexOf('\n');
        if (lf != 0)
            ++c.dropped;
        data = lf < 0 ? QByteArray() : data.mid(lf + 1);
    }

    QList<QByteArray> rawLines = data.split('\n');
    if (!rawLines.isEmpty() && rawLines.last().isEmpty())
        rawLines.removeLast();  // the line feed that ends the last line
    QList<QByteArray> kept;
    for (QByteArray line : rawLines) {
        if (line.endsWith('\r'))
            line.chop(1);  // written or edited with Windows line ends
        if (isStorable(line))
            kept.append(line);
        else
            ++c.dropped;
    }
    c.lines = bounded(kept, &c.dropped);
    return c;
}

bool AnalyticsCache::write(const QList<QByteArray> &lines)
{
    if (lines.isEmpty())
        return discard();
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly)) {
        cannotOpen(m_path);
        return false;
    }
    QByteArray data;
    for (const QByteArray &line : lines)
        data += line + '\n';
    // Until commit() succeeds the old file stays as it was, so a failed write loses no kept lines.
    if (file.write(data) != data.size() || !file.commit()) {
        cannotOpen(m_path);
        return false;
    }
    return true;
}

bool AnalyticsCache::append(const QList<QByteArray> &bodies)
{
    const Contents c = read();
    if (!c.opened && exists()) {
        // There but unreadable: writing now would replace lines that may still be sent one day.
        cannotOpen(m_path);
        return false;
    }
    QList<QByteArray> lines = c.lines;
    for (const QByteArray &body : bodies) {
        if (isStorable(body))
            lines.append(body);
        else
            qDebug() << "Analytics: an event body that cannot be kept was left out of the cache";
    }
    return write(bounded(lines));
}

bool AnalyticsCache::remove(const QList<QByteArray> &bodies)
{
    const Contents c = read();
    if (!c.opened)
        return true;
    // Only one match goes per body, so of two identical events with one delivered, the other
    // stays.
    QList<QByteArray> lines = c.lines;
    for (const QByteArray &body : bodies)
        lines.removeOne(body);
    return write(lines);
}

bool AnalyticsCache::discard()
{
    QFileInfo info(m_path);
    // exists() follows links and is false for a dangling one, which still has to be removed.
    if (!info.exists() && !info.isSymLink())
        return true;
    return QFile::remove(m_path);
}
