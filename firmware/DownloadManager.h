#pragma once

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>

class QNetworkReply;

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
class DownloadManager : public QObject
{
    Q_OBJECT
public:
    explicit DownloadManager(QObject *parent = nullptr);
    ~DownloadManager() override;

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
    QString url;
    QNetworkAccessManager manager;
    QNetworkReply *reply = nullptr;
};

Q_DECLARE_METATYPE(DM_STATUS)
Q_DECLARE_METATYPE(DM_PACKAGE)
