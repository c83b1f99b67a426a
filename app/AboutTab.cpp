// The About tab, the two buttons that lead out of the program (the consent dialog, the downloads page) and the usage
// events of the main tab and the upgrade wizard's shortcuts.
#include "updatesdialog.h"

#include "AnalyticsAcceptDialog.h"
#include "BuildInfo.h"
#include "FirmwarePackageInfo.h"
#include "GoogleAnalytics.h"
#include "Prompts.h"
#include "constants.h"
#include "ui_updatesdialog.h"

#include <QFile>
#include <QUrl>

namespace {

// The upgrade tab's stacked pages: the advanced page is the first.
constexpr int kAdvancedUpgradePage = 0;

// A compiled-in text, whole (the resource's own size bounds the read); empty when it is missing.
QByteArray resourceBytes(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

} // namespace

QString updatesdialog::aboutVersionText(const QByteArray &versionFile)
{
    const QString text = QString::fromUtf8(versionFile).simplified();
    if (text.isEmpty())
        return QString();
    // Only major, minor and patch: a fourth part (a build counter) is not shown.
    const QStringList parts = text.split(QLatin1Char('.'));
    return QStringList(parts.mid(0, 3)).join(QLatin1Char('.'));
}

QString updatesdialog::aboutBuildValue(const char *value)
{
    return value && *value ? QString::fromUtf8(value) : QStringLiteral("NA");
}

void updatesdialog::fillAboutTab()
{
    ui->aboutGroupBox->setTitle(tr("Vorn Manager Info"));
    ui->aboutVersionLabel->setText(
        aboutVersionText(resourceBytes(QStringLiteral(":/myresources/") + VERSION_RESOURCE_NAME)));
    ui->aboutVersionLabel_Branch->setText(aboutBuildValue(VORN_BUILD_BRANCH));
    ui->aboutVersionLabel_BuildNumber->setText(aboutBuildValue(VORN_BUILD_NUMBER));
    ui->aboutVersionLabel_CommitHash->setText(aboutBuildValue(VORN_BUILD_COMMIT));
    ui->aboutCopyrightLabel->setText(tr("\u00a9 Marovin. All rights reserved."));
    ui->licenseTextBrowser->setPlainText(
        QString::fromUtf8(resourceBytes(QStringLiteral(":/myresources/LICENSE.TXT"))));
}

void updatesdialog::sendUsageEvent(const QString &category, const QString &action, const QString &label)
{
    // The form connects its handlers before the client and the consent dialog exist.
    if (!analytics || !analyticsAcceptDialog)
        return;
    analytics->clearEvent();
    analytics->currentEvent.category = category;
    analytics->currentEvent.action = action;
    analytics->currentEvent.label = label;
    if (analyticsAcceptDialog->accepted)
        analytics->sendEvent(analytics->currentEvent);
}

void updatesdialog::on_aboutDiagnosticsBtn_clicked()
{
    // Window-modal: the dialog stores the user's new choice itself.
    analyticsAcceptDialog->setVisible(true);
}

void updatesdialog::on_vornManageUpdateBtn_clicked()
{
    // A browser that cannot be started is not reported.
    Prompts::instance().openUrl(QUrl(gFirmwarePackageInfo.downloadsPageUrl));
}

void updatesdialog::on_vornOptionsTabs_currentChanged(int index)
{
    if (!analytics)
        return;
    // The first tab change ends the client's replay of events kept from earlier runs.
    analytics->flushing = false;
    if (index < 0)
        return; // no tab is shown; there is nothing to name
    // Hidden tabs keep their indices, so the title is always that of the tab at index.
    sendUsageEvent(QStringLiteral("Top Level Info"), QStringLiteral("Active Tab"), ui->vornOptionsTabs->tabText(index));
}

void updatesdialog::on_s1_checkUpdatesBtn_clicked()
{
    on_checkUpdatesBtn_clicked();
    // After the check has started, so that one that fails at once is counted too.
    sendUsageEvent(QStringLiteral("Firmware Upgrade"), QStringLiteral("Load from Web"));
}

void updatesdialog::on_s1_advancedUpgradeOptionsBtn_clicked()
{
    ui->upgradeStackedWidget->setCurrentIndex(kAdvancedUpgradePage);
    sendUsageEvent(QStringLiteral("Firmware Upgrade"), QStringLiteral("Advanced Tab"));
}

void updatesdialog::on_s2_advancedUpgradeOptionsBtn_clicked()
{
    on_s1_advancedUpgradeOptionsBtn_clicked();
}
