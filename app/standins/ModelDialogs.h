#pragma once

#include <QDialog>

// Stand-in: will let the user name the model of a unit that cannot report it.
class SelectVornModelDialog : public QDialog
{
    Q_OBJECT
public:
    explicit SelectVornModelDialog(QWidget *parent = nullptr) : QDialog(parent) {}
};

// Stand-in: will let the user pick one of the first-generation models.
class OriginalVornModelSelectDialog : public QDialog
{
    Q_OBJECT
public:
    explicit OriginalVornModelSelectDialog(QWidget *parent = nullptr) : QDialog(parent) {}
};

// Stand-in: will guide a first-generation unit through reset and recovery, and offer to cancel the upgrade.
class OriginaVornResetlUpdateDialog : public QDialog
{
    Q_OBJECT
public:
    explicit OriginaVornResetlUpdateDialog(QWidget *parent = nullptr) : QDialog(parent) {}

signals:
    void cancelUpgrade();
};
