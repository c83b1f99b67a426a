// The status console and the radio trace capture: how the console keeps its newest lines, where captured trace lines
// go (debug log, trace log file, Logs view) under the capture boxes, the trace log file across a session and when it
// cannot be written, the trace dictionaries, and the trace level and trace mode requests with their failures.
#include "Prompts.h"
#include "RequestBits.h"
#include "LyraxHost.h"
#include "SimController.h"
#include "HeldWorker.h"
#include "SimEnvironment.h"
#include "SimLyraxTunnel.h"
#include "VornCommsThread.h"
#include "WindowTestSupport.h"
#include "updatesdialog.h"

#include <QtTest>
#include <QtWidgets>

#include <atomic>
#include <memory>
#include <unistd.h>

namespace {

QStringList gDebugLines;
QtMessageHandler gPreviousHandler = nullptr;

void captureDebug(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (type == QtDebugMsg)
        gDebugLines << text;
    if (gPreviousHandler)
        gPreviousHandler(type, context, text);
}

// Scripted answers for the file dialogs; every question and warning is recorded.
class ScriptedPrompts : public Prompts
{
public:
    struct Asked
    {
        QString kind;
        QString caption;
        QString dir;
        QString filter;
    };
    QList<Asked> asked;
    QStringList warnings; // "title|text"
    QString nextFile;     // the answer of the next file dialog; empty: cancelled

    QMessageBox::StandardButton message(QMessageBox::Icon icon, QWidget *, const QString &title, const QString &text,
                                        QMessageBox::StandardButtons, QMessageBox::StandardButton) override
    {
        if (icon == QMessageBox::Warning)
            warnings << title + QLatin1Char('|') + text;
        asked.append({QStringLiteral("message"), title, QString(), QString()});
        return QMessageBox::Ok;
    }
    QString openFileName(QWidget *, const QString &caption, const QString &dir, const QString &filter) override
    {
        asked.append({QStringLiteral("open"), caption, dir, filter});
        return nextFile;
    }
    QString saveFileName(QWidget *, const QString &caption, const QString &dir, const QString &filter) override
    {
        asked.append({QStringLiteral("save"), caption, dir, filter});
        return nextFile;
    }
    QString existingDirectory(QWidget *, const QString &caption, const QString &) override
    {
        asked.append({QStringLiteral("directory"), caption, QString(), QString()});
        return QString();
    }
    bool textInput(QWidget *, const QString &title, const QString &, const QString &, QString *) override
    {
        asked.append({QStringLiteral("text"), title, QString(), QString()});
        return false;
    }
    bool openUrl(const QUrl &url) override
    {
        asked.append({QStringLiteral("url"), url.toString(), QString(), QString()});
        return false;
    }
};


class Window : public updatesdialog
{
public:
    using updatesdialog::isTracing;
    using updatesdialog::busyDialog;
};

using WindowTestSupport::named;

QString readAll(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromLocal8Bit(f.readAll());
}

QString storedDirectory()
{
    QString dir;
    updatesdialog::loadPackageFileLocation(dir);
    return dir;
}

const QString kApplyingMode = QStringLiteral("Vorn Settings - applying Trace Mode Setting.\n");
const QString kModeFailedLine = QStringLiteral("Vorn Trace Mode Setting - Failed to apply Trace Mode setting.\n");
const QString kModeFailedWarning =
    QStringLiteral("Vorn Trace Mode Setting|Error - Failed to apply Trace Mode setting!");
const QString kLevelFailedWarning =
    QStringLiteral("Vorn Trace Level Setting|Error - Failed to apply Trace Level setting!");
const QString kLevelFailedLine = QStringLiteral("Vorn Trace Level Setting - Failed to apply Trace Level setting.\n");

} // namespace

class TestConsole : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<SimEnvironment> m_env;
    ScriptedPrompts m_prompts;
    SimLyraxTunnel *m_tunnel = nullptr; // behind the unit of windowWithUnit, kept by the unit
    QTemporaryDir m_home;
    std::unique_ptr<QTemporaryDir> m_files;

    static QTextBrowser *console(const Window &w) { return named<QTextBrowser>(w, "debugOutputTextBrowser"); }
    static QTextBrowser *traceView(const Window &w) { return named<QTextBrowser>(w, "logTextBrowser"); }
    static int consoleCount(const Window &w, const QString &line) { return w.consoleText().count(line); }
    // A line put into the console by itself: appended and read back at once, as a reader of the console's text
    // would.
    static void appendAlone(Window &w, const QString &line)
    {
        w.appendDebugOutput(line);
        w.consoleText();
    }

    // Chooses the trace log file through the Logs tab as the user would.
    void chooseLogFile(Window &window, const QString &answer)
    {
        m_prompts.nextFile = answer;
        named<QPushButton>(window, "traceLogFileBrowseBtn")->click();
        m_prompts.nextFile.clear();
    }

    void emitApp(const QString &line) { emit gCommsThread->sendAppLogOutput(line); }
    void emitMac(const QString &line) { emit gCommsThread->sendMacLogOutput(line); }

    // radioAnswers: the unit's radio answers behind the tunnel (m_tunnel); otherwise it stays silent there, and the
    // controller answers its own commands.
    std::unique_ptr<Window> windowWithUnit(std::shared_ptr<SimController> *attached = nullptr,
                                           bool radioAnswers = false)
    {
        auto unit = std::make_shared<SimController>();
        m_tunnel = &SimLyraxTunnel::attachTo(*unit, m_env->clock());
        m_tunnel->setSilent(!radioAnswers);
        if (attached)
            *attached = unit;
        m_env->bus().attach(unit);
        auto window = std::make_unique<Window>();
        if (!QTest::qWaitFor([] { return gCommsThread->isDeviceOpen(); }, 10000))
            qWarning("the simulated unit was not opened");
        return window;
    }

private slots:
    void initTestCase()
    {
        VORN_ISOLATE_SETTINGS(m_home.path());
    }

    void init()
    {
        QSettings(QStringLiteral("Marovin"), QStringLiteral("VornManager")).clear();
        m_env = std::make_unique<SimEnvironment>();
        m_prompts = ScriptedPrompts();
        Prompts::setInstance(&m_prompts);
        m_files = std::make_unique<QTemporaryDir>();
        gDebugLines.clear();
    }

    void cleanup()
    {
        qInstallMessageHandler(gPreviousHandler);
        gPreviousHandler = nullptr;
        Prompts::setInstance(nullptr);
        m_env.reset();
    }

    // ---- Console ----

    void consoleCut_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("appended");
        QTest::addColumn<QString>("expected");

        QTest::newRow("under the cap: kept whole")
            << QStringLiteral("Area - one\n") << QStringLiteral("Area - two\n")
            << QStringLiteral("Area - one\nArea - two\n");

        // 9990 characters in lines of 15 (the last one 15 too) plus a 20-character line: the cut of 10 falls inside
        // the oldest line, whose rest goes through its line feed.
        QString lines15;
        for (int i = 0; i < 666; ++i)
            lines15 += QStringLiteral("%1\n").arg(i, 14, 10, QLatin1Char('0'));
        const QString twenty = QString(19, QLatin1Char('n')) + QLatin1Char('\n');
        QTest::newRow("cut inside the oldest line") << lines15 << twenty << lines15.mid(15) + twenty;

        // Lines of exactly 10: the cut ends right at a line start, and that line still goes whole.
        QString lines10;
        for (int i = 0; i < 999; ++i)
            lines10 += QStringLiteral("%1\n").arg(i, 9, 10, QLatin1Char('0'));
        QTest::newRow("cut at a line start drops that line too") << lines10 << twenty << lines10.mid(20) + twenty;

        // A cut of 9 ends on the oldest line's line feed: only that line goes.
        QTest::newRow("cut on a line feed") << lines10 << twenty.mid(1) << lines10.mid(10) + twenty.mid(1);

        // The cut falls in the last line shown, which has no line feed yet: the first one comes with the new text.
        const QString lastLine = QStringLiteral("old\n") + QString(9990, QLatin1Char('a'));
        QTest::newRow("cut in the last line, line feed in the new text")
            << lastLine << QStringLiteral("bbbbbbbbbb\ncc\n") << QStringLiteral("cc\n");

        QTest::newRow("no line feed left: the last 10000 characters")
            << QString(9995, QLatin1Char('a')) << QString(10, QLatin1Char('b'))
            << QString(9990, QLatin1Char('a')) + QString(10, QLatin1Char('b'));

        QTest::newRow("only line feed is the last character: empty")
            << QString(9995, QLatin1Char('a')) << QString(9, QLatin1Char('b')) + QLatin1Char('\n') << QString();

        // The cut ends exactly where the new text starts: its first line goes, as any line the cut ends at.
        const QString capLong = QStringLiteral("first\n") + QString(9993, QLatin1Char('c')) + QLatin1Char('\n');
        QTest::newRow("an append of exactly the cap after other text")
            << QStringLiteral("old\n") << capLong << capLong.mid(6);

        QTest::newRow("one append longer than the cap")
            << QStringLiteral("old\n")
            << QString(10500, QLatin1Char('x')) + QStringLiteral("\nnewest\n") << QStringLiteral("newest\n");
    }

    void consoleCut()
    {
        QFETCH(QString, before);
        QFETCH(QString, appended);
        QFETCH(QString, expected);

        Window window;
        console(window)->setPlainText(before);
        window.appendDebugOutput(appended);
        QCOMPARE(window.consoleText(), expected);
        // The view shows its end.
        const QTextBrowser *view = console(window);
        QCOMPARE(view->textCursor().position(), view->document()->characterCount() - 1);
    }

    // The scroll ranges after a cut, against a console that was given the resulting text in one piece: the view
    // hears of the cut and of the append together, so a size that the cut alone changed (an append with no line
    // feed, or one that adds a line no wider than the widest) reaches it all the same.
    void consoleScrollRangesAfterACut_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("appended");

        QString lines80; // 125 lines of 80 characters: a full console
        for (int i = 0; i < 125; ++i)
            lines80 += QStringLiteral("Line %1 ").arg(i, 6, 10, QLatin1Char('0')) + QString(67, QLatin1Char('x')) + '\n';
        const QString line80 = QStringLiteral("Line 999999 ") + QString(67, QLatin1Char('x')) + '\n';
        QTest::newRow("a line in, a line out") << lines80 << line80;
        QTest::newRow("an append without a line feed: a line out, none in") << lines80 << QStringLiteral("abc");
        QTest::newRow("several lines out for a long one") << lines80 << QString(400, QLatin1Char('w')) + '\n';
        QTest::newRow("the widest line out") << QString(300, QLatin1Char('w')) + '\n' + lines80.mid(320) << line80;
        QTest::newRow("everything out") << QString(9995, QLatin1Char('a'))
                                        << QString(9, QLatin1Char('b')) + QLatin1Char('\n');
    }

    void consoleScrollRangesAfterACut()
    {
        QFETCH(QString, before);
        QFETCH(QString, appended);

        Window window;
        Window reference;
        window.grab(); // both laid out at their size before any text comes
        reference.grab();
        QTextBrowser *view = console(window);
        view->setPlainText(before);
        window.appendDebugOutput(appended);
        QTextBrowser *whole = console(reference);
        whole->setPlainText(window.consoleText());
        whole->moveCursor(QTextCursor::End);
        whole->verticalScrollBar()->setValue(whole->verticalScrollBar()->maximum());
        for (auto bar : {&QAbstractScrollArea::verticalScrollBar, &QAbstractScrollArea::horizontalScrollBar}) {
            QTRY_COMPARE((view->*bar)()->maximum(), (whole->*bar)()->maximum());
            QCOMPARE((view->*bar)()->pageStep(), (whole->*bar)()->pageStep());
            QCOMPARE((view->*bar)()->isVisibleTo(view), (whole->*bar)()->isVisibleTo(whole));
        }
        QCOMPARE(view->verticalScrollBar()->value(), view->verticalScrollBar()->maximum());
        QCOMPARE(view->grab().toImage(), whole->grab().toImage());
    }

    void consoleStaysAtALineStartOverManyAppends()
    {
        Window window;
        QString history;
        int longest = 0;
        quint32 seed = 12345;
        for (int i = 0; i < 600; ++i) {
            seed = seed * 1103515245u + 12345u;
            const int length = 1 + int((seed >> 16) % 300);
            longest = qMax(longest, length + 1);
            const QString line = QStringLiteral("L%1 ").arg(i) + QString(length, QLatin1Char('.')) + QLatin1Char('\n');
            history += line;
            window.appendDebugOutput(line);

            const QString shown = window.consoleText();
            QVERIFY(shown.size() <= 10000);
            QVERIFY2(history.endsWith(shown), qPrintable(QString::number(i)));
            const int start = history.size() - shown.size();
            QVERIFY2(start == 0 || history.at(start - 1) == QLatin1Char('\n'), qPrintable(QString::number(i)));
            // Never more cut than the partial line and the one after it.
            QVERIFY2(shown.size() >= qMin(history.size(), 10000) - 2 * (longest + 8), qPrintable(QString::number(i)));
        }
        QVERIFY(history.size() > 50000);
    }

    // Lines the window writes in one go (one of its steps, with no event loop between them) are put into the console
    // in one edit, with the text and the cut each line by itself gives; whoever reads the console's text right after
    // a line sees it.
    void directLinesInABurst_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QStringList>("burst");

        QStringList lines80; // 300 lines of 80 characters: more than the console keeps
        for (int i = 0; i < 300; ++i)
            lines80 << QStringLiteral("Line %1 ").arg(i, 6, 10, QLatin1Char('0')) + QString(67, QLatin1Char('x'))
                           + '\n';
        QTest::newRow("an empty console, a few lines") << QString() << QStringList(lines80.mid(0, 3));
        QTest::newRow("an empty console, more than it keeps") << QString() << lines80;
        // Lines of 10 fill the console; a line of 20 then cuts at a line start, so the next line of 10 goes too, and
        // the last line of 10 fills it to exactly 10000: one cut for the whole burst (at 20, a line start again)
        // would keep one line more.
        QString lines10;
        for (int i = 0; i < 999; ++i)
            lines10 += QStringLiteral("%1\n").arg(i, 9, 10, QLatin1Char('0'));
        QTest::newRow("a cut at a line start inside the burst")
            << lines10 << QStringList{QString(19, QLatin1Char('n')) + '\n', QString(9, QLatin1Char('m')) + '\n'};
        // No line feed until the last text: the cut goes through the first line feed the burst brings.
        QTest::newRow("line feeds only in the last text")
            << QString(9990, QLatin1Char('a'))
            << QStringList{QString(20, QLatin1Char('b')), QStringLiteral("cc"), QStringLiteral("dd\nee\n")};
        QTest::newRow("a full console, a line longer than the console")
            << QStringList(lines80.mid(0, 125)).join(QString())
            << QStringList{QStringLiteral("short\n"), QString(10500, QLatin1Char('w')) + '\n', QStringLiteral("end\n")};
    }

    void directLinesInABurst()
    {
        QFETCH(QString, before);
        QFETCH(QStringList, burst);

        Window oneByOne;
        Window window;
        QTextBrowser *view = console(window);
        view->setPlainText(before);
        console(oneByOne)->setPlainText(before);
        // The rule, worked out here on a plain string for each line by itself.
        QString shown = before;
        for (const QString &text : qAsConst(burst)) {
            shown += text;
            if (shown.size() > 10000) {
                shown.remove(0, shown.size() - 10000);
                shown.remove(0, shown.indexOf(QLatin1Char('\n')) + 1);
            }
            appendAlone(oneByOne, text);
        }
        QCOMPARE(oneByOne.consoleText(), shown);

        int edits = 0;
        connect(view->document(), &QTextDocument::contentsChange, &window,
                [&edits](int, int, int added) { edits += added > 0; });
        for (const QString &text : qAsConst(burst))
            window.appendDebugOutput(text);
        QCOMPARE(view->toPlainText(), before); // the burst waits for its frame
        QCOMPARE(window.consoleText(), shown);
        QCOMPARE(edits, 1);
        QCOMPARE(view->toPlainText(), shown);
        QCOMPARE(view->textCursor().position(), view->document()->characterCount() - 1);

        // A line read back at once.
        window.appendDebugOutput(QStringLiteral("newest\n"));
        QVERIFY(window.consoleText().endsWith(QStringLiteral("\nnewest\n")));
        QCOMPARE(edits, 2);
    }

    // The worker's lines and the window's own wait for their frame (one frame after the first of them, later while
    // the console was edited less than 100 ms before) and are then put into the console together: after every frame
    // the console shows what it shows when each line comes by itself (the text, where the view stands and every
    // pixel), a line of the window's own comes after the worker's lines that came before it, and the cut follows
    // each line, not the whole frame (the two differ when a cut ends exactly at a line start).
    void workerLinesOfOneFrame()
    {
        Window oneByOne; // made first: the worker lines go to the newest window's worker
        Window perPass;
        QTextBrowser *view = console(perPass);
        // Both windows are laid out before any line comes, so the two consoles are compared at one size throughout.
        oneByOne.grab();
        perPass.grab();
        QString shown;
        // The rule, worked out here on a plain string: the newest 10000 characters, then through the first line
        // feed.
        const auto append = [&shown](const QString &text) {
            shown += text;
            if (shown.size() > 10000) {
                shown.remove(0, shown.size() - 10000);
                shown.remove(0, shown.indexOf(QLatin1Char('\n')) + 1);
            }
        };
        const QString rightToLeft = QStringLiteral("\u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd 42");
        quint32 seed = 777;
        const auto next = [&seed](int range) {
            seed = seed * 1103515245u + 12345u;
            return int((seed >> 16) % range);
        };
        // Lines of 10 up to 9990 characters, a line of 20 (its cut of 10 ends at a line start, so the next line of
        // 10 goes too) and a line of 10 that fills the console to exactly 10000 characters: cut once for the whole
        // pass (at 20, a line start again) the console would lose one more line.
        QStringList firstPass;
        for (int i = 0; i < 999; ++i)
            firstPass << QStringLiteral("%1\n").arg(i, 9, 10, QLatin1Char('0'));
        firstPass << QString(19, QLatin1Char('n')) + QLatin1Char('\n') << QString(9, QLatin1Char('m')) + '\n';
        for (int pass = 0; pass < 40; ++pass) {
            QStringList lines = firstPass;
            firstPass.clear();
            for (int n = pass == 0 ? 0 : 1 + next(12); n > 0; --n) {
                const int kind = next(10);
                if (kind == 0)
                    lines << rightToLeft + QStringLiteral(" L%1\n").arg(pass);
                else if (kind == 1) // longer than the view is wide, with nowhere to wrap
                    lines << QStringLiteral("L%1:").arg(pass) + QString(150 + next(100), QLatin1Char('w')) + '\n';
                else
                    lines << QStringLiteral("L%1 ").arg(pass) + QString(1 + next(120), QLatin1Char('.')) + '\n';
            }
            std::unique_ptr<QThread> worker(QThread::create([&lines] {
                for (const QString &line : qAsConst(lines))
                    emit gCommsThread->sendDebugOutput(line);
            }));
            worker->start();
            QVERIFY(worker->wait(10000));
            const bool ownLine = pass % 3 == 1;
            const QString own = QStringLiteral("Own %1\n").arg(pass);
            if (ownLine)
                QMetaObject::invokeMethod(&perPass, [&] { perPass.appendDebugOutput(own); }, Qt::QueuedConnection);
            for (const QString &line : qAsConst(lines)) {
                appendAlone(oneByOne, line);
                append(line);
            }
            if (ownLine) {
                appendAlone(oneByOne, own);
                append(own);
            }
            const QString before = view->toPlainText();
            QCoreApplication::sendPostedEvents(); // the worker's lines, then the window's own line
            // They all wait for the frame.
            QCOMPARE(view->toPlainText(), before);
            // Looked at as soon as the frame has put the lines in.
            QElapsedTimer waited;
            waited.start();
            while (view->toPlainText() != shown && waited.elapsed() < 5000)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
            QCOMPARE(view->toPlainText(), shown);
            QCOMPARE(console(oneByOne)->toPlainText(), shown);
            QCOMPARE(view->textCursor().position(), view->document()->characterCount() - 1);
            // Qt lays a large insert out in steps from its event loop (1,001 lines into an empty console at the
            // first frame), so the scroll range may take a few passes to reach its final size in either window.
            QTRY_COMPARE(view->verticalScrollBar()->maximum(), console(oneByOne)->verticalScrollBar()->maximum());
            QTRY_COMPARE(view->verticalScrollBar()->value(), view->verticalScrollBar()->maximum());
            QTRY_COMPARE(console(oneByOne)->verticalScrollBar()->value(),
                         console(oneByOne)->verticalScrollBar()->maximum());
            QCOMPARE(view->verticalScrollBar()->maximum(), console(oneByOne)->verticalScrollBar()->maximum());
            QCOMPARE(view->verticalScrollBar()->pageStep(), console(oneByOne)->verticalScrollBar()->pageStep());
            QCOMPARE(view->verticalScrollBar()->geometry(), console(oneByOne)->verticalScrollBar()->geometry());
            // Drawn the same, once Qt's stepwise layout of both has ended (it takes longer on a slow build).
            QTRY_VERIFY2(view->grab().toImage() == console(oneByOne)->grab().toImage(),
                         qPrintable(QStringLiteral("frame %1").arg(pass)));
        }
        QVERIFY(shown.contains(rightToLeft));
    }

    // Lines the worker sends at 10,000 a second while the window runs its event loop, with a line of the window's
    // own after every 200th: whenever the console is looked at, it shows exactly what it shows when each line came
    // by itself, up to its newest line, and in the end all of them.
    void workerLinesAtAHighRate()
    {
        Window oneByOne; // made first: the worker lines go to the newest window's worker
        Window paced;
        QTextBrowser *view = console(paced);
        oneByOne.grab(); // both windows laid out before any line comes, as above
        paced.grab();
        constexpr int kLines = 3000;
        constexpr int kOwnEvery = 200;
        QStringList lines;
        quint32 seed = 4242;
        for (int i = 0; i < kLines; ++i) {
            seed = seed * 1103515245u + 12345u;
            const int length = int((seed >> 16) % 10) == 0 ? 150 + int((seed >> 8) % 100) : 1 + int((seed >> 16) % 120);
            lines << QStringLiteral("W%1 ").arg(i) + QString(length, QLatin1Char('.')) + QLatin1Char('\n');
        }
        const auto own = [](int i) { return QStringLiteral("Own %1\n").arg(i); };

        // The rule on a plain string: the history of every text in the order the window took them, and for each
        // text where the console's text starts and ends once it is in.
        QString history;
        int start = 0;
        QHash<QString, QPair<int, int>> shownAfter;
        const auto take = [&](const QString &text) {
            history += text;
            if (history.size() - start > 10000) {
                start = history.size() - 10000;
                const int lineFeed = history.indexOf(QLatin1Char('\n'), start);
                if (lineFeed >= 0)
                    start = lineFeed + 1;
            }
            shownAfter.insert(text, qMakePair(start, int(history.size())));
        };
        for (int i = 0; i < kLines; ++i) {
            take(lines.at(i));
            appendAlone(oneByOne, lines.at(i));
            if (i % kOwnEvery == kOwnEvery - 1) {
                take(own(i));
                appendAlone(oneByOne, own(i));
            }
        }

        // Connected after the window: its queued call for a line comes right after the window's, so the window's
        // own line follows exactly the lines up to that one.
        QObject listener;
        int received = 0;
        connect(gCommsThread, &VornCommsThread::sendDebugOutput, &listener, [&](const QString &line) {
            QCOMPARE(line, lines.at(received));
            if (received % kOwnEvery == kOwnEvery - 1)
                paced.appendDebugOutput(own(received));
            ++received;
        });
        std::atomic<bool> sent{false};
        std::unique_ptr<QThread> worker(QThread::create([&] {
            QElapsedTimer clock;
            clock.start();
            for (int i = 0; i < kLines; ++i) {
                while (clock.nsecsElapsed() < qint64(i) * 100000)
                    QThread::usleep(20);
                emit gCommsThread->sendDebugOutput(lines.at(i));
            }
            sent = true;
        }));
        worker->start();
        QElapsedTimer deadline;
        deadline.start();
        const QString last = own(kLines - 1);
        for (;;) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
            const QString text = view->toPlainText();
            if (!text.isEmpty()) {
                const int lastLine = text.lastIndexOf(QLatin1Char('\n'), -2) + 1;
                const auto found = shownAfter.constFind(text.mid(lastLine));
                QVERIFY2(found != shownAfter.constEnd(), qPrintable(text.mid(lastLine)));
                QCOMPARE(text, history.mid(found->first, found->second - found->first));
                QCOMPARE(view->textCursor().position(), view->document()->characterCount() - 1);
            }
            if (sent && text.endsWith(last))
                break;
            QVERIFY2(deadline.elapsed() < 30000, "the last line was never shown");
        }
        QVERIFY(worker->wait(10000));
        QCOMPARE(received, kLines);
        QCOMPARE(view->toPlainText(), console(oneByOne)->toPlainText());
        QCOMPARE(view->verticalScrollBar()->value(), view->verticalScrollBar()->maximum());
        const QImage expected = console(oneByOne)->grab().toImage();
        const QImage actual = view->grab().toImage();
        QCOMPARE(actual.size(), expected.size());
        QVERIFY(actual == expected);
    }

    // Lines still waiting for their frame are in the console once the window is hidden.
    void workerLinesWaitingWhenTheWindowCloses_data()
    {
        QTest::addColumn<bool>("fromWorker");
        QTest::newRow("the worker's line") << true;
        QTest::newRow("the window's own line") << false;
    }

    void workerLinesWaitingWhenTheWindowCloses()
    {
        QFETCH(bool, fromWorker);
        Window window;
        window.show();
        // Sent from this thread the call is direct; the line waits for its frame all the same.
        if (fromWorker)
            emit gCommsThread->sendDebugOutput(QStringLiteral("last words\n"));
        else
            window.appendDebugOutput(QStringLiteral("last words\n"));
        QVERIFY(!console(window)->toPlainText().contains(QStringLiteral("last words")));
        window.close();
        QVERIFY(console(window)->toPlainText().endsWith(QStringLiteral("last words\n")));
    }

    // ---- Trace line capture ----

    void capture_data()
    {
        QTest::addColumn<QString>("channel"); // "app" or "mac"
        QTest::addColumn<bool>("appGate");
        QTest::addColumn<bool>("macGate");
        QTest::addColumn<bool>("print");
        QTest::addColumn<bool>("captured");

        QTest::newRow("app, gates open, printed") << "app" << true << true << true << true;
        QTest::newRow("app, gates open, not printed") << "app" << true << true << false << true;
        QTest::newRow("app, app gate closed") << "app" << false << true << true << false;
        QTest::newRow("app, only the mac gate closed") << "app" << true << false << true << true;
        QTest::newRow("mac, gates open, printed") << "mac" << true << true << true << true;
        QTest::newRow("mac, gates open, not printed") << "mac" << true << true << false << true;
        QTest::newRow("mac, mac gate closed") << "mac" << true << false << true << false;
        QTest::newRow("mac, only the app gate closed") << "mac" << false << true << true << true;
    }

    void capture()
    {
        QFETCH(QString, channel);
        QFETCH(bool, appGate);
        QFETCH(bool, macGate);
        QFETCH(bool, print);
        QFETCH(bool, captured);

        Window window;
        const QString path = m_files->filePath(QStringLiteral("capture.txt"));
        chooseLogFile(window, path);
        named<QCheckBox>(window, "appTraceLogEnableCheckBox")->setChecked(appGate);
        named<QCheckBox>(window, "macTraceLogEnableCheckBox")->setChecked(macGate);
        named<QCheckBox>(window, "traceLogPrintCheckBox")->setChecked(print);

        const QString line = QStringLiteral("LyraxTrace: %1 line 0042").arg(channel);
        gPreviousHandler = qInstallMessageHandler(captureDebug);
        channel == QLatin1String("app") ? emitApp(line) : emitMac(line);
        qInstallMessageHandler(gPreviousHandler);
        gPreviousHandler = nullptr;

        QCOMPARE(gDebugLines.contains(line), captured);
        QCOMPARE(readAll(path), captured ? line + QLatin1Char('\n') : QString());
        QCOMPARE(traceView(window)->toPlainText(), captured && print ? line + QLatin1Char('\n') : QString());
        // Trace lines never reach the status console.
        QVERIFY(!console(window)->toPlainText().contains(line));
    }

    void traceViewKeepsItsNewest2000Characters()
    {
        Window window;
        named<QCheckBox>(window, "traceLogPrintCheckBox")->setChecked(true);
        QString last;
        for (int i = 0; i < 120; ++i) {
            last = QStringLiteral("app %1 ").arg(i, 3, 10, QLatin1Char('0')) + QString(40, QLatin1Char('a'));
            emitApp(last);
        }
        QTextBrowser *view = traceView(window);
        const QString shown = view->toPlainText();
        QVERIFY(shown.size() <= 2000);
        QVERIFY(shown.size() > 2000 - 2 * 49);
        QCOMPARE(shown.size() % 49, 0); // whole lines only
        QVERIFY(shown.startsWith(QStringLiteral("app ")));
        QVERIFY(shown.endsWith(last + QLatin1Char('\n')));
        // An application line leaves the view at its start; a MAC line moves it to the newest line.
        QCOMPARE(view->textCursor().position(), 0);
        emitMac(QStringLiteral("mac 1"));
        QCOMPARE(view->textCursor().position(), view->document()->characterCount() - 1);
        QVERIFY(view->toPlainText().endsWith(QStringLiteral("mac 1\n")));
    }

    // ---- Trace log file ----

    void logFileName_data()
    {
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("used");
        QTest::newRow("no suffix") << "trace" << "trace.txt";
        QTest::newRow("upper-case suffix kept") << "trace.TXT" << "trace.TXT";
        QTest::newRow("other suffix") << "trace.log" << "trace.log.txt";
        QTest::newRow("suffix-like name") << "tracetxt" << "tracetxt.txt";
    }

    void logFileName()
    {
        QFETCH(QString, chosen);
        QFETCH(QString, used);

        Window window;
        QDir(m_files->path()).mkdir(QStringLiteral("logs"));
        const QString dir = m_files->filePath(QStringLiteral("logs"));
        chooseLogFile(window, dir + QLatin1Char('/') + chosen);

        const ScriptedPrompts::Asked &asked = m_prompts.asked.last();
        QCOMPARE(asked.kind, QStringLiteral("save"));
        QCOMPARE(asked.caption, QStringLiteral("Save as..."));
        QCOMPARE(asked.filter, QStringLiteral("TXT files (*.txt);;All Files (*)"));
        QCOMPARE(named<QLineEdit>(window, "traceLogFilenameLineEdit")->text(), dir + QLatin1Char('/') + used);
        QVERIFY(QFileInfo::exists(dir + QLatin1Char('/') + used)); // created at once, empty
        QCOMPARE(storedDirectory(), dir);

        // The next file dialog starts where this one ended.
        chooseLogFile(window, QString());
        QCOMPARE(m_prompts.asked.last().dir, dir);
    }

    void logFileAcrossASession()
    {
        const QString first = m_files->filePath(QStringLiteral("first.txt"));
        const QString second = m_files->filePath(QStringLiteral("second.txt"));
        {
            QFile earlier(first);
            QVERIFY(earlier.open(QIODevice::WriteOnly));
            earlier.write("from an earlier session\n");
        }
        {
            Window window;
            emitApp(QStringLiteral("before any file")); // goes nowhere on disk
            chooseLogFile(window, first);
            emitApp(QStringLiteral("APP: one"));
            emitMac(QStringLiteral("MAC: two"));
            emitApp(QStringLiteral("APP: three äé"));
            // Written line by line, not when the window ends.
            QCOMPARE(readAll(first),
                     QStringLiteral("from an earlier session\nAPP: one\nMAC: two\nAPP: three äé\n"));

            chooseLogFile(window, QString()); // cancelled: the open file stays
            emitMac(QStringLiteral("MAC: four"));

            chooseLogFile(window, second);
            emitMac(QStringLiteral("MAC: five"));
            emitApp(QStringLiteral("APP: six"));
        }
        QCOMPARE(readAll(first),
                 QStringLiteral("from an earlier session\nAPP: one\nMAC: two\nAPP: three äé\nMAC: four\n"));
        QCOMPARE(readAll(second), QStringLiteral("MAC: five\nAPP: six\n"));
    }

    void logFileThatCannotBeWritten_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("folder does not exist") << "missing";
        QTest::newRow("folder not writable") << "readonly";
        QTest::newRow("path names a folder") << "folder";
        QTest::newRow("file removed while open") << "removed";
    }

    void logFileThatCannotBeWritten()
    {
        QFETCH(QString, kind);

        Window window;
        const QString good = m_files->filePath(QStringLiteral("good.txt"));
        chooseLogFile(window, good);
        emitApp(QStringLiteral("kept"));

        QString bad;
        if (kind == QLatin1String("missing")) {
            bad = m_files->filePath(QStringLiteral("no/such/folder/trace.txt"));
        } else if (kind == QLatin1String("readonly")) {
            if (::geteuid() == 0)
                QSKIP("permissions do not bind the superuser");
            QDir(m_files->path()).mkdir(QStringLiteral("locked"));
            const QString locked = m_files->filePath(QStringLiteral("locked"));
            QVERIFY(QFile::setPermissions(locked, QFile::ReadOwner | QFile::ExeOwner));
            bad = locked + QStringLiteral("/trace.txt");
        } else if (kind == QLatin1String("folder")) {
            bad = m_files->filePath(QStringLiteral("taken.txt"));
            QVERIFY(QDir(m_files->path()).mkdir(QStringLiteral("taken.txt")));
        }
        if (!bad.isEmpty())
            chooseLogFile(window, bad);
        else
            QVERIFY(QFile::remove(good));

        gPreviousHandler = qInstallMessageHandler(captureDebug);
        emitApp(QStringLiteral("after"));
        emitMac(QStringLiteral("mac after"));
        qInstallMessageHandler(gPreviousHandler);
        gPreviousHandler = nullptr;

        // Nothing reported, no file anywhere, the lines still reach the debug log.
        QVERIFY(m_prompts.warnings.isEmpty());
        QVERIFY(gDebugLines.contains(QStringLiteral("after")));
        QVERIFY(gDebugLines.contains(QStringLiteral("mac after")));
        QVERIFY(!gDebugLines.filter(QStringLiteral("QTextStream")).size());
        if (!bad.isEmpty()) {
            QVERIFY(!QFileInfo(bad).isFile());
            QCOMPARE(named<QLineEdit>(window, "traceLogFilenameLineEdit")->text(), bad);
            // The earlier file was closed when the new one was chosen: it keeps what it had.
            QCOMPARE(readAll(good), QStringLiteral("kept\n"));
        } else {
            QVERIFY(!QFileInfo::exists(good));
        }

        // A file that can be written brings the capture back.
        const QString again = m_files->filePath(QStringLiteral("again.txt"));
        chooseLogFile(window, again);
        emitMac(QStringLiteral("back"));
        QCOMPARE(readAll(again), QStringLiteral("back\n"));
        if (kind == QLatin1String("readonly"))
            QFile::setPermissions(m_files->filePath(QStringLiteral("locked")),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // ---- Trace dictionaries ----

    void traceDictionary_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("lineEdit");
        QTest::newRow("app") << "appTraceFileBrowseBtn" << "appTraceFilenameLineEdit";
        QTest::newRow("mac") << "macTraceFileBrowseBtn" << "macTraceFilenameLineEdit";
    }

    void traceDictionary()
    {
        QFETCH(QString, button);
        QFETCH(QString, lineEdit);

        Window window;
        auto *browse = named<QPushButton>(window, qPrintable(button));
        auto *shown = named<QLineEdit>(window, qPrintable(lineEdit));

        browse->click(); // cancelled
        QCOMPARE(shown->text(), QString());
        QCOMPARE(storedDirectory(), QString());
        QCOMPARE(m_prompts.asked.last().caption, QStringLiteral("Open File"));
        QCOMPARE(m_prompts.asked.last().filter, QStringLiteral("XML Files (*.xml);;All Files (*.*)"));

        QDir(m_files->path()).mkdir(QStringLiteral("dict"));
        const QString path = m_files->filePath(QStringLiteral("dict/trace.xml"));
        m_prompts.nextFile = path;
        browse->click();
        QCOMPARE(shown->text(), path);
        QCOMPARE(storedDirectory(), m_files->filePath(QStringLiteral("dict")));
        QVERIFY(shown->isReadOnly());
    }

    // ---- Trace requests ----

    void traceRequestsWithoutAUnitAreRefused()
    {
        Window window;
        auto *start = named<QPushButton>(window, "traceLogStartBtn");

        start->click();
        QCOMPARE(start->text(), QStringLiteral("Start Tracing"));
        QVERIFY(!window.isTracing);
        QVERIFY(!window.busyDialog()->isVisible());
        QCOMPARE(m_prompts.warnings, QStringList{kModeFailedWarning});
        QCOMPARE(consoleCount(window, kModeFailedLine), 1);
        QCOMPARE(consoleCount(window, kApplyingMode), 0);

        named<QComboBox>(window, "traceLevelComboBox")->setCurrentIndex(2);
        QCOMPARE(m_prompts.warnings.last(), kLevelFailedWarning);
        QCOMPARE(consoleCount(window, kApplyingMode), 0);
        QCOMPARE(gCommsThread->pendingSettingsMask(), 0u);
    }

    // The window's side of successful trace requests; the worker is held, so the test answers in the unit's place.
    void traceRequestsReachTheWorker()
    {
        std::shared_ptr<SimController> unit;
        auto window = windowWithUnit(&unit);
        QVERIFY(gCommsThread->isDeviceOpen());
        HeldWorker held(*unit);
        QVERIFY(held.waitUntilInside());
        auto *start = named<QPushButton>(*window, "traceLogStartBtn");
        auto *level = named<QComboBox>(*window, "traceLevelComboBox");

        level->setCurrentIndex(3);
        QVERIFY(gCommsThread->pendingSettingsMask() & SettingBit::TraceLevel);
        QVERIFY(window->busyDialog()->isVisible());
        QCOMPARE(window->busyDialog()->windowTitle(), QStringLiteral("Vorn Settings"));
        QCOMPARE(window->busyDialog()->labelText(), QStringLiteral("Applying Trace Level..."));
        QCOMPARE(consoleCount(*window, QStringLiteral("Vorn Settings - applying new Trace Level Setting.\n")), 1);
        level->setCurrentIndex(3); // the same level again is no request
        QCOMPARE(consoleCount(*window, QStringLiteral("Vorn Settings - applying new Trace Level Setting.\n")), 1);
        emit gCommsThread->setFinished(true, qlonglong(SettingBit::TraceLevel));
        QVERIFY(!window->busyDialog()->isVisible());
        QCOMPARE(consoleCount(*window, QStringLiteral("Vorn Trace Level Setting - Trace Level Set succeeded.\n")), 1);

        start->click();
        QCOMPARE(start->text(), QStringLiteral("Stop Tracing"));
        QVERIFY(window->isTracing);
        QCOMPARE(window->busyDialog()->labelText(), QStringLiteral("Trace Configuration..."));
        QVERIFY(gCommsThread->pendingSettingsMask() & SettingBit::TraceMode);
        emit gCommsThread->setFinished(true, qlonglong(SettingBit::TraceMode));
        QVERIFY(window->isTracing); // success changes nothing
        start->click();
        emit gCommsThread->setFinished(true, qlonglong(SettingBit::TraceMode));
        QCOMPARE(start->text(), QStringLiteral("Start Tracing"));
        QVERIFY(!window->isTracing);
        QCOMPARE(consoleCount(*window, kApplyingMode), 2);
        QCOMPARE(consoleCount(*window, QStringLiteral("Vorn Trace Mode Setting - Trace Mode Set succeeded.\n")), 2);
        QVERIFY(m_prompts.warnings.isEmpty());
    }

    // The unit cannot trace (no session opens with a dictionary that does not load; a silent radio takes no trace
    // level): the worker fails the request, the window stops tracing and asks once for "off"; when that fails too
    // (the silent radio does not take the level 3 that ends a session), it stops asking. The user sees one box, the
    // failure of the request made; the "off" request's failure is written to the console only, where both are.
    void failedTraceRequestStopsTracingOnce_data()
    {
        QTest::addColumn<bool>("whileTracing");
        QTest::addColumn<QString>("warning");
        QTest::addColumn<QString>("failedLine");
        QTest::newRow("start tracing fails: the dictionary does not load")
            << false << kModeFailedWarning << kModeFailedLine;
        QTest::newRow("trace level fails while tracing") << true << kLevelFailedWarning << kLevelFailedLine;
    }

    void failedTraceRequestStopsTracingOnce()
    {
        QFETCH(bool, whileTracing);
        QFETCH(QString, warning);
        QFETCH(QString, failedLine);

        std::shared_ptr<SimController> unit;
        auto window = windowWithUnit(&unit);
        QVERIFY(gCommsThread->isDeviceOpen());
        auto *start = named<QPushButton>(*window, "traceLogStartBtn");
        {
            HeldWorker held(*unit);
            if (whileTracing) {
                // Tracing is on (answered here while the worker is held), then a new level is asked for.
                QVERIFY(held.waitUntilInside());
                start->click();
                emit gCommsThread->setFinished(true, qlonglong(SettingBit::TraceMode));
                QVERIFY(window->isTracing);
                named<QComboBox>(*window, "traceLevelComboBox")->setCurrentIndex(1);
            } else {
                const QString broken = m_files->filePath(QStringLiteral("broken.xml"));
                QFile file(broken);
                QVERIFY(file.open(QIODevice::WriteOnly) && file.write("<root><index>1</index>") > 0);
                file.close();
                m_prompts.nextFile = broken;
                named<QPushButton>(*window, "appTraceFileBrowseBtn")->click();
                held.release();
                start->click();
            }
        }

        // Both failures reach the console: the request's and the "off" request's.
        const int expectedModeFailures = failedLine == kModeFailedLine ? 2 : 1;
        QTRY_COMPARE_WITH_TIMEOUT(consoleCount(*window, kModeFailedLine), expectedModeFailures, 10000);
        QCOMPARE(consoleCount(*window, failedLine), failedLine == kModeFailedLine ? 2 : 1);
        QCOMPARE(m_prompts.warnings, QStringList{warning});
        QCOMPARE(start->text(), QStringLiteral("Start Tracing"));
        QVERIFY(!window->isTracing);
        QVERIFY(!window->busyDialog()->isVisible());
        QCOMPARE(consoleCount(*window, kApplyingMode), 2); // the request and the one "off" request

        // The worker goes on with its turns, and nothing asks again.
        const int pings = unit->commandCount(0);
        QTRY_VERIFY_WITH_TIMEOUT(unit->commandCount(0) >= pings + 2, 10000);
        QCoreApplication::processEvents();
        QCOMPARE(consoleCount(*window, kApplyingMode), 2);
        QCOMPARE(m_prompts.warnings.size(), 1);
        QCOMPARE(gCommsThread->pendingSettingsMask(), 0u);

        // The next click starts tracing again.
        start->click();
        QCOMPARE(start->text(), QStringLiteral("Stop Tracing"));
        QCOMPARE(consoleCount(*window, kApplyingMode), 3);
    }

    // A trace session in the window: the radio's trace lines reach the Logs view; closing the window while the
    // session is open ends it (its reader gone, command 55) before the unit's USB handle is closed (a reader still
    // reading would use a handle the bus no longer knows).
    void closingTheWindowEndsTheTraceSession()
    {
        std::shared_ptr<SimController> unit;
        auto window = windowWithUnit(&unit, true);
        QVERIFY(gCommsThread->isDeviceOpen());
        named<QCheckBox>(*window, "traceLogPrintCheckBox")->setChecked(true);
        named<QPushButton>(*window, "traceLogStartBtn")->click();
        QTRY_COMPARE_WITH_TIMEOUT(
            consoleCount(*window, QStringLiteral("Vorn Trace Mode Setting - Trace Mode Set succeeded.\n")), 1, 20000);
        QCOMPARE(unit->commandCount(54), 1);
        QVERIFY(window->isTracing);
        m_tunnel->withPeer([](SimLyraxPeer &radio) { radio.sendNativeTrace("radio says hello\n"); });
        QTRY_VERIFY_WITH_TIMEOUT(traceView(*window)->toPlainText().contains(QLatin1String("radio says hello")), 10000);

        window.reset();

        QVERIFY(gLyraxPersistentHandle == nullptr);
        QVERIFY(!gLyraxHandle.readerThread.joinable());
        QCOMPARE(unit->commandCount(55), 1);
        QCOMPARE(m_env->bus().openHandleCount(), 0);
        QCOMPARE(m_env->bus().errors(), QStringList());
    }

    void traceRequestFailsWhenTheUnitGoesAway()
    {
        std::shared_ptr<SimController> unit;
        auto window = windowWithUnit(&unit);
        QVERIFY(gCommsThread->isDeviceOpen());
        auto *start = named<QPushButton>(*window, "traceLogStartBtn");
        {
            HeldWorker held(*unit);
            QVERIFY(held.waitUntilInside());
            start->click();
            QVERIFY(window->isTracing);
            // The unit goes while the request is still pending: the link closes and the worker reports it failed.
            m_env->bus().detach(*unit);
        }

        QTRY_VERIFY_WITH_TIMEOUT(!window->isTracing, 10000);
        QCOMPARE(start->text(), QStringLiteral("Start Tracing"));
        QTRY_VERIFY_WITH_TIMEOUT(!window->busyDialog()->isVisible(), 10000);
        QCOMPARE(m_prompts.warnings, QStringList{kModeFailedWarning});
        // No unit left to switch off: no further request.
        QCOMPARE(consoleCount(*window, kApplyingMode), 1);
        QCOMPARE(gCommsThread->pendingSettingsMask(), 0u);
    }
};

QTEST_MAIN(TestConsole)
#include "tst_console.moc"
