// The Settings tab's dialogs against their forms as transcribed here (names, kinds, parents, places, texts, fonts,
// sizes, titles), the value each hands back for each value it was pre-set with, OK without a current item, the
// on-screen name's bytes, and the texts fitting their widgets.
#include "AnimationsEnded.h"
#include "FormCheck.h"
#include "SettingDialogs.h"

#include <QtTest>
#include <QtWidgets>

#include <cstring>
#include <memory>

namespace {

// Maps a class name from a data row to a new dialog owned by the caller. The last return takes
// every name not matched above, so a misspelt row yields the name dialog; the class name check in
// dialogs() tells the two apart.
std::unique_ptr<QDialog> makeDialog(const QString &className)
{
    if (className == QLatin1String("FanControlDialog"))
        return std::make_unique<FanControlDialog>();
    if (className == QLatin1String("AudioPhaseControlDialog"))
        return std::make_unique<AudioPhaseControlDialog>();
    if (className == QLatin1String("highqualitymodedialog"))
        return std::make_unique<highqualitymodedialog>();
    if (className == QLatin1String("apihighqualitymodedialog"))
        return std::make_unique<apihighqualitymodedialog>();
    if (className == QLatin1String("uplinkmodedialog"))
        return std::make_unique<uplinkmodedialog>();
    return std::make_unique<osdnamedialog>();
}

// The search is recursive, so a combo inside the group box is found from the dialog directly. A
// missing widget ends the program with a message naming the dialog class, and callers need no null
// check.
template <typename T = QWidget>
T *child(QWidget *dialog, const QString &name)
{
    T *w = dialog->findChild<T *>(name);
    if (!w)
        qFatal("no %s in %s", qPrintable(name), dialog->metaObject()->className());
    return w;
}

// The bold words and the colour and point size of every fragment of a rich-text label.
struct NoteLook
{
    // Bold texts are a list because their order and number matter. The other three are sets, so a
    // set with a single entry means that all fragments agree on that property.
    QStringList bold;
    QSet<QString> colours;
    QSet<qreal> points;
    QSet<QString> families;
};

NoteLook lookOf(QLabel *label)
{
    NoteLook look;
    // The markup is parsed in a document of its own, so the formats hold what the markup itself
    // states. A fragment without an explicit size would add 0 to the points and show up in the
    // comparison.
    QTextDocument doc;
    doc.setHtml(label->text());
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment f = it.fragment();
            // Blank fragments between the words may carry another format that nobody can see, so
            // they are left out of the sets.
            if (f.text().trimmed().isEmpty())
                continue;
            const QTextCharFormat format = f.charFormat();
            if (format.fontWeight() > QFont::Normal)
                look.bold << f.text();
            // A fragment without its own foreground is drawn in the palette's text colour. It is
            // recorded under that word so that it can be told from a fragment with a fixed colour,
            // which is recorded by its hex name.
            look.colours << (format.hasProperty(QTextFormat::ForegroundBrush) ? format.foreground().color().name()
                                                                                : QStringLiteral("palette"));
            look.points << format.fontPointSize();
            look.families << format.fontFamily();
        }
    }
    return look;
}

// The fan texts contain a bar themselves, with a blank on each side, while the bar between two
// items has none. The string therefore holds three items and is compared whole; splitting it at
// the bars would give six pieces.
const QString kFan = QStringLiteral("Run at constant low speed | Always on|Run at constant low speed | Off for "
                                    "recording|Temperature controlled speed | Off for recording");
const QString kAudio = QStringLiteral("Automatic (Recommended)|Ignore Audio Phase|Don't Ignore Audio Phase");
// Shared by the two-step quality dialog and the broadcast dialog, which offer the same two items.
const QString kQuality2 = QStringLiteral("Off|On");
const QString kQuality3 = QStringLiteral("Maximum Range|Balanced|Maximum Quality");

} // namespace

// Each test builds fresh dialogs, so no selection passes from one data row to the next. The
// animation driver is the one member that lasts through the whole run.
class TestSettingDialogs : public QObject
{
    Q_OBJECT

    AnimationsEnded::Driver m_animations;

private slots:
    void cleanupTestCase()
    {
        // A line edit's clear button fades in and out through an animation Qt frees only when the fade ends: ending
        // the program during a fade leaves it to the leak checker.
        QVERIFY(m_animations.waitUntilNoneRuns());
    }

    // ---- Forms ----

    void dialogs_data()
    {
        // textsFit and answers reuse this table and fetch just the dialog column. A dialog added
        // here is therefore also measured and clicked through, and it needs an applyButton and a
        // closeButton for that.
        QTest::addColumn<QString>("dialog");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("fixed");
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("ownStyle"); // the dialog itself carries the 12 px Arial style sheet
        QTest::newRow("fan") << "FanControlDialog" << QSize(471, 161) << true << "Fan Control Settings" << true;
        QTest::newRow("audio") << "AudioPhaseControlDialog" << QSize(411, 161) << true << "Dialog" << true;
        QTest::newRow("quality") << "highqualitymodedialog" << QSize(405, 248) << false << "Form" << false;
        QTest::newRow("quality, three") << "apihighqualitymodedialog" << QSize(453, 275) << false
                                        << "Quality Mode Selection" << false;
        QTest::newRow("broadcast") << "uplinkmodedialog" << QSize(385, 300) << false << "Broadcast Mode Selection"
                                   << false;
        QTest::newRow("name") << "osdnamedialog" << QSize(300, 192) << false << "OSD Name Selection" << false;
    }

    void dialogs()
    {
        QFETCH(QString, dialog);
        QFETCH(QSize, size);
        QFETCH(bool, fixed);
        QFETCH(QString, title);
        QFETCH(bool, ownStyle);
        auto d = makeDialog(dialog);
        QCOMPARE(QString::fromLatin1(d->metaObject()->className()), dialog);
        QCOMPARE(d->objectName(), dialog);
        QCOMPARE(d->size(), size);
        QCOMPARE(d->windowTitle(), title);
        // A fixed dialog has its minimum and maximum equal to its size. For the others only the
        // maximum width is checked, which is enough to show that they were not pinned by accident.
        if (fixed) {
            QCOMPARE(d->minimumSize(), size);
            QCOMPARE(d->maximumSize(), size);
        } else {
            QVERIFY(d->maximumSize().width() > size.width());
        }
        // This reads the sheet set on the dialog itself. Children carry their own sheets, which do
        // not count here, so the four dialogs marked false may still contain 12 px widgets.
        QCOMPARE(d->styleSheet().contains(QLatin1String("12px")), ownStyle);
    }

    void widgets_data()
    {
        QTest::addColumn<QString>("dialog");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("parent");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("fontPx"); // the size the style sheet gives, 0: by the font instead

        // The row name joins dialog and widget, since names such as applyButton and AreaGroupBox
        // occur in several dialogs and would otherwise give duplicate rows.
        auto add = [](const char *dialog, const char *name, const char *kind, const char *parent, QRect geometry,
                      const QString &text, int px) {
            QTest::addRow("%s %s", dialog, name) << QString::fromLatin1(dialog) << QString::fromLatin1(name)
                                                 << QString::fromLatin1(kind) << QString::fromLatin1(parent)
                                                 << geometry << text << px;
        };
        add("FanControlDialog", "AreaGroupBox", "QGroupBox", "FanControlDialog", {20, 20, 431, 71},
            "Select Fan Control Setting:", 14);
        // Geometry is relative to the parent, not the dialog: this combo at 50, 30 inside a group
        // box at 20, 20 starts at 70, 50 in the dialog. Moving the group box moves the combo
        // without changing this row.
        add("FanControlDialog", "fanCtrlComboBox", "QComboBox", "AreaGroupBox", {50, 30, 331, 26}, kFan, 12);
        add("FanControlDialog", "applyButton", "QPushButton", "FanControlDialog", {340, 110, 114, 32}, "OK", 12);
        add("FanControlDialog", "closeButton", "QPushButton", "FanControlDialog", {220, 110, 114, 32}, "Cancel", 12);

        add("AudioPhaseControlDialog", "AreaGroupBox", "QGroupBox", "AudioPhaseControlDialog", {20, 20, 361, 71},
            "Select Audio Phase Detection Setting:", 14);
        add("AudioPhaseControlDialog", "audioPhaseCtrlComboBox", "QComboBox", "AreaGroupBox", {70, 30, 221, 26},
            kAudio, 12);
        add("AudioPhaseControlDialog", "applyButton", "QPushButton", "AudioPhaseControlDialog", {270, 110, 114, 32},
            "OK", 12);
        add("AudioPhaseControlDialog", "closeButton", "QPushButton", "AudioPhaseControlDialog", {150, 110, 114, 32},
            "Cancel", 12);

        add("highqualitymodedialog", "AreaGroupBox", "QGroupBox", "highqualitymodedialog", {10, 16, 361, 71},
            "Select High Quality Mode Setting:", 14);
        add("highqualitymodedialog", "highQualityModeComboBox", "QComboBox", "AreaGroupBox", {150, 40, 71, 26},
            kQuality2, 12);
        // The words are the label's plain text. How they are marked up, with bold lead words and a
        // 9 point size, is left to notes().
        add("highqualitymodedialog", "infoLabel", "QLabel", "highqualitymodedialog", {20, 110, 371, 61},
            "NOTE: Enable high quality mode if artifacts are visible in complex, high contrast scenes with lots of fine "
            "detail. Leave high quality mode disabled for increased reliability in multi-camera situations or "
            "environments with other sources of interference.",
            12);
        add("highqualitymodedialog", "closeButton", "QPushButton", "highqualitymodedialog", {82, 198, 114, 32},
            "Cancel", 12);
        add("highqualitymodedialog", "applyButton", "QPushButton", "highqualitymodedialog", {202, 198, 114, 32}, "OK",
            12);

        add("apihighqualitymodedialog", "AreaGroupBox", "QGroupBox", "apihighqualitymodedialog", {7, 18, 361, 71},
            "Select High Quality Mode Setting:", 14);
        add("apihighqualitymodedialog", "apihighQualityModeComboBox", "QComboBox", "AreaGroupBox", {150, 40, 131, 26},
            kQuality3, 12);
        add("apihighqualitymodedialog", "infoLabelNewApi", "QLabel", "apihighqualitymodedialog", {20, 120, 421, 91},
            "NOTE: Set the quality mode to Maximum Quality if artifacts are visible in complex, high contrast scenes "
            "with lots of fine detail. Select Maximum Range for increased reliability and range in multi-camera "
            "situations or environments with other sources of interference. Select Balanced to balance detail "
            "representation, signal robustness, and range.",
            12);
        add("apihighqualitymodedialog", "closeButton", "QPushButton", "apihighqualitymodedialog", {109, 222, 114, 32},
            "Cancel", 12);
        add("apihighqualitymodedialog", "applyButton", "QPushButton", "apihighqualitymodedialog", {229, 222, 114, 32},
            "OK", 12);

        add("uplinkmodedialog", "AreaGroupBox", "QGroupBox", "uplinkmodedialog", {10, 16, 361, 71},
            "Select Broadcasting Mode Setting:", 14);
        add("uplinkmodedialog", "uplinkModeComboBox", "QComboBox", "AreaGroupBox", {150, 40, 71, 26}, kQuality2, 12);
        // The line break in the middle is part of the expected words: it separates the note from
        // the warning, and the blank before it counts in the comparison as well.
        add("uplinkmodedialog", "infoLabel", "QLabel", "uplinkmodedialog", {20, 110, 351, 121},
            "NOTE: Broadcast mode can increase transmission range and prevents multiple receivers from interfering "
            "with each other when placed close to one another. \nWARNING: Remote frequency selection via the "
            "receiver's front panel does not work in broadcast mode, frequencies must be changed on both the "
            "transmitter and receiver.",
            12);
        add("uplinkmodedialog", "closeButton", "QPushButton", "uplinkmodedialog", {80, 250, 114, 32}, "Cancel", 12);
        add("uplinkmodedialog", "applyButton", "QPushButton", "uplinkmodedialog", {200, 250, 114, 32}, "OK", 12);

        // Zero in the last column sends this row down the other branch of widgets(), where the
        // font's point size is checked and not a style sheet.
        add("osdnamedialog", "applyButton", "QPushButton", "osdnamedialog", {70, 89, 75, 23}, "Ok", 0);
        add("osdnamedialog", "TxOsdlabel", "QLabel", "osdnamedialog", {110, 22, 81, 16}, "OSD Name", 14);
        add("osdnamedialog", "TxOsdNameLineEdit", "QLineEdit", "osdnamedialog", {48, 47, 201, 20}, QString(), 14);
        add("osdnamedialog", "closeButton", "QPushButton", "osdnamedialog", {150, 89, 75, 23}, "Cancel", 0);
        add("osdnamedialog", "warningLabel", "QLabel", "osdnamedialog", {20, 123, 261, 61},
            "* After changing the OSD name you need to re-pair the units in order to get the updated TX name on the RX.",
            12);
    }

    void widgets()
    {
        QFETCH(QString, dialog);
        QFETCH(QString, name);
        QFETCH(QString, kind);
        QFETCH(QString, parent);
        QFETCH(QRect, geometry);
        QFETCH(QString, text);
        QFETCH(int, fontPx);
        auto d = makeDialog(dialog);
        QWidget *w = child(d.get(), name);
        QCOMPARE(QString::fromLatin1(w->metaObject()->className()), kind);
        // The parent is checked by name as well as the geometry, because the same numbers under
        // another parent would put the widget somewhere else.
        QCOMPARE(w->parentWidget()->objectName(), parent);
        QCOMPARE(w->geometry(), geometry);
        QCOMPARE(widgetWords(w), text);
        if (fontPx) {
            QVERIFY2(w->styleSheet().contains(QStringLiteral("font-size: %1px").arg(fontPx)), qPrintable(w->styleSheet()));
            // Arial from the style sheet, or from the widget's font where the dialog is built in code (its line edit
            // has a size alone).
            if (kind != QLatin1String("QLineEdit"))
                QVERIFY(w->styleSheet().contains(QLatin1String("Arial")) || w->font().family() == QLatin1String("Arial"));
        } else {
            // pointSize is -1 for a font sized in pixels, so this also shows that these buttons do
            // not carry a pixel size.
            QCOMPARE(w->font().pointSize(), 10);
        }
        // A freshly built dialog stands on its first item, before any setMode. The answers test
        // depends on this, since OK has to be enabled without a pre-set.
        if (auto *combo = qobject_cast<QComboBox *>(w))
            QCOMPARE(combo->currentIndex(), 0);
        // The heading of the name dialog is the one label left out; the notes and the warning must
        // be rich text, wrapped, left-aligned and vertically centred. The mask ignores any further
        // alignment bits a label may have.
        if (auto *label = qobject_cast<QLabel *>(w); label && name != QLatin1String("TxOsdlabel")) {
            QCOMPARE(label->textFormat(), Qt::RichText);
            QVERIFY(label->wordWrap());
            QCOMPARE(label->alignment() & (Qt::AlignLeft | Qt::AlignVCenter), Qt::AlignLeft | Qt::AlignVCenter);
        }
    }

    // The mode dialogs' notes: Arial 9 pt, the lead words bold, in the palette's text colour (a fixed dark grey
    // would vanish on the program's dark palette); the name dialog's warning in italics.
    void notes_data()
    {
        QTest::addColumn<QString>("dialog");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QStringList>("bold");
        // The bold part is expected without its colon. A fragment ends where the format changes,
        // so including the colon in the bold run would give "NOTE:" and fail.
        QTest::newRow("quality") << "highqualitymodedialog" << "infoLabel" << QStringList{"NOTE"};
        QTest::newRow("quality, three") << "apihighqualitymodedialog" << "infoLabelNewApi" << QStringList{"NOTE"};
        QTest::newRow("broadcast") << "uplinkmodedialog" << "infoLabel" << QStringList{"NOTE", "WARNING"};
    }

    void notes()
    {
        QFETCH(QString, dialog);
        QFETCH(QString, label);
        QFETCH(QStringList, bold);
        auto d = makeDialog(dialog);
        const NoteLook look = lookOf(child<QLabel>(d.get(), label));
        // Lists compare in order, so for the broadcast note "NOTE" has to come before "WARNING",
        // and any other bold word in the text would be an extra entry.
        QCOMPARE(look.bold, bold);
        QCOMPARE(look.colours, QSet<QString>{QStringLiteral("palette")});
        QCOMPARE(look.points, QSet<qreal>{9.0});
        QCOMPARE(look.families, QSet<QString>{QStringLiteral("Arial")});
    }

    void nameWarningItalic()
    {
        osdnamedialog d;
        QTextDocument doc;
        doc.setHtml(child<QLabel>(&d, QStringLiteral("warningLabel"))->text());
        // Only the first fragment of the first block is looked at, so the italic style has to
        // begin with the first character of the warning.
        const QTextFragment f = doc.begin().begin().fragment();
        QVERIFY(f.charFormat().fontItalic());
        auto *edit = child<QLineEdit>(&d, QStringLiteral("TxOsdNameLineEdit"));
        // The limit counts UTF-16 units, not bytes. Ten units can need more than ten bytes in
        // UTF-8, so this limit does not replace the cut that getOsdName makes.
        QCOMPARE(edit->maxLength(), 10);
        QVERIFY(edit->isClearButtonEnabled());
    }

    // Every text shows whole in its widget (with Arial's metrics).
    void textsFit_data() { dialogs_data(); }
    void textsFit()
    {
        QFETCH(QString, dialog);
        auto d = makeDialog(dialog);
        d->show();
        // Style sheet fonts are settled when a widget is prepared for showing. Measuring before
        // the window is up could use the default font and give widths that don't match what the
        // user sees.
        QVERIFY(QTest::qWaitForWindowExposed(d.get()));
        for (QLabel *label : d->findChildren<QLabel *>()) {
            // Other fonts have other widths, so without Arial or a font of the same metrics the
            // result would say nothing. The skip leaves the function and thereby drops the whole
            // row, its buttons and combos included.
            if (!hasArialMetrics(label))
                QSKIP("Arial or Liberation Sans is needed to measure texts");
            const QString clipped = labelTextClipped(label);
            QVERIFY2(clipped.isEmpty(), qPrintable(clipped));
        }
        for (QPushButton *button : d->findChildren<QPushButton *>()) {
            // The text and the bevel's margins (6 px a side in Fusion).
            const QFontMetrics metrics(button->font());
            // Twelve is the margin of 6 px on both sides. A button 75 wide thus has room for a
            // text of at most 63 px.
            QVERIFY2(metrics.horizontalAdvance(button->text()) + 12 <= button->width(), qPrintable(button->text()));
            QVERIFY2(metrics.height() + 4 <= button->height(), qPrintable(button->text()));
        }
        for (QComboBox *combo : d->findChildren<QComboBox *>()) {
            const QFontMetrics metrics(combo->font());
            // All items are measured, not just the current one, because any of them can end up in
            // the closed combo once it is picked. At a width of 71 the short combos leave 41 px
            // for "Off" and "On".
            for (int i = 0; i < combo->count(); ++i) {
                // The text area is the combo's width less its frame and arrow (about 30 px in Fusion).
                QVERIFY2(metrics.horizontalAdvance(combo->itemText(i)) <= combo->width() - 30,
                         qPrintable(combo->itemText(i)));
            }
        }
    }

    // ---- Values ----

    void modes_data()
    {
        QTest::addColumn<QString>("dialog");
        QTest::addColumn<int>("preset");
        QTest::addColumn<int>("index");   // current combo index after the pre-set
        QTest::addColumn<int>("value");   // getMode
        QTest::addColumn<bool>("okEnabled");
        // For the known modes the item index equals the mode value, so one number serves as
        // pre-set, index and result.
        for (int v : {0, 1, 2})
            QTest::addRow("fan %d", v) << "FanControlDialog" << v << v << v << true;
        // Values without an item are treated in two ways. The fan, audio and broadcast dialogs end
        // up with no current item and OK disabled, while both quality dialogs go back to their
        // first item and leave OK enabled.
        QTest::newRow("fan 3: no item") << "FanControlDialog" << 3 << -1 << -1 << false;
        QTest::newRow("fan 255: no item") << "FanControlDialog" << 255 << -1 << -1 << false;
        for (int v : {0, 1, 2})
            QTest::addRow("audio %d", v) << "AudioPhaseControlDialog" << v << v << v << true;
        QTest::newRow("audio 3: no item") << "AudioPhaseControlDialog" << 3 << -1 << -1 << false;
        QTest::newRow("quality 0") << "highqualitymodedialog" << 0 << 0 << 0 << true;
        QTest::newRow("quality 1") << "highqualitymodedialog" << 1 << 1 << 1 << true;
        // The pre-set 2 is valid for the dialog with three steps but not for this one. It comes
        // back as 0, so the value read differs from the value set.
        QTest::newRow("quality 2 shows off") << "highqualitymodedialog" << 2 << 0 << 0 << true;
        QTest::newRow("quality 255 shows off") << "highqualitymodedialog" << 255 << 0 << 0 << true;
        for (int v : {0, 1, 2})
            QTest::addRow("quality of three, %d", v) << "apihighqualitymodedialog" << v << v << v << true;
        QTest::newRow("quality of three, 3 shows maximum range") << "apihighqualitymodedialog" << 3 << 0 << 0 << true;
        QTest::newRow("quality of three, 255 shows maximum range")
            << "apihighqualitymodedialog" << 255 << 0 << 0 << true;
        QTest::newRow("broadcast off") << "uplinkmodedialog" << 0 << 0 << 0 << true;
        QTest::newRow("broadcast on") << "uplinkmodedialog" << 1 << 1 << 1 << true;
        // With no current item getMode still answers true here, which modes() counts as 1; its
        // bool has no room for a -1. The caller must rely on the disabled OK button to know that
        // nothing was chosen.
        QTest::newRow("broadcast 2: no item") << "uplinkmodedialog" << 2 << -1 << 1 << false;
    }

    void modes()
    {
        QFETCH(QString, dialog);
        QFETCH(int, preset);
        QFETCH(int, index);
        QFETCH(int, value);
        QFETCH(bool, okEnabled);
        auto d = makeDialog(dialog);
        // The search has no name because the combos are named differently. It works because each
        // of the five mode dialogs has exactly one combo.
        auto *combo = d->findChild<QComboBox *>();
        auto *ok = child<QPushButton>(d.get(), QStringLiteral("applyButton"));
        // No row expects -2, so a dialog that matches none of the casts below fails the comparison
        // and cannot pass by chance.
        int got = -2;
        // The dialogs are reached through QDialog, which has no setMode or getMode, so each class
        // is tried in turn. A new mode dialog needs a branch here as well as one in makeDialog.
        if (auto *f = qobject_cast<FanControlDialog *>(d.get())) {
            f->setMode(quint8(preset));
            got = f->getMode();
        } else if (auto *a = qobject_cast<AudioPhaseControlDialog *>(d.get())) {
            a->setMode(quint8(preset));
            got = a->getMode();
        } else if (auto *q = qobject_cast<highqualitymodedialog *>(d.get())) {
            q->setMode(quint8(preset));
            got = q->getMode();
        } else if (auto *q3 = qobject_cast<apihighqualitymodedialog *>(d.get())) {
            q3->setMode(quint8(preset));
            got = q3->getMode();
        } else if (auto *u = qobject_cast<uplinkmodedialog *>(d.get())) {
            u->setMode(quint8(preset));
            // This getMode returns a bool, which is turned into 0 or 1 to fit the value column
            // shared with the other dialogs.
            got = u->getMode() ? 1 : 0;
        }
        QCOMPARE(combo->currentIndex(), index);
        QCOMPARE(got, value);
        QCOMPARE(ok->isEnabled(), okEnabled);
        // A dialog left without an item cannot be accepted until the user picks one; then OK comes back.
        if (!okEnabled) {
            // A disabled button ignores click(), so the dialog is never finished and its result
            // stays at the initial 0, which equals Rejected. If the click did get through, the
            // result would be Accepted.
            ok->click();
            QCOMPARE(d->result(), int(QDialog::Rejected));
            // Index 1 exists in every dialog that can get here, as the shortest combo has two
            // items.
            combo->setCurrentIndex(1);
            QVERIFY(ok->isEnabled());
        }
    }

    // OK accepts, Cancel and the title bar's close reject.
    void answers_data() { dialogs_data(); }
    void answers()
    {
        QFETCH(QString, dialog);
        auto d = makeDialog(dialog);
        // exec() blocks until the dialog is finished, so the click has to be queued beforehand;
        // the zero timer fires inside exec's own event loop. The lambda may hold the pointer by
        // reference because d outlives each of the three calls.
        QTimer::singleShot(0, d.get(), [&d] { child<QPushButton>(d.get(), QStringLiteral("applyButton"))->click(); });
        QCOMPARE(d->exec(), int(QDialog::Accepted));
        // The same dialog is run again after being accepted. Each exec() starts with a fresh
        // result, so the Rejected seen here comes from this click and not from the earlier run.
        QTimer::singleShot(0, d.get(), [&d] { child<QPushButton>(d.get(), QStringLiteral("closeButton"))->click(); });
        QCOMPARE(d->exec(), int(QDialog::Rejected));
        QTimer::singleShot(0, d.get(), [&d] { d->close(); });
        QCOMPARE(d->exec(), int(QDialog::Rejected));
    }

    void names_data()
    {
        QTest::addColumn<QByteArray>("preset"); // UTF-8, terminated by the test
        // A null string skips the typing and checks the pre-set by itself. An empty but non-null
        // one still clears the field, so the two are not interchangeable in this column.
        QTest::addColumn<QString>("typed");     // typed after clearing; null: nothing typed
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QByteArray>("bytes"); // the ten bytes getOsdName writes

        QTest::newRow("ABC") << QByteArray("CAMERA 1") << "ABC" << "ABC" << QByteArray("ABC").leftJustified(10, '\0');
        // The name fills all ten bytes and leaves no room for a terminating zero. Whoever reads
        // the buffer has to stop after ten bytes and cannot treat it as a C string.
        QTest::newRow("ten letters, no zero")
            << QByteArray() << "ABCDEFGHIJ" << "ABCDEFGHIJ" << QByteArray("ABCDEFGHIJ");
        QTest::newRow("no eleventh character") << QByteArray() << "ABCDEFGHIJK" << "ABCDEFGHIJ"
                                               << QByteArray("ABCDEFGHIJ");
        // The u with two dots takes two bytes, so five characters give six bytes and four zeros
        // follow. A hex escape swallows every hex digit after it: this literal works because the
        // next letter is h, while one from a to f would need the literal split.
        QTest::newRow("pre-set as UTF-8") << QByteArray("B\xc3\xbchne") << QString() << QString::fromUtf8("B\xc3\xbchne")
                                          << QByteArray("B\xc3\xbchne").leftJustified(10, '\0');
        // Ten characters of eleven bytes and more: cut after the last whole character, never inside one.
        QTest::newRow("two-byte character at the cut")
            << QByteArray() << QString::fromUtf8("ABCDEFGHI\xc3\xa9") << QString::fromUtf8("ABCDEFGHI\xc3\xa9")
            << QByteArray("ABCDEFGHI").leftJustified(10, '\0');
        // Four characters of three bytes make twelve. Three of them, nine bytes, fit, and the
        // tenth byte becomes a zero instead of the first byte of the fourth character.
        QTest::newRow("three-byte characters")
            << QByteArray() << QString::fromUtf8("\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac")
            << QString::fromUtf8("\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac")
            << QByteArray("\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac").leftJustified(10, '\0');
        // Two letters and two characters of four bytes each give exactly 2 + 4 + 4 = 10, so
        // nothing is cut. In the field they count as six units, two for each of the large
        // characters, well under its limit.
        QTest::newRow("four-byte character ends at ten")
            << QByteArray() << QString::fromUtf8("AB\xf0\x9f\x98\x80\xf0\x9f\x98\x80")
            << QString::fromUtf8("AB\xf0\x9f\x98\x80\xf0\x9f\x98\x80")
            << QByteArray("AB\xf0\x9f\x98\x80\xf0\x9f\x98\x80");
        // The typed text is empty but not null, so the old name is cleared and all ten bytes must
        // be zero. Leftovers of "OLD" would show in the comparison.
        QTest::newRow("empty") << QByteArray("OLD") << "" << "" << QByteArray(10, '\0');
    }

    void names()
    {
        QFETCH(QByteArray, preset);
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        QFETCH(QByteArray, bytes);
        osdnamedialog d;
        // constData() of a null or empty array still points to a terminating zero, so the rows
        // without a pre-set pass an empty C string and not a null pointer.
        d.setOsdName(preset.constData());
        QCOMPARE(child<QLineEdit>(&d, QStringLiteral("TxOsdNameLineEdit"))->text(), QString::fromUtf8(preset));
        auto *edit = child<QLineEdit>(&d, QStringLiteral("TxOsdNameLineEdit"));
        if (!typed.isNull()) {
            edit->clear();
            // insert() puts the text in at the cursor and obeys the length limit as typing does,
            // so the eleventh character of "ABCDEFGHIJK" is dropped here, before getOsdName is
            // called.
            edit->insert(typed);
        }
        QCOMPARE(edit->text(), shown);
        char out[12];
        // The filler is neither zero nor a letter used in a name. Padding that getOsdName failed
        // to write would stay 0x55 and fail, instead of passing as a zero that happened to be
        // there.
        std::memset(out, 0x55, sizeof out);
        d.getOsdName(out);
        // The length is given explicitly because a full name has no terminator; reading up to a
        // zero would run on into the filler bytes.
        QCOMPARE(QByteArray(out, 10), bytes);
        QCOMPARE(out[10], char(0x55)); // nothing written past the ten bytes
    }
};

QTEST_MAIN(TestSettingDialogs)
#include "tst_settingdialogs.moc"
