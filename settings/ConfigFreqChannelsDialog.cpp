/*
 * Shows a region's channels as rows of checkboxes and turns the unchecked ones back into the
 * radio's exclusion block. A show function decodes a block against the region's table and adds the
 * rows; the get functions look the same table up again and encode the boxes' states. The link
 * between the two is position alone: box k stands for table row k, or for channel pair k in the 40
 * MHz view of the 20/40 tables. So a get function must follow the show function of its own kind,
 * and setChannelData must come before showChannels2040.
 */
#include "ConfigFreqChannelsDialog.h"

#include "ui_configfreqchannelsdialog.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>

#include <cstring>

namespace {

constexpr int kRowHeight = 24;
const char kNoChannelWarning[] = "WARNING: At least one frequency needs to be enabled!";
const char kTooManyExcludedWarning[] = "WARNING: At most 14 frequencies can be disabled!";

} // namespace

ConfigFreqChannelsDialog::ConfigFreqChannelsDialog(QWidget *parent)
    : QDialog(parent), ui(new Ui::ConfigFreqChannelsDialog)
{
    // Creates the widgets used below and also connects the on_..._clicked slots by name, so
    // renaming a button in the form or its slot here breaks the connection.
    ui->setupUi(this);
    QHeaderView *header = ui->FreqTable->horizontalHeader();
    header->setFixedHeight(28);
    header->setSectionResizeMode(QHeaderView::Fixed);
    ui->FreqTable->setColumnWidth(0, 200);
    ui->FreqTable->setTabKeyNavigation(false);
    ui->FreqTable->setFocusPolicy(Qt::NoFocus);
    ui->FreqTable->setSelectionMode(QAbstractItemView::NoSelection);
}

ConfigFreqChannelsDialog::~ConfigFreqChannelsDialog()
{
    delete ui;
}

void ConfigFreqChannelsDialog::clearRows()
{
    // Both lists are emptied before the rows go: the table owns the items and cell widgets and
    // deletes them with their rows, which would leave these pointers dangling.
    m_frequencyItems.clear();
    m_checkBoxes.clear();
    ui->FreqTable->setRowCount(0);
}

void ConfigFreqChannelsDialog::addRow(int frequency, bool dfs, bool checked)
{
    const int row = ui->FreqTable->rowCount();
    ui->FreqTable->insertRow(row);
    ui->FreqTable->setRowHeight(row, kRowHeight);
    QString text = QStringLiteral("%1 MHz").arg(frequency);
    if (dfs)
        text += QStringLiteral("    (DFS)");
    auto *item = new QTableWidgetItem(text);
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    ui->FreqTable->setItem(row, 0, item);

    auto *cell = new QWidget;
    auto *layout = new QHBoxLayout(cell);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setAlignment(Qt::AlignCenter);
    auto *box = new QCheckBox;
    layout->addWidget(box);
    ui->FreqTable->setCellWidget(row, 1, cell);
    // Connected first, so every row that starts checked is counted.
    connect(box, &QCheckBox::stateChanged, this, &ConfigFreqChannelsDialog::checkBoxStateChanged);
    // The box must be in the list before setChecked, because the slot that this runs counts the
    // boxes in m_checkBoxes. Appending here also keeps list position and table row equal.
    m_frequencyItems.append(item);
    m_checkBoxes.append(box);
    box->setChecked(checked);
}

void ConfigFreqChannelsDialog::showChannels40(const quint8 *block, int regionCode)
{
    clearRows();
    m_listLength = kChannelBlock40Bytes;
    m_view40Form = true;
    ui->BandGroupBox->hide();
    // Kept for getExcludedChannels40, which has to encode with the table these rows were built
    // from.
    m_region40 = regionCode;
    const FreqChannelTable table = ::getChannelTable40(regionCode);
    const QVector<bool> enabled = decodeExcludedChannels40(block, table);
    ui->unicastMulticastWarningLabel->show();
    ui->broadcastWarningLabel->hide();
    for (int i = 0; i < table.count; ++i)
        addRow(table[i].frequency, isDfsChannel(table[i]), enabled[i]);
    // A list whose rows all start unchecked runs no state change: the label and OK are brought up to date here.
    checkBoxStateChanged();
}

void ConfigFreqChannelsDialog::setChannelData(const quint8 *block, quint8 length, int regionCode, quint8 bandwidth,
                                              bool twentyOffered)
{
    // Copies the whole block whatever length says, so the caller must pass kChannelBlockSize
    // readable bytes.
    std::memcpy(m_block, block, kChannelBlockSize);
    m_listLength = qint8(length);
    m_region2040 = regionCode;
    // The radio's byte is read as 40 MHz (0) or 20 MHz (anything else) once, here, so the buttons, the view and the
    // list sent all follow the same value.
    m_bandwidth = bandwidth != 0 ? 1 : 0;
    ui->BandGroupBox->show();
    // setChecked does not emit clicked, so setting the buttons here does not rebuild the list
    // through their slots.
    ui->Band20MHzRadioButton->setChecked(m_bandwidth == 1);
    ui->Band40MHzRadioButton->setChecked(m_bandwidth == 0);
    ui->Band20MHzRadioButton->setVisible(twentyOffered);
}

void ConfigFreqChannelsDialog::showChannels2040()
{
    // The rows are rebuilt from m_block, not from the boxes on screen, so ticks changed since
    // setChannelData are gone after a switch of bandwidth.
    clearRows();
    m_view40Form = false;
    const FreqChannelTable table = ::getChannelTable2040(m_region2040);
    QVector<bool> enabled = decodeExcludedChannels2040(m_block, m_listLength, table);
    const QVector<int> pairs = channelPairRows(table);
    if (m_bandwidth == 0 && !pairs.isEmpty()) {
        bool anyLowerEnabled = false;
        for (int lower : pairs)
            anyLowerEnabled = anyLowerEnabled || enabled[lower];
        if (!anyLowerEnabled) {
            // If the block excludes the lower half of every pair, the first pair is switched on so
            // that the list does not start with nothing allowed. Both halves are set because a
            // pair's row is checked only when both are enabled.
            enabled[pairs.first()] = true;
            enabled[pairs.first() + 1] = true;
        }
    }
    ui->unicastMulticastWarningLabel->show();
    ui->broadcastWarningLabel->hide();
    if (m_bandwidth == 1) {
        for (int i = 0; i < table.count; ++i)
            addRow(table[i].frequency, isDfsChannel(table[i]), enabled[i]);
    } else {
        for (int lower : pairs)
            addRow(table[lower].frequency + 10, isDfsChannel(table[lower]), enabled[lower] && enabled[lower + 1]);
    }
    checkBoxStateChanged();
}

QVector<bool> ConfigFreqChannelsDialog::checkedStates() const
{
    QVector<bool> states;
    states.reserve(m_checkBoxes.size());
    for (const QCheckBox *box : m_checkBoxes)
        states.append(box->isChecked());
    return states;
}

bool ConfigFreqChannelsDialog::exclusionsFit(int unchecked) const
{
    return !m_view40Form || unchecked <= kMaxExcludedChannels40;
}

void ConfigFreqChannelsDialog::checkBoxStateChanged()
{
    // Counted afresh rather than stepped up or down, so the slot can also be called directly and
    // does not depend on which box changed.
    int count = 0;
    for (const QCheckBox *box : m_checkBoxes)
        count += box->isChecked() ? 1 : 0;
    m_checkedCount = quint8(count);
    const bool fits = exclusionsFit(m_checkBoxes.size() - count);
    // An empty list (a region without channels of this kind) has nothing to exclude: OK sends the empty list.
    const bool noneEnabled = count == 0 && !m_checkBoxes.isEmpty();
    if (noneEnabled || !fits) {
        // The radio would drop the exclusions past its 14th: the user is told instead.
        ui->warningStatusLabel->setText(fits ? tr(kNoChannelWarning) : tr(kTooManyExcludedWarning));
        ui->warningStatusLabel->show();
        ui->applyButton->setEnabled(false);
    } else {
        ui->warningStatusLabel->hide();
        ui->applyButton->setEnabled(true);
    }
}

void ConfigFreqChannelsDialog::on_selectButton_clicked()
{
    const bool enable = ui->selectButton->text() == QLatin1String("Enable All");
    // A box that changes runs checkBoxStateChanged, so the warning and the OK button follow
    // without a call here.
    for (QCheckBox *box : m_checkBoxes)
        box->setChecked(enable);
    ui->selectButton->setText(enable ? tr("Disable All") : tr("Enable All"));
}

void ConfigFreqChannelsDialog::on_Band40MHzRadioButton_clicked()
{
    // Set before the rebuild, which reads m_bandwidth to choose between single channels and pairs.
    m_bandwidth = 0;
    showChannels2040();
}

void ConfigFreqChannelsDialog::on_Band20MHzRadioButton_clicked()
{
    m_bandwidth = 1;
    showChannels2040();
}

void ConfigFreqChannelsDialog::getExcludedChannels40(quint8 *block)
{
    // The encoder clears kChannelBlockSize bytes first, so block must have room for all of them,
    // not just for the exclusions.
    encodeExcludedChannels40(::getChannelTable40(m_region40), checkedStates(), block);
}

// twentyMHz has to match the view on screen: it decides whether box k is read as table row k or as
// pair k.
void ConfigFreqChannelsDialog::getExcludedChannels(quint8 *block, quint8 *length, bool twentyMHz)
{
    *length = quint8(encodeExcludedChannels2040(::getChannelTable2040(m_region2040), checkedStates(), twentyMHz, block));
}

bool ConfigFreqChannelsDialog::is20MHzSelected() const
{
    return ui->Band20MHzRadioButton->isChecked();
}

void ConfigFreqChannelsDialog::on_applyButton_clicked()
{
    // Nothing is encoded here. The rows outlive the closing of the dialog, so the get functions
    // can still be called afterwards.
    accept();
}

void ConfigFreqChannelsDialog::on_closeButton_clicked()
{
    reject();
}
