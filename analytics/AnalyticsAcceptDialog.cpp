#include "AnalyticsAcceptDialog.h"

#include "AnalyticsCache.h"
#include "Prompts.h"
#include "ui_analyticsacceptdialog.h"

#include <QDebug>
#include <QSettings>
#include <QUrl>

namespace {

const QString kEnableAnalyticsKey = QStringLiteral("EnableAnalytics");
const QString kWebSiteBaseUrlKey = QStringLiteral("WebSiteBaseUrl");
// Used until "WebSiteBaseUrl" is set; only ever opened in the user's browser when the user clicks the link.
const QString kDefaultWebSiteBaseUrl = QStringLiteral("https://www.marovin.com");

void openSettingsGroup(QSettings &settings)
{
    settings.beginGroup(QStringLiteral("Settings"));
}

} // namespace

analyticsacceptDialog::analyticsacceptDialog(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::analyticsacceptDialog)
{
    ui->setupUi(this);
    // The form leaves the link's target open; it comes from the settings so that no address is fixed in the form.
    ui->pairingWarningLabel_2->setText(ui->pairingWarningLabel_2->text().arg(privacyPageUrl().toHtmlEscaped()));
}

analyticsacceptDialog::~analyticsacceptDialog()
{
    delete ui;
}

bool analyticsacceptDialog::readEnableAnalytics(bool *out)
{
    QSettings settings(QStringLiteral("Marovin"), QStringLiteral("VornManager"));
    openSettingsGroup(settings);
    if (!settings.contains(kEnableAnalyticsKey))
        return false;
    // The stored text is read as Qt reads a text as a bool: empty, "0" and "false" in any case are no.
    const QString text = settings.value(kEnableAnalyticsKey).toString();
    const bool yes = !(text.isEmpty() || text == QLatin1String("0")
                       || text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0);
    if (out)
        *out = yes;
    return true;
}

void analyticsacceptDialog::saveEnableAnalytics(const bool &accepted)
{
    QSettings settings(QStringLiteral("Marovin"), QStringLiteral("VornManager"));
    openSettingsGroup(settings);
    settings.setValue(kEnableAnalyticsKey, QString::number(accepted ? 1 : 0));
    settings.sync();
}

QString analyticsacceptDialog::privacyPageUrl()
{
    QSettings settings(QStringLiteral("Marovin"), QStringLiteral("VornManager"));
    openSettingsGroup(settings);
    QString base = settings.value(kWebSiteBaseUrlKey).toString().trimmed();
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    // Nothing but slashes is no address either: without the default the link would be a bare path.
    if (base.isEmpty())
        base = kDefaultWebSiteBaseUrl;
    return base + QStringLiteral("/pages/privacy");
}

void analyticsacceptDialog::on_analyticsapplyButton_clicked()
{
    accepted = ui->analyticscheckBox->isChecked();
    saveEnableAnalytics(accepted);
    if (!accepted) {
        // Events kept from earlier runs were collected under a yes that is now withdrawn: they may never be sent.
        AnalyticsCache().discard();
    }
    accept();
}

void analyticsacceptDialog::on_pairingWarningLabel_2_linkActivated(const QString &link)
{
    const QUrl url(link, QUrl::TolerantMode);
    // The target comes from a setting; only a web page is handed to the desktop, never a file or another program.
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        qDebug() << "Analytics: the privacy link is not a web address:" << link;
        return;
    }
    Prompts::instance().openUrl(url);
}
