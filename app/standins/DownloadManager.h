#pragma once

#include <QObject>

enum DM_STATUS : qint32 {
    DM_STATUS_IDLE = 0,
    DM_STATUS_RUNNING = 1,
    DM_STATUS_FINISHED = 2,
    DM_STATUS_FAILED = 3,
};

enum DM_PACKAGE : qint32 {
    DM_PACKAGE_QSGUIDE = 0,
    DM_PACKAGE_FIRMWARE = 1,
    DM_PACKAGE_FIRMWARE_4K = 2,
    DM_PACKAGE_MANAGER_WIN = 3,
    DM_PACKAGE_MANAGER_OSX = 4,
};

// Stand-in: will fetch the update server's index and firmware packages over HTTP and report progress and the end.
class DownloadManager : public QObject
{
    Q_OBJECT
public:
    explicit DownloadManager(QObject *parent = nullptr) : QObject(parent) {}

    // The bytes of the last package fetched (or read from the cache).
    QByteArray data;

signals:
    void signalDownloadFinished(DM_STATUS status, DM_PACKAGE package);
    void signalDownloadProgress(qlonglong bytesRead, qlonglong totalBytes);
};

Q_DECLARE_METATYPE(DM_STATUS)
Q_DECLARE_METATYPE(DM_PACKAGE)
