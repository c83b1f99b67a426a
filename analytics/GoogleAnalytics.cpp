#include "GoogleAnalytics.h"

#include "AnalyticsAcceptDialog.h"
#include "AnalyticsCache.h"
#include "AnalyticsHit.h"
#include "NetworkAccess.h"
#include "PlatformFacts.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSettings>
#include <QUuid>

namespace {

const QString kApplicationName = QStringLiteral("VornManager");
const QString kVersionResource = QStringLiteral(":/myresources/VERSION_VORN");
const QString kClientIdKey = QStringLiteral("AnalyticsClientID");
const QString kEndpointKey = QStringLiteral("AnalyticsEndpoint");
const QString kPropertyIdKey = QStringLiteral("AnalyticsPropertyId");
// The version file holds a few characters; anything longer is not a version.
constexpr qint64 kMaxVersionBytes = 256;

struct SettingsGroup
{
    QSettings settings{QStringLiteral("Marovin"), QStringLiteral("VornManager")};
    SettingsGroup() { settings.beginGroup(QStringLiteral("Settings")); }
};

// Scheme and host (and port) of the configured address, with the path "/collect"; invalid when the setting is
// empty or not an http(s) address with a host.
QUrl collectorFrom(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return QUrl();
    QUrl url(trimmed, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty()
        || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        qDebug() << "Analytics: the collector address is not an http(s) address:" << trimmed;
        return QUrl();
    }
    url.setUserInfo(QString());
    url.setPath(QStringLiteral("/collect"));
    url.setQuery(QString());
    url.setFragment(QString());
    return url;
}

bool isDelivered(QNetworkReply *reply)
{
    if (reply->error() != QNetworkReply::NoError)
        return false;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    return status >= 200 && status < 300;
}

} // namespace

googleAnalytics::googleAnalytics(QObject *parent)
    : QObject(parent)
{
    clearEvent();
    m_cacheFilePath = AnalyticsCache::defaultPath();
    if (!QDir().mkpath(AnalyticsCache::defaultFolder()))
        qDebug() << "Analytics: cannot create the folder" << AnalyticsCache::defaultFolder();
    reloadSettings();
}

googleAnalytics::~googleAnalytics()
{
    // Replies aborted by the manager's end must not reach a half-destroyed client.
    if (m_manager)
        disconnect(m_manager, nullptr, this, nullptr);
    // Lines the collector already took leave the file now, so that the next start does not send them again.
    if (!m_replayDelivered.isEmpty())
        AnalyticsCache(m_cacheFilePath).remove(m_replayDelivered);
    delete m_manager;
}

void googleAnalytics::reloadSettings()
{
    SettingsGroup g;
    m_endpoint = collectorFrom(g.settings.value(kEndpointKey).toString());
    m_propertyId = g.settings.value(kPropertyIdKey).toString().trimmed();

    m_request = QNetworkRequest(m_endpoint);
    // The collector reads the form-encoded body whatever the header says; the header is the one this program has
    // always sent.
    m_request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    m_request.setHeader(QNetworkRequest::UserAgentHeader, getUserAgent());
    m_request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    m_request.setTransferTimeout(kTransferTimeoutMs);
}

void googleAnalytics::clearEvent()
{
    currentEvent = AnalyticsEvent();
}

bool googleAnalytics::consentGiven() const
{
    bool yes = false;
    return analyticsacceptDialog::readEnableAnalytics(&yes) && yes;
}

void googleAnalytics::sendEvent(AnalyticsEvent event)
{
    if (!consentGiven()) {
        qDebug() << "Analytics: no consent stored, event not sent";
        return;
    }
    if (!isConfigured()) {
        qDebug() << "Analytics: no collector configured, event not sent";
        return;
    }
    post(AnalyticsHit::build(m_propertyId, getClientId(), event), false);
}

void googleAnalytics::post(const QByteArray &body, bool replayed)
{
    // The manager is made with the first hit: making one costs the program's start a few milliseconds, and with no
    // consent nothing is ever sent.
    if (!m_manager) {
        m_manager = new NetworkAccessManager(this);
        connect(m_manager, &QNetworkAccessManager::finished, this, &googleAnalytics::finished);
    }
    QNetworkReply *reply = m_manager->post(m_request, body);
    m_inFlight.insert(reply, Post{body, replayed});
}

void googleAnalytics::finished(QNetworkReply *reply)
{
    reply->deleteLater();
    const auto it = m_inFlight.find(reply);
    if (it == m_inFlight.end())
        return;
    const Post sent = it.value();
    m_inFlight.erase(it);
    const bool delivered = isDelivered(reply);

    if (sent.replayed) {
        // A replayed line counts only for itself: a failure leaves it in the file for the next start, a success
        // takes exactly that line out, whatever else the file gained meanwhile.
        ++m_answered;
        if (delivered)
            m_replayDelivered.append(sent.body);
        else
            qDebug() << "Analytics: a kept event was not delivered:" << reply->errorString();
        if (m_answered == m_replayed)
            endReplay();
        return;
    }

    if (delivered) {
        m_unsentLines.clear();
        return;
    }
    if (reply->error() == QNetworkReply::HostNotFoundError) {
        QList<QByteArray> lines = m_unsentLines;
        lines.append(sent.body);
        m_unsentLines.clear();
        if (consentGiven())
            AnalyticsCache(m_cacheFilePath).append(lines);
        else
            qDebug() << "Analytics: collector not found; events not kept without consent";
        return;
    }
    qDebug() << "Analytics: event not delivered:" << reply->errorString();
    m_unsentLines.append(sent.body);
    m_unsentLines = AnalyticsCache::bounded(m_unsentLines);
}

void googleAnalytics::endReplay()
{
    AnalyticsCache(m_cacheFilePath).remove(m_replayDelivered);
    m_replayDelivered.clear();
    m_replayed = 0;
    m_answered = 0;
    flushing = false;
}

bool googleAnalytics::sendCachedEvents()
{
    if (m_answered != m_replayed) {
        qDebug() << "Analytics: kept events are already being sent";
        return true;
    }
    if (!consentGiven()) {
        qDebug() << "Analytics: no consent stored, kept events not sent";
        return false;
    }
    if (!isConfigured()) {
        qDebug() << "Analytics: no collector configured, kept events not sent";
        return false;
    }
    AnalyticsCache cache(m_cacheFilePath);
    const AnalyticsCache::Contents contents = cache.read();
    if (!contents.opened) {
        qDebug("Can't open file %s\n", qPrintable(m_cacheFilePath));
        flushing = false;
        return false;
    }
    if (contents.dropped > 0) {
        // The file now holds exactly what is being sent, so what it holds after the replay is exactly what was
        // not delivered.
        qDebug() << "Analytics: dropped" << contents.dropped << "lines of the cache file that are not events";
        cache.write(contents.lines);
    }
    if (contents.lines.isEmpty()) {
        cache.discard();
        flushing = false;
        return true;
    }
    m_replayDelivered.clear();
    for (const QByteArray &line : contents.lines) {
        post(line, true);
        ++m_replayed;
    }
    return true;
}

bool googleAnalytics::appendToCacheFile(QByteArray text)
{
    if (!consentGiven()) {
        qDebug() << "Analytics: no consent stored, nothing kept";
        return false;
    }
    QList<QByteArray> lines;
    for (QByteArray line : text.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (!line.isEmpty())
            lines.append(line);
    }
    return AnalyticsCache(m_cacheFilePath).append(lines);
}

QString googleAnalytics::getClientId()
{
    QString id;
    getStoredClientId(id);
    if (id.isEmpty()) {
        id = QUuid::createUuid().toString();
        setClientId(id);
    }
    return id;
}

void googleAnalytics::getStoredClientId(QString &out)
{
    SettingsGroup g;
    out = g.settings.contains(kClientIdKey) ? g.settings.value(kClientIdKey).toString() : QString();
}

void googleAnalytics::setClientId(const QString &id)
{
    SettingsGroup g;
    g.settings.setValue(kClientIdKey, id);
    g.settings.sync();
}

QString googleAnalytics::programVersionText()
{
    QFile file(kVersionResource);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.read(kMaxVersionBytes));
}

QString googleAnalytics::shortVersion(const QString &versionText)
{
    const QStringList parts = versionText.trimmed().split(QLatin1Char('.'), Qt::SkipEmptyParts);
    return parts.mid(0, 3).join(QLatin1Char('.'));
}

QString googleAnalytics::getUserAgent()
{
    return QStringLiteral("%1/%2 (%3; %4) GAnalytics/1.0 (Qt/%5)")
        .arg(kApplicationName, shortVersion(programVersionText()), getOsVersion(), QLocale::system().name(),
             QStringLiteral("5.15.2"));
}

QString googleAnalytics::getOsVersion()
{
    const PlatformFacts &facts = platformFacts();
    if (facts.osName.compare(QLatin1String("windows"), Qt::CaseInsensitive) == 0) {
        static const struct
        {
            const char *version;
            const char *text;
        } kWindows[] = {
            {"2000", "Win 2000"}, {"XP", "Win XP"}, {"2003", "Win Server 2003"}, {"Vista", "Win Vista"},
            {"7", "Win 7"},       {"8", "Win 8"},   {"8.1", "Win 8.1"},
        };
        for (const auto &w : kWindows) {
            if (facts.osVersion.compare(QLatin1String(w.version), Qt::CaseInsensitive) == 0)
                return QStringLiteral("Windows; ") + QLatin1String(w.text);
        }
        return QStringLiteral("Windows; unknown");
    }
    // Elsewhere the system's own name and version stand in the same two places.
    const QString name = facts.osName.isEmpty() ? QStringLiteral("unknown") : facts.osName;
    const QString version = facts.osVersion.isEmpty() ? QStringLiteral("unknown") : facts.osVersion;
    return name + QStringLiteral("; ") + version;
}
