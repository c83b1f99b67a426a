#pragma once

#include <QtGlobal>

// What the window shows for one finished request (setFinished): the row picked by the exact id of the result.
// Texts are the untranslated source texts of the window's context ("updatesdialog"); "%1" in titles and console
// lines is the product word, in box texts the device display name.
struct SettingResultRow
{
    enum Kind {
        Setting,     // information box on success, warning box on failure, a console line each time
        Action,      // console line on success; warning box then console line on failure
        TabsOnly,    // wired pairing and the paired-device list: their own signals report, nothing shown here
        FlashResult, // rows of the colour tab's preset panel
        Default,     // any other id, in particular several bits of a link that closed
    };
    quint64 id = 0;
    Kind kind = Default;
    const char *title = nullptr;
    const char *successText = nullptr; // Setting and Default: the information box
    const char *successLine = nullptr; // console line on success; null: none
    const char *failureText = nullptr; // the warning box
    const char *failureLine = nullptr; // console line on failure; null: none
    // The failure line's "%1" is the device display name (the LUT upload line), not the product word.
    bool failureLineNamesDevice = false;
};

// The row whose id equals id exactly (no bit test), else the default row.
const SettingResultRow &settingResultRow(quint64 id);

// Ids whose result enables the main tabs again (the pairing requests disable them while they run). A link that
// closes reports them together with other bits, so this is a bit test, not a row of the table.
bool settingResultEnablesTabs(quint64 id);
