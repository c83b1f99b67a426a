#pragma once

#include <QNetworkAccessManager>

class QString;

// The program's network access manager: Qt's own, except that a request to a host under the reserved top-level
// domain "invalid" fails at once with QNetworkReply::HostNotFoundError, the error a failed lookup gives, without
// asking the machine's resolver, whose answer for such a name is known in advance and can take seconds to come
// (RFC 6761, section 6.4). The reply ends like any failed reply, later from the event loop: errorOccurred(), then
// finished() on the reply and on this manager; abort() before that ends it as cancelled.
class NetworkAccessManager : public QNetworkAccessManager
{
public:
    explicit NetworkAccessManager(QObject *parent = nullptr) : QNetworkAccessManager(parent) {}

    // "invalid" itself or any name under it, in any case, with or without the final dot.
    static bool isReservedInvalidHost(const QString &host);

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request, QIODevice *outgoingData) override;
};
