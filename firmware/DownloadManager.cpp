#include "DownloadManager.h"
#include "NetworkAccess.h"

#include <QMetaType>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

DownloadManager::DownloadManager(QObject *parent) : QObject(parent)
{
    // Receivers may sit behind queued connections (another thread, or Qt::QueuedConnection on purpose).
    static const bool registered = [] {
        qRegisterMetaType<DM_STATUS>("DM_STATUS");
        qRegisterMetaType<DM_PACKAGE>("DM_PACKAGE");
        return true;
    }();
    Q_UNUSED(registered);
}

DownloadManager::~DownloadManager()
{
    // Aborting a reply emits finished(); with the connections cut first, nothing reaches this half-destroyed object
    // and no signal leaves it. The network access manager deletes the reply with itself.
    if (reply) {
        QNetworkReply *inFlight = reply;
        reply = nullptr;
        disconnect(inFlight, nullptr, this, nullptr);
        inFlight->abort();
    }
    delete manager;
}

bool DownloadManager::isFetchableUrl(const QUrl &address)
{
    if (!address.isValid() || address.host().isEmpty())
        return false;
    const QString scheme = address.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

bool DownloadManager::isAllowedRedirect(const QUrl &from, const QUrl &to)
{
    if (!isFetchableUrl(to))
        return false;
    // A redirect must not take a download off an encrypted connection.
    return !(from.scheme().toLower() == QLatin1String("https") && to.scheme().toLower() == QLatin1String("http"));
}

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

bool DownloadManager::downloadStart(DM_PACKAGE extDmPackage)
{
    if (status == DM_STATUS_RUNNING)
        return false;
    package = extDmPackage;
    status = DM_STATUS_RUNNING;
    redirectsFollowed = 0;
    data.clear();

    const QUrl address(url);
    if (!isFetchableUrl(address)) {
        failLater();
        return true;
    }
    QNetworkRequest request(address);
    request.setRawHeader("User-Agent", "VornManager");
    issue(request);
    return true;
}

void DownloadManager::issue(const QNetworkRequest &request)
{
    QNetworkRequest manual(request);
    // Qt's own redirect handling would bypass the limits above; each redirect comes back here instead.
    manual.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (!manager)
        manager = new NetworkAccessManager(this);
    reply = manager->get(manual);
    connect(reply, &QNetworkReply::finished, this, &DownloadManager::downloadFinished);
    connect(reply, &QNetworkReply::downloadProgress, this, &DownloadManager::downloadProgress);
    connect(reply, &QNetworkReply::metaDataChanged, this, &DownloadManager::enforceSizeCap);
    connect(reply, &QIODevice::readyRead, this, &DownloadManager::enforceSizeCap);
}

// An address that is never requested still ends the way a network failure does: later, from the event loop. A
// caller that starts a download and then prepares its progress display must see the end after that, not before.
void DownloadManager::failLater()
{
    QTimer::singleShot(0, this, [this] {
        if (status == DM_STATUS_RUNNING && !reply) {
            status = DM_STATUS_FAILED;
            emit signalDownloadFinished(DM_STATUS_FAILED, package);
        }
    });
}

void DownloadManager::enforceSizeCap()
{
    auto *current = qobject_cast<QNetworkReply *>(sender());
    if (!current || current != reply)
        return;
    const QVariant announced = current->header(QNetworkRequest::ContentLengthHeader);
    if ((announced.isValid() && announced.toLongLong() > maxBytes) || current->bytesAvailable() > maxBytes)
        current->abort(); // finished() follows at once and ends the download as failed
}

void DownloadManager::downloadCancel()
{
    if (status != DM_STATUS_RUNNING)
        return;
    if (reply) {
        reply->abort(); // finished() follows at once and ends the download as failed
        return;
    }
    // An address that was never requested: its failure is still pending. End it now, like an aborted request, so the
    // manager is never left running after a cancel; the pending failure then finds nothing to do.
    status = DM_STATUS_FAILED;
    emit signalDownloadFinished(DM_STATUS_FAILED, package);
}

void DownloadManager::finishFailed(QNetworkReply *ended)
{
    ended->deleteLater();
    reply = nullptr;
    data.clear();
    status = DM_STATUS_FAILED;
    emit signalDownloadFinished(DM_STATUS_FAILED, package);
}

void DownloadManager::downloadFinished()
{
    auto *ended = qobject_cast<QNetworkReply *>(sender());
    if (!ended)
        return;
    if (ended != reply) {
        ended->deleteLater();
        return;
    }
    if (ended->error() != QNetworkReply::NoError) {
        finishFailed(ended);
        return;
    }

    const QVariant target = ended->attribute(QNetworkRequest::RedirectionTargetAttribute);
    if (target.isValid()) {
        const QUrl next = ended->url().resolved(target.toUrl());
        if (redirectsFollowed >= MaxRedirects || !isAllowedRedirect(ended->url(), next)) {
            finishFailed(ended);
            return;
        }
        ++redirectsFollowed;
        ended->deleteLater();
        reply = nullptr;
        // The follow-up is a plain request, without the first one's headers.
        issue(QNetworkRequest(next));
        return;
    }

    // Anything but a success status is not the file asked for (a 3xx without a target, for one).
    const QVariant httpStatus = ended->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (httpStatus.isValid() && (httpStatus.toInt() < 200 || httpStatus.toInt() > 299)) {
        finishFailed(ended);
        return;
    }
    QByteArray bytes = ended->readAll();
    // The network layer can report a connection that closed early as a normal end; a body shorter (or longer) than
    // announced is a broken download. (With a compressed body the layer drops the header, whose size would be the
    // compressed one; the encoding check keeps that case out all the same.)
    const QVariant announced = ended->header(QNetworkRequest::ContentLengthHeader);
    const bool cutShort = announced.isValid() && !ended->hasRawHeader("Content-Encoding")
        && announced.toLongLong() != qint64(bytes.size());
    if (cutShort || bytes.size() > maxBytes) {
        finishFailed(ended);
        return;
    }
    data = std::move(bytes);
    status = DM_STATUS_FINISHED;
    ended->deleteLater();
    reply = nullptr;
    emit signalDownloadFinished(DM_STATUS_FINISHED, package);
}

void DownloadManager::downloadProgress(qlonglong bytesRead, qlonglong totalBytes)
{
    emit signalDownloadProgress(bytesRead, totalBytes);
}
