#pragma once

#include "ConfigFreqChannelsDialog.h"
#include "RegionDialogs.h"

#include <QDialog>

// The settings and pairing dialogs the window creates once at start-up. Each will build its own widgets; none of
// them shows itself, reads a setting or talks to the unit when constructed.

// Stand-in: will tell the user to unplug and plug in the unit's USB cable again.
class reconnectUSBcableDialog : public QDialog
{
    Q_OBJECT
public:
    explicit reconnectUSBcableDialog(QWidget *parent = nullptr) : QDialog(parent) {}
};

// Stand-in: will show the pairing steps for second-generation units.
class gen2PairInstructionsDialog : public QDialog
{
    Q_OBJECT
public:
    explicit gen2PairInstructionsDialog(QWidget *parent = nullptr) : QDialog(parent) {}
};

// Stand-in: will show the pairing steps for third-generation units.
class gen3PairInstructionsDialog : public QDialog
{
    Q_OBJECT
public:
    explicit gen3PairInstructionsDialog(QWidget *parent = nullptr) : QDialog(parent) {}
};
