#pragma once

#include "Prompts.h"

#include <QUrl>

// Answers every question the way a user who dismisses it would, and opens nothing. A test derives from it and
// overrides only the questions it records or scripts.
class QuietPrompts : public Prompts
{
public:
    QMessageBox::StandardButton message(QMessageBox::Icon, QWidget *, const QString &, const QString &,
                                        QMessageBox::StandardButtons, QMessageBox::StandardButton) override
    {
        return QMessageBox::Ok;
    }
    QString openFileName(QWidget *, const QString &, const QString &, const QString &) override { return QString(); }
    QString saveFileName(QWidget *, const QString &, const QString &, const QString &) override { return QString(); }
    QStringList openFileNames(QWidget *, const QString &, const QString &, const QString &) override { return {}; }
    QString existingDirectory(QWidget *, const QString &, const QString &) override { return QString(); }
    bool textInput(QWidget *, const QString &, const QString &, const QString &, QString *) override { return false; }
    bool openUrl(const QUrl &) override { return false; }
};
