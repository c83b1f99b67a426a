// libFuzzer target: what the update server (or anything between it and the program) sends back to the download
// manager: the raw HTTP replies, headers and bodies, to the index request and then to the package request the index
// names, as the Upgrade tab makes them. The replies come from a local server inside this process that every request
// reaches through the application's proxy setting, whatever host a request or a redirect names, so nothing leaves the
// machine.
//
// Each download must end exactly once, as finished or failed, within a bounded number of requests (the redirect
// limit); a failed one keeps no bytes; a finished one keeps no more than the size cap. Where the last reply is a
// plain one, read here independently (a status line, simple headers without transfer or content encoding, a
// Content-Length equal to the body), a 2xx status that fits the cap is finished with exactly its body, and a 4xx or
// 5xx status fails. A finished index is read by the update index reader (unless it repeats a key, see repeatsKey),
// and a package it names is fetched the same way and read by the package reader.
//
// Input: byte 0 bits 0-2 the download's kind (quick start guide, firmware, 4K firmware, program for Windows, for
// macOS), bits 3-4 the size cap (the default, 64 bytes, 1 KiB, 64 KiB); then the replies in the order the requests
// come, separated by "@@NEXT@@". A request with no reply left gets its connection closed; a tunnel request (for an
// https address) is refused.
#include "DownloadManager.h"
#include "FirmwarePackage.h"
#include "FirmwarePackageInfo.h"
#include "FuzzCheck.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkProxy>
#include <QRegularExpression>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <memory>
#include <vector>

namespace {

// Serves one reply per connection, in order; a connection past the last reply is closed unanswered.
class ReplyServer : public QObject
{
public:
    ReplyServer()
    {
        check(server.listen(QHostAddress::LocalHost));
        connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { answer(socket); });
            }
        });
    }
    void reset(const QList<QByteArray> &next)
    {
        replies = next;
        served = 0;
        requests = 0;
    }
    quint16 port() const { return server.serverPort(); }

    QList<QByteArray> replies;
    int served = 0;
    int requests = 0;

private:
    void answer(QTcpSocket *socket)
    {
        QByteArray &request = pending[socket];
        request += socket->readAll();
        if (!request.contains("\r\n\r\n"))
            return;
        const bool tunnel = request.startsWith("CONNECT ");
        pending.remove(socket);
        disconnect(socket, &QTcpSocket::readyRead, socket, nullptr);
        ++requests;
        // An https address would need a tunnel to a TLS server, which this one is not: the tunnel is refused at once.
        // (Qt 5.15 never ends a reply whose tunnel request is closed unanswered.)
        if (tunnel)
            socket->write("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
        else if (served < replies.size())
            socket->write(replies.at(served++));
        socket->disconnectFromHost();
    }

    QTcpServer server;
    QHash<QTcpSocket *, QByteArray> pending;
};

// A reply read independently when it is plain: its status and body; -1 otherwise.
struct PlainReply
{
    int status = -1;
    QByteArray body;
};

PlainReply readPlain(const QByteArray &reply)
{
    PlainReply plain;
    const int headEnd = reply.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return plain;
    // Each line with its carriage return, the last one's given back.
    const QList<QByteArray> lines = (reply.left(headEnd) + '\r').split('\n');
    static const QRegularExpression statusLine(QStringLiteral("^HTTP/1\\.[01] ([1-5][0-9][0-9]) [ -~]*\\r$"));
    static const QRegularExpression headerLine(
        QStringLiteral("^([A-Za-z][A-Za-z0-9-]*): ([!-~]([ -~]*[!-~])?)?\\r$"));
    const QRegularExpressionMatch first = statusLine.match(QString::fromLatin1(lines.at(0)));
    if (!first.hasMatch())
        return plain;
    QSet<QString> names;
    qint64 length = -1;
    for (int i = 1; i < lines.size(); ++i) {
        const QRegularExpressionMatch m = headerLine.match(QString::fromLatin1(lines.at(i)));
        if (!m.hasMatch())
            return plain;
        const QString name = m.captured(1).toLower();
        if (names.contains(name) || name == QLatin1String("transfer-encoding") || name == QLatin1String("content-encoding")
            || name == QLatin1String("connection") || name == QLatin1String("www-authenticate")
            || name == QLatin1String("proxy-authenticate") || name == QLatin1String("location"))
            return plain;
        names.insert(name);
        if (name == QLatin1String("content-length")) {
            bool ok = false;
            length = m.captured(2).toLongLong(&ok);
            if (!ok || m.captured(2) != QString::number(length))
                return plain;
        }
    }
    const QByteArray body = reply.mid(headEnd + 4);
    if (length != body.size())
        return plain;
    plain.status = first.captured(1).toInt();
    plain.body = body;
    return plain;
}

// True when some object of the JSON text names a key twice (keys compared as decoded), or the text is too broken to
// tell. Qt 5.15's JSON reader leaks the earlier value of a repeated key when that value is an object or an array
// (inside Qt); such an index is left to fuzz_packageinfo, which runs without the leak check, so that this target keeps
// it for the download manager.
bool repeatsKey(const QByteArray &json)
{
    std::vector<std::unique_ptr<QSet<QString>>> scopes; // null for an array
    const int n = json.size();
    for (int i = 0; i < n; ++i) {
        const char c = json[i];
        if (c == '{') {
            scopes.push_back(std::make_unique<QSet<QString>>());
        } else if (c == '[') {
            scopes.push_back(nullptr);
        } else if (c == '}' || c == ']') {
            if (scopes.empty())
                return true;
            scopes.pop_back();
        } else if (c == '"') {
            QString text;
            QByteArray run;
            ++i;
            for (; i < n && json[i] != '"'; ++i) {
                if (json[i] != '\\') {
                    run += json[i];
                    continue;
                }
                text += QString::fromUtf8(run.constData(), run.size());
                run.clear();
                if (++i >= n)
                    return true;
                const char e = json[i];
                if (e == 'u') {
                    if (i + 4 >= n)
                        return true;
                    bool ok = false;
                    text += QChar(ushort(json.mid(i + 1, 4).toUInt(&ok, 16)));
                    if (!ok)
                        return true;
                    i += 4;
                } else {
                    text += QLatin1Char(e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e == 'b' ? '\b'
                                        : e == 'f' ? '\f' : e);
                }
            }
            if (i >= n)
                return true;
            text += QString::fromUtf8(run.constData(), run.size());
            int j = i + 1;
            while (j < n && (json[j] == ' ' || json[j] == '\t' || json[j] == '\n' || json[j] == '\r'))
                ++j;
            if (j < n && json[j] == ':' && !scopes.empty() && scopes.back()) {
                if (scopes.back()->contains(text))
                    return true;
                scopes.back()->insert(text);
            }
        }
    }
    return false;
}

struct Outcome
{
    int endings = 0;
    DM_STATUS status = DM_STATUS_IDLE;
};

// One download, run to its end; fails the run if it never ends.
Outcome download(DownloadManager &manager, const QString &url, DM_PACKAGE package)
{
    Outcome outcome;
    QEventLoop loop;
    const auto ended = QObject::connect(&manager, &DownloadManager::signalDownloadFinished, &loop,
                                        [&](DM_STATUS status, DM_PACKAGE which) {
                                            ++outcome.endings;
                                            outcome.status = status;
                                            check(which == package);
                                            loop.quit();
                                        });
    const auto progress = QObject::connect(&manager, &DownloadManager::signalDownloadProgress, &loop,
                                           [](qlonglong done, qlonglong) { check(done >= 0); });
    check(manager.setUrl(url));
    check(manager.downloadStart(package));
    QElapsedTimer clock;
    clock.start();
    while (outcome.endings == 0) {
        loop.processEvents(QEventLoop::WaitForMoreEvents, 100);
        // Every reply here comes at once and its connection closes: a download still running long after that has
        // lost track of its request.
        if (clock.elapsed() > 30000)
            fuzzCheckFailed(__FILE__, __LINE__, "a download never ended");
    }
    // Nothing more after the end.
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QObject::disconnect(ended);
    QObject::disconnect(progress);
    check(outcome.endings == 1 && manager.status == outcome.status);
    check(outcome.status == DM_STATUS_FINISHED || outcome.status == DM_STATUS_FAILED);
    if (outcome.status == DM_STATUS_FAILED)
        check(manager.data.isEmpty());
    else
        check(manager.data.size() <= manager.maxDownloadBytes());
    return outcome;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    new QCoreApplication(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    static ReplyServer *server = [] {
        auto *s = new ReplyServer;
        // Every request, to whatever host, reaches the local server and nothing else.
        QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), s->port()));
        return s;
    }();
    const DM_PACKAGE package = DM_PACKAGE((data[0] & 7) % 5);
    static const qint64 caps[4] = {DownloadManager::DefaultMaxDownloadBytes, 64, 1024, 65536};
    const qint64 cap = caps[(data[0] >> 3) & 3];

    QList<QByteArray> replies;
    const QByteArray rest(reinterpret_cast<const char *>(data + 1), int(size - 1));
    int from = 0;
    for (;;) {
        const int at = rest.indexOf("@@NEXT@@", from);
        replies.append(rest.mid(from, at < 0 ? -1 : at - from));
        if (at < 0)
            break;
        from = at + 8;
    }
    server->reset(replies);

    DownloadManager manager;
    manager.setMaxDownloadBytes(cap);
    FirmwarePackageInfo record;
    record.updateIndexUrl = QStringLiteral("http://updates.example/json/?v=2");

    int before = 0;
    auto checkLast = [&](const Outcome &outcome) {
        // The redirect limit bounds the requests (the network layer tries a request up to three times when its
        // connection closes before a whole answer).
        const int requests = server->requests - before;
        check(requests <= 3 * (DownloadManager::MaxRedirects + 1));
        if (requests == 0 || server->requests != server->served)
            return;
        const PlainReply plain = readPlain(server->replies.at(server->served - 1));
        const bool success = plain.status >= 200 && plain.status <= 299 && plain.status != 204 && plain.status != 205;
        if (success && plain.body.size() <= cap)
            check(outcome.status == DM_STATUS_FINISHED && manager.data == plain.body);
        else if (success || (plain.status >= 400 && plain.status != 401 && plain.status != 407))
            check(outcome.status == DM_STATUS_FAILED);
    };

    const Outcome index = download(manager, record.updateIndexUrl, package);
    checkLast(index);
    before = server->requests;
    if (index.status != DM_STATUS_FINISHED)
        return 0;
    if (repeatsKey(manager.data))
        return 0;
    record.parseUpdateIndex(manager.data, package);
    const bool firmware = package == DM_PACKAGE_FIRMWARE || package == DM_PACKAGE_FIRMWARE_4K;
    if (!firmware || record.latestUrl.isEmpty() || record.latestUrl == record.updateIndexUrl)
        return 0;
    const Outcome file = download(manager, record.latestUrl, package);
    checkLast(file);
    if (file.status == DM_STATUS_FINISHED) {
        PackageEntryList entries;
        FirmwarePackage::read(QStringLiteral("fuzz"), manager.data, entries);
    }
    return 0;
}
