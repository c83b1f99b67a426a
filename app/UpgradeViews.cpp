// The read-only side of the upgrade tab: the component table (current and new versions, which components may be
// ticked), the package labels and release notes of the wizard's first step, the firmware summary of its second step,
// the order of the package contents tree and the moves between the wizard's pages. Every view is worked out again
// from the package record and the worker's getters each time, so refreshing twice changes nothing.
#include "updatesdialog.h"

#include "FirmwarePackageInfo.h"
#include "ModelCatalogue.h"
#include "VornCommsThread.h"
#include "constants.h"
#include "ui_updatesdialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTextBrowser>
#include <QTreeWidget>

#include <algorithm>

namespace {

enum UpgradePage { kAdvancedPage = 0, kWizardStep1Page = 1, kWizardStep2Page = 2 };

constexpr int kComponentRows = 8;
constexpr int kStorageRow = 6;
constexpr int kBleRow = 7;

const QString kNotLoaded = QStringLiteral("...not loaded...");
const QString kNotSupported = QStringLiteral("...not supported...");

// The package record's component of each table row, in table order.
PackageComponentInfo *recordComponent(int row)
{
    FirmwarePackageInfo &r = gFirmwarePackageInfo;
    PackageComponentInfo *const components[kComponentRows] = {&r.xmega,     &r.fpga,       &r.fx3,
                                                              &r.corvelapp, &r.corvelmac,  &r.corveldual,
                                                              &r.corvelstorage, &r.ble};
    return components[row];
}

bool rowHasCheckBox(int row)
{
    return row != kBleRow;
}

// The summary's status of Radio 2: the unit and the package agree on the first three fields, and on the fourth when
// both have one. A current text without three fields ("Not programmed", "Unknown") is not worth an upgrade.
bool radio2UpToDate(const QString &current, const QString &offered)
{
    const QStringList a = current.split(QLatin1Char('.'));
    const QStringList b = offered.split(QLatin1Char('.'));
    if (a.size() < 3 || b.size() < 3)
        return true;
    for (int i = 0; i < 3; ++i) {
        if (a[i] != b[i])
            return false;
    }
    return a.size() < 4 || b.size() < 4 || a[3] == b[3];
}

} // namespace

void updatesdialog::makeComponentItemCell(int row, int column, QTableWidgetItem *&item)
{
    item = new QTableWidgetItem;
    item->setFlags(item->flags() & ~(Qt::ItemIsSelectable | Qt::ItemIsEditable));
    ui->tableWidget->setItem(row, column, item);
}

void updatesdialog::makeComponentCheckCell(int row, int column, QCheckBox *&checkBox)
{
    auto *cell = new QWidget;
    checkBox = new QCheckBox(cell);
    // Nothing may be ticked before a package offers the component.
    checkBox->setEnabled(false);
    checkBox->setChecked(false);
    checkBox->setPalette(QPalette(QColor(80, 80, 80)));
    auto *layout = new QHBoxLayout(cell);
    layout->addWidget(checkBox);
    layout->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    layout->setContentsMargins(4, 4, 4, 4);
    ui->tableWidget->setCellWidget(row, column, cell);
}

void updatesdialog::makeComponentProgressCell(int row, int column, QProgressBar *&progress)
{
    auto *cell = new QWidget;
    progress = new QProgressBar(cell);
    progress->setRange(0, 100);
    progress->setValue(0);
    QPalette palette = progress->palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        palette.setBrush(group, QPalette::Highlight, QBrush(QColor(102, 255, 255), Qt::SolidPattern));
    progress->setPalette(palette);
    auto *layout = new QHBoxLayout(cell);
    layout->addWidget(progress);
    layout->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    layout->setContentsMargins(4, 4, 4, 4);
    ui->tableWidget->setCellWidget(row, column, cell);
}

void updatesdialog::buildComponentTable()
{
    static const char *const kNames[kComponentRows] = {"Controller:", "Video Processor:", "USB Driver:", "Radio 1:",
                                                       "Radio 2:",    "Radio:",           "Storage:",    "BLE:"};
    ComponentRow *const rows[kComponentRows] = {&xmegaRow(),     &fpgaRow(),       &fx3Row(),           &corvelAppRow(),
                                                &corvelMacRow(), &corvelDualRow(), &corvelStorageRow(), &bleRow()};
    QTableWidget *table = ui->tableWidget;
    if (table->rowCount() < kComponentRows)
        table->setRowCount(kComponentRows);

    // Only weight and slant are set: the rest of the font comes from the table when the item is drawn.
    QFont nameFont;
    nameFont.setWeight(75);
    nameFont.setItalic(true);
    for (int row = 0; row < kComponentRows; ++row) {
        ComponentRow *r = rows[row];
        makeComponentItemCell(row, 0, r->name);
        makeComponentItemCell(row, 1, r->currentVersion);
        makeComponentItemCell(row, 2, r->newVersion);
        if (rowHasCheckBox(row)) {
            makeComponentCheckCell(row, 3, r->upgrade);
            makeComponentProgressCell(row, 4, r->progress);
        }
        r->name->setText(tr(kNames[row]));
        r->name->setFont(nameFont);
        r->name->setBackground(QColor(0, 0, 0, 15));
    }

    for (int column = 0; column < 3; ++column)
        table->setColumnWidth(column, 115);
    table->setColumnWidth(3, 80);
    for (int row = 0; row < kComponentRows; ++row)
        table->setRowHeight(row, 24);
    QHeaderView *header = table->horizontalHeader();
    header->setFixedHeight(25);
    QFont headerFont = header->font();
    headerFont.setWeight(75);
    header->setFont(headerFont);
    header->setSectionResizeMode(QHeaderView::Fixed);
    table->verticalHeader()->setFixedWidth(80);
    table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table->setTabKeyNavigation(false);
    table->setFocusPolicy(Qt::NoFocus);
    table->setSelectionMode(QAbstractItemView::NoSelection);
    // The identity view shows the rows the attached model has.
    for (int row = 0; row < kComponentRows; ++row)
        table->setRowHidden(row, true);
}

void updatesdialog::refreshPackageComponentView()
{
    if (!upgradeTabBuilt(packageViewAwaitsUpgradeTab))
        return;
    const FirmwarePackageInfo &record = gFirmwarePackageInfo;
    ComponentRow *const rows[kComponentRows] = {&xmegaRow(),     &fpgaRow(),       &fx3Row(),           &corvelAppRow(),
                                                &corvelMacRow(), &corvelDualRow(), &corvelStorageRow(), &bleRow()};
    QWidget *const wizardPackageWidgets[] = {ui->s1_releaseNotesTextBrowser, ui->s1_releaseNotesLabel, ui->s1_nextBtn,
                                             ui->s1_nextBtnLabel};

    if (record.packageVersion.isEmpty()) {
        ui->fwVerLabel->setText(kNotLoaded);
        ui->s1_fwVerLabel->setText(kNotLoaded);
        for (QWidget *w : wizardPackageWidgets)
            w->hide();
        ui->upgradeBtn->setEnabled(false);
        ui->deviceCompatibleLabel->clear();
        ui->s1_deviceCompatibleLabel->clear();
        for (ComponentRow *r : rows)
            r->newVersion->setText(kNotLoaded);
        return;
    }

    // Package texts are shown as they are: the version labels take plain text and the notes go in as plain text.
    ui->fwVerLabel->setText(record.packageVersion);
    ui->s1_fwVerLabel->setText(record.packageVersion);
    ui->s1_releaseNotesTextBrowser->setPlainText(record.packageDescription);
    for (QWidget *w : wizardPackageWidgets)
        w->show();
    ui->upgradeBtn->setEnabled(true);

    const VornModelInfo identity = worker->getModelInfo();
    const bool supported = record.isModelSupported(qint32(identity.modelId), quint8(identity.hwRevision & 0xFF));
    // Without an identity yet there is nothing to refuse.
    const QString compatibility = supported                ? QStringLiteral("( supports current device )")
                                  : identity.modelId != 0 ? QStringLiteral("( does not support current device )")
                                                          : QString();
    ui->deviceCompatibleLabel->setText(compatibility);
    ui->s1_deviceCompatibleLabel->setText(compatibility);

    for (int row = 0; row < kComponentRows; ++row) {
        const QString &offered = recordComponent(row)->packageVersion;
        ComponentRow *r = rows[row];
        if (supported) {
            r->newVersion->setText(offered.isEmpty() ? QStringLiteral("Not Included") : offered);
            if (r->upgrade)
                r->upgrade->setEnabled(!offered.isEmpty());
        } else {
            r->newVersion->setText(kNotSupported);
            if (r->upgrade) {
                r->upgrade->setEnabled(false);
                r->upgrade->setChecked(false);
            }
        }
    }
    ui->tableWidget->setRowHidden(kStorageRow, record.corvelstorage.packageVersion.isEmpty());
}

void updatesdialog::updateDeviceFirmwareSummary()
{
    if (!upgradeTabBuilt(summaryAwaitsUpgradeTab))
        return;
    const FirmwarePackageInfo &record = gFirmwarePackageInfo;
    QLabel *summary = ui->s2_vornDeviceFwInfoLabel;
    const int mode = worker->getUsbCommsMode();
    // Through the radio module or the DFU bootloader the unit's own state is not known here.
    const bool radioOrBootloader = mode == 2 || mode == 3;
    const QString deviceName = PRODUCT_DEVICE_NAME.toHtmlEscaped();
    const QString productName = PRODUCT_NAME.toHtmlEscaped();

    if (!radioOrBootloader) {
        ui->s2_vornDeviceFwInfoGroupBox->setTitle(tr("%1 Firmware Info").arg(PRODUCT_NAME));
        if (!worker->isDeviceOpen()) {
            summary->setText(tr("%1 is not connected...<br>Please connect %1!").arg(deviceName));
            return;
        }
        if (record.deviceModelName == QLatin1String("...retrieving...")) {
            summary->setText(tr("%1 is now connected...<br>Please wait while %1 firmware info is retrieved...")
                                 .arg(deviceName));
            return;
        }
    }
    if (record.packageVersion.isEmpty()) {
        summary->setText(
            tr("...No firmware upgrade file has been loaded yet...<br>Please load firmware upgrade file!"));
        return;
    }

    const VornModelInfo identity = worker->getModelInfo();
    const bool supported = record.isModelSupported(qint32(identity.modelId), quint8(identity.hwRevision & 0xFF));
    ui->s2_upgradeBtn->setEnabled(supported);
    if (!supported) {
        summary->setText(tr("( Firmware upgrade file does not support current device )<br>"));
        return;
    }

    // Summary order and labels; the table's rows are Controller, Video Processor, USB Driver, ... as well.
    static const char *const kLabels[kComponentRows] = {"- Controller:", "- Video Processor:", "- USB Driver:",
                                                        "- Radio 1:",    "- Radio 2:",         "- Radio :",
                                                        "- Storage:",    "- BLE:"};
    const ComponentRow *const rows[kComponentRows] = {&xmegaRow(),     &fpgaRow(),       &fx3Row(),           &corvelAppRow(),
                                                      &corvelMacRow(), &corvelDualRow(), &corvelStorageRow(), &bleRow()};
    const int considered = radioOrBootloader ? 1 : kComponentRows;
    QString table = QStringLiteral("<table width=\"100%\">");
    bool scheduled = false;
    for (int row = 0; row < considered; ++row) {
        if (recordComponent(row)->fileName.isEmpty())
            continue;
        if (row == kBleRow && isKalo5Model(identity.modelId))
            continue;
        const QString current = rows[row]->currentVersion->text();
        const QString offered = rows[row]->newVersion->text();
        bool upToDate = current == offered;
        if (row == 4)
            upToDate = radio2UpToDate(current, offered);
        else if (row == kStorageRow)
            upToDate = false; // the storage cannot be read back: it is always written
        scheduled = scheduled || !upToDate;
        table += QStringLiteral("<tr><td width=\"25%\"></td><td width=\"25%\">") + tr(kLabels[row]) +
                 (upToDate ? QStringLiteral("</td><td width=\"50%\"><i>Up-to-date</i></td></tr>")
                           : QStringLiteral("</td><td width=\"50%\"><i>Scheduled for update</i></td></tr>"));
    }
    table += QStringLiteral("</table>");
    if (scheduled) {
        summary->setText(table + QStringLiteral("<br><br><br>There are ") + productName +
                         QStringLiteral(" components that are scheduled for updates...") +
                         QStringLiteral("<br>A firmware upgrade is recommended.<br>"));
    } else {
        summary->setText(table + QStringLiteral("<br><br><br>") + productName +
                         QStringLiteral(" device firmware is already up-to-date...") +
                         QStringLiteral("<br>No firmware upgrade is necessary.<br>"));
    }
}

bool updatesdialog::packageTreeItemLess(int column, const QTreeWidgetItem *a, const QTreeWidgetItem *b)
{
    const QString textA = a->text(column);
    const QString textB = b->text(column);
    const bool revisionA = textA.contains(QLatin1String("Rev"));
    const bool revisionB = textB.contains(QLatin1String("Rev"));
    if (revisionA && revisionB)
        return textA < textB;
    if (revisionA != revisionB)
        return revisionA;
    return textB < textA;
}

void updatesdialog::sortPackageTreeItem(QTreeWidgetItem *item, int column)
{
    // All children out and back in sorted order at once: the same order as moving them one by one, without the
    // quadratic cost of a remove and an insert per child.
    QList<QTreeWidgetItem *> children = item->takeChildren();
    std::sort(children.begin(), children.end(), [column](const QTreeWidgetItem *a, const QTreeWidgetItem *b) {
        return packageTreeItemLess(column, a, b);
    });
    item->insertChildren(0, children);
}

void updatesdialog::on_s1_nextBtn_clicked()
{
    ui->upgradeStackedWidget->setCurrentIndex(kWizardStep2Page);
}

void updatesdialog::on_s2_backBtn_clicked()
{
    ui->upgradeStackedWidget->setCurrentIndex(kWizardStep1Page);
}

void updatesdialog::on_simplifyUpgradeOptionsBtn_clicked()
{
    on_s2_backBtn_clicked();
}

int updatesdialog::packageFamilyIndex() const
{
    const QComboBox *family = ui->upgradeStackedWidget->currentIndex() == kAdvancedPage ? ui->s2_modelComboBox
                                                                                         : ui->s1_modelComboBox;
    return family->currentIndex();
}
