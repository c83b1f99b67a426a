// The preset edit dialog against its form as transcribed here (names, kinds, places, texts, properties), and the
// browse rules as the user walks them, with the file chooser scripted through the prompts seam.
#include "AnimationsEnded.h"
#include "PresetsEditDialog.h"
#include "Prompts.h"
#include "QuietPrompts.h"
#include "WindowTestSupport.h"

#include <QtTest>
#include <QtWidgets>

namespace {

// Hands out the scripted answers of the file chooser in turn and records the start directories.
class FilePrompts : public QuietPrompts
{
public:
    // Each entry is the whole selection of one chooser call, taken from the front. An empty entry
    // stands for a cancelled chooser.
    QList<QStringList> answers;
    QStringList startDirs, captions, filters;
    QStringList openFileNames(QWidget *, const QString &caption, const QString &dir, const QString &filter) override
    {
        captions << caption;
        startDirs << dir;
        filters << filter;
        // A call beyond the script gets an empty list, the same as a cancel, so an unplanned
        // browse doesn't run takeFirst() on an empty list.
        return answers.isEmpty() ? QStringList() : answers.takeFirst();
    }
};

} // namespace

class TestPresetsEditDialog : public QObject
{
    Q_OBJECT

    QTemporaryDir m_home;
    // Shared by all tests through Prompts::setInstance(), so it has to stay alive until
    // cleanupTestCase() withdraws it.
    FilePrompts m_prompts;
    AnimationsEnded::Driver m_animations;

    // Queues the answer before the click, since the chooser is asked while the click is handled.
    // Callers check the dialog straight after this returns.
    void browse(PresetsEditDialog &d, const QStringList &answer)
    {
        m_prompts.answers << answer;
        QTest::mouseClick(d.findChild<QPushButton *>(QStringLiteral("lutBrowsePushBtn")), Qt::LeftButton);
    }
    QLineEdit *nameEdit(PresetsEditDialog &d) { return d.findChild<QLineEdit *>(QStringLiteral("PresetNameLineEdit")); }

private slots:
    void initTestCase()
    {
        VORN_ISOLATE_SETTINGS(m_home.path());
        Prompts::setInstance(&m_prompts);
    }
    void cleanupTestCase()
    {
        Prompts::setInstance(nullptr);
        // A line edit's clear button fades in and out through an animation Qt frees only when the fade ends: ending
        // the program during a fade leaves it to the leak checker.
        QVERIFY(m_animations.waitUntilNoneRuns());
    }
    void init()
    {
        // Assigning a fresh value empties the script and the records but keeps the object's
        // address, so the pointer registered in initTestCase() still holds.
        m_prompts = FilePrompts();
        // browsing() leaves a start directory in the settings. Without this clearing, a later test
        // that expects nothing stored would depend on the order of the tests.
        QSettings(QStringLiteral("Marovin"), QStringLiteral("VornManager")).clear();
    }

    void form_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("pointSize"); // -1: not set by the form
        QTest::newRow("LUTFilenameLineEdit") << "LUTFilenameLineEdit" << "QLineEdit" << QRect(98, 13, 201, 20) << "" << -1;
        QTest::newRow("lutBrowsePushBtn") << "lutBrowsePushBtn" << "QPushButton" << QRect(308, 13, 75, 23) << "Browse" << 10;
        QTest::newRow("label") << "label" << "QLabel" << QRect(18, 13, 71, 16) << "3D LUT File" << 10;
        QTest::newRow("PresetNameLineEdit") << "PresetNameLineEdit" << "QLineEdit" << QRect(98, 53, 201, 20) << "" << -1;
        QTest::newRow("label_2") << "label_2" << "QLabel" << QRect(18, 53, 81, 16) << "Preset Name" << 10;
        QTest::newRow("cancelButton") << "cancelButton" << "QPushButton" << QRect(290, 100, 75, 23) << "Cancel" << 10;
        QTest::newRow("applyButton") << "applyButton" << "QPushButton" << QRect(210, 100, 75, 23) << "Ok" << 10;
    }
    // Runs once per row of form_data() with a new dialog each time, so the letters typed in the
    // name row can't affect another row.
    void form()
    {
        QFETCH(QString, name);
        QFETCH(QString, kind);
        QFETCH(QRect, geometry);
        QFETCH(QString, text);
        QFETCH(int, pointSize);
        PresetsEditDialog d;
        QCOMPARE(d.objectName(), QStringLiteral("PresetsEditDialog"));
        QCOMPARE(d.windowTitle(), QStringLiteral("Dialog"));
        QCOMPARE(d.size(), QSize(400, 144));
        QWidget *w = d.findChild<QWidget *>(name);
        QVERIFY(w);
        // Compares the exact class name, so a widget of a derived class fails too, which
        // qobject_cast would let through.
        QCOMPARE(QString::fromLatin1(w->metaObject()->className()), kind);
        QCOMPARE(w->geometry(), geometry);
        if (pointSize > 0)
            QCOMPARE(w->font().pointSize(), pointSize);
        // Only buttons and labels have their text compared; the empty text in the line edit rows
        // is not checked.
        if (auto *b = qobject_cast<QPushButton *>(w))
            QCOMPARE(b->text(), text);
        if (auto *l = qobject_cast<QLabel *>(w))
            QCOMPARE(l->text(), text);
        if (name == QLatin1String("LUTFilenameLineEdit")) {
            // The static_cast relies on the kind comparison above, which leaves the function when
            // the class differs.
            auto *e = static_cast<QLineEdit *>(w);
            QVERIFY(e->isReadOnly());
            QCOMPARE(e->contextMenuPolicy(), Qt::PreventContextMenu);
        }
        if (name == QLatin1String("PresetNameLineEdit")) {
            auto *e = static_cast<QLineEdit *>(w);
            QCOMPARE(e->maxLength(), 16);
            QVERIFY(e->isClearButtonEnabled());
            // Twenty letters go in and the limit of 16 drops the last four, Q to T.
            QTest::keyClicks(e, QStringLiteral("ABCDEFGHIJKLMNOPQRST"));
            QCOMPARE(e->text(), QStringLiteral("ABCDEFGHIJKLMNOP"));
        }
    }

    void buttonsCloseTheDialog()
    {
        PresetsEditDialog d;
        // exec() blocks, so the click is queued first and runs once the dialog's own event loop
        // turns. The captured dialog outlives the call.
        QTimer::singleShot(0, [&] { QTest::mouseClick(d.findChild<QPushButton *>("applyButton"), Qt::LeftButton); });
        QCOMPARE(d.exec(), int(QDialog::Accepted));
        // The same dialog is run a second time, so the earlier Accepted result must not carry
        // over.
        QTimer::singleShot(0, [&] { QTest::mouseClick(d.findChild<QPushButton *>("cancelButton"), Qt::LeftButton); });
        QCOMPARE(d.exec(), int(QDialog::Rejected));
    }

    // Three files: the first one's path and a name up to its first dot; the chooser's caption and filters; the
    // directory kept for the next browse; a cancelled chooser keeps the earlier choice.
    void browsing()
    {
        PresetsEditDialog d;
        // The name stops at the first dot, so "Film.Look.cube" gives "Film", not "Film.Look". The
        // third file lies in another folder to show that the first file decides the stored
        // directory.
        browse(d, {"/data/luts/Film.Look.cube", "/data/luts/b.3dl", "/other/c.cube"});
        QCOMPARE(d.lutFileName(), QStringLiteral("/data/luts/Film.Look.cube"));
        QCOMPARE(d.presetName(), QStringLiteral("Film"));
        QCOMPARE(d.chosenFiles().size(), 3);
        QCOMPARE(m_prompts.captions.first(), QStringLiteral("Select one or more files to open"));
        for (const char *ext : {"*.dat", "*.3dl", "*.cube", "*.lut", "*.m3d", "*.mga", "*.*"})
            QVERIFY2(m_prompts.filters.first().contains(QLatin1String(ext)), ext);
        QCOMPARE(m_prompts.startDirs.first(), QString());
        // A marker value, so the comparison below proves that the load really overwrote it.
        QString stored = QStringLiteral("untouched");
        PresetsEditDialog::loadPresetFileLocation(stored);
        QCOMPARE(stored, QStringLiteral("/data/luts"));

        d.clearFields();
        QCOMPARE(d.chosenFiles().size(), 3); // clearing keeps the choice
        browse(d, {});                       // cancelled
        QCOMPARE(m_prompts.startDirs.last(), QStringLiteral("/data/luts"));
        QCOMPARE(d.lutFileName(), QStringLiteral("/data/luts/Film.Look.cube"));
        QCOMPARE(d.chosenFiles().size(), 3);
    }

    void typedNamesStay()
    {
        PresetsEditDialog d;
        // Typed before any browse: the name derived from the file, "first", must not replace it.
        QTest::keyClicks(nameEdit(d), QStringLiteral("Mine"));
        browse(d, {"/x/first.cube"});
        QCOMPARE(d.presetName(), QStringLiteral("Mine"));

        PresetsEditDialog e;
        browse(e, {"/x/first.cube"});
        QCOMPARE(e.presetName(), QStringLiteral("first"));
        // The field holds "first" from the browse; without clearing, the keys would be added to it
        // and give "firstTyped".
        nameEdit(e)->clear();
        QTest::keyClicks(nameEdit(e), QStringLiteral("Typed"));
        browse(e, {"/x/second.cube"});
        QCOMPARE(e.presetName(), QStringLiteral("Typed"));
        // Only the name is kept; the path still follows the newly chosen file.
        QCOMPARE(e.lutFileName(), QStringLiteral("/x/second.cube"));
    }

    void fileLabelAndNothingStored()
    {
        PresetsEditDialog d;
        d.setFileLabel(QStringLiteral("1D LUT File"));
        QCOMPARE(d.findChild<QLabel *>("label")->text(), QStringLiteral("1D LUT File"));
        // With nothing stored, the load must leave the caller's value alone, so the argument
        // serves as the default. This relies on init() having cleared the settings.
        QString dir = QStringLiteral("kept");
        PresetsEditDialog::loadPresetFileLocation(dir);
        QCOMPARE(dir, QStringLiteral("kept"));
    }
};

QTEST_MAIN(TestPresetsEditDialog)
#include "tst_presetseditdialog.moc"
