#pragma once

#include "ConfigFreqChannelsDialog.h"
#include "PairInstructionsDialogs.h"
#include "RegionDialogs.h"

#include <QDialog>

// The settings and pairing dialogs the window creates once at start-up. Each will build its own widgets; none of
// them shows itself, reads a setting or talks to the unit when constructed.
