#include "NetworkAccess.h"

#include <QCoreApplication>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <QUrl>

namespace {

// A reply that never goes on the network: it fails as a failed host lookup does.
class HostNotFoundReply : public QNetworkReply
{
public:
    HostNotFoundReply(QNetworkAccessManager::Operation op, const QNetworkRequest &request, QObject *parent)
        : QNetworkReply(parent)
    {
        setRequest(request);
        setUrl(request.url());
        setOperation(op);
        setOpenMode(QIODevice::ReadOnly | QIODevice::Unbuffered);
        // The caller connects to the reply after the manager returns it: the end must come from the event loop.
        QTimer::singleShot(0, this, [this] {
            end(QNetworkReply::HostNotFoundError,
                QCoreApplication::translate("QHttp", "Host %1 not found").arg(url().host()));
        });
    }

    void abort() override
    {
        end(QNetworkReply::OperationCanceledError,
            QCoreApplication::translate("QNetworkReply", "Operation canceled"));
    }

    qint64 bytesAvailable() const override { return 0; }
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char *, qint64) override { return -1; }

private:
    void end(QNetworkReply::NetworkError code, const QString &text)
    {
        if (isFinished())
            return;
        setError(code, text);
        setFinished(true);
        // A receiver may delete the reply on the error signal; then nothing more is emitted.
        QPointer<HostNotFoundReply> alive(this);
        emit errorOccurred(code);
        if (alive)
            emit finished();
    }
};

} // namespace

bool NetworkAccessManager::isReservedInvalidHost(const QString &host)
{
    QString name = host.toLower();
    if (name.endsWith(QLatin1Char('.')))
        name.chop(1);
    return name == QLatin1String("invalid") || name.endsWith(QLatin1String(".invalid"));
}

QNetworkReply *NetworkAccessManager::createRequest(Operation op, const QNetworkRequest &request,
                                                   QIODevice *outgoingData)
{
    if (isReservedInvalidHost(request.url().host()))
        return new HostNotFoundReply(op, request, this);
    return QNetworkAccessManager::createRequest(op, request, outgoingData);
}
