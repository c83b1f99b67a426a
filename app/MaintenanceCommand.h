#pragma once

#include <QString>

// What a text typed into the maintenance command line asks for. Window-side words and the key=value forms are
// recognised here; everything else is a command for the worker's interpreter.
struct MaintenanceCommand
{
    enum Kind {
        LoadFile,                   // loadFile: index into kSingleFileWords
        ToggleScreenControls,
        ToggleLogs,
        SoftwareVersion,
        ToggleFrequenciesAlwaysCheckable,
        ToggleSelectFrequencies,
        EnableTechnicianMode,
        Uptime,
        ModelInfoOverrideOff,
        ModelInfoOverrideOn,        // model, revision
        ModelInfoOverrideBadNumber, // two pieces, but one is no unsigned decimal number
        Unrecognized,               // known to the window, but nothing it does ("setbledfu", "setmodelserial=...")
        ToWorker,
    };
    Kind kind = ToWorker;
    int loadFile = -1;
    quint32 model = 0;
    quint8 revision = 0; // the low byte of what was typed
};

// The eight single-file words, in the order of their table.
constexpr int kSingleFileWordCount = 8;
extern const char *const kSingleFileWords[kSingleFileWordCount];

// text: the input with white space removed at both ends. Whole-text words match in any letter case; a key=value form
// is a text with exactly one "=", its key trimmed and compared in any case. Never fails: what is not recognised goes
// to the worker.
MaintenanceCommand parseMaintenanceCommand(const QString &text);
