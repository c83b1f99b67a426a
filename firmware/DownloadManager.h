#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class NetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;
class QUrl;

// State of the download manager; the first argument of signalDownloadFinished.
enum DM_STATUS : qint32 {
    DM_STATUS_IDLE = 0,
    DM_STATUS_RUNNING = 1,
    DM_STATUS_FINISHED = 2,
    DM_STATUS_FAILED = 3,
};

// What a download is for; it picks the product key and section of the update index.
enum DM_PACKAGE : qint32 {
    DM_PACKAGE_QSGUIDE = 0,
    DM_PACKAGE_FIRMWARE = 1,
    DM_PACKAGE_FIRMWARE_4K = 2,
    DM_PACKAGE_MANAGER_WIN = 3,
    DM_PACKAGE_MANAGER_OSX = 4,
};

// One HTTP GET at a time: follows redirects, keeps the received bytes in memory and reports progress and the end.
// Only http and https addresses are fetched; at most MaxRedirects redirects are followed, never from https to http;
// a download larger than maxDownloadBytes() is aborted; a body that differs from its announced length, or a status
// other than 2xx, is not taken. Each of these ends the download as failed. The end is always signalled from the event
// loop (never from inside downloadStart), except that downloadCancel ends a running download at once.
class DownloadManager : public QObject
{
    Q_OBJECT
public:
    static constexpr int MaxRedirects = 10;
    // Far above the largest firmware package, far below what would strain the memory of the machine.
    static constexpr qint64 DefaultMaxDownloadBytes = qint64(256) * 1024 * 1024;

    explicit DownloadManager(QObject *parent = nullptr);
    // A request still in flight is dropped without any signal.
    ~DownloadManager() override;

    // Applies to downloads started afterwards.
    void setMaxDownloadBytes(qint64 bytes) { maxBytes = bytes; }
    qint64 maxDownloadBytes() const { return maxBytes; }

    // The address rules: http or https with a host; a redirect keeps to those and never leaves https for http.
    static bool isFetchableUrl(const QUrl &address);
    static bool isAllowedRedirect(const QUrl &from, const QUrl &to);

    // Refused (false) while a download runs; otherwise idle, the address stored and the data emptied.
    bool setUrl(const QString &url);
    QString getUrl() const;

    // Bytes of the last download that finished without error (the cached reload also reads its file into it).
    QByteArray data;
    DM_STATUS status = DM_STATUS_IDLE;
    DM_PACKAGE package = DM_PACKAGE_QSGUIDE;

public slots:
    bool downloadStart(DM_PACKAGE extDmPackage);
    void downloadCancel();
    void downloadFinished();
    void downloadProgress(qlonglong bytesRead, qlonglong totalBytes);

signals:
    void signalDownloadFinished(DM_STATUS status, DM_PACKAGE package);
    void signalDownloadProgress(qlonglong bytesRead, qlonglong totalBytes);

private:
    void issue(const QNetworkRequest &request);
    void failLater();
    void finishFailed(QNetworkReply *ended);
    void enforceSizeCap();

    QString url;
    // Made with the first request: making one costs the program's start a few milliseconds, and a window that never
    // downloads needs none.
    NetworkAccessManager *manager = nullptr;
    QNetworkReply *reply = nullptr;
    int redirectsFollowed = 0;
    qint64 maxBytes = DefaultMaxDownloadBytes;
};

Q_DECLARE_METATYPE(DM_STATUS)
Q_DECLARE_METATYPE(DM_PACKAGE)
