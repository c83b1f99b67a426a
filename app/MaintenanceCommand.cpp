/*
 * Turns a typed line into a MaintenanceCommand without acting on it or keeping any state. The
 * lower-cased text is compared whole with the single-file words, then with the word table, and
 * only then split at "=" for the key forms. The first match returns, and its kind tells the caller
 * which other fields carry a value.
 */
#include "MaintenanceCommand.h"

#include <QStringList>

// The position is the component number: loadSingleFile() uses it as an index into its own table,
// so both must keep the same order. For example, "loadfileradio" gives 5, the combined radio entry
// there.
const char *const kSingleFileWords[kSingleFileWordCount] = {
    "loadfilexmega", "loadfilefpga", "loadfilefx3", "loadfileapp",
    "loadfilemac",   "loadfileradio", "loadfilestorage", "loadfileble",
};

namespace {

// The text must be written in lower case, because it is compared with lower-cased input.
struct Word
{
    const char *text;
    MaintenanceCommand::Kind kind;
};

// Checked in this order after the single-file words; the first match wins.
const Word kWords[] = {
    {"screencontrols", MaintenanceCommand::ToggleScreenControls},
    {"capturelogs", MaintenanceCommand::ToggleLogs},
    {"softwareversion", MaintenanceCommand::SoftwareVersion},
    {"frequenciesalwayscheckable", MaintenanceCommand::ToggleFrequenciesAlwaysCheckable},
    {"selectfrequencies", MaintenanceCommand::ToggleSelectFrequencies},
    {"setbledfu", MaintenanceCommand::Unrecognized},
    {"enabletechnicianmode", MaintenanceCommand::EnableTechnicianMode},
    {"currentsystemuptime", MaintenanceCommand::Uptime},
};

MaintenanceCommand ofKind(MaintenanceCommand::Kind kind)
{
    MaintenanceCommand command;
    command.kind = kind;
    return command;
}

// "906,3" gives model 906 and revision 3. A lone piece other than "off", or three pieces, is
// unrecognized.
MaintenanceCommand modelInfoOverride(const QString &value)
{
    const QStringList pieces = value.split(QLatin1Char(','));
    if (pieces.size() == 1 && pieces.first().trimmed().toLower() == QLatin1String("off"))
        return ofKind(MaintenanceCommand::ModelInfoOverrideOff);
    if (pieces.size() != 2)
        return ofKind(MaintenanceCommand::Unrecognized);
    bool modelOk = false;
    bool revisionOk = false;
    // An empty piece, a minus sign or a value beyond 32 bits clears the flag, so "906," is
    // reported as a bad number.
    const uint model = pieces[0].toUInt(&modelOk, 10);
    const uint revision = pieces[1].toUInt(&revisionOk, 10);
    if (!modelOk || !revisionOk)
        return ofKind(MaintenanceCommand::ModelInfoOverrideBadNumber);
    MaintenanceCommand command = ofKind(MaintenanceCommand::ModelInfoOverrideOn);
    command.model = model;
    // Larger revisions wrap instead of being refused: 259 becomes 3.
    command.revision = quint8(revision & 0xFF);
    return command;
}

} // namespace

MaintenanceCommand parseMaintenanceCommand(const QString &text)
{
    const QString lower = text.toLower();
    for (int i = 0; i < kSingleFileWordCount; ++i) {
        if (lower == QLatin1String(kSingleFileWords[i])) {
            MaintenanceCommand command = ofKind(MaintenanceCommand::LoadFile);
            command.loadFile = i;
            return command;
        }
    }
    for (const Word &word : kWords) {
        if (lower == QLatin1String(word.text))
            return ofKind(word.kind);
    }
    const QStringList parts = text.split(QLatin1Char('='));
    if (parts.size() != 2)
        return ofKind(MaintenanceCommand::ToWorker);
    const QString key = parts[0].trimmed().toLower();
    // Caught here whatever its value, so that it does not reach the worker; the bare word without
    // "=" does.
    if (key == QLatin1String("setmodelserial"))
        return ofKind(MaintenanceCommand::Unrecognized);
    if (key == QLatin1String("modelinfooverride"))
        return modelInfoOverride(parts[1]);
    return ofKind(MaintenanceCommand::ToWorker);
}
