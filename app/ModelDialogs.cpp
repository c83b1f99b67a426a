/*
 * Lets the user name the attached unit through combo boxes and turns that choice into a single
 * number for the caller, and back again. In the larger dialog the combos themselves hold the
 * state: the code is worked out from them on request, and setting a code moves them. A change of
 * product line or kind goes through productLineChanged, which decides which combos and warnings
 * show, while a change of revision only switches the warning. Two smaller dialogs show help on
 * serial numbers and ask for the product line alone.
 */
#include "ModelDialogs.h"

#include "FirmwarePackageInfo.h"
#include "Prompts.h"
#include "constants.h"
#include "ui_originalvornmodelselectdialog.h"
#include "ui_selectvornmodeldialog.h"
#include "ui_serialrevhelpdialog.h"

#include <QUrl>

namespace {

// Indexes of the product-line and kind combos.
enum ProductLine { kVorn = 0, kVornDax = 1, kVorn2000 = 2 };
// The order matters: for the first product line the kind is itself the model code, and the two
// HDMI kinds must stay last because productLineChanged cuts the combo off after its second item.
enum Kind { kSdiTx = 0, kSdiRx = 1, kHdmiTx = 2, kHdmiRx = 3 };

// What each model code 0..13 selects: product line, kind, and the index of the revision combo the code has (-1 none).
struct CodeSelection
{
    int line;
    int kind;
    int revision;
};
// The position in this table is the model code, so it must stay the inverse of selectedModelCode.
// Code 9, for example, is DAX, SDI RX, revision index 1, and selectedModelCode turns that choice
// back into 9.
const CodeSelection kCodes[] = {
    {kVorn, kSdiTx, -1},     {kVorn, kSdiRx, -1},     {kVorn, kHdmiTx, -1},    {kVorn, kHdmiRx, -1},
    {kVornDax, kHdmiTx, -1}, {kVornDax, kHdmiRx, -1}, {kVornDax, kSdiTx, 0},   {kVornDax, kSdiTx, 1},
    {kVornDax, kSdiRx, 0},   {kVornDax, kSdiRx, 1},   {kVorn2000, kSdiTx, 0},  {kVorn2000, kSdiTx, 1},
    {kVorn2000, kSdiTx, 2},  {kVorn2000, kSdiRx, -1},
};
constexpr int kCodeCount = int(sizeof(kCodes) / sizeof(kCodes[0]));

} // namespace

serialRevHelpDialog::serialRevHelpDialog(QWidget *parent) : QDialog(parent), ui(new Ui::serialRevHelpDialog)
{
    initAppResources();
    ui->setupUi(this);
}

serialRevHelpDialog::~serialRevHelpDialog()
{
    delete ui;
}

void serialRevHelpDialog::on_applyButton_clicked()
{
    close();
}

SelectVornModelDialog::SelectVornModelDialog(QWidget *parent)
    : QDialog(parent), ui(new Ui::SelectVornModelDialog), helpDialog(nullptr)
{
    initAppResources();
    ui->setupUi(this);
    // Parented to this dialog, so Qt destroys it along with the other children; the destructor
    // frees only ui.
    helpDialog = new serialRevHelpDialog(this);
    setSelectedModelCode(-1);
    ui->origVornComboBox->setCurrentIndex(-1);
    ui->origVornRxTxComboBox->hide();
    ui->warningUpgradableLabel->hide();
    ui->warningNotUpgradeableLabel->hide();
}

SelectVornModelDialog::~SelectVornModelDialog()
{
    delete ui;
}

QString SelectVornModelDialog::downloadsPageUrl()
{
    // The site's host is the one the package record reads from the settings; only the section differs.
    QUrl url(gFirmwarePackageInfo.downloadsPageUrl);
    // Replaces any fragment the address already had and leaves its path and query alone.
    url.setFragment(QStringLiteral("vorn"));
    return url.toString();
}

int SelectVornModelDialog::selectedModelCode() const
{
    const int line = ui->origVornComboBox->currentIndex();
    const int kind = ui->origVornRxTxComboBox->currentIndex();
    if (line == kVorn && kind >= kSdiTx && kind <= kHdmiRx)
        return kind;
    if (line == kVornDax && kind == kHdmiTx)
        return 4;
    if (line == kVornDax && kind == kHdmiRx)
        return 5;
    // Anything but index 0 counts as the later revision, so a combo with nothing chosen (-1) gives
    // 7.
    if (line == kVornDax && kind == kSdiTx)
        return ui->origVornDaxSDITxRevComboBox->currentIndex() == 0 ? 6 : 7;
    if (line == kVornDax && kind == kSdiRx)
        return ui->origVornDaxSDIRxRevComboBox->currentIndex() == 0 ? 8 : 9;
    if (line == kVorn2000 && kind == kSdiTx) {
        const int revision = ui->origVornDax2KTxRevComboBox->currentIndex();
        // Index 2 and also -1 give 12.
        return revision == 0 ? 10 : revision == 1 ? 11 : 12;
    }
    if (line == kVorn2000 && kind == kSdiRx)
        return 13;
    return kNoModelCode;
}

void SelectVornModelDialog::setSelectedModelCode(int code)
{
    // Guards the table access; -1 and kNoModelCode both take the other branch.
    if (code >= 0 && code < kCodeCount) {
        const CodeSelection &selection = kCodes[code];
        ui->origVornComboBox->setCurrentIndex(selection.line);
        if (selection.line == kVornDax && selection.kind == kSdiTx)
            ui->origVornDaxSDITxRevComboBox->setCurrentIndex(selection.revision);
        else if (selection.line == kVornDax && selection.kind == kSdiRx)
            ui->origVornDaxSDIRxRevComboBox->setCurrentIndex(selection.revision);
        else if (selection.line == kVorn2000 && selection.kind == kSdiTx)
            ui->origVornDax2KTxRevComboBox->setCurrentIndex(selection.revision);
        // A "Vorn 2000" choice before took the HDMI kinds out; a code of another line needs them back before its
        // kind can be chosen, or an HDMI code would end with no kind at all.
        if (selection.line != kVorn2000 && ui->origVornRxTxComboBox->count() < 4) {
            ui->origVornRxTxComboBox->insertItem(kHdmiTx, tr("HDMI TX"));
            ui->origVornRxTxComboBox->insertItem(kHdmiRx, tr("HDMI RX"));
        }
        ui->origVornRxTxComboBox->setCurrentIndex(selection.kind);
    } else {
        ui->origVornComboBox->setCurrentIndex(-1);
        // The kind is hidden while no line is chosen, but resetting it means the next line picked
        // starts from SDI TX.
        ui->origVornRxTxComboBox->setCurrentIndex(kSdiTx);
    }
    // Setting an index from code does not emit activated, so the slots don't run and the layout
    // has to be refreshed here.
    productLineChanged(ui->origVornComboBox->currentIndex());
}

void SelectVornModelDialog::showRevisionCombo(QComboBox *shown)
{
    // With a null argument no combo matches, so all three are hidden.
    for (QComboBox *combo : {ui->origVornDaxSDITxRevComboBox, ui->origVornDaxSDIRxRevComboBox,
                             ui->origVornDax2KTxRevComboBox})
        combo->setVisible(combo == shown);
    ui->snAndRevLabel->setVisible(shown != nullptr);
    ui->helpButton->setVisible(shown != nullptr);
}

void SelectVornModelDialog::applyRevisionRule(int index)
{
    ui->warningNotUpgradeableLabel->setVisible(index == 0);
    // An index of -1 also lands here, and callers without a revision combo pass 1 to get this
    // text.
    ui->warningUpgradableLabel->setVisible(index != 0);
}

void SelectVornModelDialog::productLineChanged(int line)
{
    QComboBox *kinds = ui->origVornRxTxComboBox;
    const int kind = kinds->currentIndex();

    if (line == kVorn2000) {
        // The 2000 line has no HDMI units: an HDMI kind becomes its SDI counterpart.
        if (kind == kHdmiTx)
            kinds->setCurrentIndex(kSdiTx);
        else if (kind == kHdmiRx)
            kinds->setCurrentIndex(kSdiRx);
        // Runs after the kind was moved to SDI, so the current item is never among those removed:
        // HDMI RX (3) has already become SDI RX (1).
        while (kinds->count() > 2)
            kinds->removeItem(2);
        // Reads the combo again, since the kind saved above may be the HDMI one just replaced.
        if (kinds->currentIndex() == kSdiTx) {
            showRevisionCombo(ui->origVornDax2KTxRevComboBox);
            applyRevisionRule(ui->origVornDax2KTxRevComboBox->currentIndex());
        } else {
            showRevisionCombo(nullptr);
            applyRevisionRule(1);
        }
        kinds->show();
        return;
    }

    // Coming back from the 2000 line, the HDMI kinds are added at the end, so the saved kind index
    // still names the same item.
    if (kinds->count() < 4) {
        kinds->insertItem(kHdmiTx, tr("HDMI TX"));
        kinds->insertItem(kHdmiRx, tr("HDMI RX"));
    }
    if (line < kVorn || line > kVorn2000) {
        kinds->hide();
        showRevisionCombo(nullptr);
        ui->warningUpgradableLabel->hide();
        ui->warningNotUpgradeableLabel->hide();
        return;
    }
    if (line == kVornDax && kind == kSdiTx) {
        showRevisionCombo(ui->origVornDaxSDITxRevComboBox);
        applyRevisionRule(ui->origVornDaxSDITxRevComboBox->currentIndex());
    } else if (line == kVornDax && kind == kSdiRx) {
        showRevisionCombo(ui->origVornDaxSDIRxRevComboBox);
        applyRevisionRule(ui->origVornDaxSDIRxRevComboBox->currentIndex());
    } else {
        showRevisionCombo(nullptr);
        applyRevisionRule(1);
    }
    kinds->show();
}

void SelectVornModelDialog::on_applyButton_clicked()
{
    accept();
}

void SelectVornModelDialog::on_closeButton_clicked()
{
    // The combos keep their state, so selectedModelCode still reports a choice after a cancel; the
    // caller has to look at the dialog's result.
    reject();
}

void SelectVornModelDialog::on_origVornComboBox_activated(int index)
{
    productLineChanged(index);
}

void SelectVornModelDialog::on_origVornRxTxComboBox_activated(int)
{
    // The line is unchanged, but which revision combo and warning apply depends on the kind, which
    // productLineChanged reads from the combo itself.
    productLineChanged(ui->origVornComboBox->currentIndex());
}

void SelectVornModelDialog::on_origVornDaxSDITxRevComboBox_activated(int index)
{
    applyRevisionRule(index);
}

void SelectVornModelDialog::on_origVornDaxSDIRxRevComboBox_activated(int index)
{
    applyRevisionRule(index);
}

void SelectVornModelDialog::on_origVornDax2KTxRevComboBox_activated(int index)
{
    applyRevisionRule(index);
}

void SelectVornModelDialog::on_helpButton_clicked()
{
    helpDialog->show();
}

void SelectVornModelDialog::on_warningNotUpgradeableLabel_linkActivated(const QString &)
{
    Prompts::instance().openUrl(QUrl(downloadsPageUrl()));
}

OriginalVornModelSelectDialog::OriginalVornModelSelectDialog(QWidget *parent)
    : QDialog(parent), ui(new Ui::OriginalVornModelSelectDialog)
{
    ui->setupUi(this);
    // A filled combo would otherwise start on its first item; this way modelIndex gives -1 until
    // something is chosen.
    ui->origVornComboBox->setCurrentIndex(-1);
}

OriginalVornModelSelectDialog::~OriginalVornModelSelectDialog()
{
    delete ui;
}

int OriginalVornModelSelectDialog::modelIndex() const
{
    return ui->origVornComboBox->currentIndex();
}

void OriginalVornModelSelectDialog::setModelIndex(int index)
{
    // An index the combo does not hold leaves it with nothing chosen (-1).
    ui->origVornComboBox->setCurrentIndex(index);
}

void OriginalVornModelSelectDialog::on_applyButton_clicked()
{
    accept();
}
