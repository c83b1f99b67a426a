#pragma once

// Finding a widget of the window's form by name. The window builds the pages it does not open on when they are first
// needed; a widget of its form is asked of the window, which builds the page holding it first, as its own code does.
// Anything else (a dialog's widget, a widget the window made itself) is found among the children.

#include "updatesdialog.h"

#include <QObject>
#include <QString>
#include <QWidget>

template <typename T = QWidget> T *formChild(const QObject &parent, const QString &name)
{
    if (auto *window = qobject_cast<updatesdialog *>(const_cast<QObject *>(&parent))) {
        if (T *w = qobject_cast<T *>(window->formWidget(name)))
            return w;
    }
    return parent.findChild<T *>(name);
}

template <typename T = QWidget> T *formChild(const QObject &parent, const char *name)
{
    return formChild<T>(parent, QString::fromLatin1(name));
}
