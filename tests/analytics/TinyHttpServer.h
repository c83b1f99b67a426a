/*
 * Each accepted socket collects its bytes in a buffer of its own until one whole request has
 * arrived; the request is then recorded and the policy is asked what to do with the socket.
 * Everything runs in the event loop of the thread that owns the server, so a test has to keep that
 * loop running while it waits for an answer.
 */
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>

// A small HTTP/1.1 server on 127.0.0.1 for the analytics tests: it records every request and answers each with the
// status its policy picks, keeps the answer back until released, or drops the connection without one.
class TinyHttpServer : public QObject
{
public:
    struct Request
    {
        QByteArray method;
        QByteArray path;
        QMap<QByteArray, QByteArray> headers;  // names in lower case
        QByteArray body;
    };

    // Neither value is an HTTP status, so a policy can return them through the same int as a real
    // one.
    static constexpr int kHold = 0;   // answer later, at releaseHeld()
    static constexpr int kDrop = -1;  // close the connection without an answer
    using Policy = std::function<int(const Request &)>;

    TinyHttpServer()
    {
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] { accept(); });
    }

    // Port 0 lets the system pick a free port, so parallel test runs do not collide. baseUrl() is
    // useful only after this has returned true.
    bool start() { return m_server.listen(QHostAddress::LocalHost, 0); }
    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }

    // An empty policy is allowed and answers 200.
    void setPolicy(Policy policy) { m_policy = std::move(policy); }
    void answerAll(int status)
    {
        m_policy = [status](const Request &) { return status; };
    }

    const QList<Request> &requests() const { return m_requests; }
    QList<QByteArray> bodies() const
    {
        QList<QByteArray> out;
        for (const Request &r : m_requests)
            out.append(r.body);
        return out;
    }
    int heldCount() const { return m_held.size(); }
    // The list is copied and emptied first, so heldCount() is already 0 while the answers go out.
    // A client that gave up in the meantime has left a null pointer, which is skipped.
    void releaseHeld(int status)
    {
        const auto held = m_held;
        m_held.clear();
        for (const QPointer<QTcpSocket> &s : held) {
            if (s)
                respond(s, status);
        }
    }
    // Held sockets are forgotten here, not answered.
    void reset()
    {
        m_requests.clear();
        m_held.clear();
        answerAll(200);
    }

private:
    void accept()
    {
        // One newConnection signal can stand for several waiting connections, hence the loop.
        while (QTcpSocket *s = m_server.nextPendingConnection()) {
            QObject::connect(s, &QTcpSocket::readyRead, this, [this, s] { readFrom(s); });
            QObject::connect(s, &QTcpSocket::disconnected, this, [this, s] {
                m_buffers.remove(s);
                s->deleteLater();
            });
        }
    }

    // Runs again for each chunk that arrives. With the blank line found at byte 96 and a content
    // length of 20, it returns until 96 + 4 + 20 = 120 bytes are there.
    void readFrom(QTcpSocket *s)
    {
        QByteArray &buf = m_buffers[s];
        buf += s->readAll();
        const int end = buf.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        Request r;
        // Splitting at the line feed leaves a carriage return on each line; the trimming below
        // takes it off.
        const QList<QByteArray> lines = buf.left(end).split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        r.method = first.value(0);
        r.path = first.value(1);
        for (int i = 1; i < lines.size(); ++i) {
            const int colon = lines[i].indexOf(':');
            if (colon > 0)
                r.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
        }
        const int length = r.headers.value("content-length", "0").toInt();
        if (buf.size() < end + 4 + length)
            return;
        r.body = buf.mid(end + 4, length);
        // This ends the life of the reference buf, so the body has to be copied out before.
        m_buffers.remove(s);
        // Recorded before the policy runs, so held and dropped requests count too.
        m_requests.append(r);

        const int status = m_policy ? m_policy(r) : 200;
        if (status == kHold)
            m_held.append(s);
        else if (status == kDrop)
            s->abort();
        else
            respond(s, status);
    }

    static void respond(QTcpSocket *s, int status)
    {
        const QByteArray reply = "HTTP/1.1 " + QByteArray::number(status)
            + " Status\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        s->write(reply);
        // Closes only after the written reply has been sent; abort() would discard it.
        s->disconnectFromHost();
    }

    QTcpServer m_server;
    Policy m_policy;
    QList<Request> m_requests;
    QList<QPointer<QTcpSocket>> m_held;
    QMap<QTcpSocket *, QByteArray> m_buffers;
};
