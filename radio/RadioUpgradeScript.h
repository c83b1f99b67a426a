#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>

// A radio upgrade line script: lines of key '=' value that restore, restart, save and write the radio's storage
// cells around an upgrade and say when the application image goes out. Parsing only; the worker runs the lines.
class RadioUpgradeScript
{
public:
    enum class Kind {
        Ignored,      // no '=', a section header, a comment, or a key that is neither a directive nor a cell id
        Restore,      // corvelrestore
        Restart,      // corvelrestart
        StorageRead,  // storageread: cells
        WriteBack,    // storagewriteback: cells
        UpgradeApp,   // upgradeapp (the storage run treats it as Ignored: it is no cell id)
        CellWrite,    // <cell id>: bytes (possibly none, then nothing is written)
    };

    struct Line
    {
        Kind kind = Kind::Ignored;
        QVector<quint16> cells; // StorageRead, WriteBack
        quint16 cell = 0;       // CellWrite
        QByteArray bytes;       // CellWrite
    };

    // The text up to its first zero byte.
    static RadioUpgradeScript fromEntry(const QByteArray &entry);
    static RadioUpgradeScript parse(const QString &text);

    // Every line of the text, ignored ones included (the storage run's progress counts them).
    const QVector<Line> &lines() const { return m_lines; }

private:
    QVector<Line> m_lines;
};
