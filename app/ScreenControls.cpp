// The Screen Controls tab: nineteen buttons that press the keys of the unit's on-screen menu through the worker.
#include "updatesdialog.h"

#include "Prompts.h"
#include "RequestBits.h"
#include "VornCommsThread.h"
#include "constants.h"
#include "ui_updatesdialog.h"

// The table behind all the button slots: each row holds a button's object name, the name written
// to the console and the code sent to the unit. A row's index is what the slots below pass to
// pressScreenControl(), so inserting or moving a row means renumbering them. The table is built on
// the first call and lives until the program ends, so references into it stay valid.
const QVector<updatesdialog::ScreenControlKey> &updatesdialog::screenControlKeys()
{
    // The unit firmware's own key numbers, sent unchanged: they follow no order of the buttons.
    static const QVector<ScreenControlKey> keys{
        {"irCmdSetupBtn", "Menu", 10},      {"irCmdStatusBtn", "Status", 127},  {"irCmdUpBtn", "Up", 16},
        {"irCmdLeftBtn", "Left", 4},        {"irCmdSelectBtn", "OK", 8},        {"irCmdRightBtn", "Right", 7},
        {"irCmdDownBtn", "Down", 31},       {"irCmdOpenBtn", "Source", 13},     {"irCmdEscBtn", "Exit", 11},
        {"irCmdAddBtn", "Add", 30},         {"irCmdDeleteBtn", "Delete", 2},    {"irCmdInput1Btn", "Input 1", 1},
        {"irCmdInput2Btn", "Input 2", 9},   {"irCmdInput3Btn", "Input 3", 0},   {"irCmdInput4Btn", "Input 4", 100},
        {"irCmdInput5Btn", "Input 5", 101}, {"irCmdInput6Btn", "Input 6", 102}, {"irCmdInput7Btn", "Input 7", 103},
        {"irCmdInput8Btn", "Input 8", 104},
    };
    return keys;
}

// Takes a row index, not a key code: 4 picks the "OK" row, whose code 8 is then sent. The index
// must lie within the table, as at() does not handle one outside it.
void updatesdialog::pressScreenControl(int key)
{
    const ScreenControlKey &k = screenControlKeys().at(key);
    // Logged before the link is checked, so a refused press leaves two console lines: this one and
    // the failure. Only the sentence is translated; the button's name appears as the table spells
    // it.
    appendDebugOutput(tr("Screen Controls - \"%1\" button clicked.\n").arg(QLatin1String(k.name)));
    sendScreenControl(k.code);
}

// Qt connects these slots by name, so each must keep the form on_<object name>_clicked.
void updatesdialog::on_irCmdSetupBtn_clicked() { pressScreenControl(0); }
void updatesdialog::on_irCmdStatusBtn_clicked() { pressScreenControl(1); }
void updatesdialog::on_irCmdUpBtn_clicked() { pressScreenControl(2); }
void updatesdialog::on_irCmdLeftBtn_clicked() { pressScreenControl(3); }
void updatesdialog::on_irCmdSelectBtn_clicked() { pressScreenControl(4); }
void updatesdialog::on_irCmdRightBtn_clicked() { pressScreenControl(5); }
void updatesdialog::on_irCmdDownBtn_clicked() { pressScreenControl(6); }
void updatesdialog::on_irCmdOpenBtn_clicked() { pressScreenControl(7); }
void updatesdialog::on_irCmdEscBtn_clicked() { pressScreenControl(8); }
void updatesdialog::on_irCmdAddBtn_clicked() { pressScreenControl(9); }
void updatesdialog::on_irCmdDeleteBtn_clicked() { pressScreenControl(10); }
void updatesdialog::on_irCmdInput1Btn_clicked() { pressScreenControl(11); }
void updatesdialog::on_irCmdInput2Btn_clicked() { pressScreenControl(12); }
void updatesdialog::on_irCmdInput3Btn_clicked() { pressScreenControl(13); }
void updatesdialog::on_irCmdInput4Btn_clicked() { pressScreenControl(14); }
void updatesdialog::on_irCmdInput5Btn_clicked() { pressScreenControl(15); }
void updatesdialog::on_irCmdInput6Btn_clicked() { pressScreenControl(16); }
void updatesdialog::on_irCmdInput7Btn_clicked() { pressScreenControl(17); }
void updatesdialog::on_irCmdInput8Btn_clicked() { pressScreenControl(18); }

// Code 0 is a real key ("Input 3"), so it cannot serve as a "no key" value here.
void updatesdialog::sendScreenControl(quint8 code)
{
    // The key is pressed through the radio module: without its version read in this connection there is nobody to
    // press it.
    const RadioVersionRecord radio = worker->getRadioVersions();
    if (worker->isDeviceOpen() && radio[0] != 0) {
        showBusy(tr("%1 Controls").arg(PRODUCT_NAME), tr("Sending control command..."));
        worker->requestScreenControl(code);
        return;
    }
    // A closed device and an unread radio version both end here. The press is dropped, not kept
    // for later, so the user has to click again.
    Prompts::instance().message(QMessageBox::Warning, this, tr("%1 Controls").arg(PRODUCT_NAME),
                                tr("Error - Cannot communicate with %1!").arg(PRODUCT_DEVICE_NAME));
    appendDebugOutput(tr("Screen Controls - Action request failed: no comms with %1.\n").arg(PRODUCT_DEVICE_NAME));
}
