/*
 * Turns the id of a finished request into the texts and the kind of display that go with it. Three
 * small builders fill rows of string pointers, and table() collects them with a fallback row the
 * first time a lookup needs them. settingResultRow() compares whole ids, while
 * settingResultEnablesTabs() tests bits, so one result can take the fallback texts and still
 * enable the tabs. Nothing is translated or filled in here: the caller looks up the translation
 * and replaces "%1".
 */
#include "SettingResults.h"

#include "RequestBits.h"

#include <QVector>
#include <QtGlobal>

namespace {

// QT_TRANSLATE_NOOP only marks the literal for the translation tools and yields it unchanged. The
// translation is found later by context and exact source text, so rewording a string here also
// means updating the translation files.
constexpr const char *kSettingFailed = QT_TRANSLATE_NOOP("updatesdialog", "Error - Failed to apply setting!");
constexpr const char *kRestart =
    QT_TRANSLATE_NOOP("updatesdialog", "Setting changed successfully. Your device will restart now.");

// Builds the row of a unit setting. The failure box text is the same for all of these rows, so it
// is no parameter; only the console line on failure tells them apart.
SettingResultRow setting(quint64 id, const char *title, const char *successText, const char *successLine,
                         const char *failureLine)
{
    SettingResultRow row;
    row.id = id;
    row.kind = SettingResultRow::Setting;
    row.title = title;
    row.successText = successText;
    row.successLine = successLine;
    row.failureText = kSettingFailed;
    row.failureLine = failureLine;
    return row;
}

// The arguments come in another order than in setting(): the success line stands before the title.
// All of them are plain C strings, so the compiler does not notice two that are swapped.
// successText stays null, because an action that succeeds shows no box.
SettingResultRow action(quint64 id, const char *successLine, const char *title, const char *failureText,
                        const char *failureLine)
{
    SettingResultRow row;
    row.id = id;
    row.kind = SettingResultRow::Action;
    row.title = title;
    row.successLine = successLine;
    row.failureText = failureText;
    row.failureLine = failureLine;
    return row;
}

// A row that carries only its id and kind. All text pointers stay null, so code that displays a
// result has to look at the kind before it uses a text.
SettingResultRow other(quint64 id, SettingResultRow::Kind kind)
{
    SettingResultRow row;
    row.id = id;
    row.kind = kind;
    return row;
}

// The rows hold pointers to string literals, which live as long as the program, so copying a row
// copies no text and needs no ownership rule.
struct Table
{
    // The order matters only if two rows had the same id: the lookup takes the first one.
    QVector<SettingResultRow> rows;
    SettingResultRow fallback;
};

// The table is a local static: it is built once, at the first call, and C++ guards that
// initialisation against several threads. It is not changed afterwards, so references to its rows
// stay valid until the program ends.
const Table &table()
{
    static const Table t = [] {
        Table t;
        using namespace SettingBit;
        auto &r = t.rows;
        r << setting(Region, QT_TRANSLATE_NOOP("updatesdialog", "%1 Region Setting"), kRestart,
                     "%1 Region Setting - Action request succeeded.\n", "%1 Region Setting - Failed to apply Setting.\n");
        r << setting(Channels, QT_TRANSLATE_NOOP("updatesdialog", "%1 Frequency Channels Setting"), kRestart,
                     "%1 Frequency Channels Setting - Action request succeeded.\n",
                     "%1 Frequency Channels Setting - Failed to apply Setting.\n");
        r << setting(OsdName, QT_TRANSLATE_NOOP("updatesdialog", "%1 TX OSD Name Setting"), kRestart,
                     "%1 TX OSD Name Setting - Action request succeeded.\n",
                     "%1 TX OSD Name Setting - Failed to apply Setting.\n");
        r << setting(QualityMode, QT_TRANSLATE_NOOP("updatesdialog", "%1 High Quality Setting"), kRestart,
                     "%1 High Quality Setting - Action request succeeded.\n",
                     "%1 High Quality Setting - Failed to apply Setting.\n");
        r << setting(BroadcastMode, QT_TRANSLATE_NOOP("updatesdialog", "%1 Broadcasting Setting"), kRestart,
                     "%1 Broadcasting Setting - Action request succeeded.\n",
                     "%1 Broadcasting Setting - Failed to apply Setting.\n");
        r << setting(FanMode, QT_TRANSLATE_NOOP("updatesdialog", "%1 Fan Mode Setting"),
                     QT_TRANSLATE_NOOP("updatesdialog", "Setting changed successfully."),
                     "%1 Fan Mode Setting - Action request succeeded.\n", "%1 Fan Mode Setting - Failed to apply Setting.\n");
        // The box text has a "%1" of its own, which stands for something else than the one in the
        // title, so the two need separate replacements.
        r << setting(AudioPhase, QT_TRANSLATE_NOOP("updatesdialog", "%1 Audio Phase Detection Setting"),
                     QT_TRANSLATE_NOOP("updatesdialog", "Setting changed successfully. You will need to power cycle %1 "
                                                        "before the settings will take effect."),
                     "%1 Audio Phase Detection  Setting - Action request succeeded.\n",
                     "%1 Audio Phase Detection Setting - Failed to apply Setting.\n");

        // These two texts are shared: the first by the three pairing actions, the second as the
        // title of the four colour processing rows.
        const char *confirmFailed = QT_TRANSLATE_NOOP("updatesdialog", "Error - Failed to confirm action request!");
        const char *colour = QT_TRANSLATE_NOOP("updatesdialog", "%1 Color Processing Setting");
        r << action(ScreenControl, "Screen Controls - Action request succeeded.\n",
                    QT_TRANSLATE_NOOP("updatesdialog", "%1 Control"),
                    QT_TRANSLATE_NOOP("updatesdialog", "Error - Could not confirm screen control request!"),
                    "Screen Controls - Action request could not be confirmed.\n");
        // Both console lines are null, so sending a message leaves no trace in the console and
        // only a failure shows a box.
        r << action(SendMessage, nullptr, QT_TRANSLATE_NOOP("updatesdialog", "%1 Send Message"),
                    QT_TRANSLATE_NOOP("updatesdialog", "Error - Could not confirm if message was received!"), nullptr);
        r << action(StartPairMode, "Start Pair Mode - Action request succeeded.\n",
                    QT_TRANSLATE_NOOP("updatesdialog", "Start Pair Mode"), confirmFailed,
                    "Start Pair Mode - Failed to confirm action request.\n");
        r << action(ScanForTx, "Scanning for Tx - Action request succeeded.\n",
                    QT_TRANSLATE_NOOP("updatesdialog", "Scanning for Tx"), confirmFailed,
                    "Scanning for Tx - Failed to confirm action request.\n");
        r << action(SelectTx, "Select TX for Pairing - Action request succeeded.\n",
                    QT_TRANSLATE_NOOP("updatesdialog", "Select TX for Pairing"), confirmFailed,
                    "Select TX for Pairing - Failed to confirm action request.\n");
        // Built apart from the other rows because action() has no parameter for the flag set
        // below. The failure line holds "%1" twice; one QString::arg() call fills both places with
        // the same name.
        SettingResultRow upload = action(LutUpload, "%1 Color Processing Setting - LUT upload request succeeded.\n",
                                         colour, QT_TRANSLATE_NOOP("updatesdialog", "Error - Failed to upload LUT to %1!"),
                                         "%1 Color Processing Setting - Failed to upload LUT to %1.\n");
        upload.failureLineNamesDevice = true;
        r << upload;
        r << action(LutOn, "%1 Color Processing Setting - LUT ON request succeeded.\n", colour,
                    QT_TRANSLATE_NOOP("updatesdialog", "Error - Failed to apply LUT ON setting!"),
                    "%1 Color Processing Setting - Failed to apply LUT ON Setting.\n");
        r << action(LutOff, "%1 Color Processing Setting - LUT OFF request succeeded.\n", colour,
                    QT_TRANSLATE_NOOP("updatesdialog", "Error - Failed to apply LUT OFF setting!"),
                    "%1 Color Processing Setting - Failed to apply LUT OFF setting.\n");
        r << action(SplitScreen, "%1 Color Processing Setting - SPLIT SCREEN request succeeded.\n", colour,
                    QT_TRANSLATE_NOOP("updatesdialog", "Error - Failed to apply SPLIT SCREEN setting!"),
                    "%1 Color Processing Setting - Failed to apply SPLIT SCREEN setting.\n");
        r << action(TraceLevel, "%1 Trace Level Setting - Trace Level Set succeeded.\n",
                    QT_TRANSLATE_NOOP("updatesdialog", "%1 Trace Level Setting"),
                    QT_TRANSLATE_NOOP("updatesdialog", "Error - Failed to apply Trace Level setting!"),
                    "%1 Trace Level Setting - Failed to apply Trace Level setting.\n");
        r << action(TraceMode, "%1 Trace Mode Setting - Trace Mode Set succeeded.\n",
                    QT_TRANSLATE_NOOP("updatesdialog", "%1 Trace Mode Setting"),
                    QT_TRANSLATE_NOOP("updatesdialog", "Error - Failed to apply Trace Mode setting!"),
                    "%1 Trace Mode Setting - Failed to apply Trace Mode setting.\n");
        r << action(UnpairAll, "%1 Pairing Setting - Unpair succeeded.\n",
                    QT_TRANSLATE_NOOP("updatesdialog", "%1 Pairing Setting"),
                    QT_TRANSLATE_NOOP("updatesdialog", "Error - Failed to unpair device!"),
                    "%1 Pairing Setting - Failed to unpair device.\n");

        // These ids need rows although they have no texts. Without them the lookup would return
        // the fallback, and the result would be announced as changed settings.
        r << other(WiredPairing, SettingResultRow::TabsOnly) << other(PairedDevices, SettingResultRow::TabsOnly);
        // The same holds for the flash results: their kind keeps them away from the general
        // settings texts.
        for (quint64 id : {FlashWrite, FlashRead, SettingResult::FlashReadFailedKind1,
                           SettingResult::FlashReadFailedKind2, SettingResult::FlashReadFailedKind3,
                           SettingResult::FlashReread})
            r << other(id, SettingResultRow::FlashResult);

        // The fallback keeps id 0 and is not part of rows, so it is not found by comparison but
        // returned when the search ends without a match.
        SettingResultRow &d = t.fallback;
        d.kind = SettingResultRow::Default;
        d.title = QT_TRANSLATE_NOOP("updatesdialog", "%1 Settings");
        d.successText = QT_TRANSLATE_NOOP("updatesdialog", "Settings changed successfully. You will need to power cycle "
                                                           "%1 before the settings will take effect.");
        d.successLine = "%1 Settings - Action request succeeded.\n";
        d.failureText = QT_TRANSLATE_NOOP("updatesdialog", "Error - Failed to apply settings!");
        d.failureLine = "%1 Settings - Failed to apply Settings.\n";
        return t;
    }();
    return t;
}

} // namespace

// Linear search by equality. An id made of two bits, say FanMode and AudioPhase from a link that
// closed, equals neither row and gets the fallback. The result is a reference into the static
// table and is never null.
const SettingResultRow &settingResultRow(quint64 id)
{
    const Table &t = table();
    for (const SettingResultRow &row : t.rows) {
        if (row.id == id)
            return row;
    }
    return t.fallback;
}

// One of the two bits is enough. WiredPairing together with FanMode gives true here, although
// settingResultRow() returns the fallback for the same id.
bool settingResultEnablesTabs(quint64 id)
{
    return id & (SettingBit::WiredPairing | SettingBit::PairedDevices);
}
