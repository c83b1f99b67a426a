#include "DownloadManager.h"

#include <QNetworkReply>

DownloadManager::DownloadManager(QObject *parent) : QObject(parent) {}

DownloadManager::~DownloadManager() = default;

bool DownloadManager::setUrl(const QString &address)
{
    if (status == DM_STATUS_RUNNING)
        return false;
    status = DM_STATUS_IDLE;
    url = address;
    data.clear();
    return true;
}

QString DownloadManager::getUrl() const
{
    return url;
}

// Until the network side exists every download ends at once as failed.
bool DownloadManager::downloadStart(DM_PACKAGE extDmPackage)
{
    if (status == DM_STATUS_RUNNING)
        return false;
    package = extDmPackage;
    status = DM_STATUS_FAILED;
    emit signalDownloadFinished(DM_STATUS_FAILED, package);
    return true;
}

void DownloadManager::downloadCancel() {}
void DownloadManager::downloadFinished() {}

void DownloadManager::downloadProgress(qlonglong bytesRead, qlonglong totalBytes)
{
    emit signalDownloadProgress(bytesRead, totalBytes);
}
