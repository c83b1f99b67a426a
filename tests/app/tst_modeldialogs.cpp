// The first-generation model dialogs and the reset directions, each checked against its form as transcribed here
// (names, kinds, places, texts, styles, what shows at the start), the model-code rules and the code setter as tables,
// the product-line logic as the user walks it, the downloads link through the prompts seam, and the pictures.
#include "../settings/FormCheck.h"
#include "FirmwarePackageInfo.h"
#include "LabelFit.h"
#include "ModelDialogs.h"
#include "Prompts.h"
#include "QuietPrompts.h"
#include "ResetDirectionsDialog.h"
#include "WindowTestSupport.h"

#include <QtTest>
#include <QtWidgets>

#include <memory>

namespace {

// Records the addresses the program hands to the desktop's browser.
class UrlPrompts : public QuietPrompts
{
public:
    // Holds one string per call, in call order. init() empties it before each test row, so a test
    // sees just the addresses it caused itself.
    QStringList opened;
    bool openUrl(const QUrl &url) override
    {
        // The address is only noted and no browser starts. Returning true tells the caller that
        // the address was opened.
        opened << url.toString();
        return true;
    }
};

// T defaults to QWidget, so a name alone is enough where only place or visibility matters. Naming
// a type also checks the kind, because findChild gives null when the name exists on a widget of
// another class. The search goes through all levels, so widgets inside the group box are found
// from the dialog. A miss ends the whole run through qFatal, which is why callers use the pointer
// without a check.
template <typename T = QWidget>
T *child(QWidget *dialog, const QString &name)
{
    T *w = dialog->findChild<T *>(name);
    if (!w)
        qFatal("no %s in %s", qPrintable(name), dialog->metaObject()->className());
    return w;
}

// Lets the data tables name a dialog class as text. A name that matches none of the three
// comparisons yields the help dialog, so a new dialog needs its own branch here before a table may
// name it. The caller owns the result.
std::unique_ptr<QDialog> makeDialog(const QString &className)
{
    if (className == QLatin1String("SelectVornModelDialog"))
        return std::make_unique<SelectVornModelDialog>();
    if (className == QLatin1String("OriginalVornModelSelectDialog"))
        return std::make_unique<OriginalVornModelSelectDialog>();
    if (className == QLatin1String("OriginaVornResetlUpdateDialog"))
        return std::make_unique<OriginaVornResetlUpdateDialog>();
    return std::make_unique<serialRevHelpDialog>();
}

// Parses the label's rich text into a document that the caller supplies and keeps. setHtml
// replaces whatever the document held before.
QTextDocument *documentOf(QLabel *label, QTextDocument *doc)
{
    doc->setHtml(label->text());
    return doc;
}

// Calls f for every piece of text of the label with the same format.
template <typename F>
void forEachFragment(QLabel *label, F f)
{
    // The document lives only as long as this call, and fragments refer into it. f must therefore
    // copy out what it needs, as the callers do with texts and colours, and must not keep the
    // fragment.
    QTextDocument doc;
    documentOf(label, &doc);
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
        // Inside a block, the iterator steps from one run of equally formatted characters to the
        // next. A bold word in an italic line thus arrives as a piece of its own, which the link
        // and heading checks in richTextLooks() rely on.
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (fragment.isValid())
                f(fragment);
        }
    }
}

// Global because a Qt message handler is a plain function pointer and can't carry any state of its
// own.
QStringList gWarnings;

void collectWarnings(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    // Warnings, critical and fatal messages are kept. Debug and info output doesn't count as a
    // complaint.
    if (type != QtDebugMsg && type != QtInfoMsg)
        gWarnings << message;
}

// Compared character for character with what styleSheet() returns, so spacing, quotes and the
// final semicolon are part of the expectation.
const QString kArial12 = QStringLiteral("font-size: 12px; font-family: \"Arial\";");
const QString kArial12Black = QStringLiteral("font-size: 12px; font-family: \"Arial\"; color: rgb(0, 0, 0);");
// The forms indent their continuation lines with non-breaking spaces. These differ from ordinary
// spaces when strings are compared, so the expected texts have to be built with the same
// character.
const QString kNbsp3 = QString(3, QChar::Nbsp);
const QString kNbsp2 = QString(2, QChar::Nbsp);

} // namespace

Q_DECLARE_METATYPE(QRect)

class TestModelDialogs : public QObject
{
    Q_OBJECT

private:
    // The installed Prompts instance points at this member, so it has to stay alive until
    // cleanupTestCase() has unhooked it.
    UrlPrompts m_prompts;
    // The folder and everything the suite writes into it are removed when the test object is
    // destroyed.
    QTemporaryDir m_home;

    // Chooses an item as the user does: the index changes, then the combo reports the choice.
    static void choose(QWidget *dialog, const char *combo, int index)
    {
        auto *box = child<QComboBox>(dialog, QLatin1String(combo));
        box->setCurrentIndex(index);
        // QComboBox emits activated only for a choice made by the user, not for setCurrentIndex().
        // Without this line the index would change, but the dialog's product-line logic would not
        // run.
        emit box->activated(index);
    }

    // The widgets of the selection dialog that show, of those the product-line logic switches.
    static QStringList shownParts(QWidget *dialog)
    {
        // The result follows the order of the list below, not the order of appearance, so expected
        // lists must be written in that same order. The warnings come last, which choosing() uses
        // when it looks at last().
        QStringList shown;
        for (const char *name : {"origVornRxTxComboBox", "snAndRevLabel", "origVornDaxSDITxRevComboBox",
                                 "origVornDaxSDIRxRevComboBox", "origVornDax2KTxRevComboBox", "helpButton",
                                 "warningUpgradableLabel", "warningNotUpgradeableLabel"}) {
            // isVisible() is true only when the parents show as well, so the dialog must have been
            // shown before this is asked. On a dialog not yet shown the list would be empty
            // whatever the logic did.
            if (child(dialog, QLatin1String(name))->isVisible())
                shown << QLatin1String(name);
        }
        return shown;
    }

private slots:
    void initTestCase()
    {
        // Settings of this suite's own: the settings store found its folder when the package record was built, before
        // this ran, so it is pointed here as well.
        VORN_ISOLATE_SETTINGS(m_home.path());
        // From here on, addresses opened through Prompts land in m_prompts for the whole run.
        Prompts::setInstance(&m_prompts);
    }
    void cleanupTestCase() { Prompts::setInstance(nullptr); }
    // Qt Test calls this before every test function and before every data row.
    void init() { m_prompts.opened.clear(); }

    // ---- The forms ----

    // Building the forms says nothing: every handler named after a widget's signal finds that signal, and every
    // picture and style is read without complaint.
    void formsBuildSilently()
    {
        gWarnings.clear();
        // The former handler is kept, so that it can be put back once the forms are built.
        const QtMessageHandler previous = qInstallMessageHandler(collectWarnings);
        for (const char *name : {"SelectVornModelDialog", "serialRevHelpDialog", "OriginalVornModelSelectDialog",
                                 "OriginaVornResetlUpdateDialog"}) {
            // Each dialog is destroyed at the end of its turn while the collector is still
            // installed, so complaints made during destruction count too.
            auto d = makeDialog(QLatin1String(name));
            d->show();
            // Delivers the events that showing has queued, so that messages raised while handling
            // them are caught as well.
            QCoreApplication::processEvents();
        }
        // Put back before the comparison. A failing QCOMPARE returns at once and would otherwise
        // leave the collector installed for the tests that follow.
        qInstallMessageHandler(previous);
        QCOMPARE(gWarnings, QStringList());
    }

    void dialogFrames_data()
    {
        QTest::addColumn<QString>("dialog");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QSize>("size");
        // True where the window can't be resized, which means that its minimum and maximum size
        // both equal the listed size.
        QTest::addColumn<bool>("fixed");
        QTest::newRow("selection") << "SelectVornModelDialog" << "Device Selection" << QSize(441, 331) << true;
        QTest::newRow("help") << "serialRevHelpDialog" << "How to Find Vorn S/N and Rev" << QSize(381, 250) << false;
        QTest::newRow("product line") << "OriginalVornModelSelectDialog" << "Dialog" << QSize(315, 218) << false;
        QTest::newRow("reset directions") << "OriginaVornResetlUpdateDialog" << "Firmware Upgrade Directions"
                                          << QSize(631, 481) << true;
    }

    void dialogFrames()
    {
        QFETCH(QString, dialog);
        QFETCH(QString, title);
        QFETCH(QSize, size);
        QFETCH(bool, fixed);
        auto d = makeDialog(dialog);
        QCOMPARE(d->objectName(), dialog);
        QCOMPARE(d->windowTitle(), title);
        QCOMPARE(d->size(), size);
        // Compares two truth values. For "selection" both bounds must be 441 by 331. For "help" at
        // least one bound must differ from 381 by 250, so a dialog that became fixed by mistake
        // fails too.
        QCOMPARE(d->minimumSize() == size && d->maximumSize() == size, fixed);
    }

    void widgets_data()
    {
        QTest::addColumn<QString>("dialog");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("parent");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QString>("words");
        QTest::addColumn<QString>("style");
        QTest::addColumn<bool>("shownAtStart"); // once the new dialog is shown

        const QString sel = QStringLiteral("SelectVornModelDialog");
        const QString grp = QStringLiteral("AreaGroupBox");
        // Adds one row, named after dialog and widget. The rectangle is relative to the parent:
        // modelTypeLabel at 10, 50 in a group box at 20, 20 lies at 30, 70 in the dialog. For a
        // combo the words are its items joined by "|".
        auto row = [](const QString &dialog, const char *name, const char *kind, const QString &parent, QRect r,
                      const QString &words, const QString &style, bool shown) {
            QTest::addRow("%s %s", qPrintable(dialog), name)
                << dialog << QString::fromLatin1(name) << QString::fromLatin1(kind) << parent << r << words << style
                << shown;
        };
        row(sel, "AreaGroupBox", "QGroupBox", sel, {20, 20, 401, 261}, "Select Vorn Model:", QString(), true);
        row(sel, "modelTypeLabel", "QLabel", grp, {10, 50, 101, 26}, "Model:", kArial12, true);
        row(sel, "origVornComboBox", "QComboBox", grp, {120, 50, 151, 26}, "Vorn|Vorn DAX|Vorn 2000", kArial12, true);
        row(sel, "origVornRxTxComboBox", "QComboBox", grp, {280, 50, 101, 26}, "SDI TX|SDI RX|HDMI TX|HDMI RX",
            kArial12, false);
        row(sel, "snAndRevLabel", "QLabel", grp, {10, 85, 101, 26}, "S/N and/or Rev:", kArial12, false);
        // The three revision combos share one rectangle, so no more than one may show at a time.
        // All of them start hidden.
        row(sel, "origVornDaxSDITxRevComboBox", "QComboBox", grp, {120, 85, 211, 26}, "Rev. E & under|Rev. F & above",
            kArial12Black, false);
        row(sel, "origVornDaxSDIRxRevComboBox", "QComboBox", grp, {120, 85, 211, 26}, "Rev. B & under|Rev. C & above",
            kArial12Black, false);
        // The " | " with spaces belongs to the item text, while the bare "|" separates items. The
        // string therefore describes three items, in keeping with revision indexes 0 to 2.
        row(sel, "origVornDax2KTxRevComboBox", "QComboBox", grp, {120, 85, 211, 26},
            "Serials 768xxxxx | Rev. A & under|Serials 768xxxxx | Rev. B & above|Serials 981xxxxx | Any Rev.",
            kArial12Black, false);
        row(sel, "helpButton", "QPushButton", grp, {340, 85, 41, 26}, "?", kArial12, false);
        row(sel, "warningUpgradableLabel", "QLabel", grp, {40, 140, 331, 111},
            "* You can use Vorn Manager to change Settings or\n" + kNbsp3 + "Pair the current selected Vorn Device.\n"
                "\n* Vorn Manager can also be used to upgrade the\n" + kNbsp3 + "selected Vorn Device",
            kArial12Black, false);
        // Takes the same rectangle as warningUpgradableLabel, so the two warnings must never show
        // together.
        row(sel, "warningNotUpgradeableLabel", "QLabel", grp, {40, 140, 331, 111},
            "* You can use Vorn Manager to change Settings or\n" + kNbsp3 + "Pair the current selected Vorn Device.\n"
                "\n* If you would like to upgrade the selected Vorn Device,\n" + kNbsp3 +
                "then please use the older Vorn-Utility for\n" + kNbsp3 + "1st Generation Vorn Devices.",
            kArial12Black, false);
        row(sel, "closeButton", "QPushButton", sel, {100, 290, 114, 32}, "Cancel", kArial12, true);
        row(sel, "applyButton", "QPushButton", sel, {220, 290, 114, 32}, "OK", kArial12, true);

        const QString help = QStringLiteral("serialRevHelpDialog");
        row(help, "findSNLabel", "QLabel", help, {170, 20, 191, 171},
            "Your Vorn device has a sticker with a serial number and revision (if applicable).\n\nTo the left are 3 "
            "examples of what the stickers look like...\n\nSerial Numbers are circled in Blue and Revs in Red.",
            kArial12, true);
        row(help, "findSNImageLabel", "QLabel", help, {20, 20, 141, 201}, QString(), QString(), true);
        row(help, "applyButton", "QPushButton", help, {250, 200, 114, 32}, "OK", kArial12, true);

        const QString line = QStringLiteral("OriginalVornModelSelectDialog");
        row(line, "AreaGroupBox", "QGroupBox", line, {15, 2, 281, 151}, "Select Vorn Model:", QString(), true);
        // The label begins 30 pixels left of the group box. With a width of 101 it ends at 71,
        // short of the combo at 80, and its right alignment, checked in formDetails(), keeps the
        // word in the visible part.
        row(line, "modelTypeLabel", "QLabel", grp, {-30, 50, 101, 26}, "Model:", QString(), true);
        row(line, "origVornComboBox", "QComboBox", grp, {80, 50, 151, 26}, "Vorn|Vorn DAX", QString(), true);
        row(line, "applyButton", "QPushButton", line, {180, 170, 114, 32}, "OK", QString(), true);

        const QString reset = QStringLiteral("OriginaVornResetlUpdateDialog");
        row(reset, "AreaGroupBox", "QGroupBox", reset, {20, 20, 591, 401}, "User Action Required:",
            "font-size: 14px; font-family: \"Arial\";", true);
        row(reset, "warningLabel", "QLabel", grp, {20, 30, 371, 201},
            "Step 1:\n" + kNbsp2 + "Power off Vorn.\n\nStep 2:\n" + kNbsp2 +
                "While holding the reset button, power on Vorn\n" + kNbsp2 +
                "and then release the button immediately after.\n\n" + kNbsp2 +
                "Once you have done this, the upgrade process\n" + kNbsp2 + "will proceed automatically.\n",
            "font-size: 16px; font-family: \"Arial\";", true);
        // All three pictures show until one is chosen for a model.
        row(reset, "sdi2ktxLabel", "QLabel", grp, {410, 20, 141, 381}, QString(), QString(), true);
        // This picture starts at y 240, just below the steps, which end at 231. It overlaps the
        // other two pictures, so choosing one has to hide the rest.
        row(reset, "sdi300rxLabel", "QLabel", grp, {120, 240, 431, 161}, QString(), QString(), true);
        row(reset, "sdi300txLabel", "QLabel", grp, {380, 40, 201, 351}, QString(), QString(), true);
        row(reset, "closeButton", "QPushButton", reset, {473, 430, 141, 32}, "Cancel Upgrade", kArial12, true);
    }

    void widgets()
    {
        QFETCH(QString, dialog);
        QFETCH(QString, name);
        QFETCH(QString, kind);
        QFETCH(QString, parent);
        QFETCH(QRect, geometry);
        QFETCH(QString, words);
        QFETCH(QString, style);
        QFETCH(bool, shownAtStart);
        auto d = makeDialog(dialog);
        // Needed for the last check, because no child counts as visible until its dialog is shown.
        d->show();
        // Looked up by name alone. A widget of the wrong class is then reported by the comparison
        // of kinds below as an ordinary failure, instead of ending the run in child().
        QWidget *w = child(d.get(), name);
        // The class name must match exactly, so a subclass with its own Q_OBJECT would fail even
        // though it is still a label or a button.
        QCOMPARE(QString::fromLatin1(w->metaObject()->className()), kind);
        QCOMPARE(w->parentWidget()->objectName(), parent);
        QCOMPARE(w->geometry(), geometry);
        QCOMPARE(widgetWords(w), words);
        QCOMPARE(w->styleSheet(), style);
        QCOMPARE(w->isVisible(), shownAtStart);
    }

    // Where the texts sit, how many items the lists open with, and the starting choices.
    void formDetails()
    {
        SelectVornModelDialog select;
        // In Qt, AlignTrailing has the same value as AlignRight, and AlignLeading the same as
        // AlignLeft. The doubled names add no further flag.
        const Qt::Alignment rightMiddle = Qt::AlignRight | Qt::AlignTrailing | Qt::AlignVCenter;
        const Qt::Alignment leftTop = Qt::AlignLeading | Qt::AlignLeft | Qt::AlignTop;
        QCOMPARE(child<QLabel>(&select, "modelTypeLabel")->alignment(), rightMiddle);
        QCOMPARE(child<QLabel>(&select, "snAndRevLabel")->alignment(), rightMiddle);
        for (const char *name : {"warningUpgradableLabel", "warningNotUpgradeableLabel"}) {
            QCOMPARE(child<QLabel>(&select, name)->alignment(), leftTop);
            QVERIFY(child<QLabel>(&select, name)->wordWrap());
        }
        // The mask drops the vertical flags, so only the horizontal place of the title is
        // compared.
        QCOMPARE(child<QGroupBox>(&select, "AreaGroupBox")->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
        // The columns are the number of rows the open list shows and the starting index. The
        // product line starts with no choice, at -1. The revision combos start at their last item,
        // for example index 2 of 3, and the later tests build on this: choosing a 2000 SDI TX on a
        // new dialog answers code 12.
        const struct { const char *name; int visible; int current; } combos[] = {
            {"origVornComboBox", 11, -1},           {"origVornRxTxComboBox", 11, 0},
            {"origVornDaxSDITxRevComboBox", 2, 1},  {"origVornDaxSDIRxRevComboBox", 2, 1},
            {"origVornDax2KTxRevComboBox", 3, 2}};
        for (const auto &c : combos) {
            QCOMPARE(child<QComboBox>(&select, c.name)->maxVisibleItems(), c.visible);
            QCOMPARE(child<QComboBox>(&select, c.name)->currentIndex(), c.current);
        }
        // The group titles: bold 13-pixel Arial.
        for (QDialog *d : std::initializer_list<QDialog *>{&select, std::make_unique<OriginalVornModelSelectDialog>().release()}) {
            auto *box = child<QGroupBox>(d, "AreaGroupBox");
            // A style sheet's font reaches a widget only when it is polished, which normally
            // happens at showing. These dialogs are never shown, so without this call font() could
            // still give the default.
            box->ensurePolished();
            QVERIFY(box->font().bold());
            QCOMPARE(box->font().pixelSize(), 13);
            QCOMPARE(box->font().family(), QStringLiteral("Arial"));
            if (d != &select)
                delete d;
        }

        OriginalVornModelSelectDialog line;
        QCOMPARE(child<QLabel>(&line, "modelTypeLabel")->alignment(), rightMiddle);
        QCOMPARE(child<QComboBox>(&line, "origVornComboBox")->maxVisibleItems(), 11);

        serialRevHelpDialog help;
        QCOMPARE(child<QLabel>(&help, "findSNLabel")->alignment(), leftTop);
        QVERIFY(child<QLabel>(&help, "findSNLabel")->wordWrap());
        QCOMPARE(child<QLabel>(&help, "findSNImageLabel")->alignment(), Qt::AlignCenter);

        OriginaVornResetlUpdateDialog reset;
        QCOMPARE(child<QLabel>(&reset, "warningLabel")->alignment(), Qt::AlignLeading | Qt::AlignLeft | Qt::AlignVCenter);
        QVERIFY(child<QLabel>(&reset, "warningLabel")->wordWrap());
    }

    // The rich texts' looks: the warnings italic, the link bold, underlined and blue, the help's two colours, the
    // steps' headings bold italic.
    void richTextLooks()
    {
        SelectVornModelDialog select;
        for (const char *name : {"warningUpgradableLabel", "warningNotUpgradeableLabel"}) {
            forEachFragment(child<QLabel>(&select, name), [name](const QTextFragment &f) {
                // Pieces made only of spaces or line breaks are left out, since their look can't
                // be seen. trimmed() also removes non-breaking spaces, so pure indentation is
                // skipped too.
                if (!f.text().trimmed().isEmpty())
                    QVERIFY2(f.charFormat().fontItalic(), qPrintable(QStringLiteral("%1: %2").arg(name, f.text())));
            });
        }
        // The checks in the lambda run only if an anchor turns up. Counting shows that there was
        // exactly one, for a text without a link would otherwise pass unnoticed.
        int links = 0;
        forEachFragment(child<QLabel>(&select, "warningNotUpgradeableLabel"), [&links](const QTextFragment &f) {
            if (!f.charFormat().isAnchor())
                return;
            ++links;
            QCOMPARE(f.text(), QStringLiteral("Vorn-Utility"));
            // The target is a plain word and not a web address. The dialog supplies the real
            // address itself, as downloadsLink() checks.
            QCOMPARE(f.charFormat().anchorHref(), QStringLiteral("vornutility"));
            // A lower bound instead of an exact weight, so DemiBold, Bold and anything heavier
            // pass.
            QVERIFY(f.charFormat().fontWeight() >= QFont::DemiBold);
            QVERIFY(f.charFormat().fontUnderline());
            QCOMPARE(f.charFormat().foreground().color(), QColor(0x44, 0x44, 0xff));
        });
        QCOMPARE(links, 1);

        serialRevHelpDialog help;
        // Maps each coloured piece of text to its colour. The lookups below use whole phrases, so
        // a phrase split over two formats isn't found. The lookup then gives an invalid colour,
        // and the comparison fails.
        QMap<QString, QColor> colours;
        forEachFragment(child<QLabel>(&help, "findSNLabel"), [&colours](const QTextFragment &f) {
            if (f.charFormat().hasProperty(QTextFormat::ForegroundBrush))
                colours[f.text()] = f.charFormat().foreground().color();
        });
        QCOMPARE(colours.value(QStringLiteral("Serial Numbers are circled in Blue")), QColor(0x33, 0x66, 0xff));
        QCOMPARE(colours.value(QStringLiteral("Revs in Red")), QColor(0xff, 0x22, 0x11));

        OriginaVornResetlUpdateDialog reset;
        // Collected in document order, so the comparison at the end checks that the two headings
        // are the only bold pieces, and also which comes first.
        QStringList boldItalic;
        forEachFragment(child<QLabel>(&reset, "warningLabel"), [&boldItalic](const QTextFragment &f) {
            if (f.text().trimmed().isEmpty())
                return; // the line breaks
            QVERIFY2(f.charFormat().fontItalic(), qPrintable(f.text()));
            if (f.charFormat().fontWeight() >= QFont::DemiBold)
                boldItalic << f.text();
        });
        QCOMPARE(boldItalic, (QStringList{"Step 1:", "Step 2:"}));
    }

    // Every text shows whole in its place, in the fonts the styles give (with Arial's metrics only).
    void textsFit_data()
    {
        QTest::addColumn<QString>("dialog");
        QTest::newRow("selection") << "SelectVornModelDialog";
        QTest::newRow("help") << "serialRevHelpDialog";
        QTest::newRow("product line") << "OriginalVornModelSelectDialog";
        QTest::newRow("reset directions") << "OriginaVornResetlUpdateDialog";
    }

    void textsFit()
    {
        QFETCH(QString, dialog);
        auto d = makeDialog(dialog);
        // The dialog isn't shown here. The sizes come from the form, and the buttons and combos
        // are polished by hand before their fonts are measured.
        for (QLabel *label : d->findChildren<QLabel *>()) {
            // Labels without text, such as those that hold pictures, have nothing to measure.
            if (label->text().isEmpty())
                continue;
            // Substitute fonts have other widths, so a result without Arial's metrics would say
            // nothing about the form. Only labels whose own style names Arial ask for this. The
            // skip leaves the whole row, buttons and combos included.
            if (label->styleSheet().contains(QLatin1String("Arial")) && !hasArialMetrics(label))
                QSKIP("no font with Arial's metrics (fonts-liberation)");
            const QString clipped = labelTextClipped(label);
            QVERIFY2(clipped.isEmpty(), qPrintable(clipped));
        }
        for (QPushButton *button : d->findChildren<QPushButton *>()) {
            button->ensurePolished();
            // The size hint includes the style's own padding and minimum width, so it may exceed
            // the button by up to 40 pixels. The text alone is held to a stricter limit: on the
            // help button, 41 pixels wide, it must take less than 41.
            QVERIFY2(button->sizeHint().width() <= button->width() + 40, qPrintable(button->objectName()));
            QVERIFY2(button->fontMetrics().horizontalAdvance(button->text()) < button->width(),
                     qPrintable(button->objectName()));
        }
        for (QComboBox *combo : d->findChildren<QComboBox *>()) {
            combo->ensurePolished();
            // The room the style leaves for the text beside the arrow.
            QStyleOptionComboBox option;
            // Copies the combo's rectangle, state and font data into the option. The style works
            // out the edit field from that rectangle, so an option left unfilled would give a
            // meaningless width.
            option.initFrom(combo);
            const int room = combo->style()
                                 ->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo)
                                 .width();
            // Every item is measured, not just the current one, since any of them may be chosen
            // and then has to fit beside the arrow.
            for (int i = 0; i < combo->count(); ++i) {
                const int need = combo->fontMetrics().horizontalAdvance(combo->itemText(i));
                QVERIFY2(need <= room, qPrintable(QStringLiteral("%1 \"%2\" needs %3, has %4")
                                                      .arg(combo->objectName(), combo->itemText(i))
                                                      .arg(need)
                                                      .arg(room)));
            }
        }
    }

    // The pictures behind the resource paths are there, each the size of its place.
    void pictures_data()
    {
        QTest::addColumn<QString>("dialog");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("path");
        QTest::newRow("2000 TX") << "OriginaVornResetlUpdateDialog" << "sdi2ktxLabel"
                                 << ":/icons/Images/InfoImages/sdi_2k_tx_update.png";
        QTest::newRow("SDI RX") << "OriginaVornResetlUpdateDialog" << "sdi300rxLabel"
                                << ":/icons/Images/InfoImages/sdi_rx_update.png";
        QTest::newRow("SDI TX") << "OriginaVornResetlUpdateDialog" << "sdi300txLabel"
                                << ":/icons/Images/InfoImages/sdi_tx_update.png";
        QTest::newRow("stickers") << "serialRevHelpDialog" << "findSNImageLabel"
                                  << ":/icons/Images/InfoImages/sn_stickers.png";
    }

    void pictures()
    {
        QFETCH(QString, dialog);
        QFETCH(QString, label);
        QFETCH(QString, path);
        auto d = makeDialog(dialog);
        // Loaded straight from the resource path, apart from the label, so that a missing resource
        // and a label without its picture are reported separately.
        const QImage image(path);
        QVERIFY2(!image.isNull(), qPrintable(path));
        auto *shown = child<QLabel>(d.get(), label);
        const QPixmap pixmap = shown->pixmap(Qt::ReturnByValue);
        QVERIFY(!pixmap.isNull());
        QCOMPARE(pixmap.size(), image.size());
        // Together with the line above, this makes resource, pixmap and label the same size, so
        // the picture is neither scaled nor cut off.
        QCOMPARE(image.size(), shown->size());
    }

    // ---- The model code ----

    // The first matching rule wins; the revision combos count only where the line and kind ask for them.
    void modelCodeRules_data()
    {
        QTest::addColumn<int>("line");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("daxTxRevision");
        QTest::addColumn<int>("daxRxRevision");
        QTest::addColumn<int>("twoKRevision");
        QTest::addColumn<int>("code");
        const struct { int line, kind, tx, rx, twoK, code; } rows[] = {
            {0, 0, 0, 0, 0, 0},  {0, 1, 0, 0, 0, 1},  {0, 2, 0, 0, 0, 2},  {0, 3, 0, 0, 0, 3},
            {1, 2, 0, 0, 0, 4},  {1, 3, 0, 0, 0, 5},  {1, 0, 0, 1, 1, 6},  {1, 0, 1, 0, 0, 7},
            {1, 1, 1, 0, 1, 8},  {1, 1, 0, 1, 0, 9},  {2, 0, 1, 1, 0, 10}, {2, 0, 0, 0, 1, 11},
            {2, 0, 0, 0, 2, 12}, {2, 1, 0, 0, 0, 13}, {2, 2, 0, 0, 0, 14}, {2, 3, 0, 0, 0, 14},
            {-1, 0, 0, 0, 0, 14}, {0, -1, 0, 0, 0, 14}, {1, -1, 0, 0, 0, 14},
        };
        for (const auto &r : rows)
            QTest::addRow("line %d kind %d revisions %d/%d/%d", r.line, r.kind, r.tx, r.rx, r.twoK)
                << r.line << r.kind << r.tx << r.rx << r.twoK << r.code;
    }

    void modelCodeRules()
    {
        QFETCH(int, line);
        QFETCH(int, kind);
        QFETCH(int, daxTxRevision);
        QFETCH(int, daxRxRevision);
        QFETCH(int, twoKRevision);
        QFETCH(int, code);
        SelectVornModelDialog d;
        // The combos as they stand, without the product-line logic: the answer reads them, nothing else.
        child<QComboBox>(&d, "origVornComboBox")->setCurrentIndex(line);
        child<QComboBox>(&d, "origVornRxTxComboBox")->setCurrentIndex(kind);
        child<QComboBox>(&d, "origVornDaxSDITxRevComboBox")->setCurrentIndex(daxTxRevision);
        child<QComboBox>(&d, "origVornDaxSDIRxRevComboBox")->setCurrentIndex(daxRxRevision);
        child<QComboBox>(&d, "origVornDax2KTxRevComboBox")->setCurrentIndex(twoKRevision);
        QCOMPARE(d.selectedModelCode(), code);
    }

    // A code puts every combo where the table has it and lays the dialog out for it; the dialog answers the code back
    // (code 12 included). Each code is set on a dialog that a "Vorn 2000" choice left without its HDMI kinds, and on a
    // new one.
    void setSelectedModelCode_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("after2000");
        QTest::addColumn<int>("line");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("kinds");        // items of the kind combo
        // What shownParts() should give, in its order.
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<QString>("revisionCombo");
        // Stays -1 in rows that name no revision combo, where it isn't compared.
        QTest::addColumn<int>("revision");
        QTest::addColumn<int>("answer");

        const QStringList upgradable{"origVornRxTxComboBox", "warningUpgradableLabel"};
        // Builds the expected parts for a model that needs a revision. The names follow the order
        // of shownParts(), and the oldest revision brings the warning that refers to the older
        // tool.
        auto revised = [](const char *combo, bool oldest) {
            return QStringList{"origVornRxTxComboBox", "snAndRevLabel", QLatin1String(combo), "helpButton",
                               oldest ? "warningNotUpgradeableLabel" : "warningUpgradableLabel"};
        };
        const struct { int code, line, kind, kinds; QStringList shown; const char *combo; int revision; } rows[] = {
            {0, 0, 0, 4, upgradable, "", -1},
            {1, 0, 1, 4, upgradable, "", -1},
            {2, 0, 2, 4, upgradable, "", -1},
            {3, 0, 3, 4, upgradable, "", -1},
            {4, 1, 2, 4, upgradable, "", -1},
            {5, 1, 3, 4, upgradable, "", -1},
            {6, 1, 0, 4, revised("origVornDaxSDITxRevComboBox", true), "origVornDaxSDITxRevComboBox", 0},
            {7, 1, 0, 4, revised("origVornDaxSDITxRevComboBox", false), "origVornDaxSDITxRevComboBox", 1},
            {8, 1, 1, 4, revised("origVornDaxSDIRxRevComboBox", true), "origVornDaxSDIRxRevComboBox", 0},
            {9, 1, 1, 4, revised("origVornDaxSDIRxRevComboBox", false), "origVornDaxSDIRxRevComboBox", 1},
            {10, 2, 0, 2, revised("origVornDax2KTxRevComboBox", true), "origVornDax2KTxRevComboBox", 0},
            {11, 2, 0, 2, revised("origVornDax2KTxRevComboBox", false), "origVornDax2KTxRevComboBox", 1},
            {12, 2, 0, 2, revised("origVornDax2KTxRevComboBox", false), "origVornDax2KTxRevComboBox", 2},
            {13, 2, 1, 2, upgradable, "", -1},
            {14, -1, 0, 4, QStringList(), "", -1},
            {-1, -1, 0, 4, QStringList(), "", -1},
            {99, -1, 0, 4, QStringList(), "", -1},
        };
        // Every row runs twice, which turns 17 codes into 34 cases.
        for (bool after2000 : {false, true}) {
            for (const auto &r : rows) {
                // The suffix keeps the row names of the two passes apart. The last column expects
                // codes 0 to 13 back unchanged and 14 for any other number.
                QTest::addRow("code %d%s", r.code, after2000 ? " after Vorn 2000" : "")
                    << r.code << after2000 << r.line << r.kind << r.kinds << r.shown << QString::fromLatin1(r.combo)
                    << r.revision << (r.code >= 0 && r.code <= 13 ? r.code : 14);
            }
        }
    }

    void setSelectedModelCode()
    {
        QFETCH(int, code);
        QFETCH(bool, after2000);
        QFETCH(int, line);
        QFETCH(int, kind);
        QFETCH(int, kinds);
        QFETCH(QStringList, shown);
        QFETCH(QString, revisionCombo);
        QFETCH(int, revision);
        QFETCH(int, answer);
        SelectVornModelDialog d;
        d.show();
        if (after2000) {
            // Code 13 is a "Vorn 2000" receiver, so setting it removes the two HDMI items. The
            // count is checked first, to be sure that the row really starts from the shortened
            // list.
            d.setSelectedModelCode(13);
            QCOMPARE(child<QComboBox>(&d, "origVornRxTxComboBox")->count(), 2);
        }

        // After code 13, a code such as 3 needs kind index 3, which a list of two items doesn't
        // have. The setter must bring the HDMI items back before it selects the kind.
        d.setSelectedModelCode(code);

        QCOMPARE(child<QComboBox>(&d, "origVornComboBox")->currentIndex(), line);
        QCOMPARE(child<QComboBox>(&d, "origVornRxTxComboBox")->currentIndex(), kind);
        QCOMPARE(child<QComboBox>(&d, "origVornRxTxComboBox")->count(), kinds);
        QCOMPARE(shownParts(&d), shown);
        if (!revisionCombo.isEmpty())
            QCOMPARE(child<QComboBox>(&d, revisionCombo)->currentIndex(), revision);
        QCOMPARE(d.selectedModelCode(), answer);
    }

    // ---- What the user sees while choosing ----

    void newDialogShowsOnlyTheProductLine()
    {
        SelectVornModelDialog d;
        d.show();
        // With no product line chosen the answer is 14, although the hidden kind combo already
        // stands at index 0.
        QCOMPARE(d.selectedModelCode(), 14);
        QCOMPARE(shownParts(&d), QStringList());
        QVERIFY(child(&d, "modelTypeLabel")->isVisible());
        QVERIFY(child(&d, "origVornComboBox")->isVisible());
        QCOMPARE(child<QComboBox>(&d, "origVornComboBox")->currentText(), QString());
    }

    void choosing()
    {
        SelectVornModelDialog d;
        d.show();
        auto *kinds = child<QComboBox>(&d, "origVornRxTxComboBox");

        choose(&d, "origVornComboBox", 0);
        choose(&d, "origVornRxTxComboBox", 3);
        QCOMPARE(d.selectedModelCode(), 3);
        QCOMPARE(shownParts(&d), (QStringList{"origVornRxTxComboBox", "warningUpgradableLabel"}));

        // "Vorn 2000" has no HDMI units: HDMI RX becomes SDI RX and both HDMI items go.
        choose(&d, "origVornComboBox", 2);
        QCOMPARE(kinds->currentText(), QStringLiteral("SDI RX"));
        QCOMPARE(kinds->count(), 2);
        QCOMPARE(d.selectedModelCode(), 13);
        QCOMPARE(shownParts(&d), (QStringList{"origVornRxTxComboBox", "warningUpgradableLabel"}));

        // Back to "Vorn": the HDMI items return at 2 and 3, the kind stays.
        choose(&d, "origVornComboBox", 0);
        QCOMPARE(kinds->count(), 4);
        QCOMPARE(kinds->itemText(2), QStringLiteral("HDMI TX"));
        QCOMPARE(kinds->itemText(3), QStringLiteral("HDMI RX"));
        // The answer is 1 and not the earlier 3: the kind changed to SDI RX by the "Vorn 2000"
        // step is kept, and the first HDMI choice isn't brought back.
        QCOMPARE(d.selectedModelCode(), 1);

        // DAX SDI transmitter of the oldest revisions: not upgradeable here, with the link.
        choose(&d, "origVornComboBox", 1);
        choose(&d, "origVornRxTxComboBox", 0);
        choose(&d, "origVornDaxSDITxRevComboBox", 0);
        QCOMPARE(shownParts(&d), (QStringList{"origVornRxTxComboBox", "snAndRevLabel", "origVornDaxSDITxRevComboBox",
                                              "helpButton", "warningNotUpgradeableLabel"}));
        QCOMPARE(d.selectedModelCode(), 6);
        // The newer revision changes only the warning and the code, from 6 to 7. The rest of the
        // layout stays as it was.
        choose(&d, "origVornDaxSDITxRevComboBox", 1);
        QCOMPARE(shownParts(&d), (QStringList{"origVornRxTxComboBox", "snAndRevLabel", "origVornDaxSDITxRevComboBox",
                                              "helpButton", "warningUpgradableLabel"}));
        QCOMPARE(d.selectedModelCode(), 7);

        // The receiver's revision combo takes the same place; the kind combo's slot runs the line's logic whatever
        // index it is given.
        kinds->setCurrentIndex(1);
        // The signal carries 3, HDMI RX, while the combo itself stands at 1, SDI RX. The
        // receiver's revision combo appears, so the layout follows the combo and not the argument.
        emit kinds->activated(3);
        QCOMPARE(shownParts(&d), (QStringList{"origVornRxTxComboBox", "snAndRevLabel", "origVornDaxSDIRxRevComboBox",
                                              "helpButton", "warningUpgradableLabel"}));
        // Until now this combo stood at its starting index 1, hence the upgradable warning just
        // before. Index 0 turns the answer into 8.
        choose(&d, "origVornDaxSDIRxRevComboBox", 0);
        QCOMPARE(d.selectedModelCode(), 8);

        // The 2000 transmitter: its serial-range combo, oldest range not upgradeable.
        choose(&d, "origVornComboBox", 2);
        choose(&d, "origVornRxTxComboBox", 0);
        QCOMPARE(shownParts(&d), (QStringList{"origVornRxTxComboBox", "snAndRevLabel", "origVornDax2KTxRevComboBox",
                                              "helpButton", "warningUpgradableLabel"}));
        // The serial-range combo hasn't been touched yet and still stands at its starting index 2,
        // which gives 12.
        QCOMPARE(d.selectedModelCode(), 12);
        choose(&d, "origVornDax2KTxRevComboBox", 0);
        QCOMPARE(shownParts(&d).last(), QStringLiteral("warningNotUpgradeableLabel"));
        QCOMPARE(d.selectedModelCode(), 10);
    }

    void buttons()
    {
        SelectVornModelDialog d;
        d.setSelectedModelCode(9);
        // exec() blocks in an event loop of its own, so the click has to be queued beforehand. The
        // timer fires once that loop is running.
        QTimer::singleShot(0, &d, [&d] { child<QPushButton>(&d, "applyButton")->click(); });
        QCOMPARE(d.exec(), int(QDialog::Accepted));
        QCOMPARE(d.selectedModelCode(), 9);
        QTimer::singleShot(0, &d, [&d] { child<QPushButton>(&d, "closeButton")->click(); });
        QCOMPARE(d.exec(), int(QDialog::Rejected));
        // The selection stays for the next run.
        QCOMPARE(d.selectedModelCode(), 9);

        // "?" shows the help without blocking; its OK closes it.
        d.show();
        child<QPushButton>(&d, "helpButton")->click();
        // The help dialog is a child of the selection dialog, which is how it can be found here.
        auto *help = d.findChild<serialRevHelpDialog *>();
        QVERIFY(help);
        QVERIFY(help->isVisible());
        QVERIFY(!help->isModal());
        // Searched from the help dialog, because the selection dialog has an applyButton of its
        // own.
        child<QPushButton>(help, "applyButton")->click();
        QVERIFY(!help->isVisible());

        OriginalVornModelSelectDialog line;
        QCOMPARE(line.modelIndex(), -1);
        line.setModelIndex(1);
        QCOMPARE(line.modelIndex(), 1);
        QTimer::singleShot(0, &line, [&line] { child<QPushButton>(&line, "applyButton")->click(); });
        QCOMPARE(line.exec(), int(QDialog::Accepted));
        QCOMPARE(line.modelIndex(), 1);
        // The list has two entries, so 2 is out of range and clears the choice instead of keeping
        // 1.
        line.setModelIndex(2);
        QCOMPARE(line.modelIndex(), -1);
    }

    // The link opens the maker's downloads page at its first-generation section in the browser, whatever the link
    // says; the site is the one the settings name.
    void downloadsLink()
    {
        {
            // The inner block destroys this object before the package record is rebuilt, which
            // makes sure that the value has been written out by then.
            QSettings settings(QStringLiteral("Marovin"), QStringLiteral("VornManager"));
            // The base address ends in a slash, and the expected addresses below have just one
            // slash before "pages".
            settings.setValue(QStringLiteral("Settings/WebSiteBaseUrl"), QStringLiteral("https://site.example/"));
        }
        gFirmwarePackageInfo = FirmwarePackageInfo();

        SelectVornModelDialog d;
        // Code 6 is one of the models whose warning carries the link, so the label shows and can
        // be checked.
        d.setSelectedModelCode(6);
        d.show();
        auto *label = child<QLabel>(&d, "warningNotUpgradeableLabel");
        QVERIFY(label->isVisible());
        QVERIFY(label->textInteractionFlags() & Qt::LinksAccessibleByMouse);
        // With openExternalLinks on, QLabel would open the target itself and not emit
        // linkActivated, and the dialog could never put its own address in place of the link word.
        QVERIFY(!label->openExternalLinks());
        // Emitted directly, in place of a mouse click on the link. The second call carries a
        // foreign address, and both must lead to the same page.
        emit label->linkActivated(QStringLiteral("vornutility"));
        emit label->linkActivated(QStringLiteral("http://elsewhere.example/"));

        QCOMPARE(m_prompts.opened, (QStringList{"https://site.example/pages/downloads#vorn",
                                                "https://site.example/pages/downloads#vorn"}));
        QSettings(QStringLiteral("Marovin"), QStringLiteral("VornManager")).clear();
        // Built anew after the settings are cleared, so that the test's site doesn't remain in the
        // shared record for later tests.
        gFirmwarePackageInfo = FirmwarePackageInfo();
    }

    // ---- The reset directions ----

    void resetPicture_data()
    {
        QTest::addColumn<int>("model");
        QTest::addColumn<QString>("shown");
        // Only 720 and 725 have pictures of their own. Every other number in the table, -1
        // included, gets sdi2ktxLabel.
        QTest::newRow("720 SDI TX") << 720 << "sdi300txLabel";
        QTest::newRow("725 SDI RX") << 725 << "sdi300rxLabel";
        QTest::newRow("700") << 700 << "sdi2ktxLabel";
        QTest::newRow("768 2000 TX") << 768 << "sdi2ktxLabel";
        QTest::newRow("no model") << -1 << "sdi2ktxLabel";
    }

    void resetPicture()
    {
        QFETCH(int, model);
        QFETCH(QString, shown);
        OriginaVornResetlUpdateDialog d;
        d.show();
        // Chosen again at every showing: first for another model, then for this one.
        d.showInstructionImageForModel(model == 725 ? 720 : 725);
        // The model chosen just before is 720 when this one is 725, and 725 otherwise, so its
        // picture always differs from the expected one. A picture left over from the first choice
        // would appear as a second name in the list.
        d.showInstructionImageForModel(model);
        QStringList visible;
        for (const char *name : {"sdi2ktxLabel", "sdi300rxLabel", "sdi300txLabel"}) {
            if (child(&d, QLatin1String(name))->isVisible())
                visible << QLatin1String(name);
        }
        QCOMPARE(visible, QStringList{shown});
    }

    // "Cancel Upgrade" and the window's close box cancel alike, once each.
    // Every way of leaving the directions cancels the waiting upgrade exactly once: the busy dialog is hidden while
    // they are up, so a way out that cancels nothing would leave the run waiting with nothing on screen.
    void resetCancel_data()
    {
        QTest::addColumn<QString>("way");
        QTest::newRow("Escape") << "escape";
        QTest::newRow("close box") << "close box";
        QTest::newRow("Cancel Upgrade") << "button";
        QTest::newRow("close()") << "close";
    }

    void resetCancel()
    {
        QFETCH(QString, way);
        OriginaVornResetlUpdateDialog d;
        // The spy is never cleared, so its count runs on over both rounds.
        QSignalSpy cancelled(&d, &OriginaVornResetlUpdateDialog::cancelUpgrade);
        // Shown and left twice: the window keeps the one dialog and shows it at every wait for the bootloader.
        for (int round = 1; round <= 2; ++round) {
            d.show();
            // The window must really be up before the ways out are tried: the close box needs its
            // native window, and Escape goes to the widget with the focus.
            QVERIFY(QTest::qWaitForWindowExposed(&d));
            if (way == QLatin1String("escape")) {
                QWidget *focus = QApplication::focusWidget();
                // The key goes to the focused widget, as it would from a keyboard, and passes up
                // to the dialog if that widget doesn't use it. If the focus is nowhere or outside
                // the dialog, the dialog gets the key itself.
                QTest::keyClick(focus && d.isAncestorOf(focus) ? focus : &d, Qt::Key_Escape);
            } else if (way == QLatin1String("close box")) {
                // What the window system sends when the title bar's close button is pressed.
                QCloseEvent closeBox;
                // Sent to the native window and not to the dialog, so it takes the same path as a
                // real click on the title bar. The "close" row calls the widget's own close()
                // instead.
                QCoreApplication::sendEvent(d.windowHandle(), &closeBox);
            } else if (way == QLatin1String("button")) {
                child<QPushButton>(&d, "closeButton")->click();
            } else {
                QVERIFY(d.close());
            }
            // Lets events still queued run first, so that a second, late cancel would be counted
            // as well.
            QCoreApplication::processEvents();
            // One cancel per round means 1 after the first and 2 after the second. A way out that
            // cancelled twice would already show 2 in round one, and one that cancelled only the
            // first time would stay at 1 in round two.
            QCOMPARE(cancelled.count(), round);
            QVERIFY(!d.isVisible());
        }
    }
};

// Supplies main() with the application object that widgets need. The include after it brings in
// the meta-object code, which a Q_OBJECT class defined in a .cpp file requires.
QTEST_MAIN(TestModelDialogs)
#include "tst_modeldialogs.moc"
