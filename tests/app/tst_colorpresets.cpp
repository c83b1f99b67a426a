// The colour tab's LUT presets in the real window against a simulated unit and its flash: sequences of user actions
// whose end state the unit's flash holds (read back with the simulated unit's own codec and checked against offsets
// worked out by hand in the table), the capacity, the mends of the preset edits, Reset and the default LUTs.
#include "AnalyticsAcceptDialog.h"
#include "GoogleAnalytics.h"
#include "HttpTestServer.h"
#include "LutReaders.h"
#include "ModelCatalogue.h"
#include "Prompts.h"
#include "PresetsEditDialog.h"
#include "QuietPrompts.h"
#include "SimController.h"
#include "SimEnvironment.h"
#include "SimFlash.h"
#include "SimLyraxTunnel.h"
#include "SimRadio.h"
#include "VornCommsThread.h"
#include "WindowTestSupport.h"
#include "WorkerTurns.h"
#include "updatesdialog.h"

#include <QtTest>
#include <QtWidgets>

#include <algorithm>
#include <functional>
#include <iterator>
#include <memory>

namespace {

constexpr quint32 kMiB = 0x100000;

class ScriptedPrompts : public QuietPrompts
{
public:
    QList<QStringList> files;
    QString liveFile; // the live LUT's file dialog
    QStringList messages; // "title|text"
    QMessageBox::StandardButton answer = QMessageBox::Yes;
    QMessageBox::StandardButton message(QMessageBox::Icon, QWidget *, const QString &title, const QString &text,
                                        QMessageBox::StandardButtons, QMessageBox::StandardButton) override
    {
        messages << title + QLatin1Char('|') + text;
        return answer;
    }
    QStringList openFileNames(QWidget *, const QString &, const QString &, const QString &) override
    {
        return files.isEmpty() ? QStringList() : files.takeFirst();
    }
    QString openFileName(QWidget *, const QString &, const QString &, const QString &) override { return liveFile; }
};

class Window : public updatesdialog
{
public:
    using updatesdialog::analytics;
    using updatesdialog::analyticsAcceptDialog;
    using updatesdialog::lutFileSystem;
    using updatesdialog::presetsModified;
    using updatesdialog::busyDialog;
};

// Acts on a modal dialog once it is up, from inside its own event loop.
void whenShown(QDialog *dialog, std::function<void()> act)
{
    auto *timer = new QTimer(dialog);
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, dialog, [dialog, timer, act] {
        if (!dialog->isVisible())
            return;
        timer->stop();
        timer->deleteLater();
        act();
    });
    timer->start();
}

// Expected entry: kind (1 3D, 3 1D), the file it came from, name, slot, and its offset as a number of 3D spaces
// plus a number of bytes (1D spaces are worked out in the row).
struct Want
{
    quint8 type;
    QString file;
    QByteArray name;
    quint8 slot;
    int spaces3D;
    quint32 extra;
};

} // namespace

using Step = std::function<void(class TestColorPresets &)>;
Q_DECLARE_METATYPE(QVector<Want>)
Q_DECLARE_METATYPE(Step)

class TestColorPresets : public QObject
{
    Q_OBJECT

public:
    QTemporaryDir m_home;
    QTemporaryDir m_files;
    std::unique_ptr<SimEnvironment> m_env;
    std::shared_ptr<SimController> m_unit;
    std::unique_ptr<SimFlash> m_flash;
    std::unique_ptr<Window> m_window;
    ScriptedPrompts m_prompts;
    quint32 m_chip = 32 * kMiB;

    QString file(const QString &name) const { return m_files.path() + QLatin1Char('/') + name; }

    void writeFile(const QString &name, const QByteArray &text)
    {
        QFile f(file(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(text);
    }

    // A 2-point cube with a colour cast of its own, so that every file's data differ.
    static QByteArray cube3D(int tint)
    {
        QByteArray t = "LUT_3D_SIZE 2\n";
        for (int b = 0; b < 2; ++b)
            for (int g = 0; g < 2; ++g)
                for (int r = 0; r < 2; ++r)
                    t += QByteArray::number(r * 0.9 + tint * 0.01) + ' ' + QByteArray::number(g * 0.8) + ' '
                         + QByteArray::number(b * 0.7) + '\n';
        return t;
    }
    static QByteArray cube1D(int n)
    {
        QByteArray t = "LUT_1D_SIZE " + QByteArray::number(n) + "\n";
        for (int i = 0; i < n; ++i) {
            const QByteArray v = QByteArray::number(double(i) / (n - 1));
            t += v + ' ' + v + ' ' + v + '\n';
        }
        return t;
    }

    // What the LUT library makes of a file for a grid of 17: the bytes a preset's data must hold.
    static QByteArray libraryBytes(const QString &path)
    {
        QByteArray data(int(LutFs::kLutDataCapacity), '\0');
        std::uint32_t kind = 1, size = 0;
        std::uint8_t lutSize = 0;
        if (!loadLutFile(path.toUtf8().constData(), 17, kind, lutSize, size, reinterpret_cast<std::uint8_t *>(data.data())))
            return QByteArray();
        return data.left(int(size));
    }
    // The source grid size the LUT library reports for a file (what an added preset records).
    static quint8 librarySourceSize(const QString &path)
    {
        QByteArray data(int(LutFs::kLutDataCapacity), '\0');
        std::uint32_t kind = 1, size = 0;
        std::uint8_t lutSize = 0;
        loadLutFile(path.toUtf8().constData(), 17, kind, lutSize, size, reinterpret_cast<std::uint8_t *>(data.data()));
        return lutSize;
    }
    static quint32 spaceOf(quint32 size) { return (size & ~0xFFu) + 256; }

    // With a radio behind the bridge, the window is ready once the radio's version has been read (Sync needs it).
    // A fourth-generation unit always has its receiver's radio behind the tunnel: its first reads are done before
    // the test acts, instead of running into the time-outs of a radio that never answers.
    void openUnit(quint32 model, FwVersion3 controller, quint32 chip, FwVersion3 videoProcessor = {1, 12, 0},
                  bool radio = false)
    {
        radio = radio || isFourthGenModel(model);
        SimProfile p;
        p.modelId = model;
        p.serialNumber = model * 100000 + 7;
        p.controllerVersion = controller;
        p.videoProcessorVersion = videoProcessor;
        m_chip = chip;
        m_unit = std::make_shared<SimController>(p);
        if (radio && isFourthGenModel(model))
            SimLyraxTunnel::attachTo(*m_unit, m_env->clock()).withPeer([](SimLyraxPeer &r) { r.boardType = 2; });
        else if (radio)
            m_unit->attachRadio(std::make_shared<SimRadio>(SimRadioProfile()));
        m_flash = std::make_unique<SimFlash>(chip);
        m_flash->attachTo(*m_unit);
        m_env->bus().attach(m_unit);
        m_window = std::make_unique<Window>();
        QTRY_VERIFY_WITH_TIMEOUT(gCommsThread->isDeviceOpen() && gCommsThread->getModelInfo().modelId == model
                                     && gCommsThread->getControllerVersion() == controller
                                     && gCommsThread->getVideoProcessorVersion() == videoProcessor
                                     && (!radio || gCommsThread->getRadioVersions()[0] != 0),
                                 20000);
        // The reads that follow (the LUT grid, the flash file system) are over, so that a request of the test does
        // not find the image held by one of them.
        QVERIFY(WorkerTurns::wait());
    }

    // The unit holds an empty file system; "Read LUTs" brings its header into the image. The flash results (not
    // part of this suite) then set next past the entries, as done here.
    void readEmptyFileSystem(quint32 layout, quint32 base)
    {
        m_flash->layFileSystem(layout, base, {});
        m_window->on_editPresetsLoadBtn_clicked();
        QVERIFY(QTest::qWaitFor([] { return !gCommsThread->pendingSettingsMask(); }, 20000));
        // The read's own result box (its rows are the colour tab suite's); the presets' messages start after it.
        QVERIFY(QTest::qWaitFor([this] { return !m_prompts.messages.isEmpty(); }, 10000));
        QCOMPARE(m_prompts.messages.size(), 1);
        QVERIFY2(m_prompts.messages.first().endsWith(QLatin1String("|Successfully read LUTs.")),
                 qPrintable(m_prompts.messages.first()));
        m_prompts.messages.clear();
        LutFileSystem &fs = m_window->lutFileSystem;
        QCOMPARE(fs.base, base);
        fs.end = layout;
        fs.updateNext();
    }

    // ---- The user's actions ----
    void add(const QStringList &names, const QString &presetName = QString())
    {
        QStringList paths;
        for (const QString &n : names)
            paths << file(n);
        m_prompts.files << paths;
        PresetsEditDialog *d = m_window->presetsDialog();
        whenShown(d, [d, presetName] {
            QTest::mouseClick(d->findChild<QPushButton *>("lutBrowsePushBtn"), Qt::LeftButton);
            if (!presetName.isEmpty())
                d->setPresetName(presetName);
            QTest::mouseClick(d->findChild<QPushButton *>("applyButton"), Qt::LeftButton);
        });
        m_window->on_editPresetsAddBtn_clicked();
    }
    QTableWidget *table(bool oneD)
    {
        return formChild<QTableWidget>(*m_window, oneD ? "editPresetsTableWidget_1D" : "editPresetsTableWidget");
    }
    void showKind(bool oneD)
    {
        if (oneD)
            m_window->on_editPresets1DLutsBtn_clicked();
        else
            m_window->on_editPresets3DLutsBtn_clicked();
    }
    void select(bool oneD, int row)
    {
        showKind(oneD);
        table(oneD)->setCurrentCell(row, 0);
    }
    void modify(bool oneD, int row, const QString &name, const QString &newName)
    {
        select(oneD, row);
        m_prompts.files << QStringList{file(name)};
        PresetsEditDialog *d = m_window->presetsDialog();
        whenShown(d, [d, newName] {
            QTest::mouseClick(d->findChild<QPushButton *>("lutBrowsePushBtn"), Qt::LeftButton);
            d->setPresetName(newName);
            QTest::mouseClick(d->findChild<QPushButton *>("applyButton"), Qt::LeftButton);
        });
        m_window->on_editPresetsModifyBtn_clicked();
    }
    // The dialog of Add or Modify answered with Cancel.
    void cancelDialog()
    {
        PresetsEditDialog *d = m_window->presetsDialog();
        whenShown(d, [d] { QTest::mouseClick(d->findChild<QPushButton *>("cancelButton"), Qt::LeftButton); });
    }
    // Modify with only the name field changed: the file field stays as the dialog was given it.
    void rename(bool oneD, int row, const QString &newName)
    {
        select(oneD, row);
        PresetsEditDialog *d = m_window->presetsDialog();
        whenShown(d, [this, d, newName] {
            m_dialogFile = d->lutFileName();
            m_dialogName = d->presetName();
            auto *edit = d->findChild<QLineEdit *>("PresetNameLineEdit");
            edit->selectAll();
            QTest::keyClick(edit, Qt::Key_Delete);
            // Typed one character at a time, as a keyboard would deliver them (any character, not only ASCII).
            for (const QChar c : newName) {
                QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
                QApplication::sendEvent(edit, &press);
            }
            QTest::mouseClick(d->findChild<QPushButton *>("applyButton"), Qt::LeftButton);
        });
        m_window->on_editPresetsModifyBtn_clicked();
    }
    QString m_dialogFile, m_dialogName; // what the last rename's dialog showed when it opened
    // The consent dialog (as the About tab's diagnostics button shows it) answered with its box ticked or not.
    void consent(bool send)
    {
        analyticsacceptDialog *d = m_window->analyticsAcceptDialog;
        d->setVisible(true);
        d->findChild<QCheckBox *>("analyticscheckBox")->setChecked(send);
        d->findChild<QPushButton *>("analyticsapplyButton")->click();
    }
    // A click on a button of the window, as the user's (a hidden or disabled one does nothing).
    void press(const char *name)
    {
        auto *button = formChild<QAbstractButton>(*m_window, name);
        QVERIFY2(button, name);
        button->click();
    }
    void remove(bool oneD, int row)
    {
        select(oneD, row);
        m_window->on_editPresetsDeleteBtn_clicked();
    }
    void move(bool oneD, int row, bool up)
    {
        select(oneD, row);
        if (up)
            m_window->on_editPresetsUpBtn_clicked();
        else
            m_window->on_editPresetsDownBtn_clicked();
    }
    // Sends the image and waits until the unit has written it.
    bool send()
    {
        m_window->on_editPresetsApplyBtn_clicked();
        return QTest::qWaitFor([] { return !gCommsThread->pendingSettingsMask(); }, 20000);
    }

private slots:
    void initTestCase()
    {
        VORN_ISOLATE_SETTINGS(m_home.path());
        for (int i = 0; i < 20; ++i)
            writeFile(QStringLiteral("t%1.cube").arg(i), cube3D(i));
        writeFile("Film.Look.cube", cube3D(40));
        writeFile("small.cube", cube1D(2));      // 8 bytes: one page
        writeFile("large.cube", cube1D(1024));   // 4096 bytes: 17 pages
        writeFile("broken.cube", "LUT_1D_SIZE 1025\n"); // above the largest 1D table
    }

    void init()
    {
        QSettings(QStringLiteral("Marovin"), QStringLiteral("VornManager")).clear();
        m_env = std::make_unique<SimEnvironment>();
        m_prompts = ScriptedPrompts();
        Prompts::setInstance(&m_prompts);
    }

    void cleanup()
    {
        m_window.reset();
        m_unit.reset();
        m_env.reset();
        m_flash.reset();
        Prompts::setInstance(nullptr);
    }

    // A fourth-generation unit (data base 0x1000000, 32 MiB): each sequence ends with Send, and the flash then
    // holds exactly the entries of the row, at the offsets worked out here (S = the space of one 3D preset).
    void sequences_data()
    {
        QTest::addColumn<Step>("steps");
        QTest::addColumn<QVector<Want>>("want");
        QTest::addColumn<QStringList>("messages");

        QTest::newRow("add 3D, add 1D")
            << Step([](TestColorPresets &t) { t.add({"t0.cube"}, "Warm"); t.add({"small.cube"}, "Gamma"); })
            << QVector<Want>{{1, "t0.cube", "Warm", 0, 0, 0}, {3, "small.cube", "Gamma", 0, 1, 0}} << QStringList();
        QTest::newRow("names from the files, several at once")
            << Step([](TestColorPresets &t) { t.add({"Film.Look.cube", "t1.cube"}); })
            << QVector<Want>{{1, "Film.Look.cube", "Film", 0, 0, 0}, {1, "t1.cube", "t1", 1, 1, 0}} << QStringList();
        QTest::newRow("modify keeps the offset")
            << Step([](TestColorPresets &t) { t.add({"t0.cube"}, "A"); t.add({"t1.cube"}, "B"); t.modify(false, 1, "t2.cube", "Bee"); })
            << QVector<Want>{{1, "t0.cube", "A", 0, 0, 0}, {1, "t2.cube", "Bee", 1, 1, 0}} << QStringList();
        QTest::newRow("delete the first of two, then add two")
            << Step([](TestColorPresets &t) {
                   t.add({"t0.cube"}, "A"); t.add({"t1.cube"}, "B"); t.remove(false, 0);
                   t.add({"t2.cube"}, "C"); t.add({"t3.cube"}, "D");
               })
            << QVector<Want>{{1, "t1.cube", "B", 0, 0, 0}, {1, "t2.cube", "C", 1, 1, 0}, {1, "t3.cube", "D", 2, 2, 0}}
            << QStringList();
        // The 1D preset after the two 3D ones keeps its space; new presets go past it, never into it.
        QTest::newRow("delete recomputes next")
            << Step([](TestColorPresets &t) {
                   t.add({"t0.cube"}, "A"); t.add({"t1.cube"}, "B"); t.add({"small.cube"}, "X");
                   t.remove(false, 0); t.add({"t2.cube"}, "D"); t.add({"t3.cube"}, "E");
               })
            << QVector<Want>{{1, "t1.cube", "B", 0, 0, 0}, {3, "small.cube", "X", 0, 2, 0},
                             {1, "t2.cube", "D", 1, 2, 256}, {1, "t3.cube", "E", 2, 3, 256}}
            << QStringList();
        QTest::newRow("move down, then up")
            << Step([](TestColorPresets &t) {
                   t.add({"t0.cube"}, "A"); t.add({"t1.cube"}, "B"); t.add({"t2.cube"}, "C");
                   t.move(false, 0, false); t.move(false, 2, true); t.move(false, 0, true); t.move(false, 2, false);
               })
            << QVector<Want>{{1, "t1.cube", "B", 0, 1, 0}, {1, "t2.cube", "C", 1, 2, 0}, {1, "t0.cube", "A", 2, 0, 0}}
            << QStringList();
        QTest::newRow("non-ASCII names, cut at a whole character")
            << Step([](TestColorPresets &t) { t.add({"t0.cube"}, QString::fromUtf8("Überbelichtung€")); })
            << QVector<Want>{{1, "t0.cube", QByteArray("\xC3\x9C" "berbelichtung"), 0, 0, 0}} << QStringList();
        QTest::newRow("a broken file keeps the presets added before it")
            << Step([](TestColorPresets &t) { t.add({"t0.cube", "t1.cube", "broken.cube", "t3.cube"}); })
            << QVector<Want>{{1, "t0.cube", "t0", 0, 0, 0}, {1, "t1.cube", "t1", 1, 1, 0}}
            << QStringList{"Preset Browse Status|Cannot parse the file!"};
        QTest::newRow("modify refuses a file of the other kind")
            << Step([](TestColorPresets &t) { t.add({"t0.cube"}, "A"); t.modify(false, 0, "small.cube", "Other"); })
            << QVector<Want>{{1, "t0.cube", "A", 0, 0, 0}} << QStringList{"Preset Browse Status|Cannot parse the file!"};
        // A 1D preset grown from one page to 17 would run into the 3D preset after it: it gets new space at next.
        QTest::newRow("modify: grown data get new space")
            << Step([](TestColorPresets &t) {
                   t.add({"small.cube"}, "G"); t.add({"t0.cube"}, "A"); t.modify(true, 0, "large.cube", "G2");
               })
            << QVector<Want>{{3, "large.cube", "G2", 0, 1, 256}, {1, "t0.cube", "A", 0, 0, 256}} << QStringList();
        // Deleting the small 1D preset would shift the large one into its one page, over the 3D preset.
        QTest::newRow("delete: a shifted preset that would not fit stays clear of the others")
            << Step([](TestColorPresets &t) {
                   t.add({"small.cube"}, "S"); t.add({"t0.cube"}, "A"); t.add({"large.cube"}, "L");
                   t.remove(true, 0);
               })
            << QVector<Want>{{1, "t0.cube", "A", 0, 0, 256}, {3, "large.cube", "L", 0, 1, 256}} << QStringList();
    }

    void sequences()
    {
        QFETCH(Step, steps);
        QFETCH(QVector<Want>, want);
        QFETCH(QStringList, messages);
        openUnit(2302, {2, 40, 0}, 32 * kMiB);
        readEmptyFileSystem(32 * kMiB, 0x1000000);
        steps(*this);
        QCOMPARE(m_prompts.messages, messages);
        QVERIFY(m_window->presetsModified);
        QVERIFY(send());

        const quint32 base = 0x1000000;
        const quint32 space3D = spaceOf(quint32(libraryBytes(file("t0.cube")).size()));
        const SimFsImage image = m_flash->fileSystem(32 * kMiB);
        QVERIFY(image.headerMarked);
        QVERIFY(image.headerSumOk);
        QCOMPARE(image.base, base);
        QCOMPARE(m_flash->bytes(32 * kMiB - 256, 256), SimFlash::headerBytes(base, 32 * kMiB));
        QCOMPARE(image.entries.size(), want.size());
        QVector<QPair<quint32, quint32>> spaces;
        for (int i = 0; i < want.size(); ++i) {
            const Want &w = want.at(i);
            const SimFsEntry &e = image.entries.at(i);
            const QByteArray bytes = libraryBytes(file(w.file));
            QCOMPARE(e.type, w.type);
            QCOMPARE(e.offset, quint32(w.spaces3D) * space3D + w.extra);
            QCOMPARE(e.name, w.name.leftJustified(16, '\0'));
            QCOMPARE(e.slot, w.slot);
            QCOMPARE(e.hwSize, quint8(w.type == 3 ? 10 : 17));
            QCOMPARE(e.data, bytes);
            QCOMPARE(e.size.value_or(0), quint32(bytes.size()));
            spaces.append({e.offset, e.offset + spaceOf(quint32(bytes.size()))});
        }
        // No two presets share a byte of the flash.
        for (int i = 0; i < spaces.size(); ++i)
            for (int j = i + 1; j < spaces.size(); ++j)
                QVERIFY2(spaces[i].second <= spaces[j].first || spaces[j].second <= spaces[i].first,
                         qPrintable(QStringLiteral("entries %1 and %2 overlap").arg(i).arg(j)));

        // A fresh window reads the same presets back from the unit: each kind's table lists them by slot, with
        // their names.
        m_window.reset();
        m_prompts.messages.clear();
        m_window = std::make_unique<Window>();
        QTRY_VERIFY_WITH_TIMEOUT(gCommsThread->isDeviceOpen() && gCommsThread->getRadioVersions()[0] != 0, 20000);
        m_window->on_editPresetsLoadBtn_clicked();
        QVERIFY(QTest::qWaitFor([] { return !gCommsThread->pendingSettingsMask(); }, 20000));
        QVERIFY(QTest::qWaitFor([this] { return !m_prompts.messages.isEmpty(); }, 10000));
        QVERIFY2(m_prompts.messages.first().endsWith(QLatin1String("|Successfully read LUTs.")),
                 qPrintable(m_prompts.messages.first()));
        for (const bool oneD : {false, true}) {
            QVector<Want> kind;
            std::copy_if(want.begin(), want.end(), std::back_inserter(kind),
                         [oneD](const Want &w) { return (w.type == 3) == oneD; });
            std::sort(kind.begin(), kind.end(), [](const Want &a, const Want &b) { return a.slot < b.slot; });
            QStringList expected, shown;
            for (const Want &w : kind)
                expected << QString::fromUtf8(w.name);
            QTableWidget *t = table(oneD);
            for (int r = 0; r < t->rowCount(); ++r)
                shown << t->item(r, 0)->text();
            QCOMPARE(shown, expected);
        }
        QVERIFY(!m_window->presetsModified);
    }

    // Every edit of the presets says at once that it has not reached the unit yet, whether or not a report of the
    // unit follows; the note goes when the presets are written.
    void unsentEditsAreFlaggedAtOnce_data()
    {
        QTest::addColumn<Step>("edit");
        QTest::newRow("add") << Step([](TestColorPresets &t) { t.add({"t2.cube"}, "C"); });
        QTest::newRow("modify") << Step([](TestColorPresets &t) { t.modify(false, 0, "t3.cube", "D"); });
        QTest::newRow("delete") << Step([](TestColorPresets &t) { t.remove(false, 1); });
        QTest::newRow("move up") << Step([](TestColorPresets &t) { t.move(false, 1, true); });
        QTest::newRow("move down") << Step([](TestColorPresets &t) { t.move(false, 0, false); });
    }

    void unsentEditsAreFlaggedAtOnce()
    {
        QFETCH(Step, edit);
        openUnit(2302, {2, 40, 0}, 32 * kMiB);
        readEmptyFileSystem(32 * kMiB, 0x1000000);
        add({"t0.cube"}, "A");
        add({"t1.cube"}, "B");
        auto *line = formChild<QLabel>(*m_window, "warningStatusLabel");
        const QString note = QStringLiteral("NOTE: Change will not take effect until you click 'Send to Vorn'");
        QCOMPARE(line->text(), note);
        QVERIFY(send());
        QTRY_COMPARE(line->text(), QString());
        m_prompts.messages.clear();

        // A settled unit of this kind reports nothing of its own: the note must come from the edit itself.
        edit(*this);
        QCOMPARE(line->text(), note);
        QVERIFY(send());
        QTRY_COMPARE(line->text(), QString());
        QVERIFY(!m_window->presetsModified);
    }

    // The two tables as the user sees them after adds and a move, and the refusals with no preset or no unit.
    void tablesAndRefusals()
    {
        openUnit(2302, {2, 40, 0}, 32 * kMiB);
        readEmptyFileSystem(32 * kMiB, 0x1000000);
        m_window->on_editPresetsApplyBtn_clicked();
        m_window->on_editPresets1DLutsBtn_clicked();
        QCOMPARE(m_prompts.messages, (QStringList{"Vorn Color Processing Settings|Error - No Presets were added!",
                                                   "Vorn Color Processing Settings|Error - No Presets were added!"}));
        m_prompts.messages.clear();

        add({"t0.cube"}, "A");
        add({"small.cube"}, "G");
        add({"t1.cube"}, "B");
        move(false, 1, true);
        const auto rows = [this](bool oneD) {
            QStringList out;
            QTableWidget *t = table(oneD);
            for (int r = 0; r < t->rowCount(); ++r) {
                QStringList cells;
                for (int c = 0; c < 3; ++c) {
                    cells << t->item(r, c)->text();
                    if (t->item(r, c)->textAlignment() != Qt::AlignCenter)
                        cells << QStringLiteral("(not centred)");
                }
                out << cells.join('|');
            }
            return out;
        };
        QCOMPARE(rows(false), (QStringList{"B|3D LUT|2x2x2->17x17x17", "A|3D LUT|2x2x2->17x17x17"}));
        QCOMPARE(rows(true), QStringList{"G|1D LUT|1024"});
        showKind(true);
        QVERIFY(!table(true)->isHidden());
        QVERIFY(table(false)->isHidden());
        showKind(false);
        QVERIFY(table(true)->isHidden());
        QVERIFY(!table(false)->isHidden());
        QVERIFY(m_prompts.messages.isEmpty());

        m_env->bus().detach(*m_unit);
        QTRY_VERIFY_WITH_TIMEOUT(!gCommsThread->isDeviceOpen(), 10000);
        m_window->on_editPresetsSyncBtn_clicked();
        QCOMPARE(m_prompts.messages,
                 QStringList{"Vorn Color Processing Settings|Error - Cannot communicate with Vorn device!"});
    }

    // The colour tab's usage events, posted to a collector on 127.0.0.1 by a third-generation receiver's window
    // (its radio read, so Sync runs): each action's events as "action|label|fields of the body in their order", only
    // while the user agrees; without consent the window still fills its event but posts nothing.
    void usageEvents_data()
    {
        QTest::addColumn<QString>("stored"); // the stored choice: "1", "0", or "" (none: the consent dialog is up)
        QTest::addColumn<Step>("steps");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<QString>("filled"); // when not empty: the window's event after the steps, "category|action|label"
        QTest::addColumn<FwVersion3>("videoProcessor");
        const FwVersion3 current{2, 40, 0};

        const auto ev = [](const QString &action, const QString &label = QString()) {
            return action + QLatin1Char('|') + label
                   + (label.isEmpty() ? QStringLiteral("|v,tid,cid,t,ec,ea") : QStringLiteral("|v,tid,cid,t,ec,ea,el"));
        };
        const QString add3D = ev("Add Preset", "3D LUT"), add1D = ev("Add Preset", "1D LUT");

        QTest::newRow("add one 3D file") << "1" << Step([](TestColorPresets &t) { t.add({"t0.cube"}); })
                                         << QStringList{add3D} << "" << current;
        QTest::newRow("add a 3D and a 1D file at once: the last one's kind")
            << "1" << Step([](TestColorPresets &t) { t.add({"t0.cube", "small.cube"}); }) << QStringList{add1D} << "" << current;
        QTest::newRow("add cancelled, without a file, or stopped by a broken file: none")
            << "1"
            << Step([](TestColorPresets &t) {
                   t.cancelDialog();
                   t.m_window->on_editPresetsAddBtn_clicked();
                   t.add({});
                   t.add({"broken.cube"});
                   t.add({"t0.cube", "broken.cube"});
               })
            << QStringList() << "" << current;
        QTest::newRow("modify a 1D preset")
            << "1"
            << Step([](TestColorPresets &t) {
                   t.add({"t0.cube"}, "A");
                   t.add({"small.cube"}, "G");
                   t.modify(true, 0, "large.cube", "G2");
               })
            << QStringList{add3D, add1D, ev("Edit Preset", "1D LUT")} << "" << current;
        QTest::newRow("modify the name only")
            << "1" << Step([](TestColorPresets &t) { t.add({"t0.cube"}, "A"); t.rename(false, 0, "New"); })
            << QStringList{add3D, ev("Edit Preset", "3D LUT")} << "" << current;
        QTest::newRow("modify cancelled or refused: none")
            << "1"
            << Step([](TestColorPresets &t) {
                   t.add({"t0.cube"}, "A");
                   t.select(false, 0);
                   t.cancelDialog();
                   t.m_window->on_editPresetsModifyBtn_clicked();
                   t.modify(false, 0, "broken.cube", "B");
               })
            << QStringList{add3D} << "" << current;
        QTest::newRow("delete a 3D and a 1D preset")
            << "1"
            << Step([](TestColorPresets &t) {
                   t.add({"t0.cube", "t1.cube"});
                   t.add({"small.cube"});
                   t.remove(false, 0);
                   t.remove(true, 0);
               })
            << QStringList{add3D, add1D, ev("Delete Preset", "3D LUT"), ev("Delete Preset", "1D LUT")} << "" << current;
        QTest::newRow("moves, the table switch, Send, Apply to Video and Reset: none")
            << "1"
            << Step([](TestColorPresets &t) {
                   t.add({"t0.cube", "t1.cube"});
                   t.move(false, 0, false);
                   t.move(false, 1, true);
                   t.showKind(true);
                   t.showKind(false);
                   QVERIFY(t.send());
                   QTRY_VERIFY(!t.m_window->busyDialog()->isVisible());
                   t.select(false, 0);
                   t.press("loadLutUploadBtn");
                   QVERIFY(QTest::qWaitFor([] { return !gCommsThread->pendingSettingsMask(); }, 20000));
                   t.m_window->on_editPresetsResetBtn_clicked();
               })
            << QStringList{add3D} << "" << current;
        QTest::newRow("Sync; refused without a unit: none")
            << "1"
            << Step([](TestColorPresets &t) {
                   t.m_window->on_editPresetsSyncBtn_clicked();
                   QVERIFY(QTest::qWaitFor([] { return !gCommsThread->pendingSettingsMask(); }, 20000));
                   t.m_env->bus().detach(*t.m_unit);
                   QVERIFY(QTest::qWaitFor([] { return !gCommsThread->isDeviceOpen(); }, 10000));
                   t.m_window->on_editPresetsSyncBtn_clicked();
               })
            << QStringList{ev("Sync")} << "" << current;
        // Sync counts even when the read it runs is refused for the unit's old firmware.
        QTest::newRow("Sync refused by the firmware check")
            << "1" << Step([](TestColorPresets &t) { t.m_window->on_editPresetsSyncBtn_clicked(); })
            << QStringList{ev("Sync")} << "" << FwVersion3{2, 1, 9};
        QTest::newRow("live LUT loaded; cancelled or unreadable: none")
            << "1"
            << Step([](TestColorPresets &t) {
                   t.press("loadLutBrowseBtn"); // the file dialog cancelled
                   t.m_prompts.liveFile = t.file("broken.cube");
                   t.press("loadLutBrowseBtn");
                   t.m_prompts.liveFile = t.file("t0.cube");
                   t.press("loadLutBrowseBtn");
               })
            << QStringList{ev("Load Live Lut")} << "" << current;

        const Step everything = [](TestColorPresets &t) {
            t.m_prompts.liveFile = t.file("t0.cube");
            t.press("loadLutBrowseBtn");
            QVERIFY(QTest::qWaitFor([] { return !gCommsThread->pendingSettingsMask(); }, 20000));
            t.m_window->on_editPresetsSyncBtn_clicked();
            QVERIFY(QTest::qWaitFor([] { return !gCommsThread->pendingSettingsMask(); }, 20000));
            t.add({"t0.cube", "small.cube"});
            t.rename(false, 0, "New");
            t.remove(true, 0);
        };
        QTest::newRow("no consent stored: none") << "0" << everything << QStringList()
                                                 << "Color Management|Delete Preset|1D LUT" << current;
        QTest::newRow("no choice made yet: none") << "" << everything << QStringList()
                                                  << "Color Management|Delete Preset|1D LUT" << current;
        // The choice takes effect at the next event, without a restart.
        QTest::newRow("consent given during the run, then taken back")
            << "0"
            << Step([](TestColorPresets &t) {
                   t.add({"t0.cube"});
                   t.consent(true);
                   t.add({"small.cube"});
                   t.consent(false);
                   t.remove(false, 0);
               })
            << QStringList{add1D} << "Color Management|Delete Preset|3D LUT" << current;
    }

    void usageEvents()
    {
        QFETCH(QString, stored);
        QFETCH(Step, steps);
        QFETCH(QStringList, events);
        QFETCH(QString, filled);
        QFETCH(FwVersion3, videoProcessor);
        HttpTestServer server;
        QVERIFY(server.start());
        server.setResponse("/collect", HttpTestServer::ok(QByteArray()));
        {
            QSettings settings(QStringLiteral("Marovin"), QStringLiteral("VornManager"));
            settings.beginGroup(QStringLiteral("Settings"));
            settings.setValue(QStringLiteral("AnalyticsEndpoint"), server.baseUrl());
            settings.setValue(QStringLiteral("AnalyticsPropertyId"), QStringLiteral("UA-TEST-1"));
        }
        if (!stored.isEmpty())
            analyticsacceptDialog::saveEnableAnalytics(stored == QLatin1String("1"));
        openUnit(987, {2, 40, 0}, 8 * kMiB, videoProcessor, true);
        // The live LUT's upload: start (answered with the module type), data, end.
        m_unit->setReply(106, QByteArray(1, '\x03'));
        m_unit->setReply(107, QByteArray(1, '\0'));
        m_unit->setReply(108, QByteArray(1, '\0'));
        m_flash->layFileSystem(8 * kMiB, 0x320000, {});
        QTRY_COMPARE(m_window->analytics->repliesInFlight(), 0);
        const int before = server.requestsTo("/collect").size();

        steps(*this);
        QVERIFY(QTest::qWaitFor([] { return !gCommsThread->pendingSettingsMask(); }, 20000));
        QTRY_COMPARE(m_window->analytics->repliesInFlight(), 0);

        QStringList seen;
        int posted = 0;
        const QList<HttpTestServer::Request> requests = server.requestsTo("/collect");
        for (int i = before; i < requests.size(); ++i) {
            ++posted;
            const QUrlQuery body(QString::fromUtf8(requests.at(i).body));
            if (body.queryItemValue("ec") != QLatin1String("Color Management"))
                continue;
            QStringList keys;
            for (const auto &item : body.queryItems())
                keys << item.first;
            QCOMPARE(body.queryItemValue("v"), QStringLiteral("1"));
            QCOMPARE(body.queryItemValue("t"), QStringLiteral("event"));
            QCOMPARE(body.queryItemValue("tid"), QStringLiteral("UA-TEST-1"));
            seen << body.queryItemValue("ea", QUrl::FullyDecoded) + QLatin1Char('|')
                        + body.queryItemValue("el", QUrl::FullyDecoded) + QLatin1Char('|') + keys.join(',');
        }
        // The posts run side by side and reach the collector in any order.
        seen.sort();
        events.sort();
        QCOMPARE(seen, events);
        if (stored != QLatin1String("1") && events.isEmpty())
            QCOMPARE(posted, 0); // nothing at all, not even another tab's event
        if (!filled.isEmpty()) {
            const AnalyticsEvent &e = m_window->analytics->currentEvent;
            QCOMPARE(QStringList({e.category, e.action, e.label}).join('|'), filled);
        }
    }

    // Modify with only the name changed: the dialog opens with the preset's file (none for a preset read from the
    // unit) and its name; data, offset, kind, grid sizes and slot stay, and after Send the unit's directory holds
    // exactly the entries laid out by hand here with the new name (sums by the simulated unit's own codec). A name
    // emptied with no file changes nothing.
    void nameOnlyModify_data()
    {
        QTest::addColumn<bool>("fromUnit"); // read from the unit's flash, or added from its file in this window
        QTest::addColumn<bool>("oneD");
        QTest::addColumn<QString>("newName");
        QTest::addColumn<QByteArray>("nameField"); // the renamed entry's name bytes on the unit afterwards
        QTest::addColumn<QString>("row");          // the renamed preset's table row
        QTest::newRow("read from the unit, 3D, non-ASCII name")
            << true << false << QString::fromUtf8("Kühl") << QByteArray("K\xC3\xBChl") << QString::fromUtf8("Kühl|3D LUT|2x2x2->17x17x17");
        QTest::newRow("read from the unit, 1D") << true << true << "Gamma 2" << QByteArray("Gamma 2") << "Gamma 2|1D LUT|1024";
        QTest::newRow("added from its file, 3D") << false << false << "Neu" << QByteArray("Neu") << "Neu|3D LUT|2x2x2->17x17x17";
        QTest::newRow("added from its file, 1D") << false << true << "G" << QByteArray("G") << "G|1D LUT|1024";
        QTest::newRow("read from the unit, name emptied: unchanged")
            << true << false << "" << QByteArray("Warm") << "Warm|3D LUT|2x2x2->17x17x17";
    }

    void nameOnlyModify()
    {
        QFETCH(bool, fromUnit);
        QFETCH(bool, oneD);
        QFETCH(QString, newName);
        QFETCH(QByteArray, nameField);
        QFETCH(QString, row);
        const quint32 base = 0x1000000, layout = 32 * kMiB;
        const QByteArray data3D = libraryBytes(file("t0.cube")), data1D = libraryBytes(file("small.cube"));
        SimFsEntry warm;
        warm.type = 1;
        warm.data = data3D;
        warm.name = "Warm";
        warm.lutSize = 2;
        warm.hwSize = 17;
        SimFsEntry gamma;
        gamma.type = 3;
        gamma.offset = spaceOf(quint32(data3D.size()));
        gamma.data = data1D;
        gamma.name = "Gamma";
        gamma.lutSize = 2;
        gamma.hwSize = 10;

        openUnit(2302, {2, 40, 0}, layout);
        if (fromUnit) {
            m_flash->layFileSystem(layout, base, {warm, gamma});
            m_window->on_editPresetsLoadBtn_clicked();
            QVERIFY(QTest::qWaitFor([] { return !gCommsThread->pendingSettingsMask(); }, 20000));
            QTRY_COMPARE(m_prompts.messages, QStringList{"Flash Memory Status|Successfully read LUTs."});
            m_prompts.messages.clear();
            QVERIFY(!m_window->presetsModified);
        } else {
            readEmptyFileSystem(layout, base);
            add({"t0.cube"}, "Warm");
            add({"small.cube"}, "Gamma");
            warm.lutSize = librarySourceSize(file("t0.cube"));
            gamma.lutSize = librarySourceSize(file("small.cube"));
        }

        rename(oneD, 0, newName);
        QCOMPARE(m_dialogFile, fromUnit ? QString() : file(oneD ? "small.cube" : "t0.cube"));
        QCOMPARE(m_dialogName, QString::fromLatin1(oneD ? "Gamma" : "Warm"));
        QVERIFY(m_prompts.messages.isEmpty());
        QVERIFY(m_window->presetsModified);
        QVERIFY(m_window->presetsDialog()->lutFileName().isEmpty());
        QVERIFY(m_window->presetsDialog()->presetName().isEmpty());
        QStringList cells;
        for (int c = 0; c < 3; ++c)
            cells << table(oneD)->item(0, c)->text();
        QCOMPARE(cells.join('|'), row);

        QVERIFY(send());
        (oneD ? gamma : warm).name = nameField;
        const SimFsImage image = m_flash->fileSystem(layout);
        QCOMPARE(image.entries.size(), 2);
        QCOMPARE(m_flash->bytes(image.directoryAt, 128), SimFlash::entryBytes(warm) + SimFlash::entryBytes(gamma));
        QCOMPARE(image.entries.at(0).data, data3D);
        QCOMPARE(image.entries.at(1).data, data1D);
    }

    // The busy dialog of each action that asks the unit, up until its result: title and label, in the busy form (a
    // title bar without buttons, no cancel button, a bar without text that only moves).
    void busyDialog_data()
    {
        QTest::addColumn<bool>("fourthGen"); // a fourth-generation receiver (1D tables) or a third-generation one (radio)
        QTest::addColumn<Step>("action");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("label");
        const QString flash = "Vorn Flash Memory Operation", colour = "Vorn Color Processing Operation";
        const auto applyToVideo = [](const char *file, bool oneD) {
            return Step([file, oneD](TestColorPresets &t) {
                t.add({file});
                QVERIFY(t.send()); // Apply to Video is offered once the unit holds a preset
                QTRY_VERIFY(!t.m_window->busyDialog()->isVisible());
                t.select(oneD, 0);
                t.press("loadLutUploadBtn");
            });
        };
        QTest::newRow("Read LUTs") << false << Step([](TestColorPresets &t) { t.m_window->on_editPresetsLoadBtn_clicked(); })
                                   << flash << "Please wait.\nReading LUTs from Vorn device...";
        QTest::newRow("Sync") << false << Step([](TestColorPresets &t) { t.m_window->on_editPresetsSyncBtn_clicked(); })
                              << flash << "Please wait.\nReading LUTs from Vorn device...";
        QTest::newRow("Send") << false
                              << Step([](TestColorPresets &t) {
                                     t.add({"t0.cube"});
                                     t.m_window->on_editPresetsApplyBtn_clicked();
                                 })
                              << flash << "Please wait.\nWriting LUTs to Vorn device...";
        QTest::newRow("Reset") << false << Step([](TestColorPresets &t) { t.m_window->on_editPresetsResetBtn_clicked(); })
                               << flash << "Please wait.\nWriting LUTs to Vorn device...";
        QTest::newRow("re-initialisation") << false << Step([](TestColorPresets &t) { t.m_window->reinitLutFileSystem(); })
                                           << colour << "Unable to read LUTs.\nReinitializing...";
        QTest::newRow("Apply to Video, 3D") << false << applyToVideo("t0.cube", false) << colour
                                            << "Please wait.\nUploading 3D LUT to Vorn device...";
        QTest::newRow("Apply to Video, 1D") << true << applyToVideo("small.cube", true) << colour
                                            << "Please wait.\nUploading 1D LUT to Vorn device...";
        QTest::newRow("live LUT") << false
                                  << Step([](TestColorPresets &t) {
                                         t.m_prompts.liveFile = t.file("t0.cube");
                                         t.press("loadLutBrowseBtn");
                                     })
                                  << colour << "Please wait.\nUploading 3D LUT to Vorn device...";
    }

    void busyDialog()
    {
        QFETCH(bool, fourthGen);
        QFETCH(Step, action);
        QFETCH(QString, title);
        QFETCH(QString, label);
        if (fourthGen) {
            openUnit(2302, {2, 40, 5}, 32 * kMiB, {2, 40, 0});
            readEmptyFileSystem(32 * kMiB, 0x1000000);
        } else {
            openUnit(987, {2, 40, 0}, 8 * kMiB, {2, 40, 0}, true);
            m_flash->layFileSystem(8 * kMiB, 0x320000, {});
        }
        m_unit->setReply(106, QByteArray(1, '\x03'));
        m_unit->setReply(107, QByteArray(1, '\0'));
        m_unit->setReply(108, QByteArray(1, '\0'));
        QTRY_VERIFY(!m_window->busyDialog()->isVisible());

        action(*this);
        QProgressDialog &busy = *m_window->busyDialog();
        QVERIFY(busy.isVisible());
        QCOMPARE(busy.windowTitle(), title);
        QCOMPARE(busy.labelText(), label);
        const Qt::WindowFlags flags = busy.windowFlags();
        QVERIFY(flags.testFlag(Qt::CustomizeWindowHint) && flags.testFlag(Qt::WindowTitleHint));
        QVERIFY(!flags.testFlag(Qt::WindowCloseButtonHint));
        for (const QPushButton *b : busy.findChildren<QPushButton *>())
            QVERIFY2(!b->isVisible(), qPrintable(b->text()));
        const QList<QProgressBar *> bars = busy.findChildren<QProgressBar *>();
        QCOMPARE(bars.size(), 1);
        QCOMPARE(bars.first()->minimum(), 0);
        QCOMPARE(bars.first()->maximum(), 0);
        QVERIFY(!bars.first()->isTextVisible());

        QVERIFY(QTest::qWaitFor([] { return !gCommsThread->pendingSettingsMask(); }, 20000));
        QTRY_VERIFY_WITH_TIMEOUT(!busy.isVisible(), 10000);
    }

    // A fourth-generation unit whose radio answers behind the controller's tunnel: a receiver gets the colour tab
    // (with the 1D table where its firmware takes 1D tables), Sync reads its presets into the two tables, and Apply
    // to Video sends the 1D one; a transmitter gets the note instead.
    void fourthGeneration_data()
    {
        QTest::addColumn<quint8>("side");
        QTest::addColumn<FwVersion3>("controller");
        QTest::addColumn<QString>("label");     // the live LUT's caption; empty: the tab shows the note
        QTest::addColumn<QStringList>("tables"); // after Sync: 3D rows, then 1D rows as the 1D view shows them
        QTest::newRow("receiver taking 1D tables")
            << quint8(2) << FwVersion3{2, 40, 5} << "1D/3D LUT File"
            << QStringList{"Warm|3D LUT|2x2x2->17x17x17", "1D: Gamma|1D LUT|1024"};
        QTest::newRow("receiver with firmware before 1D tables")
            << quint8(2) << FwVersion3{2, 40, 0} << "   3D LUT File" << QStringList{"Warm|3D LUT|2x2x2->17x17x17"};
        QTest::newRow("transmitter") << quint8(1) << FwVersion3{2, 40, 5} << "" << QStringList();
    }

    void fourthGeneration()
    {
        QFETCH(quint8, side);
        QFETCH(FwVersion3, controller);
        QFETCH(QString, label);
        QFETCH(QStringList, tables);
        SimProfile p;
        p.modelId = 2302;
        p.controllerVersion = controller;
        p.videoProcessorVersion = {2, 40, 0};
        m_unit = std::make_shared<SimController>(p);
        SimLyraxTunnel::attachTo(*m_unit, m_env->clock()).withPeer([side](SimLyraxPeer &radio) { radio.boardType = side; });
        // The upload's start: a 1D table (mode 16) is taken as loaded, a 3D one as the module image.
        m_unit->setHandler(106, [](const QByteArray &mode) {
            return std::optional<QByteArray>(QByteArray(1, mode == QByteArray(1, char(16)) ? '\x01' : '\x03'));
        });
        m_unit->setReply(107, QByteArray(1, '\0'));
        m_unit->setReply(108, QByteArray(1, '\0'));
        m_flash = std::make_unique<SimFlash>(32 * kMiB);
        m_flash->attachTo(*m_unit);
        SimFsEntry warm;
        warm.data = libraryBytes(file("t0.cube"));
        warm.name = "Warm";
        warm.lutSize = 2;
        SimFsEntry gamma;
        gamma.type = 3;
        gamma.offset = spaceOf(quint32(warm.data.size()));
        gamma.data = libraryBytes(file("large.cube"));
        gamma.name = "Gamma";
        gamma.hwSize = 10;
        m_flash->layFileSystem(32 * kMiB, 0x1000000, {warm, gamma});
        m_env->bus().attach(m_unit);
        m_window = std::make_unique<Window>();
        QVERIFY(QTest::qWaitFor([side] {
            return gCommsThread->getRadioVersions()[0] != 0 && gCommsThread->getRadioSide() == side;
        }, 20000));
        const auto shown = [this](const char *name) { return !formChild(*m_window, name)->isHidden(); };
        QTRY_COMPARE(shown("loadLutGroupBox"), !label.isEmpty());
        QCOMPARE(shown("editPresetsGroupBox"), !label.isEmpty());
        QCOMPARE(shown("controlLutGroupBox"), !label.isEmpty());
        QCOMPARE(shown("colorProcessingLabel"), label.isEmpty());
        if (label.isEmpty())
            return;
        QCOMPARE(formChild<QLabel>(*m_window, "label")->text(), label);

        press("editPresetsSyncBtn");
        QVERIFY(QTest::qWaitFor([] { return !gCommsThread->pendingSettingsMask(); }, 20000));
        QTRY_COMPARE(m_prompts.messages, QStringList{"Flash Memory Status|Successfully read LUTs."});
        const bool oneD = label.startsWith(QLatin1String("1D"));
        QCOMPARE(shown("editPresets1DLutsBtn"), oneD);
        QVERIFY(!shown("editPresets3DLutsBtn"));
        QStringList rows;
        const auto read = [&](bool kind, const QString &prefix) {
            QTableWidget *t = table(kind);
            for (int r = 0; r < t->rowCount(); ++r)
                rows << prefix + t->item(r, 0)->text() + '|' + t->item(r, 1)->text() + '|' + t->item(r, 2)->text();
        };
        read(false, QString());
        if (oneD) {
            press("editPresets1DLutsBtn");
            QVERIFY(shown("editPresetsTableWidget_1D") && !shown("editPresetsTableWidget"));
            read(true, QStringLiteral("1D: "));
            // The 1D preset goes to the video processor in the 1D mode (16): its bytes as the flash holds them.
            table(true)->setCurrentCell(0, 0);
            m_unit->clearReceived();
            press("loadLutUploadBtn");
            QVERIFY(QTest::qWaitFor([] { return !gCommsThread->pendingSettingsMask(); }, 20000));
            QTRY_VERIFY(!m_window->busyDialog()->isVisible());
            QByteArray begin, sent;
            for (const SimFrame &f : m_unit->receivedFrames()) {
                if (f.command == 106)
                    begin += f.payload;
                if (f.command == 107)
                    sent += f.payload;
            }
            QCOMPARE(begin, QByteArray(1, char(16)));
            QCOMPARE(sent, gamma.data);
        }
        QCOMPARE(rows, tables);
        QCOMPARE(m_prompts.messages, QStringList{"Flash Memory Status|Successfully read LUTs."});
    }

    // Capacity: 16 on older units, both kinds together; five files on 14 presets add the first two.
    void capacity()
    {
        openUnit(906, {2, 40, 0}, 8 * kMiB);
        QCOMPARE(m_window->presetCapacity(), 16);
        QStringList fourteen;
        for (int i = 0; i < 13; ++i)
            fourteen << QStringLiteral("t%1.cube").arg(i);
        fourteen << "small.cube";
        add(fourteen);
        QCOMPARE(m_window->lutFileSystem.luts.size(), 14);
        add({"t13.cube", "t14.cube", "t15.cube", "t16.cube", "t17.cube"});
        QCOMPARE(m_window->lutFileSystem.luts.size(), 16);
        QCOMPARE(m_window->lutFileSystem.luts.at(15).lutFile, file("t14.cube"));
        QVERIFY(m_prompts.messages.isEmpty());
        add({"t18.cube"});
        QCOMPARE(m_window->lutFileSystem.luts.size(), 16);
        QCOMPARE(m_prompts.messages,
                 QStringList{"Preset Add Status|Error - Can't add more Presets.\nMax Limit Reached!"});
    }

    // An add whose space would reach the directory is refused with the capacity message; the earlier ones stay.
    void addNeverReachesTheDirectory()
    {
        openUnit(906, {2, 40, 0}, 8 * kMiB);
        const quint32 space3D = spaceOf(quint32(libraryBytes(file("t0.cube")).size()));
        // Room for exactly two 3D presets below the directory at 0x7F0000.
        m_window->lutFileSystem.reset(0x7F0000 - 2 * space3D - 0x100);
        add({"t0.cube", "t1.cube", "t2.cube"});
        QCOMPARE(m_window->lutFileSystem.luts.size(), 2);
        QCOMPARE(m_window->lutFileSystem.entries.size(), 2);
        QCOMPARE(m_prompts.messages,
                 QStringList{"Preset Add Status|Error - Can't add more Presets.\nMax Limit Reached!"});
        QVERIFY(m_window->lutFileSystem.next <= 0x7F0000);
    }

    void sizeTexts_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("lutSize");
        QTest::addColumn<int>("hwSize");
        QTest::addColumn<QString>("text");
        QTest::newRow("same grid") << 1 << 17 << 17 << "17x17x17";
        QTest::newRow("resampled") << 1 << 33 << 17 << "33x33x33->17x17x17";
        QTest::newRow("1D") << 3 << 10 << 10 << "1024";
    }
    void sizeTexts()
    {
        QFETCH(int, type);
        QFETCH(int, lutSize);
        QFETCH(int, hwSize);
        QFETCH(QString, text);
        Preset3DLUTStruct p;
        p.lutSize = quint8(lutSize);
        p.hwSize = quint8(hwSize);
        PresetEntryStruct e;
        e.marker = 0xA5;
        e.type = quint8(type);
        QCOMPARE(updatesdialog::presetSizeText(p, e), text);
    }

    void defaultLutDirectory_data()
    {
        QTest::addColumn<QString>("appDir");
        QTest::addColumn<QString>("found");
        QTest::newRow("installed") << "/opt/Marovin/VornManager/bin" << "/opt/Marovin/VornManager/defaultLUTs";
        QTest::newRow("installed, program directory itself") << "/opt/Marovin/VornManager" << "/opt/Marovin/defaultLUTs";
        QTest::newRow("bundle") << "/Applications/Vorn.app/Contents/MacOS" << "/Applications/Vorn.app/Contents/defaultLUTs";
        QTest::newRow("bundle in a build tree")
            << "/src/mvmanager/Qt/build/Vorn.app/Contents/MacOS" << "/src/mvmanager/Qt/defaultLUTs";
        QTest::newRow("utility") << "/home/u/utility/bin" << "/home/u/utility/defaultLUTs";
        QTest::newRow("below a qt component") << "/work/qt/build/release" << "/work/qt/defaultLUTs";
        QTest::newRow("no qt component: none") << "/usr/local/bin" << "";
    }
    void defaultLutDirectory()
    {
        QFETCH(QString, appDir);
        QFETCH(QString, found);
        QCOMPARE(updatesdialog::defaultLutDirectory(appDir), found);
    }

    // Re-initialisation after a read that found no file system: the model's data base, the unit's flash size, the
    // default LUTs (here the shipped ones, copied beside the test program) written.
    void reinitialisation_data()
    {
        QTest::addColumn<quint32>("model");
        QTest::addColumn<FwVersion3>("controller");
        QTest::addColumn<quint32>("chip");
        QTest::addColumn<quint32>("layout");
        QTest::addColumn<quint32>("base");
        QTest::newRow("fourth generation") << 2302u << FwVersion3{2, 40, 0} << 32 * kMiB << 32 * kMiB << 0x1000000u;
        QTest::newRow("entry tier, old firmware") << 2212u << FwVersion3{2, 26, 0} << 16 * kMiB << 8 * kMiB << 0x320000u;
        QTest::newRow("older unit") << 906u << FwVersion3{2, 40, 0} << 8 * kMiB << 8 * kMiB << 0x320000u;
    }
    void reinitialisation()
    {
        QFETCH(quint32, model);
        QFETCH(FwVersion3, controller);
        QFETCH(quint32, chip);
        QFETCH(quint32, layout);
        QFETCH(quint32, base);
        QDir dir(QFileInfo(QCoreApplication::applicationDirPath()).dir().absolutePath() + "/defaultLUTs");
        dir.removeRecursively();
        QVERIFY(dir.mkpath("."));
        const QDir shipped(QStringLiteral(VORN_SOURCE_DIR "/resources/defaultLUTs"));
        const QStringList files = shipped.entryList(QDir::Files, QDir::Name);
        for (const QString &f : files)
            QVERIFY(QFile::copy(shipped.filePath(f), dir.filePath(f)));

        openUnit(model, controller, chip);
        m_window->reinitLutFileSystem();
        QVERIFY(QTest::qWaitFor([] { return !gCommsThread->pendingSettingsMask(); }, 20000));
        const SimFsImage image = m_flash->fileSystem(layout);
        QVERIFY(image.headerMarked && image.headerSumOk);
        QCOMPARE(image.base, base);
        QCOMPARE(image.entries.size(), files.size());
        quint32 offset = 0;
        for (int i = 0; i < files.size(); ++i) {
            const QByteArray bytes = libraryBytes(dir.filePath(files.at(i)));
            QCOMPARE(image.entries.at(i).name, files.at(i).section('.', 0, 0).toUtf8().leftJustified(16, '\0'));
            QCOMPARE(image.entries.at(i).offset, offset);
            QCOMPARE(image.entries.at(i).data, bytes);
            offset += spaceOf(quint32(bytes.size()));
        }
        dir.removeRecursively();
    }

    // The default LUTs shipped with the program: every file loads, both kinds are there, and one name has several
    // dots.
    void shippedDefaultLuts()
    {
        const QDir dir(QStringLiteral(VORN_SOURCE_DIR "/resources/defaultLUTs"));
        const QStringList files = dir.entryList(QDir::Files, QDir::Name);
        QVERIFY(!files.isEmpty());
        QSet<int> kinds;
        bool severalDots = false;
        for (const QString &f : files) {
            QByteArray data(int(LutFs::kLutDataCapacity), '\0');
            std::uint32_t kind = 1, size = 0;
            std::uint8_t lutSize = 0;
            QVERIFY2(loadLutFile(dir.filePath(f).toUtf8().constData(), 17, kind, lutSize, size,
                                 reinterpret_cast<std::uint8_t *>(data.data())), qPrintable(f));
            kinds.insert(int(kind));
            severalDots = severalDots || f.count('.') > 1;
        }
        QCOMPARE(kinds, (QSet<int>{1, 3}));
        QVERIFY(severalDots);
    }

    // Reset: the question, the unit's real flash size (an entry-tier unit with older firmware has 8 MiB), the
    // default LUTs in name order with names up to the first dot, and their capacity.
    void reset_data()
    {
        QTest::addColumn<quint32>("model");
        QTest::addColumn<FwVersion3>("controller");
        QTest::addColumn<quint32>("chip");
        QTest::addColumn<quint32>("layout");
        QTest::addColumn<quint32>("baseBefore");
        QTest::addColumn<quint32>("baseAfter");
        QTest::addColumn<int>("defaults");
        QTest::addColumn<int>("kept");
        QTest::newRow("entry tier, new firmware: base kept") << 2212u << FwVersion3{2, 26, 1} << 16 * kMiB << 16 * kMiB
                                                            << 0x400000u << 0x400000u << 3 << 3;
        QTest::newRow("entry tier, new firmware: base moved") << 2212u << FwVersion3{2, 26, 1} << 16 * kMiB
                                                             << 16 * kMiB << 0x100000u << 0x320000u << 3 << 3;
        QTest::newRow("entry tier, old firmware: 8 MiB layout") << 2212u << FwVersion3{2, 26, 0} << 16 * kMiB
                                                               << 8 * kMiB << 0x900000u << 0x320000u << 3 << 3;
        QTest::newRow("older unit: capacity applies") << 906u << FwVersion3{2, 40, 0} << 8 * kMiB << 8 * kMiB
                                                      << 0x320000u << 0x320000u << 18 << 16;
    }
    void reset()
    {
        QFETCH(quint32, model);
        QFETCH(FwVersion3, controller);
        QFETCH(quint32, chip);
        QFETCH(quint32, layout);
        QFETCH(quint32, baseBefore);
        QFETCH(quint32, baseAfter);
        QFETCH(int, defaults);
        QFETCH(int, kept);

        // The program finds its default LUTs beside a "utility" directory's program folder (see CMakeLists).
        const QString appDir = QCoreApplication::applicationDirPath();
        QVERIFY2(appDir.contains("/utility"), qPrintable(appDir));
        QDir dir(QFileInfo(appDir).dir().absolutePath() + "/defaultLUTs");
        dir.removeRecursively();
        QVERIFY(dir.mkpath("."));
        QStringList names;
        for (int i = 0; i < defaults; ++i) {
            const QString n = i == 0 ? QStringLiteral("A.Look.v2.cube") : QStringLiteral("d%1.cube").arg(i, 2, 10, QChar('0'));
            QFile f(dir.filePath(n));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(i == 1 ? cube1D(2) : cube3D(i));
            names << n;
        }
        QFile junk(dir.filePath("zz.txt")); // not a LUT: skipped without a message
        QVERIFY(junk.open(QIODevice::WriteOnly));
        junk.write("hello");
        junk.close();

        openUnit(model, controller, chip);
        add({"t0.cube"}, "Old");
        m_window->lutFileSystem.base = baseBefore;

        m_prompts.answer = QMessageBox::No;
        m_window->on_editPresetsResetBtn_clicked();
        QCOMPARE(m_window->lutFileSystem.luts.size(), 1); // No changes nothing
        m_prompts.answer = QMessageBox::Yes;
        m_prompts.messages.clear();
        m_window->on_editPresetsResetBtn_clicked();
        QCOMPARE(m_prompts.messages,
                 QStringList{"Color Proccessing Status|This will erase any previously loaded LUTs.\nContinue?"});
        QTRY_VERIFY_WITH_TIMEOUT(!gCommsThread->pendingSettingsMask(), 20000);

        QCOMPARE(m_window->lutFileSystem.end, layout);
        QCOMPARE(m_window->lutFileSystem.base, baseAfter);
        const SimFsImage image = m_flash->fileSystem(layout);
        QVERIFY(image.headerMarked && image.headerSumOk);
        QCOMPARE(image.base, baseAfter);
        QCOMPARE(image.directoryAt, layout - 0x10000);
        QCOMPARE(image.entries.size(), kept);
        quint32 offset = 0;
        for (int i = 0; i < kept; ++i) {
            const SimFsEntry &e = image.entries.at(i);
            const QByteArray bytes = libraryBytes(dir.filePath(names.at(i)));
            QCOMPARE(e.name, (i == 0 ? QByteArray("A") : names.at(i).section('.', 0, 0).toUtf8()).leftJustified(16, '\0'));
            QCOMPARE(e.type, quint8(i == 1 ? 3 : 1));
            QCOMPARE(e.slot, quint8(i));
            QCOMPARE(e.offset, offset);
            QCOMPARE(e.data, bytes);
            offset += spaceOf(quint32(bytes.size()));
        }
        dir.removeRecursively();
    }
};

QTEST_MAIN(TestColorPresets)
#include "tst_colorpresets.moc"
