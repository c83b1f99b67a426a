// The Pairing tab of the main window's form, page by page: which widgets each page holds, the instruction texts
// transcribed word for word (the pairing code and the device view find the widgets by these names, and users follow
// these texts step by step), how the texts are set, the buttons level with the lines that introduce them, the
// instruction links, the pictures and the two tables.
#include "TableLook.h"
#include "ui_updatesdialog.h"

#include <QtTest>
#include <QtWidgets>

namespace {

const QChar kNbsp(0x00a0);
// Gap between a heading such as "Step 1:" and its text in the expected strings. Ordinary spaces
// would compare unequal, because shownText() keeps the no-break spaces of the form.
const QString kTwoNbsp = QString(2, QChar(0x00a0));

// The label's text as the label shows it: paragraphs and line breaks as line feeds, no-break spaces kept.
QString shownText(const QLabel *label)
{
    // A label's text() hands back its markup, so the document parses it as rich text before
    // anything is compared.
    QTextDocument doc;
    doc.setHtml(label->text());
    // toPlainText() would turn no-break spaces into ordinary ones, and the gaps after the headings
    // could no longer be told apart from plain spaces.
    QString raw = doc.toRawText();
    // A paragraph end and a line break inside a paragraph become the same line feed, so the
    // expected texts do not depend on which of the two the markup uses. An empty paragraph between
    // two steps comes out as two line feeds, which is how steps() joins them.
    raw.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    raw.replace(QChar::LineSeparator, QLatin1Char('\n'));
    return raw;
}

// The character format at the first letter of `piece` in the label's text.
QTextCharFormat formatAt(const QLabel *label, const QString &piece, bool *found)
{
    // Parses the markup just as shownText() does, then reads the format through a cursor. The
    // result belongs to the first match of `piece`, so a caller has to pick words that do not
    // occur earlier in the label.
    QTextDocument doc;
    doc.setHtml(label->text());
    // The search ignores case by default and works paragraph by paragraph, so `piece` must lie
    // within one paragraph.
    const QTextCursor at = doc.find(piece);
    *found = !at.isNull();
    // The default format returned here is neither bold nor italic and could pass for a real
    // result, so callers test `found` before they look at it.
    if (!*found)
        return QTextCharFormat();
    QTextCursor c(&doc);
    // A cursor reports the format of the character before it, hence the step past the first
    // letter. For a match starting at position 10 the cursor goes to 11 and reports character 10;
    // left at 10, it would report the gap or heading in front of the piece.
    c.setPosition(at.selectionStart() + 1);
    return c.charFormat();
}

// The vertical span, in the label's parent's coordinates, of the line holding `piece` as the label lays it out.
QPair<int, int> lineSpan(const QLabel *label, const QString &piece)
{
    // Lays the text out a second time with the label's own font and width, so that lines wrap
    // where the label wraps them, then adds up three offsets: the text within the label, the
    // paragraph within the text and the line within the paragraph. The span is {-1, -1} when the
    // piece is not found.
    QTextDocument doc;
    // A new document starts with a margin around its text, which would shift each line down and
    // narrow the width available for wrapping.
    doc.setDocumentMargin(0);
    doc.setDefaultFont(label->font());
    doc.setHtml(label->text());
    // The width decides the wrapping, and with it how far down a line lies, so it has to be set
    // before the layout is read.
    doc.setTextWidth(label->width());
    const qreal height = doc.size().height(); // lays the text out
    const QTextCursor at = doc.find(piece);
    if (at.isNull())
        return {-1, -1};
    // The layout of a paragraph counts characters from the paragraph's start, while the cursor
    // counts from the document's start. With a paragraph starting at 40 and a match at 52, the
    // line asked for is the one holding character 12.
    const QTextBlock block = doc.findBlock(at.selectionStart());
    const QTextLayout *layout = block.layout();
    const QTextLine line = layout->lineForTextPosition(at.selectionStart() - block.position());
    // The line is invalid if the layout has none at that position; the caller then gets the same
    // result as for a piece that is not found.
    if (!line.isValid())
        return {-1, -1};
    // line.y() is relative to the paragraph, so the paragraph's own top has to be added to it.
    const qreal blockTop = doc.documentLayout()->blockBoundingRect(block).top();
    qreal offset = 0;
    if (label->alignment() & Qt::AlignVCenter)
        offset = (label->height() - height) / 2;
    // Adding label->y() moves the result into the parent's coordinates, the ones geometry() uses
    // for a sibling, so the two can be compared directly.
    const int top = label->y() + int(offset + blockTop + line.y());
    return {top, top + int(line.height())};
}

// Stands in for the main window as the form's parent and records which link handler ran. The slots
// are named on_<object>_<signal>, the pattern by which Qt connects slots to child widgets by name;
// nothing in this suite connects them explicitly, so renaming a slot or its label breaks the links
// test.
class PairingHost : public QDialog
{
    Q_OBJECT
public:
    // Handler calls in the order they came, each with the prefix of the slot that took it. The
    // prefix is needed because the gen3 and gen4 labels carry the same target. links() empties the
    // list before it starts.
    QStringList links;
public slots:
    void on_usbConnectAndPowerLabel_gen2_linkActivated(QString link) { links << QStringLiteral("gen2:") + link; }
    void on_usbConnectAndPowerLabel_gen3_linkActivated(QString link) { links << QStringLiteral("gen3:") + link; }
    void on_usbConnectAndPowerLabel_gen4_linkActivated(QString link) { links << QStringLiteral("gen4:") + link; }
};

// Builds the expected text of an instruction label. The texts "A" and "B" give "Step 1:", the gap,
// "A", a blank line, "Step 2:", the gap and "B". If `headings` is given it replaces the numbered
// headings and needs an entry for each text, because it is read by the same index.
QString steps(const QStringList &texts, const QString &gap = kTwoNbsp, const QStringList &headings = {})
{
    QStringList parts;
    for (int i = 0; i < texts.size(); ++i) {
        const QString heading = headings.isEmpty() ? QStringLiteral("Step %1:").arg(i + 1) : headings.at(i);
        parts << heading + gap + texts.at(i);
    }
    // Two line feeds are what shownText() yields for steps separated by an empty paragraph.
    return parts.join(QLatin1String("\n\n"));
}

// Has to stay below kTwoNbsp: constants at namespace scope in one source file are initialised in
// the order they are written, and this one reads the other while it is built.
const QString kNoteFull = QStringLiteral("NOTE:") + kTwoNbsp
    + QStringLiteral("Before starting the pairing process, please confirm that both the transmitter and the receiver have "
                     "the same Region Settings and Frequency Selections. Please contact support for setting Region.");

} // namespace

// All tests share one form, built once in initTestCase(), and read it without the real window's
// logic behind it. Qt Test runs the slots in the order they are declared, so a test that changes
// the form has to put it back for those after it.
class tst_PairingForm : public QObject
{
    Q_OBJECT

    PairingHost host;
    // Gives direct access to the stack and to the deferred pages. Most checks go through named()
    // instead, because the object names are themselves part of what is being tested.
    Ui::updatesdialog ui;

    // Searches all descendants of the host and returns null if none has both this name and the
    // type T. With the default T a push button and a label are found alike, which
    // buttonsLevelWithTheirLines() relies on.
    template <typename T = QWidget> T *named(const QString &name) const { return host.findChild<T *>(name); }

private slots:
    void initTestCase()
    {
        // The form is laid out on a plain host dialog, so the texts, sizes and indices read later
        // are those of the form itself, before any program code has changed them.
        ui.setupUi(&host);
        // The pages the window does not open on are built on first use; this suite reads the whole form.
        ui.lazyForm.buildAll();
        // The host has to be on screen, since isVisible() on a child is false while its window is
        // hidden.
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
    }

    // Comes first because it checks the page the form opens on. The indices matter as much as the
    // names: the paired-devices tests compare the stack's current index with the bare numbers 8,
    // 11 and 13.
    void startPageAndIndices()
    {
        // Fourteen pages, so 13 is the last valid index; inserting a page before the end would
        // shift the numbers that other code uses.
        QCOMPARE(ui.pairingStackedWidget->count(), 14);
        QCOMPARE(ui.pairingStackedWidget->currentIndex(), 6);
        QCOMPARE(ui.pairingStackedWidget->currentWidget()->objectName(), QStringLiteral("pairingStackedPagePleaseConnect"));
        QCOMPARE(ui.pairingStackedWidget->widget(12)->objectName(), QStringLiteral("page"));
        ui.pairingStackedWidget->setCurrentIndex(13);
        QCOMPARE(ui.pairingStackedWidget->currentWidget()->objectName(), QStringLiteral("unpairedDevicesPage"));
        // A widget counts as visible only if all its ancestors are, so this also shows that the
        // table sits on the page just selected.
        QVERIFY(named(QStringLiteral("pairedDevicesListTableWidget"))->isVisible());
        // Goes back to the opening page, because the later tests use the same form.
        ui.pairingStackedWidget->setCurrentIndex(6);
    }

    // One row per widget with its exact class and its direct parent. A widget added to or moved
    // within the tab needs its row here changed as well.
    void widgets_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("className");
        QTest::addColumn<QString>("parent");
        // The object name doubles as the row's tag, so a failure names the widget at once.
        auto row = [](const char *n, const char *cls, const char *parent) {
            QTest::newRow(n) << QString::fromLatin1(n) << QString::fromLatin1(cls) << QString::fromLatin1(parent);
        };
        // Eleven pages keep their widgets inside a group box, so rows for those widgets name the
        // box as parent, not the page. The widgets of wiredPairingPage and unpairedDevicesPage lie
        // on the page itself and name the page.
        const struct { const char *page; const char *group; } groups[] = {
            {"pairingStackPageRx", "pairingRxGroupBox"}, {"pairingStackedPageTx", "pairingTxGroupBox"},
            {"pairingStackedPageUseRx", "pairingTxGroupBox_2"}, {"pairingStackedPageNextGen", "pairingTxGroupBox_3"},
            {"pairingStackedPageOld2KRx", "pairingRxGroupBox_2"}, {"pairingStackedPageAwaitingInfo", "pairingRxGroupBox_3"},
            {"pairingStackedPagePleaseConnect", "pairingRxGroupBox_4"}, {"pairingStackedPageNoPairing", "pairingRxGroupBox_5"},
            {"pairingStackedGenericPageNewGen", "pairingTxGroupBox_4"}, {"pairingStackedPageNewGen", "pairingTxGroupBox_5"},
            {"pairingStackedGenericPageVorn4K", "pairingTxGroupBox_6"}};
        for (const auto &g : groups)
            row(g.group, "QGroupBox", g.page);
        for (const char *n : {"pairingWarningLabel", "rxPairingInstructionsLabel", "txPairSdiImageLabel", "txPairHdmiImageLabel"})
            row(n, "QLabel", "pairingRxGroupBox");
        for (const char *n : {"pairingScanForTxBtn", "pairingSelectTxBtn"})
            row(n, "QPushButton", "pairingRxGroupBox");
        row("pairingWarningLabel_2", "QLabel", "pairingTxGroupBox");
        row("txPairingInstructionsLabel_2", "QLabel", "pairingTxGroupBox");
        row("pairingStartRegistrationBtn", "QPushButton", "pairingTxGroupBox");
        row("pairingWarningLabel_3", "QLabel", "pairingTxGroupBox_2");
        row("txPairingInstructionsLabel_3", "QLabel", "pairingTxGroupBox_2");
        // The number at the end of a name is no guide to its page: pairingTxGroupBox_3 holds
        // rxPairingInstructionsLabel_2 and pairingWarningLabel_4. Take the parent from these rows,
        // not from the suffix.
        for (const char *n : {"pairingWarningLabel_4", "rxPairingInstructionsLabel_2", "txPairHdmiImageLabel_2"})
            row(n, "QLabel", "pairingTxGroupBox_3");
        row("pairingWarningLabel_5", "QLabel", "pairingRxGroupBox_2");
        row("rxPairingInstructionsLabel_3", "QLabel", "pairingRxGroupBox_2");
        for (const char *n : {"pairingScanForTx2KBtn", "pairingSelectTx2KBtn"})
            row(n, "QPushButton", "pairingRxGroupBox_2");
        row("awaitingModelInfoLabel", "QLabel", "pairingRxGroupBox_3");
        for (const char *n : {"usbConnectAndPowerTitleLabel", "usbConnectAndPowerLabel", "usbConnectAndPowerLabel_gen2",
                              "usbConnectAndPowerLabel_gen3", "usbConnectAndPowerLabel_gen4"})
            row(n, "QLabel", "pairingRxGroupBox_4");
        row("usbConnectAndPowerLabel_3", "QLabel", "pairingRxGroupBox_5");
        for (const char *n : {"pairingWarningLabel_7", "rxPairingInstructionsLabel_5", "rxPairingInstructionsLabel_unpairAll"})
            row(n, "QLabel", "pairingTxGroupBox_4");
        for (const char *n : {"wiredPairingModeButton", "unpairAllButton_ThirdGen", "goBackToNoConnectedPagePairingButton"})
            row(n, "QPushButton", "pairingTxGroupBox_4");
        for (const char *n : {"pairingConnectedDevicesLabel_2", "scanningConnectedDevicesLabel", "pairingConnectedDevicesLabel"})
            row(n, "QLabel", "wiredPairingPage");
        row("connectedDevicesTableWidget", "QTableWidget", "wiredPairingPage");
        for (const char *n : {"cancelWiredPairingButton", "startWiredPairingButton"})
            row(n, "QPushButton", "wiredPairingPage");
        for (const char *n : {"pairingWarningLabel_8", "rxPairingInstructionsLabel_6", "txPairHdmiImageLabel_5"})
            row(n, "QLabel", "pairingTxGroupBox_5");
        for (const char *n : {"cancelWirelessPairingButton", "pairModeButton"})
            row(n, "QPushButton", "pairingTxGroupBox_5");
        row("rxPairingInstructionsLabel_7", "QLabel", "pairingTxGroupBox_6");
        for (const char *n : {"wiredPairingModeButton_2", "unpairAllButton", "pairedDevicesButton",
                              "goBackToNoConnectedPagePairingButton_2"})
            row(n, "QPushButton", "pairingTxGroupBox_6");
        for (const char *n : {"pairedDevicesLabel", "unpairingDevicesLabel", "noPairedDevicesLabel"})
            row(n, "QLabel", "unpairedDevicesPage");
        row("pairedDevicesListTableWidget", "QTableWidget", "unpairedDevicesPage");
        for (const char *n : {"goBackToPairingMainPageButton", "unpairDevicesButton"})
            row(n, "QPushButton", "unpairedDevicesPage");
    }

    // Collects every widget of that name instead of taking the first, so a duplicate name fails
    // the count of 1. With two widgets of one name, findChild() would return just one and code
    // could act on the wrong widget.
    void widgets()
    {
        QFETCH(QString, name);
        QFETCH(QString, className);
        QFETCH(QString, parent);
        const QList<QWidget *> found = host.findChildren<QWidget *>(name);
        QCOMPARE(found.size(), 1);
        // The meta-object gives the exact class, so replacing a QLabel by a subclass with its own
        // Q_OBJECT fails here, although a cast to QLabel would still work.
        QCOMPARE(QString::fromLatin1(found.first()->metaObject()->className()), className);
        QCOMPARE(found.first()->parentWidget()->objectName(), parent);
    }

    void nothingElseOnThePages()
    {
        // The page that no code selects holds nothing; every other widget of the tab is one of the table above.
        QVERIFY(ui.pairingStackedWidget->widget(12)->findChildren<QWidget *>().isEmpty());
    }

    void groupBoxes()
    {
        const QList<QGroupBox *> boxes = ui.pairingStackedWidget->findChildren<QGroupBox *>();
        // Matches the eleven entries of `groups` in widgets_data(); a page added with a box of its
        // own changes both places.
        QCOMPARE(boxes.size(), 11);
        for (const QGroupBox *box : boxes) {
            QCOMPARE(box->title(), QStringLiteral("Pairing Instructions:"));
            // The box of the 4K page is 20 pixels lower than the other ten.
            const QSize expected = box->objectName() == QLatin1String("pairingTxGroupBox_6") ? QSize(561, 371) : QSize(561, 391);
            QCOMPARE(box->size(), expected);
        }
    }

    // Expected texts in the form shownText() produces: a line feed for each paragraph end or line
    // break, and no-break spaces where the form has them. The comparison is exact, so a space or
    // line break changed in the form has to be changed here too.
    void texts_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        auto row = [](const char *n, const QString &text) { QTest::newRow(n) << QString::fromLatin1(n) << text; };
        const QString adding = QStringLiteral("\"Adding VornXXXX, press OK to continue\"");
        // Begins with a full stop because it is appended to a quoted screen message and ends that
        // sentence.
        const QString cycle = QStringLiteral(". If not, power cycle the receiver and the transmitter and try again.");

        for (const char *n : {"pairingWarningLabel", "pairingWarningLabel_2", "pairingWarningLabel_3", "pairingWarningLabel_5"})
            row(n, kNoteFull);
        // Like kNoteFull but without the closing sentence about support, hence spelled out
        // separately.
        row("pairingWarningLabel_4", QStringLiteral("NOTE:") + kTwoNbsp
                + QStringLiteral("Before starting the pairing process, please confirm that both the transmitter and the "
                                 "receiver have the same Region Settings and Frequency Selections."));
        // Here an ordinary space follows "NOTE:", not the two no-break spaces of the other notes.
        row("pairingWarningLabel_7",
            QStringLiteral("NOTE: Make sure Region is set before pairing. When the new region has been set on the TX, it "
                           "will send the configuration to the RX next time they are linked. Please contact support for "
                           "setting Region."));
        // Differs from kNoteFull in its wording, "Frequencies Enabled" in place of "Frequency
        // Selections", so the constant cannot be reused.
        row("pairingWarningLabel_8", QStringLiteral("NOTE:") + kTwoNbsp
                + QStringLiteral("Before starting the pairing process, please confirm that both the transmitter and the "
                                 "receiver have the same Region Settings and Frequencies Enabled. Please contact support "
                                 "for setting Region."));
        row("rxPairingInstructionsLabel", steps({
            QStringLiteral("Connect a monitor to the receiver's video output; and power on the transmitter."),
            QStringLiteral("Click the 'Scan for TX' button in order to disconnect from the previous Transmitter and to "
                           "begin scanning for a new one."),
            QStringLiteral("Confirm that \"Press button on Vorn Transmitter for 5 seconds\" or \"Please Activate "
                           "Registration on Transmitter Unit\" is displayed on the receiver's output. If not, power "
                           "cycle the receiver and try again."),
            QStringLiteral("On the transmitter, use a paper clip (or similar) to press the Pair Mode button. After a few "
                           "seconds, the receiver should display ") + adding + cycle,
            QStringLiteral("Click the 'OK' button to initiate the pairing process. This process takes up to a minute. If "
                           "pairing fails, power cycle the receiver and the transmitter and try again.")}));
        // The line feed inside the second step is a break set in the label itself. Wrapping done
        // by the label at its width never shows up in shownText(), so such a break has to be
        // written out.
        row("txPairingInstructionsLabel_2", steps({
            QStringLiteral("Connect a monitor to the receiver's video output; and power on the receiver."),
            QStringLiteral("Click the 'Start Pair Mode' button in order to begin the\npairing process."),
            QStringLiteral("Disconnect the USB cable from Vorn Transmitter, connect it to the Receiver, and then continue "
                           "to follow the instructions for pairing...")}));
        // A single step with its own heading; without the third argument steps() would expect
        // "Step 1:".
        row("txPairingInstructionsLabel_3", steps({
            QStringLiteral("The Pairing process is initiated from the Receiver, not the Transmitter. Please disconnect "
                           "the USB cable from Vorn Transmitter, connect it to the Receiver, and then continue to follow "
                           "the instructions for pairing...")}, kTwoNbsp, {QStringLiteral("First Step:")}));
        row("rxPairingInstructionsLabel_2", steps({
            QStringLiteral("Connect a monitor to the receiver's video output; and power on the transmitter and receiver."),
            QStringLiteral("Use the Menu joystick on the receiver to start the pairing process."),
            QStringLiteral("Confirm that \"Please Activate Registration on Transmitter Unit\" is displayed on the "
                           "receiver's output. If not, power cycle the receiver and try again."),
            QStringLiteral("On the transmitter, use a paper clip (or similar) to press the Pair Mode button. After a few "
                           "seconds, the receiver should display ") + adding + cycle,
            QStringLiteral("Use the Menu joystick to select 'OK' to pair to the transmitter. This process takes up to a "
                           "minute. If pairing fails, power cycle the receiver and the transmitter and try again.")}));
        // The first step contains a blank line of its own. It stays one entry in the list,
        // otherwise its second paragraph would be numbered as Step 2.
        row("rxPairingInstructionsLabel_3", steps({
            QStringLiteral("Connect a monitor to the receiver's video output; and power on the transmitter.\n\nIf you "
                           "have not yet initiated the Pairing process from the Transmitter, please disconnect the USB "
                           "cable from Vorn Receiver, connect it to the Transmitter, and then continue to follow the "
                           "transmitter instructions for pairing..."),
            QStringLiteral("Click the 'Scan for TX' button in order to disconnect from the\nprevious Transmitter and to "
                           "begin scanning for a new one. After a few seconds, the receiver should display ") + adding + cycle,
            QStringLiteral("Click the 'OK' button to initiate the pairing process. This\nprocess takes up to a minute. "
                           "If pairing fails, power cycle the\nreceiver and the transmitter and try again.")}));
        row("awaitingModelInfoLabel", QStringLiteral("...Awaiting retrieval of Vorn model info..."));
        // Five product lines separated by blank lines. The first two are answered by the two lines
        // of usbConnectAndPowerLabel, the other three by a link label each, so a line added here
        // moves the lines that those labels have to stay level with.
        row("usbConnectAndPowerTitleLabel",
            QStringLiteral("* Vorn/Vorn Dax (1st Generation):\n\n* Vorn Dax 2000 (1st Generation):\n\n* Vorn Dax 300 / 600 "
                           "/ 2000 (2nd Generation):\n\n* Vorn Dax 500 / 1000 / 3000 (3rd Generation):\n\n* Vorn-4K 750 / "
                           "1500 / Olo :"));
        row("usbConnectAndPowerLabel", QStringLiteral("Please connect Vorn RX via USB.\n\nPlease connect Vorn TX via USB."));
        for (const char *n : {"usbConnectAndPowerLabel_gen2", "usbConnectAndPowerLabel_gen3", "usbConnectAndPowerLabel_gen4"})
            row(n, QStringLiteral("Click here to view pairing instructions."));
        row("usbConnectAndPowerLabel_3", QStringLiteral("...No Pairing is available for the currently selected Vorn Device..."));
        // The runs of line feeds are layout, not decoration: they open the space in which the
        // Wired Pairing button sits. buttonsLevelWithTheirLines() fails if the gap becomes too
        // small for it.
        row("rxPairingInstructionsLabel_5",
            QStringLiteral("\nThere are two device pairing method available:\n\n\nWired Pairing : Devices are paired over "
                           "USB by connecting all of them to this computer (Recommended). \n\nTo use this method, click "
                           "here:\n\n\n\nWireless Pairing : Devices are paired over a wireless link using the Brennow App."));
        row("rxPairingInstructionsLabel_unpairAll",
            QStringLiteral("Unpair All : To unpair your device from all paired devices, click here:"));
        row("pairingConnectedDevicesLabel_2", QStringLiteral("Wired Pairing Mode"));
        row("scanningConnectedDevicesLabel", QStringLiteral("Scanning for Connected Devices...."));
        row("pairingConnectedDevicesLabel", QStringLiteral("Pairing Connected Devices...."));
        // The only instruction label whose headings are followed by one ordinary space, hence the
        // explicit gap.
        row("rxPairingInstructionsLabel_6", steps({
            QStringLiteral("Connect a monitor to the receiver's video output and power on both the transmitter and receiver."),
            QStringLiteral("Use the Menu joystick on the receiver to enter the menu and select 'Pairing' to start the "
                           "pairing process."),
            QStringLiteral("Confirm that \"Please Activate Pairing on TX\" is displayed on the receiver's front panel or OSD."),
            QStringLiteral("Use a paper clip to depress the transmitter's reset button for one second, or with the "
                           "transmitter connected to the Vorn Manager, click the \"Pair Mode\" button on the bottom. After "
                           "a few seconds, the receiver's front panel or OSD should display \"Pairing: VornXXXX\"") + cycle,
            QStringLiteral("Use the Menu joystick on the receiver to select 'OK' to pair to the transmitter. This process "
                           "takes up to a minute. If pairing fails, power cycle the receiver and the transmitter and try "
                           "again.")}, QStringLiteral(" ")));
        // One label introduces three buttons, so removing a line feed near the top pulls up all
        // the lines below it and puts the later buttons out of level.
        row("rxPairingInstructionsLabel_7",
            QStringLiteral("\nThere are two device pairing methods available for Vorn-4K devices:\n\n\nWired Pairing : "
                           "Devices are paired over USB by connecting all of them to this computer (Recommended). \n\nTo "
                           "use this method, click here:\n\n\n\n\nWireless Pairing : Devices are paired over a wireless "
                           "link. \n\nTo use this method, sellect 'Pairing' in both the Tx and Rx front panel displays\n\n\n"
                           "Unpair All : To unpair your device from all paired devices, click here:\n\n\nPaired Devices : "
                           "To manager all paired devices to your device, click here:"));
        row("pairedDevicesLabel", QStringLiteral("Paired Devices"));
        row("unpairingDevicesLabel", QStringLiteral("Unpairing Devices"));
        row("noPairedDevicesLabel", QStringLiteral("No Paired Devices"));
    }

    void texts()
    {
        QFETCH(QString, name);
        QFETCH(QString, expected);
        const QLabel *label = named<QLabel>(name);
        // shownText() dereferences the label, so a missing name has to stop the test before the
        // comparison.
        QVERIFY(label);
        QCOMPARE(shownText(label), expected);
    }

    void buttonTexts()
    {
        // The spelling of the back buttons differs: the two goBackToNoConnectedPage buttons read
        // "<<Back", the other three "<< Back" with a space.
        const QList<QPair<const char *, const char *>> buttons = {
            {"pairingScanForTxBtn", "Scan for TX"}, {"pairingSelectTxBtn", "OK"},
            {"pairingStartRegistrationBtn", "Start Pair Mode"}, {"pairingScanForTx2KBtn", "Scan for TX"},
            {"pairingSelectTx2KBtn", "OK"}, {"wiredPairingModeButton", "Wired Pairing"},
            {"unpairAllButton_ThirdGen", "Unpair All"}, {"goBackToNoConnectedPagePairingButton", "<<Back"},
            {"cancelWiredPairingButton", "<< Back"}, {"startWiredPairingButton", "Pair Devices"},
            {"cancelWirelessPairingButton", "<< Back"}, {"pairModeButton", "Pair Mode"},
            {"wiredPairingModeButton_2", "Wired Pairing"}, {"unpairAllButton", "Unpair All"},
            {"pairedDevicesButton", "Paired Devices"}, {"goBackToNoConnectedPagePairingButton_2", "<<Back"},
            {"goBackToPairingMainPageButton", "<< Back"}, {"unpairDevicesButton", "Unpair Devices"}};
        for (const auto &b : buttons) {
            const QPushButton *button = named<QPushButton>(QLatin1String(b.first));
            // The test runs over a list without data rows, so the button's name is passed as the
            // message; a bare failure would not say which entry it was.
            QVERIFY2(button, b.first);
            QCOMPARE(button->text(), QString::fromLatin1(b.second));
        }
        for (const char *n : {"wiredPairingModeButton", "unpairAllButton_ThirdGen", "goBackToNoConnectedPagePairingButton",
                              "wiredPairingModeButton_2", "unpairAllButton", "pairedDevicesButton",
                              "goBackToNoConnectedPagePairingButton_2"}) {
            // No null check is needed here, because these seven names are also in the list above
            // and the first loop has already found them.
            const QPushButton *button = named<QPushButton>(QLatin1String(n));
            QVERIFY2(button->autoDefault() && !button->isDefault() && !button->isFlat(), n);
        }
    }

    void textStyles_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("piece");
        QTest::addColumn<bool>("bold");
        QTest::addColumn<bool>("italic");
        QTest::addColumn<QString>("colour"); // empty: not checked
        // Takes a tag apart from the label's name, since several rows look at different pieces of
        // the same label.
        auto row = [](const char *tag, const char *n, const QString &piece, bool bold, bool italic, const char *colour) {
            QTest::newRow(tag) << QString::fromLatin1(n) << piece << bold << italic << QString::fromLatin1(colour);
        };
        for (const char *n : {"pairingWarningLabel", "pairingWarningLabel_4", "pairingWarningLabel_8", "pairingWarningLabel_7"}) {
            row(qPrintable(QStringLiteral("%1 heading").arg(QLatin1String(n))), n, QStringLiteral("NOTE:"), true, false, "#fa6400");
            // Leaving out the first letter lets one piece fit both "Before starting" and "is set
            // before pairing".
            row(qPrintable(QStringLiteral("%1 text").arg(QLatin1String(n))), n, QStringLiteral("efore"), false, false, "#fa6400");
        }
        // Checks the words right after the heading, where bold type would show first if it ran on
        // too far.
        row("note 7 text", "pairingWarningLabel_7", QStringLiteral("Make sure"), false, false, "#fa6400");
        row("step heading", "rxPairingInstructionsLabel", QStringLiteral("Step 3:"), true, true, "");
        row("step text", "rxPairingInstructionsLabel", QStringLiteral("Confirm that"), false, false, "");
        row("screen message", "rxPairingInstructionsLabel", QStringLiteral("\"Adding VornXXXX"), false, true, "");
        row("first step", "txPairingInstructionsLabel_3", QStringLiteral("First Step:"), true, true, "");
        // These words open the second paragraph of the first step, which is italic although the
        // step's other text is not listed as such.
        row("2K italic hint", "rxPairingInstructionsLabel_3", QStringLiteral("If you have not"), false, true, "");
        row("page 10 step 2", "rxPairingInstructionsLabel_6", QStringLiteral("Step 2:"), true, true, "");
        // In this label the heading of step 2 is italic while those of steps 3 and 5 are not, so
        // the rows cannot be merged into one rule for step headings.
        row("page 10 step 3", "rxPairingInstructionsLabel_6", QStringLiteral("Step 3:"), true, false, "");
        row("page 10 step 5", "rxPairingInstructionsLabel_6", QStringLiteral("Step 5:"), true, false, "");
        // Unlike the "Adding VornXXXX" message of the older page, the quoted message here is not
        // italic.
        row("page 10 message", "rxPairingInstructionsLabel_6", QStringLiteral("\"Pairing: VornXXXX"), false, false, "");
        row("wired heading", "rxPairingInstructionsLabel_5", QStringLiteral("Wired Pairing : "), true, false, "");
        row("wired text", "rxPairingInstructionsLabel_5", QStringLiteral("Devices are paired over USB"), false, false, "");
        row("4K unpair heading", "rxPairingInstructionsLabel_7", QStringLiteral("Unpair All : "), true, false, "");
        row("unpair-all heading", "rxPairingInstructionsLabel_unpairAll", QStringLiteral("Unpair All : "), true, false, "");
        row("family", "usbConnectAndPowerTitleLabel", QStringLiteral("* Vorn-4K"), true, false, "");
        row("connect", "usbConnectAndPowerLabel", QStringLiteral("Please connect Vorn TX"), false, true, "");
        row("awaiting", "awaitingModelInfoLabel", QStringLiteral("...Awaiting"), true, true, "");
        row("no pairing", "usbConnectAndPowerLabel_3", QStringLiteral("...No Pairing"), true, true, "");
        for (const char *n : {"usbConnectAndPowerLabel_gen2", "usbConnectAndPowerLabel_gen3", "usbConnectAndPowerLabel_gen4"})
            row(n, n, QStringLiteral("Click here"), true, true, "#66ffff");
    }

    void textStyles()
    {
        QFETCH(QString, name);
        QFETCH(QString, piece);
        QFETCH(bool, bold);
        QFETCH(bool, italic);
        QFETCH(QString, colour);
        bool found = false;
        const QTextCharFormat f = formatAt(named<QLabel>(name), piece, &found);
        // Must come before the format is read: the default format of a missing piece is neither
        // bold nor italic and would satisfy the rows that expect just that.
        QVERIFY(found);
        // Any weight from bold upwards counts as bold, so a heavier font does not fail the row.
        QCOMPARE(f.fontWeight() >= QFont::Bold, bold);
        QCOMPARE(f.fontItalic(), italic);
        if (!colour.isEmpty())
            QCOMPARE(f.foreground().color(), QColor(colour));
    }

    void links()
    {
        // The gen4 label leads to the gen3 target. The target alone therefore does not tell the
        // two labels apart; the handler that receives it does.
        const QList<QPair<const char *, const char *>> expected = {
            {"usbConnectAndPowerLabel_gen2", "gen2pairinginstructions"},
            {"usbConnectAndPowerLabel_gen3", "gen3pairinginstructions"},
            {"usbConnectAndPowerLabel_gen4", "gen3pairinginstructions"}};
        host.links.clear();
        for (const auto &e : expected) {
            QLabel *label = named<QLabel>(QLatin1String(e.first));
            bool found = false;
            const QTextCharFormat f = formatAt(label, QStringLiteral("Click here"), &found);
            QVERIFY(found);
            QVERIFY(f.isAnchor());
            // An underline can be stored as the font's flag or as an underline style, so either
            // one is accepted.
            QCOMPARE(f.fontUnderline() || f.underlineStyle() != QTextCharFormat::NoUnderline, true);
            // A label that opens links itself hands the target to the desktop and does not emit
            // linkActivated, so the handlers would never run.
            QVERIFY(!label->openExternalLinks());
            QVERIFY(label->textInteractionFlags() & Qt::LinksAccessibleByMouse);
            // A click on the link: the label reports the anchor's target, which reaches the handler named after it.
            const QString target = f.anchorHref();
            QCOMPARE(target, QString::fromLatin1(e.second));
            // Emits the signal directly, so the check covers the connection to the handler without
            // depending on where the link is drawn.
            emit label->linkActivated(target);
        }
        QCOMPARE(host.links, (QStringList{QStringLiteral("gen2:gen2pairinginstructions"),
                                          QStringLiteral("gen3:gen3pairinginstructions"),
                                          QStringLiteral("gen4:gen3pairinginstructions")}));
    }

    void buttonsLevelWithTheirLines_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("below"); // empty: the button's centre lies on `line`; else between the two lines
        // `line` and `below` are looked up by lineSpan(), which takes the first match in the
        // label, so each has to be a piece whose first occurrence is on the line meant.
        auto row = [](const char *b, const char *l, const char *line, const char *below) {
            QTest::newRow(b) << QString::fromLatin1(b) << QString::fromLatin1(l) << QString::fromUtf8(line)
                             << QString::fromUtf8(below);
        };
        row("pairingScanForTxBtn", "rxPairingInstructionsLabel", "Click the 'Scan for TX'", "");
        row("pairingStartRegistrationBtn", "txPairingInstructionsLabel_2", "Click the 'Start Pair Mode'", "");
        // The two wired buttons stand in the gap under their introducing line, so they are checked
        // against the lines on both sides of it rather than for being level with one.
        row("wiredPairingModeButton", "rxPairingInstructionsLabel_5", "To use this method, click here:", "Wireless Pairing");
        row("wiredPairingModeButton_2", "rxPairingInstructionsLabel_7", "To use this method, click here:", "Wireless Pairing");
        row("unpairAllButton", "rxPairingInstructionsLabel_7", "Unpair All : ", "");
        row("pairedDevicesButton", "rxPairingInstructionsLabel_7", "Paired Devices :", "");
        row("unpairAllButton_ThirdGen", "rxPairingInstructionsLabel_unpairAll", "Unpair All : ", "");
        // The last three rows are link labels, not buttons; each has to stay level with its
        // product line in the separate title label.
        row("usbConnectAndPowerLabel_gen2", "usbConnectAndPowerTitleLabel", "* Vorn Dax 300", "");
        row("usbConnectAndPowerLabel_gen3", "usbConnectAndPowerTitleLabel", "* Vorn Dax 500", "");
        row("usbConnectAndPowerLabel_gen4", "usbConnectAndPowerTitleLabel", "* Vorn-4K", "");
    }

    void buttonsLevelWithTheirLines()
    {
        QFETCH(QString, button);
        QFETCH(QString, label);
        QFETCH(QString, line);
        QFETCH(QString, below);
        // Looked up as a plain QWidget, because the rows name both push buttons and labels.
        const QWidget *b = named(button);
        const QLabel *l = named<QLabel>(label);
        QVERIFY(b && l);
        // geometry() and lineSpan() both count from the widget's parent, so the numbers can be
        // compared only if the two parents are the same.
        QCOMPARE(b->parentWidget(), l->parentWidget());
        const QPair<int, int> span = lineSpan(l, line);
        // A negative start means that the piece is not in the label, for instance after its text
        // was reworded.
        QVERIFY(span.first >= 0);
        const QRect g = b->geometry();
        if (below.isEmpty()) {
            // Only the centre has to fall on the line, as a button may be taller than the text. A
            // button at 96 with a height of 24 has its centre at 107, which lies on a line
            // spanning 100 to 116.
            QVERIFY2(g.center().y() >= span.first && g.center().y() <= span.second,
                     qPrintable(QStringLiteral("centre %1, line %2..%3").arg(g.center().y()).arg(span.first).arg(span.second)));
        } else {
            const QPair<int, int> next = lineSpan(l, below);
            // The whole button has to fit between the bottom of one line and the top of the other.
            // If `below` is not found, next.first is -1, and a button lying inside its box cannot
            // end that high, so the check fails then too.
            QVERIFY2(g.top() >= span.second && g.bottom() <= next.first,
                     qPrintable(QStringLiteral("%1..%2 between %3 and %4").arg(g.top()).arg(g.bottom()).arg(span.second).arg(next.first)));
            // Beside nothing: the text is empty where the button sits.
            QVERIFY(g.left() > l->x());
        }
    }

    void pictures_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("resource");
        QTest::newRow("sdi rx") << QStringLiteral("txPairSdiImageLabel") << QStringLiteral(":/icons/Images/InfoImages/sdi_rx_pairing.png");
        QTest::newRow("hdmi rx") << QStringLiteral("txPairHdmiImageLabel") << QStringLiteral(":/icons/Images/InfoImages/hdmi_rx_pairing.png");
        QTest::newRow("2nd gen tx") << QStringLiteral("txPairHdmiImageLabel_2") << QStringLiteral(":/icons/Images/InfoImages/sdi_2k_tx_pairing.png");
        QTest::newRow("3rd gen tx") << QStringLiteral("txPairHdmiImageLabel_5") << QStringLiteral(":/icons/Images/InfoImages/sdi_hdmi_3rdgen_tx_pairing.png");
    }

    void pictures()
    {
        QFETCH(QString, name);
        QFETCH(QString, resource);
        const QLabel *label = named<QLabel>(name);
        // A label shows either text or a picture, so text set here would have replaced the
        // picture.
        QVERIFY(label->text().isEmpty());
        const QPixmap shown = label->pixmap(Qt::ReturnByValue);
        QVERIFY(!shown.isNull());
        const QImage fromResource(resource);
        // A missing or unreadable resource gives a null image; checking it separately keeps that
        // apart from a picture that differs.
        QVERIFY(!fromResource.isNull());
        // The pixmap may hold its pixels in another format than the image loaded from the
        // resource, and images of different formats do not compare equal, so both are brought to
        // one format first.
        QCOMPARE(shown.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied),
                 fromResource.convertToFormat(QImage::Format_ARGB32_Premultiplied));
        QCOMPARE(shown.size(), label->size()); // drawn at the size the page gives it: nothing scaled or cut
    }

    void tables_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("headers");
        QTest::newRow("connected") << QStringLiteral("connectedDevicesTableWidget")
                                   << QStringList{QStringLiteral("Model"), QStringLiteral("Serial"), QStringLiteral("Region"),
                                                  QStringLiteral("Pair?"), QStringLiteral("Progress")};
        QTest::newRow("paired") << QStringLiteral("pairedDevicesListTableWidget")
                                << QStringList{QStringLiteral("Paired Names"), QStringLiteral("Paired MacIds"),
                                               QStringLiteral("Unpair?"), QStringLiteral("Progress")};
    }

    void tables()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, headers);
        const QTableWidget *t = named<QTableWidget>(name);
        // Both tables have the same size and the same number of starting rows, so one test serves
        // both with nothing but the headers as data.
        QCOMPARE(t->size(), QSize(561, 171));
        QCOMPARE(t->columnCount(), headers.size());
        for (int c = 0; c < headers.size(); ++c)
            QCOMPARE(t->horizontalHeaderItem(c)->text(), headers.at(c));
        // The form starts with six rows without items, before any device has been listed. The real
        // window's tests expect the row count to follow the list instead, 3 for three paired units
        // and 0 for none.
        QCOMPARE(t->rowCount(), 6);
        for (int r = 0; r < 6; ++r) {
            for (int c = 0; c < headers.size(); ++c)
                QVERIFY(!t->item(r, c));
        }
        verifyWindowFilledTableLook(t);
        // A failed check inside a called function returns from that function only, so the test has
        // to ask for the outcome and stop by itself.
        if (QTest::currentTestFailed())
            return;
        QVERIFY(t->verticalHeader()->isHidden());
        QVERIFY(t->styleSheet().contains(QLatin1String("alternate-background-color")));
    }

    // Two fixed looks: 22 pixels for the page headings and 16 for the status lines under them. The
    // style sheets are compared as whole strings, so even a changed space in the form fails.
    void headingAndStatusStyles()
    {
        for (const char *n : {"pairingConnectedDevicesLabel_2", "pairedDevicesLabel"})
            QCOMPARE(named(QLatin1String(n))->styleSheet(), QStringLiteral("font-size: 22px; font-family: \"Arial\";"));
        for (const char *n : {"scanningConnectedDevicesLabel", "pairingConnectedDevicesLabel", "unpairingDevicesLabel",
                              "noPairedDevicesLabel"}) {
            QCOMPARE(named(QLatin1String(n))->styleSheet(), QStringLiteral("font-size: 16px; font-family: \"Arial\";"));
            // The alignment also holds vertical flags, so the horizontal one is masked out rather
            // than compared with the whole value.
            QVERIFY(named<QLabel>(QLatin1String(n))->alignment() & Qt::AlignHCenter);
        }
    }
};

// Supplies main() with a QApplication, which the widgets need. The .moc include that follows is
// required because PairingHost and tst_PairingForm declare Q_OBJECT in a source file, not in a
// header.
QTEST_MAIN(tst_PairingForm)
#include "tst_pairingform.moc"
