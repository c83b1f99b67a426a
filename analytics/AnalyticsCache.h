#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// The file that keeps event bodies the collector could not be reached for, one body per line, until a later start
// sends them. It is bounded in lines, line length and bytes (the newest lines win), and every line read back must be
// an event body this program could have written; anything else is dropped and disappears at the next write.
// Writes replace the file whole through a temporary, so an interrupted write never leaves half a line behind.
class AnalyticsCache
{
public:
    static constexpr int kMaxLines = 1000;
    static constexpr int kMaxLineBytes = 8192;
    static constexpr int kMaxFileBytes = 1024 * 1024;

    explicit AnalyticsCache(const QString &path = defaultPath());

    // "analyticsCacheFile.txt" in the application-data folder of the platform facts.
    static QString defaultPath();
    static QString defaultFolder();

    const QString &path() const { return m_path; }
    bool exists() const;

    struct Contents
    {
        bool opened = false;           // false: no file, or it cannot be read
        QList<QByteArray> lines;       // bodies worth sending, oldest first, without line ends
        int dropped = 0;               // lines thrown away: not ours, too long, beyond the bounds, blank
    };
    Contents read() const;

    // Adds bodies after the kept ones and trims to the bounds, oldest first. Bodies that are not event bodies or
    // too long are left out. False when the file cannot be written.
    bool append(const QList<QByteArray> &bodies);
    // Takes one stored copy of each given body out; removes the file when nothing is left.
    bool remove(const QList<QByteArray> &bodies);
    // Replaces the contents; an empty list removes the file.
    bool write(const QList<QByteArray> &lines);
    bool discard();

    // The newest lines of the list that fit every bound.
    static QList<QByteArray> bounded(const QList<QByteArray> &lines, int *dropped = nullptr);
    static bool isStorable(const QByteArray &body);

private:
    QString m_path;
};
