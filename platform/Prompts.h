#pragma once

#include <QMessageBox>
#include <QString>
#include <QStringList>

class QUrl;
class QWidget;

// Everything that asks the user or hands something to the desktop goes through here, so tests can script the
// answers and record the questions. The production object calls QMessageBox, QFileDialog, QInputDialog and
// QDesktopServices with the caller's arguments unchanged.
class Prompts
{
public:
    virtual ~Prompts();

    virtual QMessageBox::StandardButton message(QMessageBox::Icon icon, QWidget *parent, const QString &title,
                                                const QString &text,
                                                QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                                QMessageBox::StandardButton defaultButton = QMessageBox::NoButton) = 0;
    virtual QString openFileName(QWidget *parent, const QString &caption, const QString &dir,
                                 const QString &filter) = 0;
    virtual QString saveFileName(QWidget *parent, const QString &caption, const QString &dir,
                                 const QString &filter) = 0;
    // Several files at once; empty when the user cancelled. Not pure, so that scripted prompts written before it
    // need not answer it.
    virtual QStringList openFileNames(QWidget *parent, const QString &caption, const QString &dir,
                                      const QString &filter);
    virtual QString existingDirectory(QWidget *parent, const QString &caption, const QString &dir) = 0;
    // Returns false when the user cancelled.
    virtual bool textInput(QWidget *parent, const QString &title, const QString &label, const QString &initial,
                           QString *text) = 0;
    virtual bool openUrl(const QUrl &url) = 0;

    // The prompts in use; tests install their own (not owned), nullptr restores the desktop ones.
    static Prompts &instance();
    static void setInstance(Prompts *prompts);
};

class DesktopPrompts : public Prompts
{
public:
    QMessageBox::StandardButton message(QMessageBox::Icon icon, QWidget *parent, const QString &title,
                                        const QString &text, QMessageBox::StandardButtons buttons,
                                        QMessageBox::StandardButton defaultButton) override;
    QString openFileName(QWidget *parent, const QString &caption, const QString &dir, const QString &filter) override;
    QString saveFileName(QWidget *parent, const QString &caption, const QString &dir, const QString &filter) override;
    QString existingDirectory(QWidget *parent, const QString &caption, const QString &dir) override;
    bool textInput(QWidget *parent, const QString &title, const QString &label, const QString &initial,
                   QString *text) override;
    bool openUrl(const QUrl &url) override;
};
