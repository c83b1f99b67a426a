#pragma once

#include <QDialog>

// Stand-in: will edit one LUT or frequency preset of the colour tab.
class PresetsEditDialog : public QDialog
{
    Q_OBJECT
public:
    explicit PresetsEditDialog(QWidget *parent = nullptr) : QDialog(parent) {}
};
