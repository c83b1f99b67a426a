/*
 * Routes questions to the installed prompts, or to Qt's ready-made dialogs when none are
 * installed. Those dialogs are modal: a call returns only once the user has answered, and it must
 * come from the GUI thread. A cancelled file dialog gives an empty result, while textInput()
 * reports cancelling through its return value.
 */
#include "Prompts.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QInputDialog>
#include <QUrl>

#include <atomic>

namespace {
std::atomic<Prompts *> g_installed{nullptr};
}

Prompts::~Prompts() = default;

Prompts &Prompts::instance()
{
    if (Prompts *p = g_installed.load())
        return *p;
    static DesktopPrompts desktop;
    return desktop;
}

void Prompts::setInstance(Prompts *prompts)
{
    // Only the pointer is kept, so the object must outlive its use here; a reference already
    // obtained from instance() still means the earlier object.
    g_installed.store(prompts);
}

QMessageBox::StandardButton DesktopPrompts::message(QMessageBox::Icon icon, QWidget *parent, const QString &title,
                                                    const QString &text, QMessageBox::StandardButtons buttons,
                                                    QMessageBox::StandardButton defaultButton)
{
    switch (icon) {
    case QMessageBox::Warning:
        return QMessageBox::warning(parent, title, text, buttons, defaultButton);
    case QMessageBox::Critical:
        return QMessageBox::critical(parent, title, text, buttons, defaultButton);
    case QMessageBox::Question:
        return QMessageBox::question(parent, title, text, buttons, defaultButton);
    // Information and NoIcon both end here, so a message without an icon is shown as information.
    default:
        return QMessageBox::information(parent, title, text, buttons, defaultButton);
    }
}

QString DesktopPrompts::openFileName(QWidget *parent, const QString &caption, const QString &dir,
                                     const QString &filter)
{
    return QFileDialog::getOpenFileName(parent, caption, dir, filter);
}

// DesktopPrompts inherits this body, and so does any subclass that does not override it: such a
// subclass opens the real dialog.
QStringList Prompts::openFileNames(QWidget *parent, const QString &caption, const QString &dir,
                                   const QString &filter)
{
    return QFileDialog::getOpenFileNames(parent, caption, dir, filter);
}

QString DesktopPrompts::saveFileName(QWidget *parent, const QString &caption, const QString &dir,
                                     const QString &filter)
{
    return QFileDialog::getSaveFileName(parent, caption, dir, filter);
}

QString DesktopPrompts::existingDirectory(QWidget *parent, const QString &caption, const QString &dir)
{
    return QFileDialog::getExistingDirectory(parent, caption, dir);
}

bool DesktopPrompts::textInput(QWidget *parent, const QString &title, const QString &label, const QString &initial,
                               QString *text)
{
    // Tells a cancelled dialog from an empty entry, since getText() returns an empty string for
    // both.
    bool ok = false;
    // A title bar with a close button only: no context help, nothing to resize to.
    const QString value = QInputDialog::getText(parent, title, label, QLineEdit::Normal, initial, &ok,
                                                Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    // On cancel the caller's string keeps its old content; text may be null when only the answer
    // matters.
    if (ok && text)
        *text = value;
    return ok;
}

bool DesktopPrompts::openUrl(const QUrl &url)
{
    return QDesktopServices::openUrl(url);
}
