// The colour tab's live LUT, "Apply to Video", the LUT switches and the flash results, in the real window against a
// simulated unit: the firmware checks as a table, the bytes the unit received (checked against OpenColorIO's values
// for the same file), the file watcher's change path, and every flash result row.
#include "AnalyticsAcceptDialog.h"
#include "FirmwarePackageInfo.h"
#include "LutTestSupport.h"
#include "ModelCatalogue.h"
#include "QuietPrompts.h"
#include "RequestBits.h"
#include "SimController.h"
#include "SimEnvironment.h"
#include "SimFlash.h"
#include "SimLyraxTunnel.h"
#include "VornCommsThread.h"
#include "WindowTestSupport.h"
#include "WorkerTurns.h"
#include "updatesdialog.h"

#include <QtTest>
#include <QtWidgets>

#include <cstdio>
#include <memory>

namespace {

// An upload runs begin, data, end. The tests treat the end command as the sign that an upload has
// reached the unit, and a begin count of zero as the sign that none was started.
constexpr quint8 kLutBegin = 106, kLutData = 107, kLutEnd = 108;

// The macro has to expand to a string literal, since it is joined to "/" at compile time inside
// QStringLiteral.
QString dataPath(const QString &name) { return QStringLiteral(VORN_LUT_TEST_DATA "/") + name; }

// The shared recorder, whose file chooser gives nextFile.
class RecordingPrompts : public WindowTestSupport::RecordingPrompts
{
public:
    // Set this before the click that opens the chooser. An empty string is what Qt's file dialog
    // returns on cancel, so leaving it empty plays the cancelled dialog.
    QString nextFile;
    QString openFileName(QWidget *, const QString &, const QString &, const QString &) override { return nextFile; }
};

// The using-declarations make inherited members public here, so a test can look at the work
// buffer, the pending flag and the busy dialog, or put them into a starting state, without the
// dialog itself opening them up.
class Window : public updatesdialog
{
public:
    using updatesdialog::lutFileSystem;
    using updatesdialog::presetsModified;
    using updatesdialog::busyDialog;
    using updatesdialog::lutRequestPending;
};

using WindowTestSupport::named;
using WindowTestSupport::console;

// Builds a unit that reports the given identity and accepts a LUT upload. The serial number is
// derived from the model so that units of different models differ: 907 gives 90700007. The unit is
// not reachable until openWindow puts it on the bus.
std::shared_ptr<SimController> makeUnit(quint32 model, FwVersion3 controller, FwVersion3 videoProcessor)
{
    SimProfile profile;
    profile.modelId = model;
    profile.serialNumber = model * 100000 + 7;
    profile.controllerVersion = controller;
    profile.videoProcessorVersion = videoProcessor;
    // These replies are fixed: they do not depend on what the window sends, so what was uploaded
    // has to be judged from the received frames.
    auto unit = std::make_shared<SimController>(profile);
    // The LUT upload: start (the module type), data chunks, end.
    unit->setReply(kLutBegin, QByteArray(1, char(3)));
    unit->setReply(kLutData, QByteArray(1, '\0'));
    unit->setReply(kLutEnd, QByteArray(1, '\0'));
    return unit;
}

// Joins the payloads in order of arrival. For the data command this rebuilds the whole uploaded
// image from its chunks; for the begin command it gives one type byte per upload, so the last byte
// belongs to the latest upload.
QByteArray payloadsOf(const SimController &unit, quint8 command)
{
    QByteArray all;
    for (const SimFrame &f : unit.receivedFrames())
        if (f.command == command)
            all += f.payload;
    return all;
}

// The word of grid point (r, g, b) in the four-bank module image of an n-point grid (n = 2^k + 1): bank by the
// parities of red and green, slot by the halved coordinates, as the video processor lays its memories out.
quint32 moduleWord(const QByteArray &image, int n, int r, int g, int b)
{
    // Finds k by trial: n = 17 gives k = 4. Nothing else ends the loop, so n must be 3, 5, 9, 17
    // and so on.
    int k = 1;
    while ((1 << k) + 1 != n)
        ++k;
    // Along one axis of n points there are half even coordinates and 1 << s odd ones. For n = 17
    // that is s = 3, with 9 even values (0 to 16) and 8 odd ones (1 to 15).
    const int s = k - 1, half = (1 << s) + 1;
    // Example for n = 17 and point (3, 4, 5): red is odd and green even, so bank = 1, r2 = 1 and
    // g2 = 2.
    const int bank = 2 * (g % 2) + (r % 2), r2 = r / 2, g2 = g / 2;
    // A blue plane takes 9 * 9 slots in bank 0, 9 * 8 in banks 1 and 2, and 8 * 8 in bank 3 for n
    // = 17. In the two mixed banks the odd coordinate, with its 8 values, runs fastest, which is
    // why red and green swap places between bank 1 and bank 2. The point (3, 4, 5) gets slot 5 * 8
    // * 9 + 2 * 8 + 1 = 377.
    int slot = 0;
    if (bank == 0)
        slot = b * half * half + g2 * half + r2;
    else if (bank == 1)
        slot = b * (1 << s) * half + g2 * (1 << s) + r2;
    else if (bank == 2)
        slot = b * (1 << s) * half + r2 * (1 << s) + g2;
    else
        slot = b * (1 << (2 * s)) + g2 * (1 << s) + r2;
    // The banks are interleaved word by word: four neighbouring words are the same slot of banks 0
    // to 3. Slot 377 of bank 1 is therefore word 377 * 4 + 1 = 1509.
    return wordAt(reinterpret_cast<const std::uint8_t *>(image.constData()), slot * 4 + bank);
}

// A file that cannot be opened gives an empty array and no test failure at this point, so a wrong
// data name shows up in the checks that follow.
QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Truncating and writing keeps the same file on disk, which is what the watcher tests mean by
// rewriting in place. The QFile closes when the function returns, so the bytes are flushed by
// then. A failed check here leaves this helper; the calling test notes the failure but is not
// itself returned from.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), qint64(bytes.size()));
}

// A four-entry identity ramp with equal channels: 0.000000, 0.333333, 0.666667, 1.000000. The
// divisor is 3.0 because an integer division would give 0 for the first three entries.
QByteArray oneDCube()
{
    QByteArray text = "LUT_1D_SIZE 4\n";
    for (int i = 0; i < 4; ++i)
        text += QByteArray::number(i / 3.0, 'f', 6) + ' ' + QByteArray::number(i / 3.0, 'f', 6) + ' '
                + QByteArray::number(i / 3.0, 'f', 6) + '\n';
    return text;
}

} // namespace

// The usual course of a test is makeUnit, openWindow, a click on a named widget, then checks on
// three sides: the frames the unit received, the boxes recorded in m_prompts, and the state of the
// window. The window is declared after the unit in each test, so it is destroyed first.
class TestColourTab : public QObject
{
    Q_OBJECT

private:
    // Holds the isolated settings for the whole run. It is a member and not a local of
    // initTestCase because the directory is deleted together with this object.
    QTemporaryDir m_home;
    // Handed by reference to startCase and endCase around each case. openWindow needs its bus and
    // clock, so it may be called only between the two.
    std::unique_ptr<SimEnvironment> m_env;
    // Shared by the cases. A box is recorded as one string, kind letter, title and text parted by
    // bars, which is the form the expected values are written in.
    RecordingPrompts m_prompts;

    // Returns a window whose worker has finished its opening reads of this unit, so that whatever
    // the unit receives afterwards comes from the test's own actions. Calling it puts the unit on
    // the bus; a test that needs extra devices on the unit, such as a flash, attaches them
    // beforehand.
    std::unique_ptr<Window> openWindow(const std::shared_ptr<SimController> &unit)
    {
        const SimProfile p = unit->profile();
        // A fourth-generation receiver's radio answers behind the tunnel, so the worker's first reads end before the
        // test acts rather than running into the time-outs of a radio that never answers.
        const bool tunnel = isFourthGenModel(p.modelId);
        // The radio is added before the unit goes on the bus, so it is already there when the
        // worker first looks for it.
        if (tunnel)
            SimLyraxTunnel::attachTo(*unit, m_env->clock()).withPeer([](SimLyraxPeer &radio) { radio.boardType = 2; });
        m_env->bus().attach(unit);
        auto window = std::make_unique<Window>();
        // An open device is not enough: the identity fields arrive one after another, and the
        // window's firmware checks depend on both versions. Comparing them with the profile, and
        // not just with zero, makes sure they are this unit's values. The radio version is awaited
        // only where a tunnel was attached.
        const bool ready = QTest::qWaitFor(
            [&] {
                return gCommsThread->isDeviceOpen() && gCommsThread->getModelInfo().modelId == p.modelId
                       && gCommsThread->getVideoProcessorVersion() == p.videoProcessorVersion
                       && gCommsThread->getControllerVersion() == p.controllerVersion
                       && (!tunnel || gCommsThread->getRadioVersions()[0] != 0);
            },
            20000);
        // QVERIFY returns without a value and so cannot be used in a function that returns a
        // window. A time-out is therefore logged with what was read, and the test goes on to its
        // own checks.
        if (!ready)
            qWarning("the unit was not read: open %d model %u vp %d.%d.%d ctl %d.%d.%d", gCommsThread->isDeviceOpen(),
                     gCommsThread->getModelInfo().modelId, gCommsThread->getVideoProcessorVersion().major,
                     gCommsThread->getVideoProcessorVersion().minor, gCommsThread->getVideoProcessorVersion().patch,
                     gCommsThread->getControllerVersion().major, gCommsThread->getControllerVersion().minor,
                     gCommsThread->getControllerVersion().patch);
        // The reads that follow the versions (the LUT grid, the flash file system) are over before the test acts.
        if (!WorkerTurns::wait())
            qWarning("the worker did not turn");
        // Drops the frames of the opening reads, so that the tests can compare received payloads
        // exactly.
        unit->clearReceived();
        return window;
    }

    // Waits for the nth LUT upload to end and its result to come back.
    static bool uploadsDone(Window &window, const SimController &unit, int n)
    {
        // The busy dialog alone does not tell: a result of the first reads (a flash read) can hide it earlier.
        return QTest::qWaitFor(
            [&] {
                // n is the running total since the window was opened, not the number of new
                // uploads: a test's second upload is awaited with 2. The end command is counted
                // when it reaches the unit, which is before the result is back in the window,
                // hence the wait for the pending flag and the dialog as well.
                return unit.commandCount(kLutEnd) >= n && !window.lutRequestPending && !window.busyDialog()->isVisible();
            },
            10000);
    }

private slots:
    // Runs once, before the first window is made, so that no case reads or writes the user's own
    // settings.
    void initTestCase()
    {
        VORN_ISOLATE_SETTINGS(m_home.path());
    }

    // Qt Test calls this before each data row too, so rows of one test do not share an
    // environment.
    void init()
    {
        WindowTestSupport::startCase(m_env, m_prompts);
    }

    // Runs after a failed case as well. The test's locals are gone by then, so the window no
    // longer exists when the environment is ended.
    void cleanup() { WindowTestSupport::endCase(m_env); }

    // ---- Live LUT load ----

    // "Read LUTs" runs the same firmware check, in its own wording, before asking the unit: versions compared as
    // versions (a controller at 1.10 and a video processor at 2.10.0 pass; 1.5 and 2.1.9 do not).
    void readLutsChecksTheFirmware_data()
    {
        QTest::addColumn<FwVersion3>("controller");
        QTest::addColumn<FwVersion3>("videoProcessor");
        QTest::addColumn<bool>("reads");
        QTest::newRow("1.10 / 2.10.0") << FwVersion3{1, 10, 0} << FwVersion3{2, 10, 0} << true;
        // The lowest pair that passes: both parts sit exactly on the limit.
        QTest::newRow("1.6 / 2.2.0") << FwVersion3{1, 6, 0} << FwVersion3{2, 2, 0} << true;
        // The patch number 9 shows that a high patch does not lift 1.5 over the limit of 1.6. The
        // other part is on its limit, so the refusal can come from the controller alone.
        QTest::newRow("1.5 / 2.2.0") << FwVersion3{1, 5, 9} << FwVersion3{2, 2, 0} << false;
        QTest::newRow("1.6 / 2.1.9") << FwVersion3{1, 6, 0} << FwVersion3{2, 1, 9} << false;
    }

    void readLutsChecksTheFirmware()
    {
        QFETCH(FwVersion3, controller);
        QFETCH(FwVersion3, videoProcessor);
        QFETCH(bool, reads);
        // Model 907 is a third-generation unit, the kind whose versions are held against these
        // limits; liveLutLoad has a fourth-generation row that passes with a far lower video
        // processor version.
        auto unit = makeUnit(907, controller, videoProcessor);
        auto window = openWindow(unit);
        // Boxes raised while the window was opening would upset the exact comparison below.
        m_prompts.messages.clear();

        named<QPushButton>(*window, "editPresetsLoadBtn")->click();

        if (reads) {
            // Checked straight after the click, with no event loop in between: the busy dialog has
            // to be up before the click returns.
            QVERIFY(m_prompts.messages.isEmpty());
            QVERIFY(window->busyDialog()->isVisible());
            QCOMPARE(window->busyDialog()->labelText(), QStringLiteral("Please wait.\nReading LUTs from Vorn device..."));
            // Lets the read run to its end, so that the window is not taken down with the request
            // still outstanding.
            QVERIFY(QTest::qWaitFor([] { return !gCommsThread->pendingSettingsMask(); }, 20000));
        } else {
            QCOMPARE(m_prompts.messages,
                     QStringList{QStringLiteral("i|Flash Memory Status|Please update the Controller and the Video "
                                                "Processor firmware to the latest version.")});
            QVERIFY(!window->busyDialog()->isVisible());
            // No wait is needed: a request would have set its bit in the mask during the click.
            QCOMPARE(gCommsThread->pendingSettingsMask(), quint64(0));
        }
    }

    void liveLutLoad_data()
    {
        QTest::addColumn<quint32>("model");
        QTest::addColumn<FwVersion3>("controller");
        QTest::addColumn<FwVersion3>("videoProcessor");
        QTest::addColumn<QString>("file"); // "cube", "1d", "bad", "" (cancelled)
        QTest::addColumn<int>("beginMode"); // -1: nothing uploaded
        QTest::addColumn<QString>("box");

        // Differs from the "Read LUTs" text in capitals alone (controller, video processor), so
        // the two expected strings cannot be shared.
        const QString update = QStringLiteral(
            "i|Flash Memory Status|Please update the controller and the video processor firmware to the latest version.");
        const QString no1D =
            QStringLiteral("i|Load 1D LUT Browse Status|Failed to read 1D LUTS.\nPlease update Video Processor firmware");
        // Versions compare as versions: 1.10 is newer than 1.6 and 2.10.0 newer than 2.2.0 (as texts both were older).
        QTest::newRow("third gen, controller 1.10, video processor 2.3.0")
            << 907u << FwVersion3{1, 10, 0} << FwVersion3{2, 3, 0} << "cube" << 0 << QString();
        QTest::newRow("third gen, video processor 2.10.0")
            << 907u << FwVersion3{1, 6, 0} << FwVersion3{2, 10, 0} << "cube" << 0 << QString();
        // Here and in the next row one version is just below its limit while the other passes, so
        // each half of the check is tried by itself.
        QTest::newRow("third gen, controller 1.5")
            << 907u << FwVersion3{1, 5, 9} << FwVersion3{2, 3, 0} << "cube" << -1 << update;
        QTest::newRow("third gen, video processor 2.1.9")
            << 907u << FwVersion3{1, 6, 0} << FwVersion3{2, 1, 9} << "cube" << -1 << update;
        // Version 1.1.0 would fail the third-generation limit of 2.2.0. The upload going through
        // shows that the limit is not applied to this model.
        QTest::newRow("fourth gen, old video processor")
            << 2302u << FwVersion3{2, 40, 0} << FwVersion3{1, 1, 0} << "cube" << 0 << QString();
        // The upload's type byte is 16 for a 1D table and 0 for a 3D one. Both versions are higher
        // here than in the row without 1D support, so the rows do not tell which of the two
        // decides.
        QTest::newRow("1D file, unit takes 1D")
            << 2302u << FwVersion3{2, 40, 5} << FwVersion3{1, 29, 0} << "1d" << 16 << QString();
        QTest::newRow("1D file, unit without 1D")
            << 2302u << FwVersion3{2, 40, 0} << FwVersion3{1, 12, 0} << "1d" << -1 << no1D;
        QTest::newRow("file that cannot be read")
            << 2302u << FwVersion3{2, 40, 0} << FwVersion3{1, 12, 0} << "bad" << -1
            << "i|Load 1D/3D LUT Browse Status|Cannot parse the file!";
        // The cancelled chooser shows no box, but the file name field is still expected to end up
        // empty, like the returned path.
        QTest::newRow("dialog cancelled")
            << 2302u << FwVersion3{2, 40, 0} << FwVersion3{1, 12, 0} << "" << -1 << QString();
    }

    void liveLutLoad()
    {
        QFETCH(quint32, model);
        QFETCH(FwVersion3, controller);
        QFETCH(FwVersion3, videoProcessor);
        QFETCH(QString, file);
        QFETCH(int, beginMode);
        QFETCH(QString, box);
        auto unit = makeUnit(model, controller, videoProcessor);
        auto window = openWindow(unit);
        QTemporaryDir dir;
        QString path;
        // The table is copied into the temporary directory, so the window watches a file of the
        // test's own and not the shared test data.
        if (file == QLatin1String("cube")) {
            path = dir.filePath(QStringLiteral("look.cube"));
            writeFile(path, fileBytes(dataPath(QStringLiteral("cube_n5.cube"))));
        } else if (file == QLatin1String("1d")) {
            path = dir.filePath(QStringLiteral("curve.cube"));
            writeFile(path, oneDCube());
        } else if (file == QLatin1String("bad")) {
            path = dir.filePath(QStringLiteral("broken.cube"));
            writeFile(path, "this is not a table\n");
        }
        auto *lineEdit = named<QLineEdit>(*window, "loadLutFilenameLineEdit");
        // A stale name, so that the comparison after the click proves the field was written, even
        // where the file is refused or the chooser cancelled.
        lineEdit->setText(QStringLiteral("earlier.cube"));
        m_prompts.nextFile = path;

        named<QPushButton>(*window, "loadLutBrowseBtn")->click();

        QCOMPARE(lineEdit->text(), path);
        if (beginMode >= 0) {
            QVERIFY(uploadsDone(*window, *unit, 1));
            // The joined payload must be exactly one byte, so this checks the type and also that
            // the upload was begun just once.
            QCOMPARE(payloadsOf(*unit, kLutBegin), QByteArray(1, char(beginMode)));
            QVERIFY(console(*window).contains(QStringLiteral("Vorn Color Processing Setting - LUT upload request succeeded.")));
            // The accepted file, and nothing else, is now watched. In the other branch the list
            // must stay empty, so a refused file cannot trigger an upload later.
            QCOMPARE(window->findChild<QFileSystemWatcher *>()->files(), QStringList{path});
        } else {
            QVERIFY(WorkerTurns::wait()); // an upload handed to the worker would have begun by then
            QCOMPARE(unit->commandCount(kLutBegin), 0);
            QVERIFY(window->findChild<QFileSystemWatcher *>()->files().isEmpty());
            // A table that was refused or could not be parsed must not stay in the work buffer.
            // The lock is taken because the buffer is shared with the worker.
            if (file == QLatin1String("1d") || file == QLatin1String("bad")) {
                LutFileSystem::Locker lock(window->lutFileSystem);
                QCOMPARE(window->lutFileSystem.workByteCount(), 0u);
            }
        }
        // The whole list is compared, so an extra box fails the row just as a missing one does.
        QCOMPARE(m_prompts.messages, box.isEmpty() ? QStringList() : QStringList{box});
        if (box.startsWith(QLatin1String("i|Flash Memory Status")))
            QVERIFY(console(*window).contains(
                QStringLiteral("Flash Memory Status - Vorn firmware needs to be updated to the latest version.\n")));
    }

    // The words the unit received for a 5-point cube resampled to its 17-point grid are OpenColorIO's values for
    // that file, in the four-bank layout.
    void uploadedBytesMatchOcio()
    {
        auto unit = makeUnit(2302, {2, 40, 0}, {1, 12, 0});
        auto window = openWindow(unit);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("look.cube"));
        writeFile(path, fileBytes(dataPath(QStringLiteral("cube_n5.cube"))));
        m_prompts.nextFile = path;
        named<QPushButton>(*window, "loadLutBrowseBtn")->click();
        // The data frames are read only after the upload has ended; before that the image would be
        // incomplete.
        QVERIFY(uploadsDone(*window, *unit, 1));

        const int m = 17;
        // Three floats per grid point, with red as the slowest index and blue as the fastest, the
        // order in which the loops below advance i. For 17 points that makes 3 * 4913 = 14739
        // values.
        const std::vector<float> expected = readFloats(dataPath(QStringLiteral("cube_n5_at17.f32")));
        QCOMPARE(int(expected.size()), 3 * m * m * m);
        const QByteArray image = payloadsOf(*unit, kLutData);
        // 17 * 18 * 18 * 4 = 22032 bytes, more than the 19652 that 4913 words need. The banks are
        // all as deep as bank 0, with 17 * 81 = 1377 slots, so the ones with an odd coordinate
        // have slots that no grid point uses.
        QCOMPARE(image.size(), m * (m + 1) * (m + 1) * 4);
        int i = 0;
        for (int r = 0; r < m; ++r)
            for (int g = 0; g < m; ++g)
                for (int b = 0; b < m; ++b, ++i) {
                    const quint32 w = moduleWord(image, m, r, g, b);
                    const int got[3] = {red10(w), green10(w), blue10(w)};
                    // A difference of one step is accepted, as the two sides may round
                    // differently. A failure is reported as "r g b/channel".
                    for (int c = 0; c < 3; ++c)
                        QVERIFY2(std::abs(got[c] - expected10(expected[std::size_t(3 * i + c)])) <= 1,
                                 qPrintable(QStringLiteral("%1 %2 %3/%4").arg(r).arg(g).arg(b).arg(c)));
                }
    }

    // ---- The watcher ----

    // Rewritten in place, replaced by rename (as editors save), changed to a 1D table: each is uploaded again with
    // the type of the file it now holds; a 1D table on a unit without 1D support is not sent.
    void watchedFileChanges_data()
    {
        QTest::addColumn<FwVersion3>("controller");
        QTest::addColumn<FwVersion3>("videoProcessor");
        QTest::addColumn<bool>("takes1D");
        QTest::newRow("unit takes 1D") << FwVersion3{2, 40, 5} << FwVersion3{1, 29, 0} << true;
        QTest::newRow("unit without 1D") << FwVersion3{2, 40, 0} << FwVersion3{1, 12, 0} << false;
    }

    void watchedFileChanges()
    {
        QFETCH(FwVersion3, controller);
        QFETCH(FwVersion3, videoProcessor);
        QFETCH(bool, takes1D);
        auto unit = makeUnit(2302, controller, videoProcessor);
        auto window = openWindow(unit);
        // Ticked before the file is chosen, so that the first upload already happens with
        // following switched on.
        named<QCheckBox>(*window, "loadLutUploadCheckBox")->setChecked(true);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("look.cube"));
        writeFile(path, fileBytes(dataPath(QStringLiteral("cube_n5.cube"))));
        m_prompts.nextFile = path;
        named<QPushButton>(*window, "loadLutBrowseBtn")->click();
        QVERIFY(uploadsDone(*window, *unit, 1));
        // The box ticked above follows the file from then on.
        QVERIFY(!window->findChild<QFileSystemWatcher *>()->signalsBlocked());

        // Rewritten in place.
        writeFile(path, fileBytes(dataPath(QStringLiteral("cube_n13.cube"))));
        // Nothing was clicked for this one, so a second upload can come only from the watcher.
        QVERIFY(uploadsDone(*window, *unit, 2));
        // The dialog is hidden by now but keeps its last text, which shows that the upload took
        // the change path and not the browse path.
        QCOMPARE(window->busyDialog()->labelText(),
                 QStringLiteral("Please wait.\nChange in 3D LUT file detected.\nUploading to Vorn device..."));
        // Replaced by rename.
        const QString saved = dir.filePath(QStringLiteral("look.cube.tmp"));
        // The new file is written beside the old one, so the rename stays within one file system.
        writeFile(saved, fileBytes(dataPath(QStringLiteral("cube_n2.cube"))));
        // std::rename is used because QFile::rename refuses to replace an existing file.
        QCOMPARE(std::rename(saved.toLocal8Bit().constData(), path.toLocal8Bit().constData()), 0);
        QVERIFY(uploadsDone(*window, *unit, 3));
        // A replaced file drops out of a QFileSystemWatcher, so the window has to add the path
        // again. Writing before that has happened would produce no notification, and the next wait
        // would time out.
        QVERIFY(QTest::qWaitFor([&] { return window->findChild<QFileSystemWatcher *>()->files() == QStringList{path}; }));
        // And once more after the rename: still followed.
        writeFile(path, fileBytes(dataPath(QStringLiteral("cube_n5.cube"))));
        QVERIFY(uploadsDone(*window, *unit, 4));
        // Four uploads, four begin frames, each with the 3D type. This has to run before the 1D
        // table is written, whose type differs.
        for (const SimFrame &f : unit->receivedFrames())
            if (f.command == kLutBegin)
                QCOMPARE(f.payload, QByteArray(1, '\0'));

        // Now a 1D table.
        writeFile(path, oneDCube());
        if (takes1D) {
            QVERIFY(uploadsDone(*window, *unit, 5));
            // The payloads of five uploads are joined here; the last byte is the type of the
            // fifth.
            QCOMPARE(payloadsOf(*unit, kLutBegin).right(1), QByteArray(1, char(16)));
        } else {
            // There is no event to wait for when nothing is to be sent, so a fixed second is
            // allowed for the notification and a possible upload. The count must stay at the four
            // from before.
            QTest::qWait(1000);
            QCOMPARE(unit->commandCount(kLutEnd), 4);
        }
        // Holds in both rows: unlike browsing to such a file, a watched file that turns into an
        // unsupported 1D table raises no box.
        QVERIFY(m_prompts.messages.isEmpty());
    }

    // With "Auto load when file is updated" unticked a saved file is not sent; ticked, it is again. The box takes
    // effect when it is toggled: this unit, its reads done, sends no further report that would apply it.
    void autoLoadBox()
    {
        auto unit = makeUnit(2302, {2, 40, 0}, {1, 12, 0});
        auto window = openWindow(unit);
        auto *box = named<QCheckBox>(*window, "loadLutUploadCheckBox");
        auto *watcher = window->findChild<QFileSystemWatcher *>();
        // Ticking first makes sure that the untick after it is a real change, whatever state the
        // box started in; setChecked on an unchanged box emits nothing.
        box->setChecked(true);
        box->setChecked(false);
        QVERIFY(watcher->signalsBlocked());
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("look.cube"));
        writeFile(path, fileBytes(dataPath(QStringLiteral("cube_n5.cube"))));
        m_prompts.nextFile = path;
        // Browsing uploads even with the box unticked; the box governs later saves alone.
        named<QPushButton>(*window, "loadLutBrowseBtn")->click();
        QVERIFY(uploadsDone(*window, *unit, 1));
        // A watcher of the test's own sees the save; the window's has seen it too by the time the worker has turned.
        QFileSystemWatcher saved({path});
        // The spy is in place before the file is saved, so the notification cannot slip by unseen.
        QSignalSpy savedSpy(&saved, &QFileSystemWatcher::fileChanged);
        writeFile(path, fileBytes(dataPath(QStringLiteral("cube_n13.cube"))));
        QTRY_VERIFY_WITH_TIMEOUT(!savedSpy.isEmpty(), 10000);
        QVERIFY(WorkerTurns::wait());
        // Still the one upload from browsing.
        QCOMPARE(unit->commandCount(kLutBegin), 1);
        // Qt discards signals emitted while they are blocked, so unticking loses the earlier
        // notification for good. The file is saved once more below to give the watcher something
        // new to report.
        box->setChecked(true);
        QVERIFY(!watcher->signalsBlocked());
        writeFile(path, fileBytes(dataPath(QStringLiteral("cube_n5.cube"))));
        QVERIFY(uploadsDone(*window, *unit, 2));
    }

    // A change noticed while the upload is still unanswered leaves the work buffer to the worker and is loaded and
    // sent once the result is in.
    void changeWhileUploadPending()
    {
        auto unit = makeUnit(2302, {2, 40, 0}, {1, 12, 0});
        auto window = openWindow(unit);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("look.cube"));
        writeFile(path, fileBytes(dataPath(QStringLiteral("cube_n5.cube"))));
        m_prompts.nextFile = path;
        named<QPushButton>(*window, "loadLutBrowseBtn")->click();
        // The worker finishes; its result waits in the window's event queue (no events are processed here).
        for (int i = 0; i < 1000 && unit->commandCount(kLutEnd) < 1; ++i)
            QThread::msleep(10);
        QCOMPARE(unit->commandCount(kLutEnd), 1);
        // The buffer is copied, not pointed to, so that it can be compared after the change. The
        // inner block gives the lock back before the window is told of the change.
        QByteArray before;
        {
            LutFileSystem::Locker lock(window->lutFileSystem);
            before = QByteArray(reinterpret_cast<const char *>(window->lutFileSystem.workBuffer()),
                                int(window->lutFileSystem.workByteCount()));
        }
        writeFile(path, fileBytes(dataPath(QStringLiteral("cube_n13.cube"))));
        // Called directly, because the watcher's own signal would need the event loop, which would
        // also bring in the upload's result.
        window->LUTFileChanged(path);
        {
            LutFileSystem::Locker lock(window->lutFileSystem);
            QCOMPARE(QByteArray(reinterpret_cast<const char *>(window->lutFileSystem.workBuffer()),
                                int(window->lutFileSystem.workByteCount())),
                     before);
        }
        // The first processing of events since the click: the result arrives, the pending state
        // ends, and the change that was held back is loaded and sent.
        QVERIFY(uploadsDone(*window, *unit, 2));
        QCOMPARE(unit->commandCount(kLutBegin), 2);
        QVERIFY(m_prompts.messages.isEmpty());
    }

    // Presets read from the unit's flash: the lists are rebuilt, the next free address follows the furthest entry,
    // and "Apply to Video" of the selected 3D preset sends its words.
    void readPresetsThenApplyToVideo()
    {
        // The file system begins at 16 MiB, half-way into the 32 MiB flash.
        constexpr quint32 kMiB = 1024 * 1024, base = 0x1000000;
        auto unit = makeUnit(2302, {2, 40, 0}, {1, 12, 0});
        // Declared before the window, so the simulated flash outlives the window that reads from
        // it.
        SimFlash flash(32 * kMiB);
        flash.attachTo(*unit);
        // One four-byte word per point of a 17-point grid, 19652 bytes.
        QByteArray warm(17 * 17 * 17 * 4, '\0');
        // Without the i / 251 term the bytes would repeat every 256. With it, byte 0 is 0 and byte
        // 256 is (1792 + 1) & 0xFF = 1, so words that land in the wrong place are noticed.
        for (int i = 0; i < warm.size(); ++i)
            warm[i] = char((i * 7 + i / 251) & 0xFF);
        SimFsEntry first;
        first.type = 1;
        first.offset = 0;
        first.data = warm;
        first.name = "Warm";
        SimFsEntry second;
        second.type = 3;
        // The start of the next 256-byte page after the first entry: 19652 is 0x4CC4, cut to
        // 0x4C00, plus 0x100 gives 0x4D00.
        second.offset = (quint32(warm.size()) & ~0xFFu) + 256;
        second.data = QByteArray(0x2A8, '\x11');
        second.name = "Gamma";
        second.hwSize = 10;
        flash.layFileSystem(32 * kMiB, base, {first, second});
        auto window = openWindow(unit);

        // Asked of the worker directly, without the "Read LUTs" button. The success box marks the
        // point at which the window has taken over the result.
        gCommsThread->requestFlashRead();
        QVERIFY(QTest::qWaitFor([&] { return m_prompts.messages.contains(
                                             QStringLiteral("i|Flash Memory Status|Successfully read LUTs.")); },
                                10000));
        {
            LutFileSystem::Locker lock(window->lutFileSystem);
            QCOMPARE(window->lutFileSystem.luts.size(), 2);
            // The furthest entry ends at offset + 0x2A8: its space runs to the next whole page after it.
            QCOMPARE(window->lutFileSystem.next, base + second.offset + 0x300);
        }
        auto *upload = named<QPushButton>(*window, "loadLutUploadBtn");
        QVERIFY(upload->isEnabled());
        auto *table = named<QTableWidget>(*window, "editPresetsTableWidget");
        // Two entries were read but one row is expected: the type 3 entry is listed in the 1D
        // table.
        QCOMPARE(table->rowCount(), 1);
        table->selectRow(0);
        upload->click();
        QVERIFY(uploadsDone(*window, *unit, 1));
        // For a preset the field shows its name in place of a file path.
        QCOMPARE(named<QLineEdit>(*window, "loadLutFilenameLineEdit")->text(), QStringLiteral("Warm"));
        QCOMPARE(payloadsOf(*unit, kLutBegin), QByteArray(1, '\0'));
        const QByteArray image = payloadsOf(*unit, kLutData);
        QCOMPARE(image.size(), 17 * 18 * 18 * 4);
        // The preset's words are stored with red slowest and blue fastest, so i counts straight
        // through them. They must match exactly, with no rounding step allowed: a preset that
        // already has the unit's grid is rearranged, not recalculated.
        for (int r = 0, i = 0; r < 17; ++r)
            for (int g = 0; g < 17; ++g)
                for (int b = 0; b < 17; ++b, ++i)
                    QCOMPARE(moduleWord(image, 17, r, g, b),
                             wordAt(reinterpret_cast<const std::uint8_t *>(warm.constData()), i));

        // The 1D table (shown while "Show 3D LUTs" is offered) on a unit whose video processor takes no 1D table.
        named<QPushButton>(*window, "editPresets3DLutsBtn")->show();
        auto *table1D = named<QTableWidget>(*window, "editPresetsTableWidget_1D");
        QCOMPARE(table1D->rowCount(), 1);
        table1D->selectRow(0);
        // The same button as before; which table it takes its selection from depends on which list
        // is on show.
        upload->click();
        // last() is used because the box about the successful read is still in the list.
        QCOMPARE(m_prompts.messages.last(), QStringLiteral("i|Load 1D LUT Browse Status|Failed to read 1D LUTS.\n"
                                                           "Please update Video Processor firmware"));
        QVERIFY(WorkerTurns::wait()); // an upload handed to the worker would have begun by then
        QCOMPARE(unit->commandCount(kLutBegin), 1);
        // The 3D words of the first upload must not remain in the buffer after the refusal. This
        // lock is held to the end of the test and released before the window is destroyed, since
        // locals go in reverse order.
        LutFileSystem::Locker lock(window->lutFileSystem);
        QCOMPARE(window->lutFileSystem.workByteCount(), 0u);
    }

    // ---- The switches ----

    void lutSwitches()
    {
        auto unit = makeUnit(2302, {2, 40, 0}, {1, 12, 0});
        auto window = openWindow(unit);
        // Remembered so that mid() below can cut off what was logged while the window opened.
        const QString before = console(*window);
        named<QPushButton>(*window, "loadLutOnBtn")->click();
        QVERIFY(QTest::qWaitFor([&] { return unit->lutEnabled(); }, 10000));
        // The unit changes state before its answer has travelled back to the window, so the
        // console line needs a wait of its own.
        QVERIFY(QTest::qWaitFor([&] { return console(*window).contains(QStringLiteral("LUT ON request succeeded")); }));
        named<QPushButton>(*window, "loadLutSplitBtn")->click();
        QVERIFY(QTest::qWaitFor([&] { return unit->splitScreens() == 1; }, 10000));
        named<QPushButton>(*window, "loadLutOffBtn")->click();
        QVERIFY(QTest::qWaitFor([&] { return !unit->lutEnabled(); }, 10000));
        QVERIFY(QTest::qWaitFor([&] { return console(*window).contains(QStringLiteral("LUT OFF request succeeded")); }));
        // Taken after the line for LUT OFF has arrived. That is the last request, so the lines of
        // the earlier two are expected to be there as well.
        const QString lines = console(*window).mid(before.size());
        QVERIFY(lines.contains(QStringLiteral("Vorn Color Processing Setting - LUT ON request succeeded.\n")));
        QVERIFY(lines.contains(QStringLiteral("Vorn Color Processing Setting - SPLIT SCREEN request succeeded.\n")));
        QVERIFY(lines.contains(QStringLiteral("Vorn Color Processing Setting - LUT OFF request succeeded.\n")));
        QVERIFY(m_prompts.messages.isEmpty());
        // The switches run without the busy dialog, unlike uploads and flash reads.
        QVERIFY(!window->busyDialog()->isVisible());
    }

    // No file system was laid on this unit, so there is no preset to select. The refusal is a
    // warning box, marked w, and must come before anything reaches the worker.
    void applyToVideoWithoutSelection()
    {
        auto unit = makeUnit(2302, {2, 40, 0}, {1, 12, 0});
        auto window = openWindow(unit);
        named<QPushButton>(*window, "loadLutUploadBtn")->click();
        QCOMPARE(m_prompts.messages,
                 QStringList{QStringLiteral("w|Vorn Settings|Please select a LUT from the Manage LUTs list before "
                                            "selecting Apply to Video")});
        QVERIFY(WorkerTurns::wait()); // an upload handed to the worker would have begun by then
        QCOMPARE(unit->commandCount(kLutBegin), 0);
    }

    // ---- Flash results ----

    void flashResults_data()
    {
        QTest::addColumn<quint32>("model");
        QTest::addColumn<FwVersion3>("videoProcessor");
        // One number for two kinds of value: a setting's request bit, or a special flash result
        // code. setFinished has to tell them apart.
        QTest::addColumn<quint64>("id");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("line");
        // "ready" states show the editing buttons, "blocked" states leave just the one button
        // named after the dash, "busy" keeps the progress dialog up, and "ready-reinit" is both
        // ready and busy. An empty state means that the dialog is hidden and the buttons are not
        // checked.
        QTest::addColumn<QString>("state"); // "ready", "ready-disabled", "blocked-sync", "blocked-reset", "busy", ""

        const QString readFailed = QStringLiteral("Flash Memory Status - LUTs reading appears to have failed.\n");
        QTest::newRow("write failed") << 2302u << FwVersion3{1, 12, 0} << SettingBit::FlashWrite << false
                                      << "Failed to write LUTs. Please try again."
                                      << "Flash Memory Status - LUTs writing appears to have failed.\n" << "";
        QTest::newRow("write done") << 2302u << FwVersion3{1, 12, 0} << SettingBit::FlashWrite << true
                                    << "Successfully written LUTs."
                                    << "Flash Memory Status - LUTs writing completed successfully.\n" << "ready-disabled";
        QTest::newRow("read failed") << 2302u << FwVersion3{1, 12, 0} << SettingBit::FlashRead << false
                                     << "Failed to read LUTs. Please try again." << readFailed << "";
        QTest::newRow("read of an empty file system") << 2302u << FwVersion3{1, 12, 0} << SettingBit::FlashRead << true
                                     << "Successfully read LUTs."
                                     << "Flash Memory Status - LUTs reading completed successfully.\n" << "ready-disabled";
        const QString vpOld = QStringLiteral("Please update to the latest Video Processor version.");
        const QString vpLine =
            QStringLiteral("Flash Memory Status - Video Processor needs to be updated to the latest version.\n");
        QTest::newRow("no file system, fourth gen, any version")
            << 2302u << FwVersion3{1, 0, 0} << SettingResult::FlashReadFailedKind1 << false << "" << "" << "ready-reinit";
        QTest::newRow("no file system, third gen 2.1.9")
            << 907u << FwVersion3{2, 1, 9} << SettingResult::FlashReadFailedKind1 << false << vpOld << vpLine << "";
        // With this result code the ok flag makes no difference: true here and false in the next
        // row lead to the same state. The version decides, and 2.2.0 is the lowest that passes.
        QTest::newRow("no file system, third gen 2.2.0")
            << 907u << FwVersion3{2, 2, 0} << SettingResult::FlashReadFailedKind1 << true << "" << "" << "ready-reinit";
        // Compared as text, "10.0.0" would sort before "2.2.0" and be refused.
        QTest::newRow("no file system, third gen 10.0.0 (a version, not a text)")
            << 907u << FwVersion3{10, 0, 0} << SettingResult::FlashReadFailedKind1 << false << "" << ""
            << "ready-reinit";
        QTest::newRow("header sum wrong") << 2302u << FwVersion3{1, 12, 0} << SettingResult::FlashReadFailedKind2 << false
                                          << "Failed to read LUTs.\nPlease update Video Processor firmware." << readFailed
                                          << "blocked-sync";
        // ok is true, yet the row expects the failure texts: for this code the id counts and not
        // the flag.
        QTest::newRow("entries damaged") << 2302u << FwVersion3{1, 12, 0} << SettingResult::FlashReadFailedKind3 << true
                                         << "Failed to read LUTs.\nLUTs appear to be corrupted." << readFailed
                                         << "blocked-reset";
        // For this code ok tells the start (false) from the end (true) of the second read, not
        // failure from success.
        QTest::newRow("read after a video processor upload starts")
            << 2302u << FwVersion3{1, 12, 0} << SettingResult::FlashReread << false << "" << "" << "busy";
        QTest::newRow("read after a video processor upload done")
            << 2302u << FwVersion3{1, 12, 0} << SettingResult::FlashReread << true << "" << "" << "";
    }

    void flashResults()
    {
        QFETCH(quint32, model);
        QFETCH(FwVersion3, videoProcessor);
        QFETCH(quint64, id);
        QFETCH(bool, ok);
        QFETCH(QString, box);
        QFETCH(QString, line);
        QFETCH(QString, state);
        auto unit = makeUnit(model, {2, 40, 0}, videoProcessor);
        auto window = openWindow(unit);
        QString before;
        {
            // Nothing on the unit: an image the worker left empty.
            LutFileSystem::Locker lock(window->lutFileSystem);
            window->lutFileSystem.clear();
            // An arbitrary address that differs from the base, so that a successful read of an
            // empty file system can be seen to set it back.
            window->lutFileSystem.next = 0x123400;
        }
        // Set up against the expected outcome: modified presets, Sync shown, Reset hidden and the
        // dialog up are what a "ready" result has to turn round. Without this the checks could
        // pass with nothing done.
        window->presetsModified = true;
        named<QPushButton>(*window, "editPresetsSyncBtn")->show();
        named<QPushButton>(*window, "editPresetsResetBtn")->hide();
        window->busyDialog()->show();
        m_prompts.messages.clear();
        before = console(*window);

        // Takes the place of the worker's result signal, so each code can be tried without
        // bringing the unit into the matching condition.
        window->setFinished(ok, qlonglong(id));

        QCOMPARE(m_prompts.messages,
                 box.isEmpty() ? QStringList() : QStringList{QStringLiteral("i|Flash Memory Status|") + box});
        const QString lines = console(*window).mid(before.size());
        if (!line.isEmpty())
            QVERIFY2(lines.contains(line), qPrintable(lines));
        // "ready-reinit": the default LUTs are laid out and their write is under way behind the busy dialog.
        const bool reinit = state == QLatin1String("ready-reinit");
        // In the other states the result must have closed the dialog that was opened above.
        QCOMPARE(window->busyDialog()->isVisible(), state == QLatin1String("busy") || reinit);
        if (state == QLatin1String("busy") || reinit) {
            QCOMPARE(window->busyDialog()->windowTitle(), QStringLiteral("Vorn Color Processing Operation"));
            QCOMPARE(window->busyDialog()->labelText(), reinit ? QStringLiteral("Unable to read LUTs.\nReinitializing...")
                                                                : QStringLiteral("Validating LUTs Filesystem..."));
        }
        // The write of the default LUTs goes to the worker; it is allowed to finish before the
        // window is destroyed.
        if (reinit)
            QVERIFY(QTest::qWaitFor([] { return !gCommsThread->pendingSettingsMask(); }, 20000));
        // isHidden() tells whether the button itself was hidden. isVisible() would also be false
        // for a button on a tab page or in a window that is not on screen.
        auto visible = [&](const char *name) { return !named<QPushButton>(*window, name)->isHidden(); };
        if (state.startsWith(QLatin1String("ready"))) {
            QVERIFY(!visible("editPresetsSyncBtn"));
            for (const char *name : {"editPresetsLoadBtn", "editPresetsApplyBtn", "editPresetsAddBtn",
                                     "editPresetsModifyBtn", "editPresetsDeleteBtn", "editPresetsUpBtn",
                                     "editPresetsDownBtn", "editPresetsResetBtn", "loadLutUploadBtn"})
                QVERIFY2(visible(name), name);
            // Shown but disabled: there is no preset in the list that could be applied.
            QVERIFY(!named<QPushButton>(*window, "loadLutUploadBtn")->isEnabled());
        }
        if (state.startsWith(QLatin1String("blocked"))) {
            for (const char *name : {"editPresetsLoadBtn", "editPresetsApplyBtn", "editPresetsAddBtn",
                                     "editPresetsModifyBtn", "editPresetsDeleteBtn", "editPresetsUpBtn",
                                     "editPresetsDownBtn", "loadLutUploadBtn", "editPresets1DLutsBtn",
                                     "editPresets3DLutsBtn"})
                QVERIFY2(!visible(name), name);
            // Exactly one way out is offered: Sync when the header sum is wrong, Reset when the
            // entries are damaged.
            QCOMPARE(visible("editPresetsSyncBtn"), state == QLatin1String("blocked-sync"));
            QCOMPARE(visible("editPresetsResetBtn"), state == QLatin1String("blocked-reset"));
        }
        if (state.startsWith(QLatin1String("ready")))
            QCOMPARE(visible("editPresets1DLutsBtn"), false); // none of these units takes a 1D table
        // A successful write clears the modified mark that was set above; the failed write has no
        // such check.
        if (id == SettingBit::FlashWrite && ok)
            QVERIFY(!window->presetsModified);
        if (id == SettingBit::FlashRead && ok) {
            LutFileSystem::Locker lock(window->lutFileSystem);
            // With no entries, the next free address is the start of the file system.
            QCOMPARE(window->lutFileSystem.next, window->lutFileSystem.base);
        }
        if (id == SettingResult::FlashReadFailedKind2)
            QCOMPARE(named<QLabel>(*window, "label")->text(), QStringLiteral("   3D LUT File"));
    }
};

// QtWidgets is included, so this main creates a QApplication, which the windows need. The moc
// output is included after it because a class with Q_OBJECT is defined in this source file and not
// in a header.
QTEST_MAIN(TestColourTab)
#include "tst_colourtab.moc"
