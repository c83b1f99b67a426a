// The download manager against a real HTTP server on 127.0.0.1: how each kind of answer ends a download, redirects
// (plain follow-up, address kept, the limit, the scheme rules), cancel, the size cap, refusals while running,
// chaining from the finished handler, progress, and destruction with a request in flight; and the network access
// manager under it, which fails names under ".invalid" without a lookup.
#include "DownloadManager.h"
#include "FirmwarePackageInfo.h"
#include "HttpTestServer.h"
#include "NetworkAccess.h"

#include <QBuffer>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QUrl>
#include <QtTest>

#include <memory>

Q_DECLARE_METATYPE(HttpTestServer::Response)

namespace {

constexpr int kWaitMs = 10000;

QByteArray pattern(int size)
{
    QByteArray out(size, '\0');
    for (int i = 0; i < size; ++i)
        out[i] = char((i * 131 + (i >> 7)) & 0xFF);
    return out;
}

// Waits for the one end of a download and returns it; fails the test when none comes.
struct Ending
{
    DM_STATUS status = DM_STATUS_IDLE;
    DM_PACKAGE package = DM_PACKAGE_QSGUIDE;
};

bool waitForEnd(QSignalSpy &spy, Ending *ending)
{
    if (spy.isEmpty() && !spy.wait(kWaitMs))
        return false;
    ending->status = spy.last().at(0).value<DM_STATUS>();
    ending->package = spy.last().at(1).value<DM_PACKAGE>();
    return true;
}

} // namespace

class TstDownloadManager : public QObject
{
    Q_OBJECT

    enum CancelMoment { AtOnce, AfterAnswer, AfterProgress };

private slots:
    void initTestCase();
    void init();

    void indexFetch();
    void endings_data();
    void endings();
    void redirects_data();
    void redirects();
    void redirectLimit_data();
    void redirectLimit();
    void refusedAddresses_data();
    void refusedAddresses();
    void redirectRule_data();
    void redirectRule();
    void unreachable_data();
    void unreachable();
    void reservedInvalidHosts_data();
    void reservedInvalidHosts();
    void reservedInvalidHostAborted();
    void downloadFromInvalidHostNeverLeaves();
    void cancel_data();
    void cancel();
    void sizeCap_data();
    void sizeCap();
    void refusedWhileRunning();
    void chainFromFinishedHandler();
    void progress();
    void destroyWithRequestInFlight();

private:
    HttpTestServer server;
};

void TstDownloadManager::initTestCase()
{
    qRegisterMetaType<QNetworkReply *>();
    QVERIFY(server.start());
}

void TstDownloadManager::init()
{
    server.clearRoutes();
    server.clearRequests();
}

void TstDownloadManager::indexFetch()
{
    const QByteArray index =
        R"({"vorn4k":{"vorn-manager-win":{"latest":{"version":"3.10.0","url":"http://h/setup.exe"}}}})";
    server.setResponse("/json/", HttpTestServer::ok(index));

    DownloadManager dm;
    QSignalSpy finished(&dm, &DownloadManager::signalDownloadFinished);
    // A receiver behind a queued connection gets the end as well (the argument types are registered).
    QList<DM_STATUS> queued;
    connect(&dm, &DownloadManager::signalDownloadFinished, this,
            [&queued](DM_STATUS status, DM_PACKAGE) { queued << status; }, Qt::QueuedConnection);

    const QString address = server.url("/json/?v=2");
    QVERIFY(dm.setUrl(address));
    QCOMPARE(dm.status, DM_STATUS_IDLE);
    QVERIFY(dm.downloadStart(DM_PACKAGE_MANAGER_WIN));
    QCOMPARE(dm.status, DM_STATUS_RUNNING);
    QCOMPARE(dm.package, DM_PACKAGE_MANAGER_WIN);

    Ending end;
    QVERIFY(waitForEnd(finished, &end));
    QCOMPARE(finished.count(), 1);
    QCOMPARE(end.status, DM_STATUS_FINISHED);
    QCOMPARE(end.package, DM_PACKAGE_MANAGER_WIN);
    QCOMPARE(dm.status, DM_STATUS_FINISHED);
    QCOMPARE(dm.data, index);
    QCOMPARE(dm.getUrl(), address);
    QTRY_COMPARE_WITH_TIMEOUT(queued, QList<DM_STATUS>{DM_STATUS_FINISHED}, kWaitMs);

    QCOMPARE(server.requestCount(), 1);
    const HttpTestServer::Request request = server.requests().first();
    QCOMPARE(request.method, QByteArray("GET"));
    QCOMPARE(request.target, QByteArray("/json/?v=2"));
    QCOMPARE(request.header("User-Agent"), QByteArray("VornManager"));

    FirmwarePackageInfo record;
    QVERIFY(record.parseUpdateIndex(dm.data, DM_PACKAGE_MANAGER_WIN));
    QCOMPARE(record.latestVersion, QStringLiteral("3.10.0"));
}

void TstDownloadManager::endings_data()
{
    QTest::addColumn<HttpTestServer::Response>("response");
    QTest::addColumn<DM_STATUS>("status");
    QTest::addColumn<QByteArray>("data");

    const QByteArray package = pattern(300 * 1024);
    HttpTestServer::Response closeDelimited = HttpTestServer::ok(package);
    closeDelimited.framing = HttpTestServer::Response::Framing::Close;

    QTest::newRow("package") << HttpTestServer::ok(package) << DM_STATUS_FINISHED << package;
    QTest::newRow("chunked") << HttpTestServer::chunked(package, 7000) << DM_STATUS_FINISHED << package;
    QTest::newRow("ended by close") << closeDelimited << DM_STATUS_FINISHED << package;
    QTest::newRow("empty body") << HttpTestServer::ok(QByteArray()) << DM_STATUS_FINISHED << QByteArray();
    QTest::newRow("404") << HttpTestServer::status(404, "no such file") << DM_STATUS_FAILED << QByteArray();
    QTest::newRow("500") << HttpTestServer::status(500, "oops") << DM_STATUS_FAILED << QByteArray();
    QTest::newRow("truncated") << HttpTestServer::truncated(package.left(1000), package.size()) << DM_STATUS_FAILED
                               << QByteArray();
    QTest::newRow("headers only, then closed") << HttpTestServer::headersOnly(5000) << DM_STATUS_FAILED
                                               << QByteArray();
    QTest::newRow("redirect status without target") << HttpTestServer::status(302, "moved?") << DM_STATUS_FAILED
                                                     << QByteArray();
}

void TstDownloadManager::endings()
{
    QFETCH(HttpTestServer::Response, response);
    QFETCH(DM_STATUS, status);
    QFETCH(QByteArray, data);

    server.setResponse("/file.bin", response);
    DownloadManager dm;
    QSignalSpy finished(&dm, &DownloadManager::signalDownloadFinished);
    QVERIFY(dm.setUrl(server.url("/file.bin")));
    QVERIFY(dm.downloadStart(DM_PACKAGE_FIRMWARE_4K));

    Ending end;
    QVERIFY(waitForEnd(finished, &end));
    QCOMPARE(end.status, status);
    QCOMPARE(end.package, DM_PACKAGE_FIRMWARE_4K);
    QCOMPARE(dm.status, status);
    QCOMPARE(dm.data.size(), data.size());
    QVERIFY(dm.data == data);
    // Exactly one end, also once the network layer has settled.
    QCoreApplication::processEvents();
    QCOMPARE(finished.count(), 1);
}

void TstDownloadManager::redirects_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("location");

    QTest::newRow("302 relative") << 302 << QByteArray("pkg.bin");
    QTest::newRow("302 absolute path") << 302 << QByteArray("/dir/pkg.bin");
    QTest::newRow("301 full address") << 301 << QByteArray("FULL");
    QTest::newRow("307 relative") << 307 << QByteArray("./pkg.bin");
    QTest::newRow("308 parent") << 308 << QByteArray("../dir/pkg.bin");
}

void TstDownloadManager::redirects()
{
    QFETCH(int, code);
    QFETCH(QByteArray, location);

    const QByteArray package = pattern(50000);
    if (location == "FULL")
        location = server.url("/dir/pkg.bin").toUtf8();
    server.setResponse("/dir/start", HttpTestServer::redirect(location, code));
    server.setResponse("/dir/pkg.bin", HttpTestServer::ok(package));

    DownloadManager dm;
    QSignalSpy finished(&dm, &DownloadManager::signalDownloadFinished);
    const QString address = server.url("/dir/start?from=index");
    QVERIFY(dm.setUrl(address));
    QVERIFY(dm.downloadStart(DM_PACKAGE_FIRMWARE));

    Ending end;
    QVERIFY(waitForEnd(finished, &end));
    QCOMPARE(finished.count(), 1);
    QCOMPARE(end.status, DM_STATUS_FINISHED);
    QVERIFY(dm.data == package);
    // The window recognises the download by the address it gave, not the one that served it.
    QCOMPARE(dm.getUrl(), address);

    QCOMPARE(server.requestCount(), 2);
    QCOMPARE(server.requests().at(0).header("user-agent"), QByteArray("VornManager"));
    QCOMPARE(server.requests().at(1).target, QByteArray("/dir/pkg.bin"));
    // A plain request: the network layer sends its own default agent there, never the program's.
    QVERIFY(server.requests().at(1).header("user-agent") != "VornManager");
}

void TstDownloadManager::redirectLimit_data()
{
    QTest::addColumn<int>("hops");
    QTest::addColumn<DM_STATUS>("status");

    QTest::newRow("10 redirects are followed") << 10 << DM_STATUS_FINISHED;
    QTest::newRow("the 11th is not") << 11 << DM_STATUS_FAILED;
}

void TstDownloadManager::redirectLimit()
{
    QFETCH(int, hops);
    QFETCH(DM_STATUS, status);

    for (int i = 0; i < hops; ++i)
        server.setResponse("/hop" + QByteArray::number(i), HttpTestServer::redirect("hop" + QByteArray::number(i + 1)));
    server.setResponse("/hop" + QByteArray::number(hops), HttpTestServer::ok("arrived"));

    DownloadManager dm;
    QSignalSpy finished(&dm, &DownloadManager::signalDownloadFinished);
    QVERIFY(dm.setUrl(server.url("/hop0")));
    QVERIFY(dm.downloadStart(DM_PACKAGE_FIRMWARE));
    Ending end;
    QVERIFY(waitForEnd(finished, &end));
    QCOMPARE(end.status, status);
    QCOMPARE(dm.data, status == DM_STATUS_FINISHED ? QByteArray("arrived") : QByteArray());
    QCOMPARE(server.requestCount(), qMin(hops, DownloadManager::MaxRedirects) + 1);
}

void TstDownloadManager::refusedAddresses_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("asRedirect"); // also a redirect target that stays unresolved against the server

    const QString port = QString::number(server.port());
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("ftp") << "ftp://127.0.0.1:" + port + "/json/?v=2" << true;
    QTest::newRow("file") << QStringLiteral("file:///etc/passwd") << true;
    QTest::newRow("no scheme") << "127.0.0.1:" + port + "/json/" << false;
    QTest::newRow("no host") << QStringLiteral("http:///json/") << true;
    QTest::newRow("data") << QStringLiteral("data:text/plain,hello") << true;
    QTest::newRow("not an address") << QStringLiteral("::::") << false;
}

// An address that is not http(s) is never requested; the download still ends, later, as failed.
void TstDownloadManager::refusedAddresses()
{
    QFETCH(QString, address);
    QFETCH(bool, asRedirect);

    server.setResponse("/json/", HttpTestServer::ok("{}"));
    DownloadManager dm;
    QSignalSpy finished(&dm, &DownloadManager::signalDownloadFinished);
    QVERIFY(dm.setUrl(address));
    QVERIFY(dm.downloadStart(DM_PACKAGE_FIRMWARE_4K));
    // Not from inside downloadStart: the caller sets up its busy display after starting.
    QCOMPARE(finished.count(), 0);
    QCOMPARE(dm.status, DM_STATUS_RUNNING);
    QVERIFY(!dm.setUrl(server.url("/json/")));

    Ending end;
    QVERIFY(waitForEnd(finished, &end));
    QCOMPARE(finished.count(), 1);
    QCOMPARE(end.status, DM_STATUS_FAILED);
    QCOMPARE(end.package, DM_PACKAGE_FIRMWARE_4K);
    QVERIFY(dm.data.isEmpty());
    QCOMPARE(server.requestCount(), 0);

    // A cancel ends such a download at once, and only once.
    QVERIFY(dm.setUrl(address));
    QVERIFY(dm.downloadStart(DM_PACKAGE_FIRMWARE));
    dm.downloadCancel();
    QCOMPARE(finished.count(), 2);
    QCOMPARE(finished.last().at(0).value<DM_STATUS>(), DM_STATUS_FAILED);
    QCOMPARE(dm.status, DM_STATUS_FAILED);
    QCoreApplication::processEvents(); // delivers the pending failure, which finds nothing left to end
    QCOMPARE(finished.count(), 2);

    if (!asRedirect)
        return;
    // The same rule for a redirect's target.
    server.setResponse("/moved", HttpTestServer::redirect(address.toUtf8()));
    QVERIFY(dm.setUrl(server.url("/moved")));
    QVERIFY(dm.downloadStart(DM_PACKAGE_FIRMWARE_4K));
    QVERIFY(finished.wait(kWaitMs));
    QCOMPARE(finished.count(), 3);
    QCOMPARE(finished.last().at(0).value<DM_STATUS>(), DM_STATUS_FAILED);
    QCOMPARE(server.requestCount(), 1);
}

// A redirect from https to http cannot be served here; the rule the manager applies to each redirect is checked
// directly.
void TstDownloadManager::redirectRule_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<bool>("allowed");

    QTest::newRow("https to http") << "https://a.example/x" << "http://a.example/y" << false;
    QTest::newRow("https to HTTP") << "https://a.example/x" << "HTTP://a.example/y" << false;
    QTest::newRow("https to https") << "https://a.example/x" << "https://b.example/y" << true;
    QTest::newRow("http to https") << "http://a.example/x" << "https://a.example/y" << true;
    QTest::newRow("http to http") << "http://a.example/x" << "http://b.example/y" << true;
    QTest::newRow("https to ftp") << "https://a.example/x" << "ftp://a.example/y" << false;
    QTest::newRow("http to file") << "http://a.example/x" << "file:///etc/passwd" << false;
    QTest::newRow("http to no host") << "http://a.example/x" << "http:///y" << false;
}

void TstDownloadManager::redirectRule()
{
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(bool, allowed);
    QCOMPARE(DownloadManager::isAllowedRedirect(QUrl(from), QUrl(from).resolved(QUrl(to))), allowed);
}

void TstDownloadManager::unreachable_data()
{
    QTest::addColumn<QString>("address");
    QTest::newRow("connection refused") << HttpTestServer::refusedUrl("/json/?v=2");
    QTest::newRow("host not found") << QStringLiteral("http://updates.invalid/json/?v=2");
}

void TstDownloadManager::unreachable()
{
    QFETCH(QString, address);
    DownloadManager dm;
    QSignalSpy finished(&dm, &DownloadManager::signalDownloadFinished);
    QVERIFY(dm.setUrl(address));
    QVERIFY(dm.downloadStart(DM_PACKAGE_MANAGER_WIN));
    Ending end;
    QVERIFY(waitForEnd(finished, &end));
    QCOMPARE(finished.count(), 1);
    QCOMPARE(end.status, DM_STATUS_FAILED);
    QCOMPARE(end.package, DM_PACKAGE_MANAGER_WIN);
    QVERIFY(dm.data.isEmpty());
}

// The test server stands in as an HTTP proxy: a request that went on the network (after a lookup, or handed to the
// proxy to look up) reaches it; a name under ".invalid" must fail with HostNotFoundError and reach nothing.
void TstDownloadManager::reservedInvalidHosts_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("post");
    QTest::addColumn<bool>("reserved");

    QTest::newRow("GET, under .invalid") << "http://updates.invalid/json/?v=2" << false << true;
    QTest::newRow("POST, under .invalid") << "http://collect.invalid/collect" << true << true;
    QTest::newRow("several labels, https") << "https://a.b.invalid/x" << false << true;
    QTest::newRow("upper case, final dot") << "http://UPDATES.Invalid./x" << false << true;
    QTest::newRow("the name itself") << "http://invalid/x" << false << true;
    QTest::newRow("label ends in invalid") << "http://notinvalid/x" << false << false;
    QTest::newRow(".invalid not last") << "http://updates.invalid.example/x" << false << false;
}

void TstDownloadManager::reservedInvalidHosts()
{
    QFETCH(QString, address);
    QFETCH(bool, post);
    QFETCH(bool, reserved);
    server.setResponse(address.toUtf8(), HttpTestServer::ok("through the proxy"));

    NetworkAccessManager manager;
    manager.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), server.port()));
    QSignalSpy managerFinished(&manager, &QNetworkAccessManager::finished);
    QNetworkRequest request{QUrl(address)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("text/plain"));
    std::unique_ptr<QNetworkReply> reply(post ? manager.post(request, QByteArray("body")) : manager.get(request));
    QSignalSpy errors(reply.get(), &QNetworkReply::errorOccurred);
    QSignalSpy finished(reply.get(), &QNetworkReply::finished);
    // Like every reply, it ends from the event loop, after the caller has connected to it.
    QVERIFY(!reply->isFinished());
    QCOMPARE(finished.count(), 0);

    QVERIFY(finished.wait(kWaitMs));
    QCoreApplication::processEvents();
    QCOMPARE(finished.count(), 1);
    QCOMPARE(managerFinished.count(), 1);
    QCOMPARE(managerFinished.first().at(0).value<QNetworkReply *>(), reply.get());
    QCOMPARE(reply->url(), QUrl(address));
    QCOMPARE(reply->operation(), post ? QNetworkAccessManager::PostOperation : QNetworkAccessManager::GetOperation);
    if (reserved) {
        QCOMPARE(reply->error(), QNetworkReply::HostNotFoundError);
        QCOMPARE(errors.count(), 1);
        QCOMPARE(errors.first().at(0).value<QNetworkReply::NetworkError>(), QNetworkReply::HostNotFoundError);
        QVERIFY2(reply->errorString().contains(QUrl(address).host()), qPrintable(reply->errorString()));
        QVERIFY(reply->readAll().isEmpty());
        QCOMPARE(server.requestCount(), 0);
    } else {
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QCOMPARE(reply->readAll(), QByteArray("through the proxy"));
        QCOMPARE(server.requestCount(), 1);
    }
}

void TstDownloadManager::reservedInvalidHostAborted()
{
    NetworkAccessManager manager;
    std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(QUrl(QStringLiteral("http://updates.invalid/")))));
    QSignalSpy errors(reply.get(), &QNetworkReply::errorOccurred);
    QSignalSpy finished(reply.get(), &QNetworkReply::finished);
    reply->abort();
    // Ended on the spot as cancelled, and only once: the failed lookup it stood for does not follow.
    QCOMPARE(finished.count(), 1);
    QCOMPARE(reply->error(), QNetworkReply::OperationCanceledError);
    // The failed lookup was due at the event loop's next pass, from a zero timer set as the reply was made: a zero
    // timer set after it fires after it.
    bool passed = false;
    QTimer::singleShot(0, [&passed] { passed = true; });
    QTRY_VERIFY(passed);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(errors.count(), 1);
    QCOMPARE(reply->error(), QNetworkReply::OperationCanceledError);
}

// The manager the downloads go through is that one: with every request sent to a proxy, the address under ".invalid"
// still fails without reaching it.
void TstDownloadManager::downloadFromInvalidHostNeverLeaves()
{
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), server.port()));
    const QString address = QStringLiteral("http://updates.invalid/json/?v=2");
    server.setResponse(address.toUtf8(), HttpTestServer::ok("{}"));
    DownloadManager dm;
    QSignalSpy finished(&dm, &DownloadManager::signalDownloadFinished);
    QVERIFY(dm.setUrl(address));
    QVERIFY(dm.downloadStart(DM_PACKAGE_FIRMWARE));
    Ending end;
    const bool ended = waitForEnd(finished, &end);
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    QVERIFY(ended);
    QCOMPARE(end.status, DM_STATUS_FAILED);
    QCOMPARE(server.requestCount(), 0);
}

void TstDownloadManager::cancel_data()
{
    QTest::addColumn<HttpTestServer::Response>("response");
    QTest::addColumn<int>("when");

    const QByteArray body = pattern(64 * 1024);
    // The network layer reports progress at most every 150 ms: the slow body lasts long enough to show some.
    QTest::newRow("slow body, after progress") << HttpTestServer::slow(body, 4096, 50) << int(AfterProgress);
    QTest::newRow("stalled body, after its first bytes") << HttpTestServer::stall(body.left(2000), body.size())
                                                         << int(AfterAnswer);
    QTest::newRow("at once") << HttpTestServer::headersOnly(body.size(), true) << int(AtOnce);
}

void TstDownloadManager::cancel()
{
    QFETCH(HttpTestServer::Response, response);
    QFETCH(int, when);

    server.setResponse("/pkg.bin", response);
    DownloadManager dm;
    QSignalSpy finished(&dm, &DownloadManager::signalDownloadFinished);
    QSignalSpy progress(&dm, &DownloadManager::signalDownloadProgress);
    dm.downloadCancel(); // idle: nothing to cancel, nothing emitted
    QCOMPARE(finished.count(), 0);

    QVERIFY(dm.setUrl(server.url("/pkg.bin")));
    QVERIFY(dm.downloadStart(DM_PACKAGE_FIRMWARE_4K));
    if (when == AfterProgress) {
        QTRY_VERIFY_WITH_TIMEOUT(!progress.isEmpty() && progress.last().at(0).toLongLong() > 0, kWaitMs);
        QVERIFY(progress.last().at(0).toLongLong() < 64 * 1024);
    } else if (when == AfterAnswer) {
        // The answer's head and first bytes are written as soon as the request is in.
        QTRY_COMPARE_WITH_TIMEOUT(server.requestCount(), 1, kWaitMs);
    }
    dm.downloadCancel();
    // Ended on the spot, so the window can start its next download right after cancelling.
    QCOMPARE(finished.count(), 1);
    QVERIFY(dm.setUrl(server.url("/pkg.bin")));

    Ending end;
    QVERIFY(waitForEnd(finished, &end));
    QCOMPARE(end.status, DM_STATUS_FAILED);
    QCOMPARE(end.package, DM_PACKAGE_FIRMWARE_4K);
    QCOMPARE(dm.status, DM_STATUS_IDLE);
    QVERIFY(dm.data.isEmpty());
    // The connection is really given up, not left to finish in the background.
    if (when != AtOnce)
        QTRY_COMPARE_WITH_TIMEOUT(server.openConnections(), 0, kWaitMs);

    dm.downloadCancel(); // after the end: nothing more
    QCoreApplication::processEvents();
    QCOMPARE(finished.count(), 1);
}

void TstDownloadManager::sizeCap_data()
{
    QTest::addColumn<qint64>("cap"); // 0: the default
    QTest::addColumn<HttpTestServer::Response>("response");
    QTest::addColumn<DM_STATUS>("status");

    const QByteArray body = pattern(5000);
    // Answers that hang after what they sent: only the cap can end those before the test times out.
    HttpTestServer::Response chunked = HttpTestServer::chunked(body, 500);
    HttpTestServer::Response closeHang = HttpTestServer::ok(body);
    closeHang.framing = HttpTestServer::Response::Framing::Close;
    closeHang.hangAtEnd = true;

    QTest::newRow("announced above the cap") << qint64(1000) << HttpTestServer::stall(QByteArray(), 5000)
                                             << DM_STATUS_FAILED;
    QTest::newRow("chunked past the cap") << qint64(1000) << chunked << DM_STATUS_FAILED;
    QTest::newRow("unannounced past the cap") << qint64(1000) << closeHang << DM_STATUS_FAILED;
    QTest::newRow("exactly the cap") << qint64(5000) << HttpTestServer::ok(body) << DM_STATUS_FINISHED;
    QTest::newRow("default cap, announced above")
        << qint64(0) << HttpTestServer::headersOnly(DownloadManager::DefaultMaxDownloadBytes + 1, true)
        << DM_STATUS_FAILED;
}

void TstDownloadManager::sizeCap()
{
    QFETCH(qint64, cap);
    QFETCH(HttpTestServer::Response, response);
    QFETCH(DM_STATUS, status);

    server.setResponse("/big.bin", response);
    DownloadManager dm;
    QCOMPARE(dm.maxDownloadBytes(), DownloadManager::DefaultMaxDownloadBytes);
    if (cap > 0)
        dm.setMaxDownloadBytes(cap);
    QSignalSpy finished(&dm, &DownloadManager::signalDownloadFinished);
    QVERIFY(dm.setUrl(server.url("/big.bin")));
    QVERIFY(dm.downloadStart(DM_PACKAGE_FIRMWARE));
    Ending end;
    QVERIFY(waitForEnd(finished, &end));
    QCOMPARE(end.status, status);
    QCOMPARE(finished.count(), 1);
    if (status == DM_STATUS_FAILED)
        QVERIFY(dm.data.isEmpty());
    else
        QCOMPARE(dm.data.size(), int(cap));
    QTRY_COMPARE_WITH_TIMEOUT(server.openConnections(), 0, kWaitMs);
}

void TstDownloadManager::refusedWhileRunning()
{
    server.setResponse("/slow.bin", HttpTestServer::stall("part", 100));
    server.setResponse("/other.bin", HttpTestServer::ok("other"));
    DownloadManager dm;
    QSignalSpy finished(&dm, &DownloadManager::signalDownloadFinished);
    const QString address = server.url("/slow.bin");
    QVERIFY(dm.setUrl(address));
    QVERIFY(dm.downloadStart(DM_PACKAGE_FIRMWARE_4K));

    QVERIFY(!dm.setUrl(server.url("/other.bin")));
    QCOMPARE(dm.getUrl(), address);
    QVERIFY(!dm.downloadStart(DM_PACKAGE_MANAGER_WIN));
    QCOMPARE(dm.package, DM_PACKAGE_FIRMWARE_4K);
    QCOMPARE(dm.status, DM_STATUS_RUNNING);

    dm.downloadCancel();
    QVERIFY(!finished.isEmpty() || finished.wait(kWaitMs));
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.first().at(1).value<DM_PACKAGE>(), DM_PACKAGE_FIRMWARE_4K);

    // From failed a new address is taken again.
    QVERIFY(dm.setUrl(server.url("/other.bin")));
    QCOMPARE(dm.status, DM_STATUS_IDLE);
    QVERIFY(dm.downloadStart(DM_PACKAGE_MANAGER_WIN));
    QVERIFY(finished.wait(kWaitMs));
    QCOMPARE(dm.data, QByteArray("other"));
    QCOMPARE(finished.last().at(1).value<DM_PACKAGE>(), DM_PACKAGE_MANAGER_WIN);
}

// The window starts the package download from inside its handler for the index download's end, after a success
// as well as after a failure.
void TstDownloadManager::chainFromFinishedHandler()
{
    const QByteArray package = pattern(20000);
    server.setResponse("/json/", HttpTestServer::ok("{}"));
    server.setResponse("/missing", HttpTestServer::status(404));
    server.setResponse("/pkg.bin", HttpTestServer::ok(package));

    DownloadManager dm;
    QStringList ends;
    const QStringList legs = {server.url("/json/?v=2"), server.url("/missing"), server.url("/pkg.bin")};
    connect(&dm, &DownloadManager::signalDownloadFinished, this, [&](DM_STATUS status, DM_PACKAGE pkg) {
        ends << QStringLiteral("%1:%2:%3").arg(dm.getUrl().section(QLatin1Char('/'), 3)).arg(int(status)).arg(int(pkg));
        const int next = ends.size();
        if (next < legs.size()) {
            QVERIFY(dm.setUrl(legs.at(next)));
            QVERIFY(dm.downloadStart(DM_PACKAGE_FIRMWARE_4K));
        }
    });
    QVERIFY(dm.setUrl(legs.first()));
    QVERIFY(dm.downloadStart(DM_PACKAGE_FIRMWARE_4K));
    QTRY_COMPARE_WITH_TIMEOUT(ends.size(), 3, kWaitMs);
    QCOMPARE(ends, (QStringList{"json/?v=2:2:2", "missing:3:2", "pkg.bin:2:2"}));
    QVERIFY(dm.data == package);
}

void TstDownloadManager::progress()
{
    const QByteArray package = pattern(40 * 1024);
    server.setResponse("/start", HttpTestServer::redirect("pkg.bin"));
    // Long enough for the network layer, which reports at most every 150 ms, to report along the way.
    server.setResponse("/pkg.bin", HttpTestServer::slow(package, 4096, 60));
    server.setResponse("/chunked.bin", HttpTestServer::chunked(package, 4096, 60));

    DownloadManager dm;
    QSignalSpy finished(&dm, &DownloadManager::signalDownloadFinished);
    QSignalSpy progress(&dm, &DownloadManager::signalDownloadProgress);
    QVERIFY(dm.setUrl(server.url("/start")));
    QVERIFY(dm.downloadStart(DM_PACKAGE_FIRMWARE_4K));
    QVERIFY(finished.wait(kWaitMs));
    QCOMPARE(finished.last().at(0).value<DM_STATUS>(), DM_STATUS_FINISHED);

    // The package leg reports its bytes as they come, ending at the full size, and never goes backwards.
    QList<qlonglong> received;
    for (const QList<QVariant> &args : progress) {
        if (args.at(1).toLongLong() == package.size())
            received << args.at(0).toLongLong();
    }
    QVERIFY2(received.size() >= 2, qPrintable(QString::number(received.size())));
    QCOMPARE(received.last(), qlonglong(package.size()));
    for (int i = 1; i < received.size(); ++i)
        QVERIFY(received.at(i) >= received.at(i - 1));

    // Without an announced size the total comes through as the network layer reports it: unknown (-1).
    progress.clear();
    QVERIFY(dm.setUrl(server.url("/chunked.bin")));
    QVERIFY(dm.downloadStart(DM_PACKAGE_FIRMWARE_4K));
    QVERIFY(finished.wait(kWaitMs));
    QVERIFY(!progress.isEmpty());
    QCOMPARE(progress.first().at(1).toLongLong(), qlonglong(-1));
    QVERIFY(dm.data == package);
}

void TstDownloadManager::destroyWithRequestInFlight()
{
    server.setResponse("/stall.bin", HttpTestServer::stall("first bytes", 100000));

    auto dm = std::make_unique<DownloadManager>();
    QSignalSpy finished(dm.get(), &DownloadManager::signalDownloadFinished);
    QSignalSpy progress(dm.get(), &DownloadManager::signalDownloadProgress);
    QVERIFY(dm->setUrl(server.url("/stall.bin")));
    QVERIFY(dm->downloadStart(DM_PACKAGE_FIRMWARE));
    QTRY_COMPARE_WITH_TIMEOUT(server.requestCount(), 1, kWaitMs);
    const int progressBefore = progress.count();
    dm.reset();
    QTRY_COMPARE_WITH_TIMEOUT(server.openConnections(), 0, kWaitMs);
    QCoreApplication::processEvents();
    QCOMPARE(finished.count(), 0);
    QCOMPARE(progress.count(), progressBefore);

    // The same for a download that never reached the network: its pending failure dies with the manager.
    dm = std::make_unique<DownloadManager>();
    QSignalSpy finishedToo(dm.get(), &DownloadManager::signalDownloadFinished);
    QVERIFY(dm->setUrl(QStringLiteral("ftp://127.0.0.1/x")));
    QVERIFY(dm->downloadStart(DM_PACKAGE_FIRMWARE));
    dm.reset();
    QCoreApplication::processEvents();
    QCOMPARE(finishedToo.count(), 0);
}

QTEST_GUILESS_MAIN(TstDownloadManager)
#include "tst_downloadmanager.moc"
