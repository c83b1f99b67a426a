#include "updatesdialog.h"

#include "AnalyticsAcceptDialog.h"
#include "DeferredPages.h"
#include "GoogleAnalytics.h"
#include "VornCommsThread.h"
#include "constants.h"
#include "ModelDialogs.h"
#include "ResetDirectionsDialog.h"
#include "PresetsEditDialog.h"
#include "SettingDialogs.h"
#include "SettingsDialogs.h"
#include "ui_updatesdialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QFileSystemWatcher>
#include <QFont>
#include <QHeaderView>
#include <QPalette>
#include <QProgressBar>
#include <QScrollBar>
#include <QSettings>
#include <QStyle>
#include <QStyleFactory>
#include <QTableWidget>
#include <QTextBrowser>
#include <QThread>
#include <QTimer>

#include <utility>

namespace {

const QString kSettingsOrganisation = QStringLiteral("Marovin");
const QString kSettingsGroup = QStringLiteral("Settings");
const QString kPackageFileLocationKey = QStringLiteral("PackageFileLocation");

// The main tab widget's pages by index.
constexpr int kScreenControlsTab = 4;
constexpr int kFrequencyPresetsTab = 5;
constexpr int kLogsTab = 8;
constexpr int kSettingsTab = 1;

// One look for every window of the program: dark surfaces, light text, cyan selection.
QPalette programPalette()
{
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(53, 53, 53));
    palette.setColor(QPalette::WindowText, Qt::white);
    palette.setColor(QPalette::Base, QColor(25, 25, 25));
    palette.setColor(QPalette::AlternateBase, QColor(53, 53, 53));
    palette.setColor(QPalette::ToolTipBase, Qt::white);
    palette.setColor(QPalette::ToolTipText, Qt::white);
    palette.setColor(QPalette::Text, Qt::white);
    palette.setColor(QPalette::Button, QColor(53, 53, 53));
    palette.setColor(QPalette::ButtonText, QColor(204, 229, 229));
    palette.setColor(QPalette::BrightText, Qt::red);
    palette.setColor(QPalette::Link, QColor(42, 130, 218));
    palette.setColor(QPalette::Highlight, QColor(102, 255, 255));
    palette.setColor(QPalette::HighlightedText, Qt::black);
    // A disabled control must not look clickable: its text goes half way towards the surface it stands on.
    const auto dimmed = [](const QColor &text) {
        const QColor surface(53, 53, 53);
        return QColor((text.red() + surface.red()) / 2, (text.green() + surface.green()) / 2,
                      (text.blue() + surface.blue()) / 2);
    };
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, dimmed(palette.color(QPalette::Active, role)));
    return palette;
}

// The two progress dialogs never show themselves: only a request shows them, and only until its result arrives.
QProgressDialog *makeProgressDialog(const QString &cancelText, QWidget *parent, QProgressBar *&bar)
{
    auto *dialog = new QProgressDialog(QString(), cancelText, 0, 100, parent);
    dialog->setMinimumWidth(420);
    dialog->setAutoClose(false);
    dialog->setAutoReset(false);
    dialog->setWindowModality(Qt::WindowModal);
    bar = new QProgressBar(dialog);
    dialog->setBar(bar);
    dialog->setMinimumDuration(0);
    dialog->reset();
    return dialog;
}

void formatTableHeader(QTableWidget *table, std::initializer_list<int> widths)
{
    QHeaderView *header = table->horizontalHeader();
    header->setFixedHeight(25);
    QFont font = header->font();
    font.setWeight(75);
    header->setFont(font);
    int section = 0;
    for (int width : widths)
        header->resizeSection(section++, width);
    table->setTabKeyNavigation(false);
}

// The tooltip's look. It is given to the tooltip's label alone: a style sheet on the application would put every
// widget of every window under the style sheet style, and the window's form would be restyled page by page as it is
// built (a third of the start-up time), all for a rule that matches the tooltip only.
const QString kToolTipStyleSheet =
    QStringLiteral("QToolTip { color: #ffffff; background-color: #2a82da; border: 1px solid white; }");

class ToolTipLook : public QObject
{
public:
    explicit ToolTipLook(QObject *parent) : QObject(parent) { setObjectName(QStringLiteral("vornToolTipLook")); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Qt's tooltip label is polished while it is made, before its margin and opacity are taken from the style,
        // so the sheet is there for them as an application sheet would be. When the tooltip is placed, Qt gives the
        // label an empty sheet of its own (to tie it to the style sheets of the widget it belongs to) and then sizes
        // it: the style change that brings puts the tooltip's sheet back before the size is taken.
        const QEvent::Type type = event->type();
        if ((type == QEvent::Polish || type == QEvent::StyleChange) && watched->isWidgetType()
            && qstrcmp(watched->metaObject()->className(), "QTipLabel") == 0) {
            auto *label = static_cast<QWidget *>(watched);
            if (label->styleSheet() != kToolTipStyleSheet)
                label->setStyleSheet(kToolTipStyleSheet);
        }
        return QObject::eventFilter(watched, event);
    }
};

void giveToolTipsTheirLook()
{
    if (qApp->findChild<ToolTipLook *>(QStringLiteral("vornToolTipLook"), Qt::FindDirectChildrenOnly))
        return;
    qApp->installEventFilter(new ToolTipLook(qApp));
}

// Runs the work once the window has been painted for the first time, from the event loop. A window that is not on
// screen when the event loop first runs (one that is never shown) gets it then; one that is shown but not painted
// gets it at the latest a second later.
class FirstPaintFollower : public QObject
{
public:
    FirstPaintFollower(QWidget *window, std::function<void()> work)
        : QObject(window), m_window(window), m_work(std::move(work))
    {
        window->installEventFilter(this);
        QTimer::singleShot(0, this, [this] {
            if (!m_window->isVisible())
                run();
        });
        QTimer::singleShot(1000, this, [this] { run(); });
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_window && event->type() == QEvent::Paint) {
            m_window->removeEventFilter(this);
            // After the paint event has been handled, so the frame is complete.
            QTimer::singleShot(0, this, [this] { run(); });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void run()
    {
        if (!m_work)
            return;
        m_window->removeEventFilter(this);
        const std::function<void()> work = std::move(m_work);
        m_work = nullptr;
        deleteLater();
        work();
    }

    QWidget *m_window;
    std::function<void()> m_work;
};

void afterFirstPaint(QWidget *window, std::function<void()> work)
{
    new FirstPaintFollower(window, std::move(work));
}

} // namespace

Qt::WindowFlags mainWindowFlags()
{
    // Written as Qt keeps them for a window without parent (it adds the window type and the system menu to these
    // hints), so that setting them again on a window that has them is recognised as no change: a real change of
    // flags re-applies the style sheets of every widget in the window.
    return Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
           | Qt::WindowCloseButtonHint;
}

SelectVornModelDialog *updatesdialog::modelSelectionDialog()
{
    if (!selectVornModelDialog)
        selectVornModelDialog = new SelectVornModelDialog(this);
    return selectVornModelDialog;
}

OriginaVornResetlUpdateDialog *updatesdialog::resetDirectionsDialog()
{
    if (!originalVornResetUpdateDialog) {
        originalVornResetUpdateDialog = new OriginaVornResetlUpdateDialog(this);
        connect(originalVornResetUpdateDialog, &OriginaVornResetlUpdateDialog::cancelUpgrade, this,
                &updatesdialog::cancelUpgrade); // 23
    }
    return originalVornResetUpdateDialog;
}

// Each made on first use with the window as its parent, as the model selection above.
template<typename Dialog>
static Dialog *madeOnFirstUse(Dialog *&dialog, QWidget *parent)
{
    if (!dialog)
        dialog = new Dialog(parent);
    return dialog;
}

OriginalVornModelSelectDialog *updatesdialog::originalModelDialog()
{
    return madeOnFirstUse(originalVornModelSelectDialog, this);
}

ConfigFreqChannelsDialog *updatesdialog::freqChannelsDialog()
{
    return madeOnFirstUse(configFreqChannelsDialog, this);
}

Configuration *updatesdialog::regionDialog()
{
    return madeOnFirstUse(configurationDialog, this);
}

apiconfiguration *updatesdialog::apiRegionDialog()
{
    return madeOnFirstUse(apiConfigurationDialog, this);
}

osdnamedialog *updatesdialog::txNameDialog()
{
    return madeOnFirstUse(osdNameDialog, this);
}

FanControlDialog *updatesdialog::fanModeDialog()
{
    return madeOnFirstUse(fanControlDialog, this);
}

AudioPhaseControlDialog *updatesdialog::audioPhaseDialog()
{
    return madeOnFirstUse(audioPhaseControlDialog, this);
}

highqualitymodedialog *updatesdialog::qualityModeDialog()
{
    return madeOnFirstUse(highQualityModeDialog, this);
}

apihighqualitymodedialog *updatesdialog::apiQualityModeDialog()
{
    return madeOnFirstUse(apiHighQualityModeDialog, this);
}

uplinkmodedialog *updatesdialog::broadcastModeDialog()
{
    return madeOnFirstUse(uplinkModeDialog, this);
}

reconnectUSBcableDialog *updatesdialog::reconnectCableDialog()
{
    return madeOnFirstUse(reconnectUsbCableDialog, this);
}

gen2PairInstructionsDialog *updatesdialog::gen2PairingDialog()
{
    return madeOnFirstUse(gen2PairInstructions, this);
}

gen3PairInstructionsDialog *updatesdialog::gen3PairingDialog()
{
    return madeOnFirstUse(gen3PairInstructions, this);
}

QProgressDialog *updatesdialog::busyDialog()
{
    if (!progressDialog)
        progressDialog = makeProgressDialog(tr("Cancel"), this, progressBar);
    return progressDialog;
}

QProgressBar *updatesdialog::busyBar()
{
    busyDialog();
    return progressBar;
}

QProgressDialog *updatesdialog::pairingBusyDialog()
{
    if (!pairingProgressDialog) {
        pairingProgressDialog = makeProgressDialog(tr("Cancel"), this, pairingProgressBar);
        connect(pairingProgressDialog, &QProgressDialog::canceled, this, &updatesdialog::cancelWiredPairing); // 25
    }
    return pairingProgressDialog;
}

QProgressBar *updatesdialog::pairingBusyBar()
{
    pairingBusyDialog();
    return pairingProgressBar;
}

updatesdialog::updatesdialog(QWidget *parent)
    // The program's frame from the start: setting it after the form is built would restyle every widget again.
    : QDialog(parent, parent ? Qt::WindowFlags() : mainWindowFlags()),
      ui(new Ui::updatesdialog)
{
    initAppResources();
    // Fusion draws the same on every platform, so the dark palette below looks the same everywhere. When the
    // platform has no Fusion the default style stays. Style and palette come before the form is built: set
    // afterwards, each would polish every widget of the form once more.
    if (QStyle *fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(fusion);
    QApplication::setPalette(programPalette());
    giveToolTipsTheirLook();
    {
        const QuietPageShows quiet;
        ui->setupUi(this);
    }

    // Before any dialog is made, so that none of them offers a context-help button.
    QApplication::setAttribute(Qt::AA_DisableWindowContextHelpButton);

    analyticsAcceptDialog = new analyticsacceptDialog(this);
    analytics = new googleAnalytics(this);

    ui->lazyForm.partBuilt = [this](QWidget *page) { formPageBuilt(page); };

    ui->warningStatusLabel->setText(QString());
    ui->vornManageUpdateBtn->hide();
    // Frequency presets are never offered; Screen Controls and Logs come back through the maintenance command line.
    ui->vornOptionsTabs->setTabVisible(kFrequencyPresetsTab, false);
    ui->vornOptionsTabs->setTabVisible(kScreenControlsTab, false);
    ui->vornOptionsTabs->setTabVisible(kLogsTab, false);
    hideWhatStartsHidden(this);
    setWindowTitle(tr("Vorn Manager"));

    lutFileWatcher = new QFileSystemWatcher(this);
    connect(lutFileWatcher, &QFileSystemWatcher::fileChanged, this, &updatesdialog::LUTFileChanged); // 1
    connect(&downloadManager, &DownloadManager::signalDownloadFinished, this, &updatesdialog::downloadFinished); // 2
    connect(&downloadManager, &DownloadManager::signalDownloadProgress, this, &updatesdialog::downloadProgess); // 3

    progressTimer = new QTimer(this);
    connect(progressTimer, &QTimer::timeout, this, &updatesdialog::onTimerTimeout); // 4

    workerThread = new QThread;
    worker = new VornCommsThread;
    gCommsThread = worker;
    worker->moveToThread(workerThread);
    worker->setLutFileSystem(&lutFileSystem);
    worker->setWiredDeviceList(&connectedDevices);
    worker->setPairedDeviceList(&pairedDevices);

    // Every signal of the worker is connected before its thread starts, so even its first console line is shown.
    connect(worker, &VornCommsThread::threadStartRequested, workerThread, [this] { workerThread->start(); }); // 5
    connect(workerThread, &QThread::started, worker, &VornCommsThread::threadTask); // 6
    // Direct: the destructor blocks the GUI thread in wait(), so a queued quit would never be delivered.
    connect(worker, &VornCommsThread::threadStopped, workerThread, &QThread::quit, Qt::DirectConnection); // 7
    connect(worker, &VornCommsThread::connectionChange, this, &updatesdialog::connectionChanged); // 8
    connect(worker, &VornCommsThread::upgradeProgess, this, &updatesdialog::upgradeProgess); // 9
    connect(worker, &VornCommsThread::upgradeFinished, this,
            [this](bool succeeded, int fileId, int upgradeErrorCodes, int libusbErrorCode) {
                upgradeFinished(succeeded, qlonglong(fileId), upgradeErrorCodes, libusbErrorCode);
            }); // 10
    connect(worker, &VornCommsThread::deviceInfoChanged, this, &updatesdialog::deviceInfoChanged); // 11
    connect(worker, &VornCommsThread::setFinished, this, &updatesdialog::setFinished); // 12
    connect(worker, &VornCommsThread::upgradeFailed, this, &updatesdialog::upgradeFailed); // 13
    connect(worker, &VornCommsThread::promptRecoverBrickedBootloaderDevice, this,
            &updatesdialog::promptRecoverBrickedBootloaderDevice); // 14
    connect(worker, &VornCommsThread::hide_recoveryUpgradeBtn, this, &updatesdialog::hide_recoveryUpgradeBtn); // 15
    connect(worker, &VornCommsThread::hide_recoveryUpgradeBtn_2, this,
            &updatesdialog::hide_recoveryUpgradeBtn_2); // 16
    connect(worker, &VornCommsThread::updateFirmwareUpgradeForLPCBootloader, this,
            &updatesdialog::updateFirmwareUpgradeForLPCBootloader); // 17
    connect(worker, &VornCommsThread::upgradeProgressByTimer, this, &updatesdialog::upgradeProgressByTimer); // 18
    connect(worker, &VornCommsThread::updateRadioNoteLabelonAdvFwUpgrade, this,
            &updatesdialog::updateRadioNoteLabelonAdvFwUpgrade); // 19
    connect(worker, &VornCommsThread::sendDebugOutput, this, &updatesdialog::appendWorkerDebugOutput); // 20
    connect(worker, &VornCommsThread::sendAppLogOutput, this, &updatesdialog::appendAppLogOutput); // 21
    connect(worker, &VornCommsThread::sendMacLogOutput, this, &updatesdialog::appendMacLogOutput); // 22
    // 23, the reset directions' cancelUpgrade, is connected when that dialog is made (resetDirectionsDialog()).
    connect(worker, &VornCommsThread::wiredPairingStatus, this, &updatesdialog::wiredPairingStatus); // 24
    // 25, the wired pairing's busy dialog's canceled, is connected when that dialog is made (pairingBusyDialog()).
    connect(worker, &VornCommsThread::pairedDeviceStatus, this, &updatesdialog::pairedDeviceStatus); // 26
    connect(ui->vornOptionsTabs, &QTabWidget::currentChanged, this, &updatesdialog::mainTabSelected); // 27
    // Beyond those: whichever way the wired-pairing page or the paired-devices list is left, the tabs it disabled
    // come back.
    connect(ui->pairingStackedWidget, &QStackedWidget::currentChanged, this, &updatesdialog::pairingPageChanged);

    worker->requestStart();

    refreshDeviceFirmwareVersions();
    refreshPackageComponentView();
    showSelectModelOption(false);

    const bool consentStored = analyticsacceptDialog::readEnableAnalytics(&analyticsAcceptDialog->accepted);
    if (!consentStored)
        analyticsAcceptDialog->setVisible(true); // window-modal; drawn once the event loop runs
    // What the start sends to the network goes out once the window is on screen: the network code would otherwise
    // hold up its first paint by a few milliseconds. A check the caller started in the meantime is not cancelled for
    // the program-version check (a user cannot start one before the window is painted).
    afterFirstPaint(this, [this, sendCached = consentStored && analyticsAcceptDialog->accepted] {
        if (downloadManager.status != DM_STATUS_RUNNING)
            checkUpdatesFunction(DM_PACKAGE_MANAGER_WIN);
        if (sendCached)
            analytics->sendCachedEvents();
    });
}

void updatesdialog::hideWhatStartsHidden(QWidget *within)
{
    for (const char *name : {"unpairAllButton", "recoveryUpgradeBtn", "recoveryUpgradeBtn_2",
                             "goBackToNoConnectedPagePairingButton", "goBackToNoConnectedPagePairingButton_2",
                             "unpairAllButton_ThirdGen", "rxPairingInstructionsLabel_unpairAll",
                             "pairedDevicesButton"}) {
        if (QWidget *w = within->findChild<QWidget *>(QLatin1String(name)))
            w->hide();
    }
}

void updatesdialog::formPageBuilt(QWidget *page)
{
    hideWhatStartsHidden(page);
    if (page == ui->upgradeTab) {
        ui->recoveryUpgradeBtn->setGeometry(430, 370, 151, 31);
        // The wizard's recovery button lies in the firmware info box (581 x 311), where 430, 370 would put it out
        // of sight: it keeps its place in the box's button row, between "Advanced Options..." and "Start Upgrade!".
        ui->recoveryUpgradeBtn_2->setGeometry(215, 265, 151, 31);
        buildComponentTable();
        // What was asked of the tab before it was built, drawn as it stands now.
        if (std::exchange(versionsAwaitUpgradeTab, false))
            refreshDeviceFirmwareVersions();
        if (std::exchange(packageViewAwaitsUpgradeTab, false))
            refreshPackageComponentView();
        if (std::exchange(summaryAwaitsUpgradeTab, false))
            updateDeviceFirmwareSummary();
        if (std::exchange(radioNoteAwaitsUpgradeTab, false))
            showRadioVersionNote();
    } else if (page == ui->aboutTab) {
        fillAboutTab();
    } else if (page == ui->colorProcessingTab) {
        ui->colorProcessingLabel->setText(
            tr("<html><head/><body><p><span style=\" color:#FFFFFF;\">Color processing is available on 2nd, 3rd, "
               "and 4th generation Vorn Rx Devices.</span></p></body></html>"));
        formatTableHeader(ui->editPresetsTableWidget, {200, 70, 180});
        formatTableHeader(ui->editPresetsTableWidget_1D, {200, 70, 180});
        for (QWidget *w :
             {static_cast<QWidget *>(ui->editPresetsAddBtn), static_cast<QWidget *>(ui->editPresetsModifyBtn),
              static_cast<QWidget *>(ui->editPresetsDeleteBtn), static_cast<QWidget *>(ui->editPresetsUpBtn),
              static_cast<QWidget *>(ui->editPresetsDownBtn), static_cast<QWidget *>(ui->editPresetsResetBtn),
              static_cast<QWidget *>(ui->editPresetsLoadBtn), static_cast<QWidget *>(ui->editPresetsApplyBtn),
              static_cast<QWidget *>(ui->loadLutUploadBtn), static_cast<QWidget *>(ui->editPresets1DLutsBtn),
              static_cast<QWidget *>(ui->editPresets3DLutsBtn),
              static_cast<QWidget *>(ui->editPresetsTableWidget_1D)})
            w->hide();
        ui->loadLutGroupBox->hide();
        ui->editPresetsGroupBox->hide();
        ui->controlLutGroupBox->hide();
    } else if (page == ui->wiredPairingPage) {
        QTableWidget *connected = ui->connectedDevicesTableWidget;
        formatTableHeader(connected, {160, 100, 120, 60, 100});
        connected->setFocusPolicy(Qt::NoFocus);
        connected->setSelectionMode(QAbstractItemView::NoSelection);
    } else if (page == ui->settingsTab) {
        for (QWidget *w : {ui->selectRegionButton, ui->selectFreqChannelsButton, ui->setTxNameButton,
                           ui->setAudioPhaseButton, ui->setHighQualityModeButton, ui->setBroadcastModeButton,
                           ui->selectFanModeButton})
            w->hide();
        resizeSettingsBox();
    }
    // Building a page puts the form's own tab order back over the whole window; the window's order for the
    // advanced upgrade page comes after it, as when the form was built in one go.
    if (isFormPageBuilt(ui->upgradeTab))
        orderUpgradePageTabs();
}

void updatesdialog::orderUpgradePageTabs()
{
    // Tab walks the advanced upgrade page top to bottom: the two package sources, the components, then Upgrade.
    QList<QWidget *> chain{ui->checkUpdatesBtn, ui->updateFromFileBtn};
    for (const ComponentRow *row : {&xmegaRow(), &fpgaRow(), &fx3Row(), &corvelAppRow(), &corvelMacRow(),
                                    &corvelDualRow(), &corvelStorageRow()}) {
        if (row->upgrade)
            chain << row->upgrade;
    }
    chain << ui->upgradeBtn;
    for (int i = 1; i < chain.size(); ++i)
        QWidget::setTabOrder(chain[i - 1], chain[i]);
}

ComponentRow &updatesdialog::tableRow(ComponentRow &row)
{
    ui->upgradeTabPart.ensureBuilt();
    return row;
}

QWidget *updatesdialog::formWidget(const QString &name)
{
    return ui->widgetNamed(name);
}

bool updatesdialog::isFormPageBuilt(const QWidget *page) const
{
    return ui->lazyForm.isBuilt(page);
}

bool updatesdialog::upgradeTabBuilt(bool &awaits)
{
    if (isFormPageBuilt(ui->upgradeTab))
        return true;
    awaits = true;
    return false;
}

void updatesdialog::setVisible(bool visible)
{
    if (!visible || isVisible() || findChild<QObject *>(DeferredPages::kObjectName, Qt::FindDirectChildrenOnly)) {
        QDialog::setVisible(visible);
        return;
    }
    // The window's first show: the pages it does not show wait for their polish until the first frame is on screen
    // (or until one of them is about to be shown, whichever is first).
    auto *deferred = new DeferredPages(this);
    deferred->begin();
    QDialog::setVisible(true);
    deferred->end();
    // One event-loop turn after the frame's own, so that the frame reaches the screen first.
    afterFirstPaint(this, [deferred] { QTimer::singleShot(0, deferred, [deferred] { deferred->finish(); }); });
}

updatesdialog::~updatesdialog()
{
    // What the first show held back is not styled only to be destroyed (hiding the window would style it).
    delete findChild<QObject *>(DeferredPages::kObjectName, Qt::FindDirectChildrenOnly);
    showPendingConsoleText(); // the worker's last lines are not dropped with the window
    worker->requestStop();
    // No time limit is needed: every wait of the worker gives up within about a second of the stop (the radio's
    // reply waits and drains included), and a step ended so sends nothing more. Only what must not be cut short
    // finishes first: the exchange in flight, the controller's own image (whichever way it is written) and a preset
    // write that has erased its area, since either cut off would leave the unit without its controller application
    // or its presets. Every other upload is cut, the radio's too; a radio left in its bootloader is taken through it
    // again by its next upgrade.
    workerThread->wait();
    delete workerThread;
    workerThread = nullptr;
    delete worker;
    worker = nullptr;
    gCommsThread = nullptr;
    delete analytics;
    analytics = nullptr;
    delete ui;
}

void updatesdialog::savePackageFileLocation(const QString &directory)
{
    QSettings settings(kSettingsOrganisation, APP_NAME);
    settings.beginGroup(kSettingsGroup);
    settings.setValue(kPackageFileLocationKey, directory);
    settings.endGroup();
}

void updatesdialog::loadPackageFileLocation(QString &directory)
{
    QSettings settings(kSettingsOrganisation, APP_NAME);
    settings.beginGroup(kSettingsGroup);
    if (settings.contains(kPackageFileLocationKey))
        directory = settings.value(kPackageFileLocationKey).toString();
    settings.endGroup();
}

void updatesdialog::presentBusy(QProgressDialog &dialog, QProgressBar *bar, const QString &title,
                                const QString &label)
{
    // A title bar without buttons: the request cannot be abandoned from here, only its result ends the wait.
    dialog.setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint);
    dialog.setWindowTitle(title);
    dialog.setLabelText(label);
    dialog.setCancelButton(nullptr);
    bar->setValue(0);
    bar->setMaximum(0);
    bar->setTextVisible(false);
    dialog.reset();
    dialog.show();
}

void updatesdialog::showBusy(const QString &title, const QString &label)
{
    presentBusy(*busyDialog(), busyBar(), title, label);
}

void updatesdialog::showSelectModelOption(bool isShown)
{
    ui->origVornComboBox->setVisible(isShown);
    ui->vornInfoGroupBox->setTitle(isShown ? tr("Select ") + PRODUCT_NAME + tr(" Model Type:")
                                           : PRODUCT_NAME + tr(" Device Type:"));
    for (QWidget *w : {static_cast<QWidget *>(ui->deviceTypeTitleLabel), static_cast<QWidget *>(ui->deviceTypeLabel),
                       static_cast<QWidget *>(ui->serialNumTitleLabel), static_cast<QWidget *>(ui->serialNumLabel)})
        w->setVisible(!isShown);
}

void updatesdialog::mainTabSelected()
{
    if (ui->vornOptionsTabs->currentIndex() == kSettingsTab)
        resizeSettingsBox();
}
