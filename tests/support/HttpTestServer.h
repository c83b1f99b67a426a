#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <functional>
#include <memory>

// A small HTTP/1.1 server on 127.0.0.1 (a free port) for tests that talk to the network layer.
//
// Every request is recorded with its headers. The answer is chosen by the request's path: first the full target
// with its query ("/json/?v=2"), then the path alone ("/json/"); a path without an answer gets 404. Answers can be
// plain, chunked, sent slowly in pieces, cut short, or left hanging, so a test can reach every way a download ends.
// Each answer closes the connection unless it is told to hang, which keeps the client's connection reuse out of
// the picture.
//
// Usage:
//   HttpTestServer server;
//   QVERIFY(server.start());
//   server.setResponse("/pkg.bin", HttpTestServer::ok(bytes));
//   server.setResponse("/old", HttpTestServer::redirect("pkg.bin"));
//   ... GET server.url("/old") ...
//   QCOMPARE(server.requests().last().header("user-agent"), QByteArray());
class HttpTestServer : public QObject
{
public:
    struct Request
    {
        QByteArray method;
        QByteArray target;                    // as sent, with the query: "/json/?v=2"
        QByteArray path;                      // the target without its query: "/json/"
        QMap<QByteArray, QByteArray> headers; // names in lower case
        QByteArray body;

        bool hasHeader(const QByteArray &name) const { return headers.contains(name.toLower()); }
        QByteArray header(const QByteArray &name) const { return headers.value(name.toLower()); }
    };

    struct Response
    {
        enum class Framing {
            Length,  // Content-Length (the body's size unless announcedLength says otherwise)
            Chunked, // Transfer-Encoding: chunked, one chunk per piece
            Close,   // neither header; the end of the body is the end of the connection
        };

        int status = 200;
        QList<QPair<QByteArray, QByteArray>> headers; // extra headers, in order
        QByteArray body;
        Framing framing = Framing::Length;
        qint64 announcedLength = -1; // Content-Length to announce instead of the body's size (Length framing)
        int pieceSize = 0;           // > 0: the body goes out in pieces of this many bytes
        int pauseMs = 0;             // pause before each piece after the first
        bool hangAtEnd = false;      // true: after the last piece keep the connection open until the client leaves

        Response &withHeader(const QByteArray &name, const QByteArray &value)
        {
            headers.append({name, value});
            return *this;
        }
    };

    using Handler = std::function<Response(const Request &)>;

    // --- ready-made answers ---------------------------------------------------------------------------------------

    static Response ok(const QByteArray &body) { return status(200, body); }
    static Response status(int code, const QByteArray &body = QByteArray())
    {
        Response r;
        r.status = code;
        r.body = body;
        return r;
    }
    // Location is sent as written, so a relative target stays relative.
    static Response redirect(const QByteArray &location, int code = 302)
    {
        Response r;
        r.status = code;
        r.headers.append({"Location", location});
        return r;
    }
    static Response chunked(const QByteArray &body, int chunkSize, int pauseMs = 0)
    {
        Response r = ok(body);
        r.framing = Response::Framing::Chunked;
        r.pieceSize = chunkSize;
        r.pauseMs = pauseMs;
        return r;
    }
    // The body in pieces with a pause before each further piece; Content-Length announces the whole body.
    static Response slow(const QByteArray &body, int pieceSize, int pauseMs)
    {
        Response r = ok(body);
        r.pieceSize = pieceSize;
        r.pauseMs = pauseMs;
        return r;
    }
    // Announces announcedLength bytes, sends body (shorter) and closes the connection.
    static Response truncated(const QByteArray &body, qint64 announcedLength)
    {
        Response r = ok(body);
        r.announcedLength = announcedLength;
        return r;
    }
    // Announces contentLength bytes and sends none; closes at once unless hang is true.
    static Response headersOnly(qint64 contentLength, bool hang = false)
    {
        Response r = ok(QByteArray());
        r.announcedLength = contentLength;
        r.hangAtEnd = hang;
        return r;
    }
    // Announces announcedLength bytes, sends prefix and then waits for the client to give up. A cancel test can
    // wait for the first progress and cancel without any timing assumption.
    static Response stall(const QByteArray &prefix, qint64 announcedLength)
    {
        Response r = truncated(prefix, announcedLength);
        r.hangAtEnd = true;
        return r;
    }

    // --- server ---------------------------------------------------------------------------------------------------

    HttpTestServer()
    {
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] { accept(); });
    }
    // The sockets still open emit disconnected() while they are destroyed; by then nothing here may listen.
    ~HttpTestServer() override
    {
        for (const QPointer<QTcpSocket> &s : qAsConst(m_sockets)) {
            if (s) {
                QObject::disconnect(s, nullptr, this, nullptr);
                delete s.data();
            }
        }
        m_server.close();
    }

    bool start() { return m_server.isListening() || m_server.listen(QHostAddress::LocalHost, 0); }
    quint16 port() const { return m_server.serverPort(); }
    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }
    // pathAndQuery starts with "/".
    QString url(const QString &pathAndQuery) const { return baseUrl() + pathAndQuery; }

    void setResponse(const QByteArray &pathOrTarget, const Response &response)
    {
        m_routes.insert(pathOrTarget, [response](const Request &) { return response; });
    }
    void setHandler(const QByteArray &pathOrTarget, Handler handler) { m_routes.insert(pathOrTarget, std::move(handler)); }
    void removeRoute(const QByteArray &pathOrTarget) { m_routes.remove(pathOrTarget); }
    void clearRoutes() { m_routes.clear(); }

    const QList<Request> &requests() const { return m_requests; }
    int requestCount() const { return m_requests.size(); }
    QList<Request> requestsTo(const QByteArray &path) const
    {
        QList<Request> out;
        for (const Request &r : m_requests) {
            if (r.path == path || r.target == path)
                out.append(r);
        }
        return out;
    }
    void clearRequests() { m_requests.clear(); }

    // Bytes of answers (head and body) handed to the sockets so far, over all connections.
    qint64 bytesSent() const { return m_bytesSent; }

    // Connections currently open from clients (a hanging answer keeps its connection until the client leaves).
    int openConnections() const
    {
        int n = 0;
        for (const QPointer<QTcpSocket> &s : m_sockets) {
            if (s && s->state() == QAbstractSocket::ConnectedState)
                ++n;
        }
        return n;
    }

    // Called after each request is recorded, before it is answered.
    std::function<void(const Request &)> onRequest;

    // A port on 127.0.0.1 that nobody listens on: bound for a moment and released again.
    static quint16 refusedPort()
    {
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost, 0))
            return 0;
        const quint16 port = probe.serverPort();
        probe.close();
        return port;
    }
    static QString refusedUrl(const QString &pathAndQuery = QStringLiteral("/"))
    {
        return QStringLiteral("http://127.0.0.1:%1").arg(refusedPort()) + pathAndQuery;
    }

private:
    void accept()
    {
        while (QTcpSocket *s = m_server.nextPendingConnection()) {
            m_sockets.append(s);
            QObject::connect(s, &QTcpSocket::readyRead, this, [this, s] { readFrom(s); });
            QObject::connect(s, &QTcpSocket::disconnected, this, [this, s] {
                m_buffers.remove(s);
                s->deleteLater();
            });
        }
    }

    void readFrom(QTcpSocket *s)
    {
        QByteArray &buf = m_buffers[s];
        buf += s->readAll();
        const int end = buf.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        Request r;
        const QList<QByteArray> lines = buf.left(end).split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        r.method = first.value(0);
        r.target = first.value(1);
        const int q = r.target.indexOf('?');
        r.path = q < 0 ? r.target : r.target.left(q);
        for (int i = 1; i < lines.size(); ++i) {
            const int colon = lines[i].indexOf(':');
            if (colon > 0)
                r.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
        }
        const int length = r.headers.value("content-length", "0").toInt();
        if (buf.size() < end + 4 + length)
            return;
        r.body = buf.mid(end + 4, length);
        m_buffers.remove(s);
        // One request per connection: every answer ends with "Connection: close" or hangs.
        QObject::disconnect(s, &QTcpSocket::readyRead, this, nullptr);
        m_requests.append(r);
        if (onRequest)
            onRequest(r);

        Response response;
        if (m_routes.contains(r.target))
            response = m_routes.value(r.target)(r);
        else if (m_routes.contains(r.path))
            response = m_routes.value(r.path)(r);
        else
            response = status(404, "Not Found");
        respond(s, response);
    }

    static QByteArray reasonFor(int code)
    {
        switch (code) {
        case 200: return "OK";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 404: return "Not Found";
        case 500: return "Internal Server Error";
        default: return "Status";
        }
    }

    void respond(QTcpSocket *s, const Response &r)
    {
        QByteArray head = "HTTP/1.1 " + QByteArray::number(r.status) + ' ' + reasonFor(r.status) + "\r\n";
        for (const auto &h : r.headers)
            head += h.first + ": " + h.second + "\r\n";
        if (r.framing == Response::Framing::Length)
            head += "Content-Length: "
                + QByteArray::number(r.announcedLength >= 0 ? r.announcedLength : qint64(r.body.size())) + "\r\n";
        else if (r.framing == Response::Framing::Chunked)
            head += "Transfer-Encoding: chunked\r\n";
        head += "Connection: close\r\n\r\n";
        s->write(head);
        m_bytesSent += head.size();

        QList<QByteArray> pieces;
        const int size = r.pieceSize > 0 ? r.pieceSize : qMax(1, r.body.size());
        for (int at = 0; at < r.body.size(); at += size)
            pieces.append(r.body.mid(at, size));
        if (r.framing == Response::Framing::Chunked) {
            for (QByteArray &p : pieces)
                p = QByteArray::number(p.size(), 16) + "\r\n" + p + "\r\n";
            pieces.append("0\r\n\r\n");
        }
        sendPieces(QPointer<QTcpSocket>(s), pieces, 0, r.pauseMs, r.hangAtEnd);
    }

    // The socket is the timer's context: a client that left (socket deleted) stops the remaining pieces, and the
    // server deletes its sockets before anything else of it goes.
    void sendPieces(QPointer<QTcpSocket> s, QList<QByteArray> pieces, int index, int pauseMs, bool hang)
    {
        for (; index < pieces.size(); ++index) {
            if (!s || s->state() != QAbstractSocket::ConnectedState)
                return;
            s->write(pieces.at(index));
            m_bytesSent += pieces.at(index).size();
            s->flush();
            if (index + 1 < pieces.size() && pauseMs > 0) {
                QTimer::singleShot(pauseMs, s.data(), [this, s, pieces, index, pauseMs, hang] {
                    sendPieces(s, pieces, index + 1, pauseMs, hang);
                });
                return;
            }
        }
        if (s && !hang)
            s->disconnectFromHost();
    }

    QTcpServer m_server;
    QHash<QByteArray, Handler> m_routes;
    QList<Request> m_requests;
    QList<QPointer<QTcpSocket>> m_sockets;
    QMap<QTcpSocket *, QByteArray> m_buffers;
    qint64 m_bytesSent = 0;
};
