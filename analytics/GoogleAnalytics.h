#pragma once

#include "AnalyticsEvent.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QNetworkRequest>
#include <QObject>
#include <QString>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkReply;

// Posts usage events to a collector that speaks the measurement protocol (version 1, hit type "event") and keeps
// the events whose collector host could not be found in a cache file, which the next start sends again.
//
// The collector's address ("AnalyticsEndpoint", scheme and host; the path is always "/collect") and the property
// id ("AnalyticsPropertyId") are settings with empty defaults: until both are set the client posts nothing and keeps
// nothing. Independently of the callers' own test of the consent dialog's flag, nothing is posted, replayed or
// cached unless the stored choice "EnableAnalytics" is yes.
//
// GUI thread only; replies are handled from the event loop in whatever order they come.
class googleAnalytics : public QObject
{
    Q_OBJECT

public:
    explicit googleAnalytics(QObject *parent = nullptr);
    ~googleAnalytics() override;

    // The record senders fill before each send (clearEvent, then category, action, label, value).
    AnalyticsEvent currentEvent;
    // True while events of earlier runs are being sent again; the window ends it at a tab change. Only a status:
    // the replay's own bookkeeping does not depend on it.
    bool flushing = true;

    void clearEvent();
    void sendEvent(AnalyticsEvent event);
    // Sends the kept events again, one post per line. False when there is no cache file to read (or no consent
    // or no collector configured); lines that are not event bodies are dropped from the file first.
    bool sendCachedEvents();
    // Adds the event bodies of text (one per line) to the cache file. False when it cannot be written or there is
    // no consent.
    bool appendToCacheFile(QByteArray text);

    QString getClientId();
    void getStoredClientId(QString &out);
    void setClientId(const QString &id);
    QString getUserAgent();
    QString getOsVersion();

    // Reads the collector's address and property id from the settings again.
    void reloadSettings();
    bool isConfigured() const { return m_endpoint.isValid() && !m_propertyId.isEmpty(); }
    QUrl collectionEndpoint() const { return m_endpoint; }
    QString propertyId() const { return m_propertyId; }
    QString cacheFilePath() const { return m_cacheFilePath; }
    // Posts whose replies have not been handled yet.
    int repliesInFlight() const { return m_inFlight.size(); }

    // The program version as the user agent shows it: at most three non-empty dot-separated parts of the text.
    static QString shortVersion(const QString &versionText);
    // The text of the compiled-in version file, empty when it is missing.
    static QString programVersionText();

    static constexpr int kTransferTimeoutMs = 30000;

signals:
    // Declared for the window's sake; the client reports to the debug log only.
    void sendDebugOutput(QString text);

public slots:
    void finished(QNetworkReply *reply);

private:
    struct Post
    {
        QByteArray body;
        bool replayed = false;
    };

    bool consentGiven() const;
    void post(const QByteArray &body, bool replayed);
    void endReplay();

    QList<QByteArray> m_unsentLines;       // failed with an error other than host-not-found since the last success
    QNetworkAccessManager *m_manager = nullptr;
    quint32 m_replayed = 0;                // cache lines posted by the current replay
    quint32 m_answered = 0;                // replies to them so far, delivered or not
    QList<QByteArray> m_replayDelivered;   // replayed lines the collector took
    QHash<QNetworkReply *, Post> m_inFlight;
    QString m_cacheFilePath;
    QUrl m_endpoint;
    QString m_propertyId;
    QNetworkRequest m_request;
};
