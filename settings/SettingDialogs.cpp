/*
 * Lets the user change one unit setting per dialog: the caller presets it from the unit's value,
 * runs it and reads it back after acceptance. A combo box index is the mode value itself, so the
 * item order in the forms must follow the mode numbers. The fan, audio phase and broadcast dialogs
 * select nothing for an unknown value and block OK, while the quality dialogs fall back to item 0.
 * The name dialog builds its widgets in code and converts between text and a fixed-size UTF-8
 * field.
 */
#include "SettingDialogs.h"

#include "ui_apihighqualitymodedialog.h"
#include "ui_audiophasecontroldialog.h"
#include "ui_fancontroldialog.h"
#include "ui_highqualitymodedialog.h"
#include "ui_uplinkmodedialog.h"

#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <cstring>

namespace {

// OK follows whether the combo box has a current item: a unit value without an item must not come back as -1.
void keepOkWithItem(QComboBox *combo, QPushButton *ok)
{
    QObject::connect(combo, qOverload<int>(&QComboBox::currentIndexChanged), ok,
                     [ok](int index) { ok->setEnabled(index >= 0); });
    // The signal reports only later changes, so this covers the state the form starts in.
    ok->setEnabled(combo->currentIndex() >= 0);
}

} // namespace

// Gives the length of the longest prefix within max bytes that splits no character. "aé" is 61 C3
// A9: with max 2 the byte at 2 is A9, a continuation, so end drops to 1, where C3 starts a
// character, and only "a" is kept. A negative max gives 0.
int utf8WholePrefix(const QByteArray &utf8, int max)
{
    if (utf8.size() <= max)
        return utf8.size();
    // The size exceeds max here, so the byte at end exists even when end equals max.
    int end = max < 0 ? 0 : max;
    // Step back over continuation bytes (10xxxxxx): the byte at end then starts a character, so [0, end) is whole.
    while (end > 0 && (quint8(utf8[end]) & 0xC0) == 0x80)
        --end;
    return end;
}

// ---- Fan ----

FanControlDialog::FanControlDialog(QWidget *parent) : QDialog(parent), ui(new Ui::FanControlDialog)
{
    ui->setupUi(this); // connects the slots by name
    keepOkWithItem(ui->fanCtrlComboBox, ui->applyButton);
}

FanControlDialog::~FanControlDialog() { delete ui; }

// The form's item count sets the valid range: with three items, modes 0 to 2 would select one and
// 3 would give -1, which turns OK off.
void FanControlDialog::setMode(quint8 mode) { ui->fanCtrlComboBox->setCurrentIndex(mode < ui->fanCtrlComboBox->count() ? mode : -1); }
int FanControlDialog::getMode() const { return ui->fanCtrlComboBox->currentIndex(); }
void FanControlDialog::on_applyButton_clicked() { accept(); }
void FanControlDialog::on_closeButton_clicked() { reject(); }

// ---- Audio phase ----

AudioPhaseControlDialog::AudioPhaseControlDialog(QWidget *parent)
    : QDialog(parent), ui(new Ui::AudioPhaseControlDialog)
{
    ui->setupUi(this);
    keepOkWithItem(ui->audioPhaseCtrlComboBox, ui->applyButton);
}

AudioPhaseControlDialog::~AudioPhaseControlDialog() { delete ui; }

void AudioPhaseControlDialog::setMode(quint8 mode)
{
    ui->audioPhaseCtrlComboBox->setCurrentIndex(mode < ui->audioPhaseCtrlComboBox->count() ? mode : -1);
}
int AudioPhaseControlDialog::getMode() const { return ui->audioPhaseCtrlComboBox->currentIndex(); }
void AudioPhaseControlDialog::on_applyButton_clicked() { accept(); }
void AudioPhaseControlDialog::on_closeButton_clicked() { reject(); }

// ---- Quality, two modes ----

highqualitymodedialog::highqualitymodedialog(QWidget *parent) : QDialog(parent), ui(new Ui::highqualitymodedialog)
{
    ui->setupUi(this);
}

highqualitymodedialog::~highqualitymodedialog() { delete ui; }

// A value of 2 or more selects item 0 instead of clearing the box, so OK is not tied to the
// selection here.
void highqualitymodedialog::setMode(quint8 mode) { ui->highQualityModeComboBox->setCurrentIndex(mode < 2 ? mode : 0); }
int highqualitymodedialog::getMode() const { return ui->highQualityModeComboBox->currentIndex(); }
void highqualitymodedialog::on_applyButton_clicked() { accept(); }
void highqualitymodedialog::on_closeButton_clicked() { reject(); }

// ---- Quality, three modes ----

apihighqualitymodedialog::apihighqualitymodedialog(QWidget *parent)
    : QDialog(parent), ui(new Ui::apihighqualitymodedialog)
{
    ui->setupUi(this);
}

apihighqualitymodedialog::~apihighqualitymodedialog() { delete ui; }

void apihighqualitymodedialog::setMode(quint8 mode)
{
    // Same fallback with one more mode: 2 is kept here, while the two-mode dialog shows it as 0.
    ui->apihighQualityModeComboBox->setCurrentIndex(mode < 3 ? mode : 0);
}
int apihighqualitymodedialog::getMode() const { return ui->apihighQualityModeComboBox->currentIndex(); }
void apihighqualitymodedialog::on_applyButton_clicked() { accept(); }
void apihighqualitymodedialog::on_closeButton_clicked() { reject(); }

// ---- Broadcast ----

uplinkmodedialog::uplinkmodedialog(QWidget *parent) : QDialog(parent), ui(new Ui::uplinkmodedialog)
{
    ui->setupUi(this);
    keepOkWithItem(ui->uplinkModeComboBox, ui->applyButton);
}

uplinkmodedialog::~uplinkmodedialog() { delete ui; }

void uplinkmodedialog::setMode(quint8 mode)
{
    ui->uplinkModeComboBox->setCurrentIndex(mode < ui->uplinkModeComboBox->count() ? mode : -1);
}
// An empty selection (-1) would also read as true; OK is off in that state, so use the result only
// after acceptance.
bool uplinkmodedialog::getMode() const { return ui->uplinkModeComboBox->currentIndex() != 0; }
void uplinkmodedialog::on_applyButton_clicked() { accept(); }
void uplinkmodedialog::on_closeButton_clicked() { reject(); }

// ---- On-screen name ----

osdnamedialog::osdnamedialog(QWidget *parent) : QDialog(parent), ui(new Form)
{
    setObjectName(QStringLiteral("osdnamedialog"));
    resize(300, 192);
    setWindowTitle(tr("OSD Name Selection"));

    QFont buttonFont;
    buttonFont.setPointSize(10);
    QFont arial(QStringLiteral("Arial"));

    ui->applyButton = new QPushButton(tr("Ok"), this);
    ui->applyButton->setObjectName(QStringLiteral("applyButton"));
    ui->applyButton->setGeometry(70, 89, 75, 23);
    ui->applyButton->setFont(buttonFont);

    ui->TxOsdlabel = new QLabel(tr("OSD Name"), this);
    ui->TxOsdlabel->setObjectName(QStringLiteral("TxOsdlabel"));
    ui->TxOsdlabel->setGeometry(110, 22, 81, 16);
    ui->TxOsdlabel->setFont(arial);
    ui->TxOsdlabel->setStyleSheet(QStringLiteral("font-size: 14px;"));

    ui->TxOsdNameLineEdit = new QLineEdit(this);
    ui->TxOsdNameLineEdit->setObjectName(QStringLiteral("TxOsdNameLineEdit"));
    ui->TxOsdNameLineEdit->setGeometry(48, 47, 201, 20);
    ui->TxOsdNameLineEdit->setStyleSheet(QStringLiteral("font-size: 14px;"));
    // The limit counts UTF-16 units, not bytes, so a permitted name can still exceed kNameBytes in
    // UTF-8; getOsdName makes the byte cut.
    ui->TxOsdNameLineEdit->setMaxLength(kNameBytes);
    ui->TxOsdNameLineEdit->setClearButtonEnabled(true);

    ui->closeButton = new QPushButton(tr("Cancel"), this);
    ui->closeButton->setObjectName(QStringLiteral("closeButton"));
    ui->closeButton->setGeometry(150, 89, 75, 23);
    ui->closeButton->setFont(buttonFont);

    ui->warningLabel = new QLabel(this);
    ui->warningLabel->setObjectName(QStringLiteral("warningLabel"));
    ui->warningLabel->setGeometry(20, 123, 261, 61);
    ui->warningLabel->setFont(arial);
    ui->warningLabel->setStyleSheet(QStringLiteral("font-size: 12px;"));
    ui->warningLabel->setTextFormat(Qt::RichText);
    ui->warningLabel->setText(tr("<html><head/><body><p><i>* After changing the OSD name you need to re-pair the units "
                                 "in order to get the updated TX name on the RX.</i></p></body></html>"));
    ui->warningLabel->setWordWrap(true);
    ui->warningLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    // Must run after the children exist and have their object names, because it pairs
    // on_applyButton_clicked with the child named applyButton. There is no generated setupUi here
    // to make these connections.
    QMetaObject::connectSlotsByName(this);
}

osdnamedialog::~osdnamedialog() { delete ui; }

void osdnamedialog::setOsdName(const char *name)
{
    // name must be non-null and end in a zero byte, since strlen finds its length.
    ui->TxOsdNameLineEdit->setText(QString::fromUtf8(name, int(std::strlen(name))));
}

void osdnamedialog::getOsdName(char *out) const
{
    const QByteArray utf8 = ui->TxOsdNameLineEdit->text().toUtf8();
    const int n = utf8WholePrefix(utf8, kNameBytes);
    // out must have room for kNameBytes. Zeroing first pads a shorter name; one that fills the
    // field leaves no terminator, so a reader must go by the field size.
    std::memset(out, 0, kNameBytes);
    std::memcpy(out, utf8.constData(), size_t(n));
}

void osdnamedialog::on_applyButton_clicked() { accept(); }
void osdnamedialog::on_closeButton_clicked() { reject(); }
