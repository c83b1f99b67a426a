#pragma once

#include "ConfigFreqChannelsDialog.h"
#include "PairInstructionsDialogs.h"
#include "RegionDialogs.h"

#include <QDialog>

// The settings and pairing dialogs of the settings library that the window makes on first use, each once, with the
// window as its parent (updatesdialog's accessors). Each builds its own widgets; none of them shows itself, reads a
// setting or talks to the unit when constructed.
