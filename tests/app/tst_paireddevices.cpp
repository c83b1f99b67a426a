// The paired-devices page in the real window against a simulated unit: the list as the unit keeps it (slots, names
// that fill their slot, UTF-8, device ids), unpairing the ticked entries with the unit's failures and what the unit
// kept afterwards, the failure allowance of the list load shared by the count read and the list read, statuses
// whose index names no row, a unit unplugged while it unpairs, and Unpair All of both generations.
#include "AnalyticsAcceptDialog.h"
#include "FirmwarePackageInfo.h"
#include "ModelCatalogue.h"
#include "QuietPrompts.h"
#include "SimController.h"
#include "SimEnvironment.h"
#include "SimLyraxTunnel.h"
#include "SimRadio.h"
#include "VornCommsThread.h"
#include "WindowTestSupport.h"
#include "WorkerTurns.h"
#include "updatesdialog.h"

#include <QtTest>
#include <QtWidgets>

#include <memory>

namespace {

class RecordingPrompts : public QuietPrompts
{
public:
    QStringList messages;
    QMessageBox::StandardButton answer = QMessageBox::Yes; // to questions
    QMessageBox::StandardButton message(QMessageBox::Icon icon, QWidget *, const QString &title, const QString &text,
                                        QMessageBox::StandardButtons buttons, QMessageBox::StandardButton) override
    {
        const char *kind = icon == QMessageBox::Information ? "i|" : icon == QMessageBox::Question ? "q|" : "w|";
        messages << QLatin1String(kind) + title + QLatin1Char('|') + text;
        if (icon == QMessageBox::Question) {
            if (buttons != (QMessageBox::Yes | QMessageBox::No))
                messages << QStringLiteral("question without Yes and No");
            return answer;
        }
        return QMessageBox::Ok;
    }
};

class Window : public updatesdialog
{
public:
    using updatesdialog::pairedDeviceStatus;
    using updatesdialog::busyDialog;
};

using WindowTestSupport::named;

// The console as the window holds it, lines still waiting for their frame included.
using WindowTestSupport::console;

QTableWidget *table(const QWidget &window)
{
    return named<QTableWidget>(window, QStringLiteral("pairedDevicesListTableWidget"));
}

// "name|id" per row, as shown.
QStringList rowsShown(const QWidget &window)
{
    QStringList rows;
    QTableWidget *t = table(window);
    for (int row = 0; row < t->rowCount(); ++row) {
        const QTableWidgetItem *name = t->item(row, 0);
        const QTableWidgetItem *id = t->item(row, 1);
        rows << (name ? name->text() : QStringLiteral("?")) + QLatin1Char('|') + (id ? id->text() : QStringLiteral("?"));
    }
    return rows;
}

QStringList namesShown(const QWidget &window)
{
    QStringList names;
    for (const QString &row : rowsShown(window))
        names << row.section(QLatin1Char('|'), 0, 0);
    return names;
}

QCheckBox *tickBox(const QWidget &window, int row)
{
    QWidget *cell = table(window)->cellWidget(row, 2);
    return cell ? cell->findChild<QCheckBox *>() : nullptr;
}

QProgressBar *rowBar(const QWidget &window, int row)
{
    QWidget *cell = table(window)->cellWidget(row, 3);
    return cell ? cell->findChild<QProgressBar *>() : nullptr;
}

QStringList namesKept(const SimController &unit)
{
    QStringList names;
    for (const SimPairedUnit &u : unit.profileSnapshot().pairedUnits) {
        if (!u.name.isEmpty())
            names << QString::fromUtf8(u.name);
    }
    return names;
}

bool otherTabsEnabled(const QWidget &window, bool enabled)
{
    auto *tabs = named<QTabWidget>(window, QStringLiteral("vornOptionsTabs"));
    for (int i = 1; i < tabs->count(); ++i) {
        if (tabs->isTabEnabled(i) != enabled)
            return false;
    }
    return tabs->isTabEnabled(0);
}

int pairedAction()
{
    int action = -1;
    gCommsThread->getPairedDevicesAction(&action);
    return action;
}

// Three units in slots 0, 2 and 5: a name of exactly 10 characters, one of 11 bytes that fills its slot, and a
// UTF-8 name. The ids' texts are worked out by hand in the tests.
QVector<SimPairedUnit> threeInSlots()
{
    return {{QByteArray("ABCDEFGHIJ"), QByteArray::fromHex("0AFF00010203")},
            {},
            {QByteArray("KLMNOPQRSTU"), QByteArray::fromHex("112233445566")},
            {},
            {},
            {QStringLiteral("Cámara 5").toUtf8(), QByteArray::fromHex("A0B0C0D0E0F5")}};
}

const QStringList kThreeRows{QStringLiteral("ABCDEFGHIJ|0A:FF:00:01:02:03"),
                             QStringLiteral("KLMNOPQRSTU|11:22:33:44:55:66"),
                             QStringLiteral("Cámara 5|A0:B0:C0:D0:E0:F5")};

constexpr quint32 kThirdGenModel = 1906;
constexpr quint32 kFourthGenModel = 2302;
// A fourth-generation radio read is one to three calls: a failed read is three refused calls.
constexpr int kCallsPerFailedRead = 3;

// The radio was asked for API 170 without data.
bool read170(const SimRadio &radio)
{
    for (const SimRadioRequest &r : radio.requests()) {
        if (r.op == 3 && r.payload == QByteArray::fromHex("02aa00"))
            return true;
    }
    return false;
}

} // namespace

class TestPairedDevices : public QObject
{
    Q_OBJECT

    QTemporaryDir m_home;
    std::unique_ptr<SimEnvironment> m_env;
    RecordingPrompts m_prompts;
    std::shared_ptr<SimController> m_unit;
    std::shared_ptr<SimRadio> m_radio;     // third generation: behind the bridge
    SimLyraxTunnel *m_tunnel = nullptr;    // fourth generation: behind the tunnel, kept by the unit
    int m_countReadsRefused = 0;           // fourth generation: API 171 calls answered with a NACK from now on

    // A unit with its radio, keeping these paired units; the radio's count of them (API 171) follows the list.
    void attachUnit(quint32 model, const QVector<SimPairedUnit> &paired)
    {
        SimProfile profile;
        profile.modelId = model;
        profile.serialNumber = model * 100000 + 21;
        profile.pairedUnits = paired;
        m_unit = std::make_shared<SimController>(profile);
        m_tunnel = nullptr;
        m_countReadsRefused = 0;
        if (isFourthGenModel(model)) {
            m_tunnel = &SimLyraxTunnel::attachTo(*m_unit, m_env->clock());
            SimLyraxTunnel *tunnel = m_tunnel;
            m_unit->setPairedCountListener([tunnel](int count) {
                tunnel->withPeer([count](SimLyraxPeer &radio) { radio.pairedCount = uint8_t(count); });
            });
            m_tunnel->withPeer([this](SimLyraxPeer &radio) {
                SimLyraxPeer *peer = &radio; // the handler runs inside the peer, under the tunnel's lock
                radio.handlers[171] = [this, peer](const SimLyraxPeer::Command &) {
                    if (m_countReadsRefused > 0) {
                        --m_countReadsRefused;
                        return SimLyraxPeer::Reply::nack(1);
                    }
                    return SimLyraxPeer::Reply::answer({peer->pairedCount});
                };
            });
        }
        SimRadioProfile radioProfile;
        radioProfile.thirdGeneration = isThirdGenModel(model);
        radioProfile.apiValues.insert(170, QByteArray(1, '\0'));
        m_radio = std::make_shared<SimRadio>(radioProfile);
        if (isThirdGenModel(model))
            m_unit->attachRadio(m_radio);
        m_env->bus().attach(m_unit);
    }

    // The radio fails the next n reads of the count of paired units.
    void failCountReads(int n)
    {
        if (m_tunnel)
            m_tunnel->withPeer([&](SimLyraxPeer &) { m_countReadsRefused = n * kCallsPerFailedRead; });
        else
            m_radio->withProfile([&](SimRadioProfile &p) { p.apiReadsEmpty.insert(171, n); });
    }

    static bool waitConnected(quint32 model)
    {
        return QTest::qWaitFor(
            [&] {
                return gCommsThread->isDeviceOpen() && gCommsThread->getModelInfo().modelId == model
                       && gCommsThread->getRadioVersions()[0] != 0;
            },
            20000);
    }

    // The unit's identity is on screen: its pairing page shows, where a user finds "Paired Devices". (An identity
    // report that came later would lay the pairing tab out again and leave the list page.)
    static bool identityShown(const Window &window)
    {
        auto *stack = named<QStackedWidget>(window, QStringLiteral("pairingStackedWidget"));
        return QTest::qWaitFor([&] { return stack->currentIndex() == 8 || stack->currentIndex() == 11; }, 20000);
    }

    // "Paired Devices", then the load to its end: the request served and its last status shown (the busy dialog is
    // shared: a result of another request, such as the window's own update check, may close it earlier).
    static bool openList(Window &window)
    {
        if (!identityShown(window))
            return false;
        named<QPushButton>(window, QStringLiteral("pairedDevicesButton"))->click();
        return QTest::qWaitFor(
            [&] {
                return !window.busyDialog()->isVisible()
                       && !(gCommsThread->pendingSettingsMask() & 0x200000000000ULL)
                       && (named(window, QStringLiteral("unpairDevicesButton"))->isEnabled()
                           || !named(window, QStringLiteral("noPairedDevicesLabel"))->isHidden());
            },
            20000);
    }

    static void tickRows(const Window &window, const QList<int> &rows)
    {
        for (int row : rows)
            tickBox(window, row)->setChecked(true);
    }

private slots:
    void initTestCase()
    {
        VORN_ISOLATE_SETTINGS(m_home.path());
    }

    void init()
    {
        WindowTestSupport::startCase(m_env, m_prompts);
    }

    void cleanup()
    {
        Prompts::setInstance(nullptr);
        m_radio.reset();
        m_tunnel = nullptr;
        m_unit.reset();
        m_env.reset();
    }

    void listShown_data()
    {
        QTest::addColumn<quint32>("model");
        QTest::addColumn<int>("choicePage"); // where "<< Back" leads
        QTest::newRow("4th generation") << kFourthGenModel << 11;
        QTest::newRow("3rd generation") << kThirdGenModel << 8;
    }

    // The list as the unit keeps it, and the way back.
    void listShown()
    {
        QFETCH(quint32, model);
        QFETCH(int, choicePage);
        attachUnit(model, threeInSlots());
        Window window;
        QVERIFY(waitConnected(model));
        auto *stack = named<QStackedWidget>(window, QStringLiteral("pairingStackedWidget"));
        QTRY_COMPARE(stack->currentIndex(), choicePage);

        QSignalSpy statuses(gCommsThread, &VornCommsThread::pairedDeviceStatus);
        named<QPushButton>(window, QStringLiteral("pairedDevicesButton"))->click();
        QCOMPARE(stack->currentIndex(), 13);
        QVERIFY(window.busyDialog()->isVisible());
        QCOMPARE(window.busyDialog()->windowTitle(), QStringLiteral("Vorn Settings"));
        QCOMPARE(window.busyDialog()->labelText(), QStringLiteral("Loading Paired Devices..."));
        QVERIFY(otherTabsEnabled(window, false));
        QVERIFY(!named(window, QStringLiteral("unpairDevicesButton"))->isEnabled());

        // A status per slot, then the end of the load, which closes the busy dialog.
        QTRY_VERIFY_WITH_TIMEOUT(!window.busyDialog()->isVisible() && statuses.size() == 7, 20000);
        QCOMPARE(statuses.last(), (QVariantList{-1, false, 0}));
        QTRY_COMPARE(rowsShown(window), kThreeRows);
        QCOMPARE(m_unit->commandCount(123), 1);
        QTableWidget *t = table(window);
        QCOMPARE(t->columnCount(), 4);
        QStringList headers;
        for (int c = 0; c < 4; ++c)
            headers << t->horizontalHeaderItem(c)->text();
        QCOMPARE(headers, (QStringList{"Paired Names", "Paired MacIds", "Unpair?", "Progress"}));
        for (int row = 0; row < 3; ++row) {
            QVERIFY(t->item(row, 0)->textAlignment() & Qt::AlignHCenter);
            QVERIFY(tickBox(window, row) && !tickBox(window, row)->isChecked() && tickBox(window, row)->isEnabled());
            QVERIFY(rowBar(window, row) && rowBar(window, row)->value() == 0 && !rowBar(window, row)->isTextVisible());
        }
        QVERIFY(named(window, QStringLiteral("unpairingDevicesLabel"))->isHidden());
        QVERIFY(named(window, QStringLiteral("noPairedDevicesLabel"))->isHidden());
        QVERIFY(named(window, QStringLiteral("unpairDevicesButton"))->isEnabled());
        QVERIFY(otherTabsEnabled(window, false));

        named<QPushButton>(window, QStringLiteral("goBackToPairingMainPageButton"))->click();
        QCOMPARE(stack->currentIndex(), choicePage);
        QCOMPARE(t->item(0, 0), nullptr);
        QVERIFY(otherTabsEnabled(window, true));
        QCOMPARE(pairedAction(), 0);
        // The stop's status enables the button again.
        QTRY_VERIFY_WITH_TIMEOUT(named(window, QStringLiteral("pairedDevicesButton"))->isEnabled(), 20000);
        QCOMPARE(m_prompts.messages, QStringList());
    }

    void noPairedUnits_data() { listShown_data(); }

    void noPairedUnits()
    {
        QFETCH(quint32, model);
        attachUnit(model, {});
        Window window;
        QVERIFY(waitConnected(model));
        QVERIFY(openList(window));
        QCOMPARE(table(window)->rowCount(), 0);
        QVERIFY(!named(window, QStringLiteral("noPairedDevicesLabel"))->isHidden());
        QVERIFY(named(window, QStringLiteral("unpairingDevicesLabel"))->isHidden());
        QVERIFY(!named(window, QStringLiteral("unpairDevicesButton"))->isEnabled());
        QCOMPARE(m_unit->commandCount(123), 0); // the count said there is nothing to list
        QCOMPARE(m_prompts.messages, QStringList());
    }

    void unpairTicked_data()
    {
        QTest::addColumn<QList<int>>("ticked");
        QTest::addColumn<QList<int>>("refused"); // occurrences of command 124 whose request the unit never gets
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QStringList>("kept");

        const QString done = QStringLiteral("i|Unpairing Device Status|All selected devices have been successfully unpaired");
        const QString doneLine = QStringLiteral("Unpairing Devices: All selected devices are unpaired\n");
        const QString failedLine = QStringLiteral("Unpairing Devices: Unpairing failed.\n");
        const QStringList all{"ABCDEFGHIJ", "KLMNOPQRSTU", "Cámara 5"};
        QTest::newRow("two ticked, both taken") << QList<int>{0, 2} << QList<int>{} << done << doneLine
                                                << QStringList{"KLMNOPQRSTU"};
        QTest::newRow("two ticked, the second refused")
            << QList<int>{0, 2} << QList<int>{2}
            << QStringLiteral("i|Unpairing Device Status|Unpairing Failed for 1 devices. Please try again") << failedLine
            << QStringList{"KLMNOPQRSTU", "Cámara 5"};
        QTest::newRow("two ticked, both refused")
            << QList<int>{1, 2} << QList<int>{1, 2}
            << QStringLiteral("i|Unpairing Device Status|Unpairing Failed for all selected devices. Please try again")
            << failedLine << all;
        QTest::newRow("none ticked") << QList<int>{} << QList<int>{} << done << doneLine << all;
    }

    void unpairTicked()
    {
        QFETCH(QList<int>, ticked);
        QFETCH(QList<int>, refused);
        QFETCH(QString, box);
        QFETCH(QString, line);
        QFETCH(QStringList, kept);

        attachUnit(kFourthGenModel, threeInSlots());
        Window window;
        QVERIFY(waitConnected(kFourthGenModel));
        QVERIFY(openList(window));
        QTRY_COMPARE(rowsShown(window), kThreeRows);
        for (int occurrence : refused)
            m_unit->injectFault(124, occurrence, SimFault::writeError(0));

        // What the window shows right after each status of the run.
        QStringList seen;
        connect(gCommsThread, &VornCommsThread::pairedDeviceStatus, &window, [&](int index, bool active, int code) {
            if (pairedAction() != 2 || code != 0 || index < 0)
                return;
            QProgressBar *bar = rowBar(window, index);
            seen << QStringLiteral("%1 %2: %3 %4/%5")
                        .arg(index)
                        .arg(active ? "done" : "busy")
                        .arg(window.busyDialog()->isVisible() ? window.busyDialog()->labelText() : QStringLiteral("-"))
                        .arg(bar ? bar->value() : -1)
                        .arg(bar ? bar->maximum() : -1);
        });

        tickRows(window, ticked);
        named<QPushButton>(window, QStringLiteral("unpairDevicesButton"))->click();
        QVERIFY(console(window).endsWith(QStringLiteral("Unpairing Device Status: Unpairing In Process")));
        QTRY_VERIFY_WITH_TIMEOUT(m_prompts.messages.size() == 1, 20000);
        QCOMPARE(m_prompts.messages.first(), box);
        QVERIFY(console(window).contains(line));
        // The list is read again, and shows what the unit kept.
        QTRY_COMPARE_WITH_TIMEOUT(namesShown(window), kept, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!window.busyDialog()->isVisible() && pairedAction() == 1
                                     && !(gCommsThread->pendingSettingsMask() & 0x200000000000ULL),
                                 20000);
        QCOMPARE(namesKept(*m_unit), kept);
        QCOMPARE(m_unit->commandCount(124), ticked.size() - refused.size()); // the unit got only the others
        QVERIFY(otherTabsEnabled(window, false));

        // Each ticked entry: busy with its name while the unit works on it, full once the unit took it.
        const QStringList names{"ABCDEFGHIJ", "KLMNOPQRSTU", "Cámara 5"};
        QStringList expected;
        for (int i = 0; i < ticked.size(); ++i) {
            const int row = ticked[i];
            expected << QStringLiteral("%1 busy: Trying to unpair %2 ... 0/0").arg(row).arg(names[row]);
            if (!refused.contains(i + 1))
                expected << QStringLiteral("%1 done: Trying to unpair %2 ... 100/100").arg(row).arg(names[row]);
        }
        QCOMPARE(seen, expected);
    }

    // One allowance of failures for the count read (radio API 171) and the list read (command 123) together: the
    // sixth failure in a row is reported, and the next series has the full allowance again.
    void loadFailures_data()
    {
        QTest::addColumn<int>("countFailures");
        QTest::addColumn<int>("listFailures");
        QTest::addColumn<int>("laterCountFailures");
        QTest::addColumn<int>("laterListFailures");
        QTest::addColumn<quint32>("model");
        QTest::newRow("list read") << 0 << 6 << 0 << 5 << kFourthGenModel;
        QTest::newRow("count read") << 6 << 0 << 5 << 0 << kFourthGenModel;
        QTest::newRow("both") << 3 << 3 << 2 << 3 << kFourthGenModel;
        QTest::newRow("count read, 3rd generation") << 6 << 0 << 5 << 0 << kThirdGenModel;
    }

    void loadFailures()
    {
        QFETCH(int, countFailures);
        QFETCH(int, listFailures);
        QFETCH(int, laterCountFailures);
        QFETCH(int, laterListFailures);
        QFETCH(quint32, model);

        attachUnit(model, threeInSlots());
        Window window;
        QVERIFY(waitConnected(model));
        auto fail = [&](int countReads, int listReads, int listReadsBefore) {
            failCountReads(countReads);
            for (int i = 1; i <= listReads; ++i)
                m_unit->injectFault(123, listReadsBefore + i, SimFault::silence());
        };

        fail(countFailures, listFailures, 0);
        QVERIFY(openList(window));
        QCOMPARE(m_prompts.messages,
                 QStringList{QStringLiteral("i|Paired Devices Status|Failed to get all the paired devices!")});
        QCOMPARE(m_unit->commandCount(123), listFailures);
        QCOMPARE(table(window)->rowCount(), 0);
        QVERIFY(!named(window, QStringLiteral("noPairedDevicesLabel"))->isHidden());
        QVERIFY(!named(window, QStringLiteral("unpairDevicesButton"))->isEnabled());
        QTRY_COMPARE(pairedAction(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(named(window, QStringLiteral("pairedDevicesButton"))->isEnabled(), 20000);

        // Back and again: five failures are tolerated now as they were at the start.
        named<QPushButton>(window, QStringLiteral("goBackToPairingMainPageButton"))->click();
        QVERIFY(otherTabsEnabled(window, true));
        QTRY_VERIFY_WITH_TIMEOUT(named(window, QStringLiteral("pairedDevicesButton"))->isEnabled(), 20000);
        m_prompts.messages.clear();
        fail(laterCountFailures, laterListFailures, listFailures);
        QVERIFY(openList(window));
        QCOMPARE(m_prompts.messages, QStringList());
        QTRY_COMPARE(rowsShown(window), kThreeRows); // the statuses follow the end of the request
        QCOMPARE(m_unit->commandCount(123), listFailures + laterListFailures + 1);
    }

    // A status whose index names no row of the table touches no row and shows nothing; one that names a row does.
    void statusIndexOutsideTheTable()
    {
        attachUnit(kFourthGenModel, threeInSlots());
        Window window;
        QVERIFY(waitConnected(kFourthGenModel));
        QVERIFY(openList(window));
        QCOMPARE(table(window)->rowCount(), 3);
        // The unit goes; an unpairing asked for now waits for a unit, so nothing else reports meanwhile.
        m_env->bus().detach(*m_unit);
        QTRY_VERIFY_WITH_TIMEOUT(!gCommsThread->isDeviceOpen(), 20000);
        gCommsThread->requestPairedDevices(2);
        QCOMPARE(pairedAction(), 2);
        QVERIFY2(!window.busyDialog()->isVisible(), qPrintable(window.busyDialog()->labelText()));

        // Index 3 is the list's length: no row of three.
        for (const QPair<int, bool> &status : {qMakePair(3, false), qMakePair(3, true), qMakePair(-1, false)}) {
            window.pairedDeviceStatus(status.first, status.second, 0);
            QVERIFY(!window.busyDialog()->isVisible());
            QVERIFY(named(window, QStringLiteral("unpairingDevicesLabel"))->isHidden());
            QCOMPARE(table(window)->rowCount(), 3);
            for (int row = 0; row < 3; ++row)
                QCOMPARE(rowBar(window, row)->maximum(), 100);
        }
        window.pairedDeviceStatus(7, false, 2); // a failure count beyond the list: not a status of this list
        QCOMPARE(m_prompts.messages, QStringList());

        window.pairedDeviceStatus(2, false, 0);
        QVERIFY(window.busyDialog()->isVisible());
        QCOMPARE(window.busyDialog()->labelText(), QStringLiteral("Trying to unpair Cámara 5 ..."));
        QCOMPARE(rowBar(window, 2)->maximum(), 0);
        QVERIFY(!named(window, QStringLiteral("unpairingDevicesLabel"))->isHidden());
        // The failure summary's index is a count, not a row.
        window.pairedDeviceStatus(3, true, 2);
        QVERIFY(!window.busyDialog()->isVisible());
        QCOMPARE(m_prompts.messages,
                 QStringList{QStringLiteral("i|Unpairing Device Status|Unpairing Failed for 3 devices. Please try again")});
        QCOMPARE(pairedAction(), 1);
    }

    // The unit leaves the bus at its first unpairing: the run ends as failed, nothing hangs, and the page can be
    // left.
    void unpluggedWhileUnpairing()
    {
        attachUnit(kFourthGenModel, threeInSlots());
        Window window;
        QVERIFY(waitConnected(kFourthGenModel));
        QVERIFY(openList(window));
        m_unit->injectFault(124, 1, SimFault::unplug());
        tickRows(window, {0, 1});
        named<QPushButton>(window, QStringLiteral("unpairDevicesButton"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(!m_prompts.messages.isEmpty(), 20000);
        QCOMPARE(m_prompts.messages.first(),
                 QStringLiteral("i|Unpairing Device Status|Unpairing Failed for all selected devices. Please try again"));
        QTRY_VERIFY_WITH_TIMEOUT(!gCommsThread->isDeviceOpen(), 20000);
        QTRY_VERIFY(!window.busyDialog()->isVisible());
        QCOMPARE(namesKept(*m_unit), (QStringList{"ABCDEFGHIJ", "KLMNOPQRSTU", "Cámara 5"}));
        named<QPushButton>(window, QStringLiteral("goBackToPairingMainPageButton"))->click();
        QVERIFY(otherTabsEnabled(window, true));
    }

    void unpluggedOnTheList_data()
    {
        QTest::addColumn<quint32>("model");
        QTest::addColumn<bool>("withUnits");
        QTest::addColumn<bool>("loading"); // unplugged while the count read keeps failing
        QTest::newRow("4th generation, list shown") << kFourthGenModel << true << false;
        QTest::newRow("3rd generation, list shown") << kThirdGenModel << true << false;
        QTest::newRow("4th generation, no paired units") << kFourthGenModel << false << false;
        QTest::newRow("4th generation, still loading") << kFourthGenModel << true << true;
    }

    // The unit leaves the bus while its list page shows: the connection view leaves the page and the other tabs come
    // back at once, with no request pending whose result could bring them back later; a tab can be opened.
    void unpluggedOnTheList()
    {
        QFETCH(quint32, model);
        QFETCH(bool, withUnits);
        QFETCH(bool, loading);
        attachUnit(model, withUnits ? threeInSlots() : QVector<SimPairedUnit>{});
        Window window;
        QVERIFY(waitConnected(model));
        auto *stack = named<QStackedWidget>(window, QStringLiteral("pairingStackedWidget"));
        if (loading) {
            QVERIFY(identityShown(window));
            failCountReads(1000);
            named<QPushButton>(window, QStringLiteral("pairedDevicesButton"))->click();
            QVERIFY(window.busyDialog()->isVisible());
        } else {
            QVERIFY(openList(window));
            QCOMPARE(table(window)->rowCount(), withUnits ? 3 : 0);
        }
        QCOMPARE(stack->currentIndex(), 13);
        QVERIFY(otherTabsEnabled(window, false));

        m_env->bus().detach(*m_unit);
        QTRY_VERIFY_WITH_TIMEOUT(stack->currentIndex() != 13, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!gCommsThread->isDeviceOpen(), 20000);
        QVERIFY(otherTabsEnabled(window, true));
        QTRY_VERIFY(!window.busyDialog()->isVisible());
        auto *tabs = named<QTabWidget>(window, QStringLiteral("vornOptionsTabs"));
        QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, {}, tabs->tabBar()->tabRect(1).center());
        QCOMPARE(tabs->currentIndex(), 1);
        QCOMPARE(m_prompts.messages, QStringList());
    }

    void unpairAll_data()
    {
        QTest::addColumn<quint32>("model");
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("yes");
        QTest::newRow("4th generation") << kFourthGenModel << "unpairAllButton" << true;
        QTest::newRow("4th generation, No") << kFourthGenModel << "unpairAllButton" << false;
        QTest::newRow("3rd generation") << kThirdGenModel << "unpairAllButton_ThirdGen" << true;
        QTest::newRow("3rd generation, No") << kThirdGenModel << "unpairAllButton_ThirdGen" << false;
    }

    void unpairAll()
    {
        QFETCH(quint32, model);
        QFETCH(QString, button);
        QFETCH(bool, yes);
        attachUnit(model, threeInSlots());
        Window window;
        QVERIFY(waitConnected(model));
        m_unit->clearReceived();
        m_radio->clearRequests();
        m_prompts.answer = yes ? QMessageBox::Yes : QMessageBox::No;
        const QString question = QStringLiteral("q|Unpair All|Are you sure you want to unpair your device?");
        const QString line = QStringLiteral("Vorn Settings - Unpairing device from all paired devices.\n");

        named<QPushButton>(window, button)->click();
        QCOMPARE(m_prompts.messages, QStringList{question});
        if (!yes) {
            QVERIFY(!window.busyDialog()->isVisible());
            QVERIFY(!console(window).contains(line));
            QVERIFY(WorkerTurns::wait()); // a request handed to the worker would have been served by then
            QCOMPARE(m_unit->commandCount(120), 0);
            QVERIFY(!read170(*m_radio));
            return;
        }
        QVERIFY(window.busyDialog()->isVisible());
        QCOMPARE(window.busyDialog()->windowTitle(), QStringLiteral("Vorn Settings"));
        QCOMPARE(window.busyDialog()->labelText(), QStringLiteral("Unpairing Device..."));
        QVERIFY(console(window).contains(line));
        // The result's console line, and the busy dialog gone with it.
        const QString done = isFourthGenModel(model) ? QStringLiteral("Vorn Pairing Setting - Unpair succeeded.")
                                                     : QStringLiteral("\"apicmd 170\": successful response");
        QTRY_VERIFY_WITH_TIMEOUT(console(window).contains(done), 20000);
        QTRY_VERIFY(!window.busyDialog()->isVisible());
        if (isFourthGenModel(model)) {
            QCOMPARE(m_unit->commandCount(120), 1);
            QCOMPARE(namesKept(*m_unit), QStringList());
        } else {
            // Through the radio: a read of API 170 without data.
            QCOMPARE(m_unit->commandCount(120), 0);
            QVERIFY(read170(*m_radio));
        }
        QCOMPARE(m_prompts.messages, QStringList{question});
    }

    // Without a unit the requests would wait behind a busy dialog that cannot be dismissed: refused at once.
    void refusedWithoutUnit_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("title");
        QTest::newRow("paired devices") << "pairedDevicesButton" << "Paired Devices Status";
        QTest::newRow("unpair all, 4th generation") << "unpairAllButton" << "Unpair All";
        QTest::newRow("unpair all, 3rd generation") << "unpairAllButton_ThirdGen" << "Unpair All";
    }

    void refusedWithoutUnit()
    {
        QFETCH(QString, button);
        QFETCH(QString, title);
        Window window;
        auto *stack = named<QStackedWidget>(window, QStringLiteral("pairingStackedWidget"));
        const int page = stack->currentIndex();
        named<QPushButton>(window, button)->click();
        QCOMPARE(m_prompts.messages,
                 QStringList{QStringLiteral("w|") + title + QStringLiteral("|Error - Cannot communicate with Vorn device!")});
        QVERIFY(!window.busyDialog()->isVisible());
        QCOMPARE(stack->currentIndex(), page);
        QVERIFY(otherTabsEnabled(window, true));
        QCOMPARE(gCommsThread->pendingSettingsMask(), 0u);
    }
};

QTEST_MAIN(TestPairedDevices)
#include "tst_paireddevices.moc"
