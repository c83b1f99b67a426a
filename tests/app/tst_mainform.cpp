// The main window's Designer form, checked widget by widget: names, classes, where each widget sits, texts and
// styles, the start pages and indices, the focus chain, the default buttons and the handlers that setupUi connects by
// name only after the start values are in place. The window code and the settings, colour and upgrade code find
// every widget by these names, so a renamed, moved or mistyped widget must fail here rather than in the field.
#include "LabelFit.h"
#include "TableLook.h"
#include "ui_updatesdialog.h"

#include <QtTest>
#include <QtWidgets>

#include <tuple>

namespace {

// Messages gathered by collectWarnings since the last clear. It sits at file scope because a Qt
// message handler is a plain function with no object to store into. A test that wants only its own
// messages clears the list just before the step it watches.
QStringList gWarnings;
// The handler that was installed before collectWarnings, as returned by qInstallMessageHandler in
// initTestCase. It is null until then, which is why collectWarnings tests it before calling.
QtMessageHandler gPreviousHandler = nullptr;

// Installed as the process-wide message handler for the whole run. It records the text of a
// message and then hands the message on unchanged, so the test log still shows what it would show
// without it.
void collectWarnings(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // Debug and info messages are left out on purpose: the silence tests fail on a single recorded
    // entry, and such messages say nothing about a badly built form.
    if (type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg)
        gWarnings << message;
    // Passing the message on comes after recording it, so a fatal message is in the list before
    // the previous handler gets to act on it.
    if (gPreviousHandler)
        gPreviousHandler(type, context, message);
}

// Widgets whose names begin with "qt_" are Qt's own helpers (the tab widget's page stack, scroll bars, viewports).
bool isFormWidget(const QWidget *w)
{
    // An unnamed widget is refused as well as a "qt_" one. Parts that Qt creates inside compound
    // widgets often have no name, and the checks below could not report or look up such a widget
    // anyway.
    return !w->objectName().isEmpty() && !w->objectName().startsWith(QLatin1String("qt_"));
}

// The nearest ancestor that the form itself names: a tab page's container is the tab widget, not its private stack.
QString containerOf(const QWidget *w)
{
    // The walk starts at the parent, so a widget is not its own container. For settingsTab the
    // parent is qt_tabwidget_stackedwidget, which isFormWidget refuses, and the next step up gives
    // vornOptionsTabs.
    for (QWidget *p = w->parentWidget(); p; p = p->parentWidget()) {
        if (isFormWidget(p))
            return p->objectName();
    }
    // Reached when no ancestor bears a form name, as for the dialog itself. The empty string
    // matches no container in the widgetTree table, so such a widget fails there rather than
    // passing.
    return QString();
}

// Gives a widget's rectangle in the coordinates of top, so that widgets with different parents can
// be compared. mapTo needs top to be an ancestor of w; the callers pass the dialog, which holds
// every widget they ask about.
QRect rectIn(const QWidget *w, const QWidget *top) { return QRect(w->mapTo(top, QPoint(0, 0)), w->size()); }

// Used for failure messages: a failed position check then shows both the place and the size, for
// example "(20, 10, 351 x 91)" for the device box.
QString describe(const QRect &r)
{
    return QStringLiteral("(%1, %2, %3 x %4)").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// A very small reader for the style sheets that carry selectors: selector -> its declarations, spaces removed.
QMap<QString, QStringList> styleBlocks(const QString &sheet)
{
    // Cuts the sheet at each closing brace, then each piece at its opening brace, then the body at
    // semicolons. This suffices for flat sheets; a brace or semicolon inside a quoted value, or a
    // comment in the sheet, would be cut in the wrong place.
    QMap<QString, QStringList> blocks;
    const QStringList parts = sheet.split(QLatin1Char('}'), Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        const int open = part.indexOf(QLatin1Char('{'));
        // A piece without an opening brace carries no selector. That is the white space after the
        // last block, or the whole of a sheet such as "font-size: 12px;", which therefore gives an
        // empty map.
        if (open < 0)
            continue;
        const QString selector = part.left(open).trimmed();
        // Takes everything after the opening brace. The closing brace is already gone, since the
        // sheet was split on it.
        for (QString decl : part.mid(open + 1).split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            // All white space goes, inside the declaration too, so "border-style: outset" becomes
            // "border-style:outset" whatever the indentation in the form. The expected
            // declarations in the tables below must be written without spaces for this reason.
            // What is left empty, such as the line break after the last semicolon, is then
            // dropped.
            decl.remove(QRegularExpression(QStringLiteral("\\s")));
            if (!decl.isEmpty())
                blocks[selector] << decl;
        }
    }
    // Declarations stay in sheet order, and a selector that appears in two blocks gets both sets
    // in one list. A later declaration does not replace an earlier one here, as it would when Qt
    // applies the sheet.
    return blocks;
}

// Prefixes every text of the window's translation context, so that a text set outside the translation pass, or under
// another context, stands out.
class MarkingTranslator : public QTranslator
{
public:
    // A character outside ASCII, so no text of the form can begin with it by itself; the arrows on
    // the Next and Back buttons, for instance, are plain ">>" and "<<". A leading mark is
    // therefore proof that the text went through translate.
    static QString mark() { return QStringLiteral("\u00bb"); }
    // Called by Qt for each tr or translate lookup while the translator is installed. The
    // disambiguation and the plural number are ignored, because the mark depends only on the
    // context and the source text.
    QString translate(const char *context, const char *sourceText, const char *, int) const override
    {
        // The context must be the form's class name exactly. Empty source texts stay unmarked,
        // which fits the check in the retranslation test: it passes over empty texts, so a
        // deliberately blank label does not need a mark.
        if (qstrcmp(context, "updatesdialog") == 0 && sourceText && *sourceText)
            return mark() + QString::fromUtf8(sourceText);
        // A null string tells Qt that this translator has no entry, and the lookup goes on to
        // other translators and at last to the source text. A text under another context thus
        // appears without the mark and is reported.
        return QString();
    }
    // The base class answers true while no translation file is loaded, and installTranslator
    // returns false for an empty translator. Without this override the QVERIFY around
    // installTranslator would fail.
    bool isEmpty() const override { return false; }
};

} // namespace

// Stands in for the window: a dialog with the handlers the window's code connects by name. Each records its call.
class FormHost : public QDialog
{
    Q_OBJECT
public:
    // One entry per handler run, in the order the handlers ran. It is public so that tests can
    // compare and clear it; comparing the whole list shows a missing call, a wrong handler and a
    // doubled connection alike.
    QStringList calls;

private:
    // Records the bare object name of the button, so that clickedHandlersByName can compare the
    // entry directly with the name it looked the button up by.
    void hit(const char *name) { calls << QLatin1String(name); }
    // Adds the argument to the entry, so a test can tell which index or result arrived: tab 3
    // gives "vornOptionsTabs_currentChanged(3)".
    void hitIndex(const char *name, int value) { calls << QStringLiteral("%1(%2)").arg(QLatin1String(name)).arg(value); }

public slots:
    // Qt's connectSlotsByName links a slot called on_<object name>_<signal> to that object's
    // signal. The names and argument types of the slots below are therefore the contract under
    // test; renaming one here breaks the link without a compile error. This one belongs to the
    // dialog itself and depends on its object name.
    void on_updatesdialog_finished(int result) { hitIndex("updatesdialog_finished", result); }
    void on_vornOptionsTabs_currentChanged(int index) { hitIndex("vornOptionsTabs_currentChanged", index); }
    // Bound to activated and not to currentIndexChanged, so it answers a choice made in the popup
    // and stays quiet when code sets the index. indexHandlersByName checks both halves.
    void on_origVornComboBox_activated(int index) { hitIndex("origVornComboBox_activated", index); }
    // Bound to currentIndexChanged, which also fires when code changes the index. This is why the
    // start index must be in place before the connection is made, or setup itself would run the
    // handler.
    void on_traceLevelComboBox_currentIndexChanged(int index) { hitIndex("traceLevelComboBox_currentIndexChanged", index); }

    // The clicked slots take no argument. The signal's bool has a default value, so moc also knows
    // it as clicked(), and that form matches. Each slot here has a row in
    // clickedHandlersByName_data; a new button needs an entry in both places to be covered.
    void on_vornManageUpdateBtn_clicked() { hit("vornManageUpdateBtn"); }
    void on_selectRegionButton_clicked() { hit("selectRegionButton"); }
    void on_selectFreqChannelsButton_clicked() { hit("selectFreqChannelsButton"); }
    void on_selectFanModeButton_clicked() { hit("selectFanModeButton"); }
    void on_setTxNameButton_clicked() { hit("setTxNameButton"); }
    void on_setHighQualityModeButton_clicked() { hit("setHighQualityModeButton"); }
    void on_setBroadcastModeButton_clicked() { hit("setBroadcastModeButton"); }
    void on_setAudioPhaseButton_clicked() { hit("setAudioPhaseButton"); }
    void on_loadLutBrowseBtn_clicked() { hit("loadLutBrowseBtn"); }
    void on_loadLutOnBtn_clicked() { hit("loadLutOnBtn"); }
    void on_loadLutOffBtn_clicked() { hit("loadLutOffBtn"); }
    void on_loadLutSplitBtn_clicked() { hit("loadLutSplitBtn"); }
    void on_editPresetsUpBtn_clicked() { hit("editPresetsUpBtn"); }
    void on_editPresetsDownBtn_clicked() { hit("editPresetsDownBtn"); }
    void on_editPresets1DLutsBtn_clicked() { hit("editPresets1DLutsBtn"); }
    void on_editPresets3DLutsBtn_clicked() { hit("editPresets3DLutsBtn"); }
    void on_editPresetsAddBtn_clicked() { hit("editPresetsAddBtn"); }
    void on_editPresetsModifyBtn_clicked() { hit("editPresetsModifyBtn"); }
    void on_editPresetsDeleteBtn_clicked() { hit("editPresetsDeleteBtn"); }
    void on_editPresetsResetBtn_clicked() { hit("editPresetsResetBtn"); }
    void on_loadLutUploadBtn_clicked() { hit("loadLutUploadBtn"); }
    void on_editPresetsSyncBtn_clicked() { hit("editPresetsSyncBtn"); }
    void on_editPresetsLoadBtn_clicked() { hit("editPresetsLoadBtn"); }
    void on_editPresetsApplyBtn_clicked() { hit("editPresetsApplyBtn"); }
    void on_checkUpdatesBtn_clicked() { hit("checkUpdatesBtn"); }
    void on_updateFromFileBtn_clicked() { hit("updateFromFileBtn"); }
    void on_upgradeBtn_clicked() { hit("upgradeBtn"); }
    void on_recoveryUpgradeBtn_clicked() { hit("recoveryUpgradeBtn"); }
    void on_s2_upgradeBtn_clicked() { hit("s2_upgradeBtn"); }
    // The object name ends in "_2", so the slot name has one more underscore than its neighbours.
    // It cannot bind to recoveryUpgradeBtn by mistake, since that button has no signal called
    // "2_clicked".
    void on_recoveryUpgradeBtn_2_clicked() { hit("recoveryUpgradeBtn_2"); }
    void on_simplifyUpgradeOptionsBtn_clicked() { hit("simplifyUpgradeOptionsBtn"); }
    void on_s1_checkUpdatesBtn_clicked() { hit("s1_checkUpdatesBtn"); }
    void on_s1_updateFromFileBtn_clicked() { hit("s1_updateFromFileBtn"); }
    void on_s1_advancedUpgradeOptionsBtn_clicked() { hit("s1_advancedUpgradeOptionsBtn"); }
    void on_s1_nextBtn_clicked() { hit("s1_nextBtn"); }
    void on_s2_advancedUpgradeOptionsBtn_clicked() { hit("s2_advancedUpgradeOptionsBtn"); }
    void on_s2_backBtn_clicked() { hit("s2_backBtn"); }
    void on_irCmdOpenBtn_clicked() { hit("irCmdOpenBtn"); }
    void on_irCmdEscBtn_clicked() { hit("irCmdEscBtn"); }
    void on_irCmdAddBtn_clicked() { hit("irCmdAddBtn"); }
    void on_irCmdDeleteBtn_clicked() { hit("irCmdDeleteBtn"); }
    void on_irCmdSetupBtn_clicked() { hit("irCmdSetupBtn"); }
    void on_irCmdStatusBtn_clicked() { hit("irCmdStatusBtn"); }
    void on_irCmdUpBtn_clicked() { hit("irCmdUpBtn"); }
    void on_irCmdLeftBtn_clicked() { hit("irCmdLeftBtn"); }
    void on_irCmdSelectBtn_clicked() { hit("irCmdSelectBtn"); }
    void on_irCmdRightBtn_clicked() { hit("irCmdRightBtn"); }
    void on_irCmdDownBtn_clicked() { hit("irCmdDownBtn"); }
    void on_irCmdInput1Btn_clicked() { hit("irCmdInput1Btn"); }
    void on_irCmdInput2Btn_clicked() { hit("irCmdInput2Btn"); }
    void on_irCmdInput3Btn_clicked() { hit("irCmdInput3Btn"); }
    void on_irCmdInput4Btn_clicked() { hit("irCmdInput4Btn"); }
    void on_irCmdInput5Btn_clicked() { hit("irCmdInput5Btn"); }
    void on_irCmdInput6Btn_clicked() { hit("irCmdInput6Btn"); }
    void on_irCmdInput7Btn_clicked() { hit("irCmdInput7Btn"); }
    void on_irCmdInput8Btn_clicked() { hit("irCmdInput8Btn"); }
    void on_sendMessageBtn_clicked() { hit("sendMessageBtn"); }
    void on_aboutDiagnosticsBtn_clicked() { hit("aboutDiagnosticsBtn"); }
    void on_appTraceFileBrowseBtn_clicked() { hit("appTraceFileBrowseBtn"); }
    void on_macTraceFileBrowseBtn_clicked() { hit("macTraceFileBrowseBtn"); }
    void on_traceLogFileBrowseBtn_clicked() { hit("traceLogFileBrowseBtn"); }
    void on_traceLogStartBtn_clicked() { hit("traceLogStartBtn"); }
};

// Most tests read one shared form, built and shown once in initTestCase. Tests that change
// indices, texts or tab visibility, or that close the dialog, build a FormHost of their own, so
// the shared one keeps its start values. Keep to this split when adding a test: tabs,
// modelComboBox and stackedPages read the start indices from the shared form.
class tst_MainForm : public QObject
{
    Q_OBJECT

private:
    // Owns every widget that ui points to, through Qt's parent-child ownership. It is declared
    // before ui, so it is destroyed after it.
    FormHost host;
    Ui::updatesdialog ui;
    // A copy of what was logged while the shared form was built. The live list cannot serve for
    // this, because showing the window may add to it and later tests clear it.
    QStringList setupWarnings;

    // Looks a widget up by name, as the window's code does, and gives null when there is none, so
    // callers verify the result first. The dialog itself is not found this way, only its
    // descendants. That the first match is the only one is proved by widgetTree.
    QWidget *widget(const QString &name) const { return host.findChild<QWidget *>(name); }

    // Every tab page has the size of the tab widget's current page; pages not yet shown keep a default size until
    // they are selected, so sizes are taken from the current one.
    QSize pageSize() const { return ui.vornOptionsTabs->currentWidget()->size(); }

    // The room a container offers its children, used to check that they stay inside it. A page
    // that has not been on screen still has a placeholder size, so for pages the size comes from
    // what will lay them out.
    QSize innerSize(const QWidget *w) const
    {
        // Tested before the general stack case because the tab widget's private page holder is a
        // QStackedWidget too and would match the cast below.
        if (w->parentWidget() && w->parentWidget()->objectName() == QLatin1String("qt_tabwidget_stackedwidget"))
            return pageSize();
        // The stack's own size is fixed by the form, while its pages only take it over when they
        // are laid out. Reading it from the stack gives the right answer for pages that have not
        // been shown.
        if (auto stack = qobject_cast<QStackedWidget *>(w->parentWidget()))
            return stack->size();
        return w->size();
    }

private slots:
    // Qt Test runs initTestCase first and the other private slots in the order declared here. A
    // slot ending in _data fills the table for the slot of the same name and is not run as a test
    // itself.
    void initTestCase();
    void setupIsSilent();
    void stylesParseSilently();
    void windowFrame();
    void presetObjectNameIsKept();
    void widgetTree_data();
    void widgetTree();
    void noPlayerButton();
    void texts_data();
    void texts();
    void regionsAndSizes_data();
    void regionsAndSizes();
    void arrangement_data();
    void arrangement();
    void centredInTab_data();
    void centredInTab();
    void widgetsStayInsideTheirContainers();
    void onlyIntendedWidgetsOverlap();
    void nothingClickableUnderTheWarningLine();
    void labelTextsFit();
    void alignment_data();
    void alignment();
    void flags_data();
    void flags();
    void styleSheets_data();
    void styleSheets();
    void updateButtonStates_data();
    void updateButtonStates();
    void groupTitleSizes_data();
    void groupTitleSizes();
    void effectiveFonts_data();
    void effectiveFonts();
    void colours();
    void tabs_data();
    void tabs();
    void hiddenTabsKeepIndices();
    void modelComboBox_data();
    void modelComboBox();
    void traceLevelComboBox();
    void packageFamilyComboBoxes_data();
    void packageFamilyComboBoxes();
    void stackedPages_data();
    void stackedPages();
    void presetTables_data();
    void presetTables();
    void componentTableAndPackageTree();
    void textBrowsers();
    void focusChain();
    void defaultButtons();
    void noHandlerRunsDuringSetup();
    void clickedHandlersByName_data();
    void clickedHandlersByName();
    void indexHandlersByName();
    void dialogFinishedHandler();
    void retranslateSetsEveryTextInTheWindowContext();
};

// Builds the shared form for the whole suite. If a check fails here, Qt Test runs none of the
// other tests.
void tst_MainForm::initTestCase()
{
    // Installed before setupUi, so that warnings logged while the widgets are created, named and
    // connected are recorded.
    gPreviousHandler = qInstallMessageHandler(collectWarnings);
    gWarnings.clear();
    ui.setupUi(&host);
    // The pages the window does not open on are built on first use; this suite reads the whole form.
    ui.lazyForm.buildAll();
    // Taken after buildAll, so it covers the pages built late, and before show, so messages that
    // come from putting a window on screen are not blamed on the form.
    setupWarnings = gWarnings;
    // Tab pages and stacked pages get their real sizes only once the window is laid out.
    host.show();
    // Waits until the window is really on screen. The checks that use pageSize depend on the
    // current tab page having been laid out, which happens on show.
    QVERIFY(QTest::qWaitForWindowExposed(&host));
}

void tst_MainForm::setupIsSilent()
{
    // Joins the recorded messages into the failure text, so that a failure names the warnings
    // themselves and not just the fact that there were some.
    QVERIFY2(setupWarnings.isEmpty(), qPrintable(setupWarnings.join(QLatin1Char('\n'))));

    // Again on a fresh dialog, in case the first build hid a warning behind an earlier one.
    gWarnings.clear();
    FormHost other;
    Ui::updatesdialog otherUi;
    otherUi.setupUi(&other);
    otherUi.lazyForm.buildAll();
    // Checked while the second dialog is still alive, so only messages from its building count,
    // not those from its destruction.
    QVERIFY2(gWarnings.isEmpty(), qPrintable(gWarnings.join(QLatin1Char('\n'))));
}

// Complements setupIsSilent: building the form only stores the style sheets, and this test forces
// them to be read. The dialog is not shown, so no unrelated window messages can get into the list.
void tst_MainForm::stylesParseSilently()
{
    // Style sheets are parsed when a widget is polished; a malformed value is reported only then.
    gWarnings.clear();
    FormHost other;
    Ui::updatesdialog otherUi;
    otherUi.setupUi(&other);
    otherUi.lazyForm.buildAll();
    const QList<QWidget *> all = other.findChildren<QWidget *>();
    // ensurePolished applies the style to a widget without showing it. Going through all widgets
    // also reaches those on pages that would otherwise be polished only when the user opens them.
    for (QWidget *w : all)
        w->ensurePolished();
    QVERIFY2(gWarnings.isEmpty(), qPrintable(gWarnings.join(QLatin1Char('\n'))));
}

void tst_MainForm::windowFrame()
{
    QCOMPARE(host.objectName(), QStringLiteral("updatesdialog"));
    // Size, minimum and maximum are equal, which makes the window fixed in size. The absolute
    // positions checked elsewhere rest on this, since nothing rearranges the widgets when the
    // window grows.
    QCOMPARE(host.size(), QSize(650, 609));
    QCOMPARE(host.minimumSize(), QSize(650, 609));
    QCOMPARE(host.maximumSize(), QSize(650, 609));
    QCOMPARE(host.windowTitle(), QStringLiteral("Vorn Manager"));
    // The body style that widgets without a sheet of their own inherit. The effectiveFonts rows
    // with 12 px, neither bold nor italic, come from here for such widgets.
    QCOMPARE(host.styleSheet(), QStringLiteral("font-size: 12px; font-family: \"Arial\";"));
    // Fixed positions only: no widget of the form has a layout, except the stacked widgets' own page stacks.
    QVERIFY(!host.layout());
    // Collects layouts at every depth. Those belonging to Qt's own helpers, such as the tab
    // widget's private stack, are passed over by the isFormWidget test; a layout on any other form
    // widget would override its fixed positions.
    const QList<QLayout *> layouts = host.findChildren<QLayout *>();
    for (const QLayout *l : layouts) {
        if (isFormWidget(l->parentWidget()))
            QVERIFY2(qobject_cast<QStackedWidget *>(l->parentWidget()), qPrintable(l->parentWidget()->objectName()));
    }
}

// setupUi gives the dialog a name only when it has none. A caller that names the dialog first
// keeps its name, but connections by name then look for on_alreadyNamed_... slots, so
// on_updatesdialog_finished would not be linked.
void tst_MainForm::presetObjectNameIsKept()
{
    QDialog named;
    named.setObjectName(QStringLiteral("alreadyNamed"));
    Ui::updatesdialog namedUi;
    namedUi.setupUi(&named);
    QCOMPARE(named.objectName(), QStringLiteral("alreadyNamed"));
}

// One row per widget: its name, its exact class and the nearest form-named widget around it. The
// row is labelled with the widget's name, so a failure says at once which widget moved or changed.
// Add a row here when the form gains a widget that other code looks up.
void tst_MainForm::widgetTree_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("container");

    auto row = [](const QString &name, const char *cls, const char *container) {
        QTest::newRow(qPrintable(name)) << name << QString::fromLatin1(cls) << QString::fromLatin1(container);
    };
    // The dialog's object name, as set by setupUi. It serves as the container of the top-level
    // widgets, because containerOf ends at the dialog for them.
    const char *dlg = "updatesdialog";

    // The window's own regions.
    row("vornInfoGroupBox", "QGroupBox", dlg);
    row("vornManageUpdateBtn", "QPushButton", dlg);
    row("vornOptionsTabs", "QTabWidget", dlg);
    row("warningStatusLabel", "QLabel", dlg);

    // Device header.
    for (const char *n : {"deviceTypeTitleLabel", "deviceTypeLabel", "serialNumTitleLabel", "serialNumLabel",
                          "connectionStatusTitleLabel", "connectionStatusLabel"})
        row(n, "QLabel", "vornInfoGroupBox");
    // Sits in the same box as the labels and lies over some of them; the arrangement rows and the
    // list of intended overlaps describe exactly which.
    row("origVornComboBox", "QComboBox", "vornInfoGroupBox");

    // Tab pages.
    for (const char *n : {"pairingTab", "settingsTab", "colorProcessingTab", "upgradeTab", "screenControlsTab", "tab",
                          "statusDebugTab", "aboutTab", "logsTab"})
        row(n, "QWidget", "vornOptionsTabs");

    // Settings tab.
    row("settingsGroupBox", "QGroupBox", "settingsTab");
    for (const char *n : {"selectRegionButton", "selectFreqChannelsButton", "selectFanModeButton", "setTxNameButton",
                          "setHighQualityModeButton", "setBroadcastModeButton", "setAudioPhaseButton"})
        row(n, "QPushButton", "settingsGroupBox");

    // Colour processing tab.
    for (const char *n : {"loadLutGroupBox", "controlLutGroupBox", "editPresetsGroupBox"})
        row(n, "QGroupBox", "colorProcessingTab");
    row("colorProcessingLabel", "QLabel", "colorProcessingTab");
    row("label", "QLabel", "loadLutGroupBox");
    row("loadLutFilenameLineEdit", "QLineEdit", "loadLutGroupBox");
    row("loadLutBrowseBtn", "QPushButton", "loadLutGroupBox");
    row("loadLutUploadCheckBox", "QCheckBox", "loadLutGroupBox");
    for (const char *n : {"loadLutOnBtn", "loadLutOffBtn", "loadLutSplitBtn"})
        row(n, "QPushButton", "controlLutGroupBox");
    row("editPresetsTableWidget", "QTableWidget", "editPresetsGroupBox");
    row("editPresetsTableWidget_1D", "QTableWidget", "editPresetsGroupBox");
    for (const char *n : {"editPresetsUpBtn", "editPresetsDownBtn", "editPresets1DLutsBtn", "editPresets3DLutsBtn",
                          "editPresetsAddBtn", "editPresetsModifyBtn", "editPresetsDeleteBtn", "editPresetsResetBtn",
                          "loadLutUploadBtn", "editPresetsSyncBtn", "editPresetsLoadBtn", "editPresetsApplyBtn"})
        row(n, "QPushButton", "editPresetsGroupBox");

    // Pairing tab: the page stack.
    row("pairingStackedWidget", "QStackedWidget", "pairingTab");
    // Only membership of the stack is checked here. The order of the pages, which decides their
    // index, is checked in stackedPages.
    for (const char *n : {"pairingStackPageRx", "pairingStackedPageTx", "pairingStackedPageUseRx",
                          "pairingStackedPageNextGen", "pairingStackedPageOld2KRx", "pairingStackedPageAwaitingInfo",
                          "pairingStackedPagePleaseConnect", "pairingStackedPageNoPairing",
                          "pairingStackedGenericPageNewGen", "wiredPairingPage", "pairingStackedPageNewGen",
                          "pairingStackedGenericPageVorn4K", "page", "unpairedDevicesPage"})
        row(n, "QWidget", "pairingStackedWidget");

    // Upgrade tab: the page stack and the widgets of the focus chain and of the default-button rule.
    row("upgradeStackedWidget", "QStackedWidget", "upgradeTab");
    for (const char *n : {"advancedUpdatePage", "wizardUpgradePage1", "wizardUpgradePage2"})
        row(n, "QWidget", "upgradeStackedWidget");
    for (const char *n : {"checkUpdatesBtn", "updateFromFileBtn", "upgradeBtn", "recoveryUpgradeBtn",
                          "simplifyUpgradeOptionsBtn"})
        row(n, "QPushButton", "advancedUpdatePage");
    for (const char *n : {"loadAndUpgradeLabel", "radioVerDelayLabel"})
        row(n, "QLabel", "advancedUpdatePage");
    row("s2_modelComboBox", "QComboBox", "advancedUpdatePage");
    row("fwInfoGroupBox", "QGroupBox", "advancedUpdatePage");
    for (const char *n : {"fwVerLabel", "deviceCompatibleLabel"})
        row(n, "QLabel", "fwInfoGroupBox");
    row("fwpackageTreeWidget", "QTreeWidget", "advancedUpdatePage");
    row("tableWidget", "QTableWidget", "advancedUpdatePage");
    // Wizard step 1.
    for (const char *n : {"s1_loadLabel", "s1_nextBtnLabel"})
        row(n, "QLabel", "wizardUpgradePage1");
    row("s1_modelComboBox", "QComboBox", "wizardUpgradePage1");
    for (const char *n : {"s1_checkUpdatesBtn", "s1_updateFromFileBtn", "s1_nextBtn"})
        row(n, "QPushButton", "wizardUpgradePage1");
    row("s1_fwInfoGroupBox", "QGroupBox", "wizardUpgradePage1");
    for (const char *n : {"s1_fwVerLabel", "s1_releaseNotesLabel", "s1_deviceCompatibleLabel"})
        row(n, "QLabel", "s1_fwInfoGroupBox");
    row("s1_releaseNotesTextBrowser", "QTextBrowser", "s1_fwInfoGroupBox");
    row("s1_advancedUpgradeOptionsBtn", "QPushButton", "s1_fwInfoGroupBox");
    // Wizard step 2.
    for (const char *n : {"s2_upgradeLabel", "s2_backBtnLabel"})
        row(n, "QLabel", "wizardUpgradePage2");
    row("s2_backBtn", "QPushButton", "wizardUpgradePage2");
    row("s2_vornDeviceFwInfoGroupBox", "QGroupBox", "wizardUpgradePage2");
    row("s2_vornDeviceFwInfoLabel", "QLabel", "s2_vornDeviceFwInfoGroupBox");
    for (const char *n : {"s2_advancedUpgradeOptionsBtn", "s2_upgradeBtn", "recoveryUpgradeBtn_2"})
        row(n, "QPushButton", "s2_vornDeviceFwInfoGroupBox");

    // Screen controls: the remote-control buttons in their groups.
    for (const char *n : {"menuCtrlsGroupBox", "topCtrlsGroupBox", "navCtrlsGroupBox", "inputCtrlsGroupBox"})
        row(n, "QGroupBox", "screenControlsTab");
    for (const char *n : {"irCmdOpenBtn", "irCmdEscBtn", "irCmdAddBtn", "irCmdDeleteBtn"})
        row(n, "QPushButton", "menuCtrlsGroupBox");
    for (const char *n : {"irCmdSetupBtn", "irCmdStatusBtn"})
        row(n, "QPushButton", "topCtrlsGroupBox");
    for (const char *n : {"irCmdUpBtn", "irCmdLeftBtn", "irCmdSelectBtn", "irCmdRightBtn", "irCmdDownBtn"})
        row(n, "QPushButton", "navCtrlsGroupBox");
    // Builds the eight names irCmdInput1Btn to irCmdInput8Btn; the same numbering is used in the
    // text, size, arrangement and focus checks.
    for (int i = 1; i <= 8; ++i)
        row(QStringLiteral("irCmdInput%1Btn").arg(i), "QPushButton", "inputCtrlsGroupBox");

    // Status, About and Logs: the console, the licence view and the trace level.
    row("debugOutputGroupBox", "QGroupBox", "statusDebugTab");
    row("debugOutputTextBrowser", "QTextBrowser", "debugOutputGroupBox");
    row("sendMessageBtn", "QPushButton", "statusDebugTab");
    row("licenseGroupBox", "QGroupBox", "aboutTab");
    row("licenseTextBrowser", "QTextBrowser", "licenseGroupBox");
    row("logSetupGroupBox", "QGroupBox", "logsTab");
    row("traceLevelComboBox", "QComboBox", "logSetupGroupBox");
    row("warningLabel", "QLabel", "screenControlsTab");
    row("aboutGroupBox", "QGroupBox", "aboutTab");
    for (const char *n : {"aboutCopyrightTitleLabel", "aboutCopyrightLabel", "aboutVersionTitleLabel",
                          "aboutVersionLabel", "aboutVersionTitleLabel_Branch", "aboutVersionLabel_Branch",
                          "aboutVersionTitleLabel_Branch_2", "aboutVersionLabel_BuildNumber",
                          "aboutVersionTitleLabel_Branch_3", "aboutVersionLabel_CommitHash"})
        row(n, "QLabel", "aboutGroupBox");
    row("aboutDiagnosticsBtn", "QPushButton", "aboutGroupBox");
    for (const char *n : {"label_2", "label_5", "label_4", "label_3"})
        row(n, "QLabel", "logSetupGroupBox");
    for (const char *n : {"appTraceFilenameLineEdit", "macTraceFilenameLineEdit", "traceLogFilenameLineEdit"})
        row(n, "QLineEdit", "logSetupGroupBox");
    for (const char *n : {"appTraceFileBrowseBtn", "macTraceFileBrowseBtn", "traceLogFileBrowseBtn", "traceLogStartBtn"})
        row(n, "QPushButton", "logSetupGroupBox");
    for (const char *n : {"appTraceLogEnableCheckBox", "macTraceLogEnableCheckBox"})
        row(n, "QCheckBox", "logSetupGroupBox");
    row("logGroupBox", "QGroupBox", "logsTab");
    row("traceLogPrintCheckBox", "QCheckBox", "logGroupBox");
    row("logTextBrowser", "QTextBrowser", "logGroupBox");
}

void tst_MainForm::widgetTree()
{
    QFETCH(QString, name);
    QFETCH(QString, className);
    QFETCH(QString, container);

    // Asks for all matches rather than the first, because a second widget of the same name would
    // go unnoticed with findChild and calls by name could reach the wrong one.
    const QList<QWidget *> found = host.findChildren<QWidget *>(name);
    QCOMPARE(found.size(), 1); // names are unique: handlers and other code find widgets by them
    QWidget *w = found.first();
    // Compares the class name exactly, so a widget promoted to a subclass with its own meta-object
    // fails too, even though a cast to the base class would still work.
    QCOMPARE(QString::fromLatin1(w->metaObject()->className()), className);
    QCOMPARE(containerOf(w), container);
    // The form hides nothing (hiding at start is the window's); only the pages a tab widget or stack does not show.
    const bool isPage = qobject_cast<QStackedWidget *>(w->parentWidget());
    // isHidden reports on the widget itself. A button on a page that is not on screen is invisible
    // but not hidden, so it passes, while one hidden by the form fails.
    QVERIFY2(isPage || !w->isHidden(), "hidden by the form");
    // A widget counts as disabled when an ancestor is, so this also catches a disabled group box
    // or page around it.
    QVERIFY(w->isEnabled());
}

void tst_MainForm::noPlayerButton()
{
    QVERIFY(!host.findChild<QWidget *>(QStringLiteral("openPlayerBtn")));
    // Searches for the word in any position and any letter case, so that a player button brought
    // back under another name is found as well.
    const QList<QWidget *> all = host.findChildren<QWidget *>();
    for (const QWidget *w : all)
        QVERIFY2(!w->objectName().contains(QLatin1String("Player"), Qt::CaseInsensitive), qPrintable(w->objectName()));
}

// Each row names a widget, the Qt property holding its text and the expected value. Going by
// property lets one test body serve labels, buttons, check boxes and line edits ("text") as well
// as group boxes ("title").
void tst_MainForm::texts_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("property");
    QTest::addColumn<QString>("expected");

    // Row labels are the plain widget names, so a widget should appear once across the text and
    // title rows for its label to stay unique.
    auto text = [](const char *name, const char *value) {
        QTest::newRow(name) << QString::fromLatin1(name) << QByteArray("text") << QString::fromUtf8(value);
    };
    auto title = [](const char *name, const char *value) {
        QTest::newRow(name) << QString::fromLatin1(name) << QByteArray("title") << QString::fromUtf8(value);
    };

    title("vornInfoGroupBox", "Vorn Device Info");
    text("deviceTypeTitleLabel", "Model:");
    text("deviceTypeLabel", "...not connected...");
    text("serialNumTitleLabel", "Serial Number:");
    text("serialNumLabel", "...not connected...");
    text("connectionStatusTitleLabel", "USB Connection Status:");
    text("connectionStatusLabel", "...not connected...");
    text("vornManageUpdateBtn", "Update Available");
    text("warningStatusLabel", "WARNING: ...");

    title("settingsGroupBox", "Selection Options");
    text("selectRegionButton", "Select Region...");
    text("selectFreqChannelsButton", "Select Frequencies...");
    text("selectFanModeButton", "Select Fan Operation Mode...");
    text("setTxNameButton", "Select TX Name...");
    text("setHighQualityModeButton", "Select Quality...");
    text("setBroadcastModeButton", "Select Broadcast Mode...");
    text("setAudioPhaseButton", "Select Audio Mode...");

    title("loadLutGroupBox", "Live LUT");
    text("label", "  3D LUT File");
    // An expected empty text is still a real check: the path field must start blank. The validity
    // test in texts keeps it from passing on a widget that has no text property at all.
    text("loadLutFilenameLineEdit", "");
    text("loadLutBrowseBtn", "Load");
    text("loadLutUploadCheckBox", "Auto load when file is updated");
    title("controlLutGroupBox", "Controls");
    text("loadLutOnBtn", "On");
    text("loadLutOffBtn", "Off");
    text("loadLutSplitBtn", "Split");
    title("editPresetsGroupBox", "Manage LUTs");
    text("editPresetsUpBtn", "Move Up");
    text("editPresetsDownBtn", "Move Down");
    text("editPresets1DLutsBtn", "Show 1D LUTs");
    text("editPresets3DLutsBtn", "Show 3D LUTs");
    text("editPresetsAddBtn", "Add");
    text("editPresetsModifyBtn", "Modify");
    text("editPresetsDeleteBtn", "Delete");
    // The line break and the space after it belong to the text. The comparison is exact, so the
    // padding spaces of the Next and Back buttons further down count too.
    text("editPresetsResetBtn", "Reset\n LUTs");
    text("loadLutUploadBtn", "Apply to Video");
    text("editPresetsSyncBtn", "Sync");
    text("editPresetsLoadBtn", "Read LUTs");
    text("editPresetsApplyBtn", "Send to Vorn");
    text("colorProcessingLabel", ""); // the window writes it at start-up

    text("loadAndUpgradeLabel", "- Load Firmware File and Upgrade -");
    text("checkUpdatesBtn", "Load from Web");
    text("updateFromFileBtn", "Load from PC...");
    title("fwInfoGroupBox", "Loaded Firmware File Info");
    text("fwVerLabel", "...not loaded...");
    text("deviceCompatibleLabel", "( does not support current device )");
    text("simplifyUpgradeOptionsBtn", "Simplify Options...");
    // Contains a line break written as markup. textBrowsers checks that Qt recognises this text as
    // rich text; if it did not, the tag would appear on screen literally.
    text("radioVerDelayLabel",
         "( NOTE: Retrieving the Current Versions<br/> for Radio 1 and 2 can take up to a minute )");
    text("upgradeBtn", "Start Upgrade!");
    text("recoveryUpgradeBtn", "Recovery Upgrade");
    text("s1_loadLabel", "Upgrade Step 1 : Load Firmware Upgrade File");
    text("s1_checkUpdatesBtn", "Load from Web");
    text("s1_updateFromFileBtn", "Load from PC...");
    title("s1_fwInfoGroupBox", "Loaded Firmware Upgrade File Info");
    text("s1_fwVerLabel", "...not loaded...");
    text("s1_releaseNotesLabel", "- Release Notes:");
    text("s1_deviceCompatibleLabel", "( does not support current device )");
    text("s1_advancedUpgradeOptionsBtn", "Advanced Options...");
    text("s1_nextBtnLabel", "( Click Next button for Upgrade Step 2 - Firmware Upgrade Options )");
    text("s1_nextBtn", "    Next  >>");
    text("s2_upgradeLabel", "Upgrade Step 2 : Firmware Upgrade Options");
    title("s2_vornDeviceFwInfoGroupBox", "Vorn Firmware Info");
    text("s2_vornDeviceFwInfoLabel", "Vorn Device is not connected...<br>Please connect Vorn!");
    text("s2_advancedUpgradeOptionsBtn", "Advanced Options...");
    text("s2_upgradeBtn", "Start Upgrade!");
    text("recoveryUpgradeBtn_2", "Recovery Upgrade");
    text("s2_backBtn", "<<  Back    ");
    text("s2_backBtnLabel", "( Click Back button to load a different Firmware Upgrade File )");

    // The four remote-control boxes have a title property that is empty, not missing. They are
    // drawn as frames without a heading.
    for (const char *n : {"menuCtrlsGroupBox", "topCtrlsGroupBox", "navCtrlsGroupBox", "inputCtrlsGroupBox"})
        title(n, "");
    text("irCmdOpenBtn", "Source");
    text("irCmdEscBtn", "Exit");
    text("irCmdAddBtn", "Add");
    text("irCmdDeleteBtn", "Delete");
    text("irCmdSetupBtn", "Menu");
    text("irCmdStatusBtn", "Status");
    text("irCmdUpBtn", "Up");
    text("irCmdLeftBtn", "Left");
    text("irCmdSelectBtn", "OK");
    text("irCmdRightBtn", "Right");
    text("irCmdDownBtn", "Down");
    for (int i = 1; i <= 8; ++i) {
        const QString name = QStringLiteral("irCmdInput%1Btn").arg(i);
        // A real line break puts the number on its own line, so irCmdInput3Btn expects "Input"
        // above "3".
        QTest::newRow(qPrintable(name)) << name << QByteArray("text") << QStringLiteral("Input\n%1").arg(i);
    }

    title("debugOutputGroupBox", "Status");
    text("sendMessageBtn", "Send Message...");
    title("licenseGroupBox", "License Agreement");
    title("logSetupGroupBox", "Corvel Log Setup");
    text("warningLabel", "Plug video output of Vorn into a monitor and use these buttons for navigating the menu "
                         "options\nas displayed on the monitor.");
    title("aboutGroupBox", "Vorn Manager Info");
    text("aboutCopyrightTitleLabel", "Copyright:");
    text("aboutVersionTitleLabel", "Version:");
    text("aboutVersionTitleLabel_Branch", "Branch:");
    text("aboutVersionTitleLabel_Branch_2", "Build:");
    text("aboutVersionTitleLabel_Branch_3", "Commit:");
    // The values are build data the window writes at start-up.
    for (const char *n : {"aboutCopyrightLabel", "aboutVersionLabel", "aboutVersionLabel_Branch",
                          "aboutVersionLabel_BuildNumber", "aboutVersionLabel_CommitHash"})
        text(n, "");
    text("aboutDiagnosticsBtn", "Diagnostics");
    text("label_2", "App Trace File");
    text("label_5", "Mac Trace File");
    text("label_4", "Log File");
    text("label_3", "App Trace Level");
    for (const char *n : {"appTraceFilenameLineEdit", "macTraceFilenameLineEdit", "traceLogFilenameLineEdit"})
        text(n, "");
    text("appTraceFileBrowseBtn", "Select");
    text("macTraceFileBrowseBtn", "Select");
    text("traceLogFileBrowseBtn", "Save Log");
    text("traceLogStartBtn", "Start Tracing");
    text("appTraceLogEnableCheckBox", "Capture App Logs");
    text("macTraceLogEnableCheckBox", "Capture Mac Logs");
    title("logGroupBox", "Corvel Trace Log");
    text("traceLogPrintCheckBox", "Print in Trace Log");
}

void tst_MainForm::texts()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, property);
    QFETCH(QString, expected);

    QWidget *w = widget(name);
    QVERIFY2(w, qPrintable(name));
    const QVariant value = w->property(property.constData());
    // A class without the named property gives an invalid value, which would turn into an empty
    // string and match the rows that expect an empty text. This check closes that gap.
    QVERIFY(value.isValid());
    QCOMPARE(value.toString(), expected);
}

// Two kinds of row share one table. region fixes place and size in the parent's coordinates, while
// sized fixes the size alone and leaves the place to the arrangement test.
void tst_MainForm::regionsAndSizes_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("expected"); // a null position means only the size is fixed

    auto region = [](const char *name, int x, int y, int w, int h) {
        QTest::newRow(name) << QString::fromLatin1(name) << QRect(x, y, w, h);
    };
    // Marks "size only" with a position of -1, -1. regionsAndSizes tests just x for this, so a
    // full region row must have an x of zero or more.
    auto sized = [](const QString &name, int w, int h) {
        QTest::newRow(qPrintable(name)) << name << QRect(-1, -1, w, h);
    };

    region("vornInfoGroupBox", 20, 10, 351, 91);
    region("vornManageUpdateBtn", 501, 7, 131, 25);
    region("vornOptionsTabs", 20, 110, 611, 441);
    // The tab widget spans rows 110 to 550 (110 + 441 - 1) and this label begins at 540, so the
    // two share eleven pixel rows. onlyIntendedWidgetsOverlap allows that pair, and
    // nothingClickableUnderTheWarningLine guards what lies beneath.
    region("warningStatusLabel", 10, 540, 481, 61);
    // The window moves the hidden recovery button onto this place, so the upgrade button must be there.
    region("upgradeBtn", 430, 370, 151, 31);

    sized("settingsGroupBox", 301, 361);
    for (const char *n : {"selectRegionButton", "selectFreqChannelsButton", "selectFanModeButton", "setTxNameButton",
                          "setHighQualityModeButton", "setBroadcastModeButton", "setAudioPhaseButton"})
        sized(n, 221, 32);
    sized("loadLutGroupBox", 470, 105);
    // The two upper boxes together are exactly as wide as the presets box: 470 + 111 = 581.
    // Widening one means narrowing the other or checking the row again.
    sized("controlLutGroupBox", 111, 105);
    sized("editPresetsGroupBox", 581, 291);
    sized("colorProcessingLabel", 461, 51);
    sized("pairingStackedWidget", 601, 411);
    sized("upgradeStackedWidget", 601, 411);
    sized("fwpackageTreeWidget", 271, 151);
    sized("logSetupGroupBox", 601, 131);
    for (const char *n : {"irCmdOpenBtn", "irCmdEscBtn", "irCmdAddBtn", "irCmdDeleteBtn", "irCmdSetupBtn",
                          "irCmdStatusBtn", "irCmdUpBtn", "irCmdLeftBtn", "irCmdSelectBtn", "irCmdRightBtn",
                          "irCmdDownBtn"})
        sized(n, 71, 71);
    for (int i = 1; i <= 8; ++i)
        sized(QStringLiteral("irCmdInput%1Btn").arg(i), 71, 71);
}

void tst_MainForm::regionsAndSizes()
{
    QFETCH(QString, name);
    QFETCH(QRect, expected);

    QWidget *w = widget(name);
    QVERIFY2(w, qPrintable(name));
    // The branch chosen by the marker from sized. geometry is relative to the parent, so a region
    // row for a widget on a page is measured from that page's corner, not from the window's.
    if (expected.x() < 0)
        QCOMPARE(w->size(), expected.size());
    else
        QCOMPARE(w->geometry(), expected);
}

// Describes the look of the form as relations between pairs instead of exact coordinates, so a
// widget may shift a little without breaking a row as long as the order, rows and columns hold.
// The relation words are interpreted in arrangement.
void tst_MainForm::arrangement_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("relation");
    QTest::addColumn<QString>("second");

    // The row label is the sentence itself, for example "label leftOf loadLutBrowseBtn", which
    // makes it readable in the log and distinct per pair and relation.
    auto rel = [](const char *a, const char *r, const char *b) {
        QTest::newRow(qPrintable(QStringLiteral("%1 %2 %3").arg(QLatin1String(a), QLatin1String(r), QLatin1String(b))))
            << QString::fromLatin1(a) << QString::fromLatin1(r) << QString::fromLatin1(b);
    };
    // Turns a list into relations between neighbours: three names give two rows. For "above" and
    // "leftOf" the rest follows from the neighbours. For "sameRow" each step has its own
    // tolerance, so the two ends of a long chain may differ by more than one step allows.
    auto chain = [&](const char *r, std::initializer_list<const char *> names) {
        const char *previous = nullptr;
        // The first name has no predecessor and only becomes one, which is why a list with a
        // single name adds no row.
        for (const char *n : names) {
            if (previous)
                rel(previous, r, n);
            previous = n;
        }
    };

    // Header: title and value side by side on three rows; the model box lies over the model and serial rows only.
    for (auto pair : {std::make_pair("deviceTypeTitleLabel", "deviceTypeLabel"),
                      std::make_pair("serialNumTitleLabel", "serialNumLabel"),
                      std::make_pair("connectionStatusTitleLabel", "connectionStatusLabel")}) {
        // Being left of each other says nothing about height, and being on one row says nothing
        // about order, so a title and its value need both relations.
        rel(pair.first, "leftOf", pair.second);
        rel(pair.first, "sameRow", pair.second);
    }
    chain("above", {"deviceTypeTitleLabel", "serialNumTitleLabel", "connectionStatusTitleLabel"});
    rel("origVornComboBox", "overlaps", "deviceTypeLabel");
    rel("origVornComboBox", "overlaps", "serialNumLabel");
    // Together with the two overlap rows this fixes how far the model box reaches down: over the
    // model and serial lines, but ending before the connection status, which must stay readable
    // while the box is shown.
    rel("origVornComboBox", "above", "connectionStatusLabel");
    rel("vornInfoGroupBox", "above", "vornOptionsTabs");
    rel("vornInfoGroupBox", "leftOf", "vornManageUpdateBtn");
    rel("vornManageUpdateBtn", "above", "vornOptionsTabs");
    // Compares the top edges only. The full "above" would fail here, because the tab widget ends
    // at 550 and the warning line already begins at 540.
    rel("vornOptionsTabs", "topAbove", "warningStatusLabel");

    // Settings: one column in the form's order; the fan and TX-name buttons share the third place.
    chain("above", {"selectRegionButton", "selectFreqChannelsButton", "selectFanModeButton"});
    rel("selectFanModeButton", "samePlace", "setTxNameButton");
    // Starts from the TX-name button. As that has the same rectangle as the fan button, the two
    // chains together order the whole column, whichever of the two is shown.
    chain("above", {"setTxNameButton", "setHighQualityModeButton", "setBroadcastModeButton", "setAudioPhaseButton"});
    chain("sameColumn", {"selectRegionButton", "selectFreqChannelsButton", "selectFanModeButton",
                         "setHighQualityModeButton", "setBroadcastModeButton", "setAudioPhaseButton"});

    // Colour processing: live LUT on one line with the check box below; controls to its right; presets below both.
    chain("leftOf", {"label", "loadLutFilenameLineEdit", "loadLutBrowseBtn"});
    chain("sameRow", {"label", "loadLutFilenameLineEdit", "loadLutBrowseBtn"});
    rel("loadLutFilenameLineEdit", "above", "loadLutUploadCheckBox");
    rel("loadLutGroupBox", "leftOf", "controlLutGroupBox");
    rel("loadLutGroupBox", "sameTop", "controlLutGroupBox");
    rel("loadLutGroupBox", "above", "editPresetsGroupBox");
    rel("controlLutGroupBox", "above", "editPresetsGroupBox");
    chain("above", {"loadLutOnBtn", "loadLutOffBtn", "loadLutSplitBtn"});
    chain("sameColumn", {"loadLutOnBtn", "loadLutOffBtn", "loadLutSplitBtn"});
    rel("editPresetsTableWidget", "samePlace", "editPresetsTableWidget_1D");
    // The two buttons are one place on screen, so the column chains below name only the 1D button;
    // whatever holds for it holds for the 3D button as well.
    rel("editPresets1DLutsBtn", "samePlace", "editPresets3DLutsBtn");
    rel("editPresetsTableWidget", "leftOf", "editPresetsUpBtn");
    chain("above", {"editPresetsUpBtn", "editPresetsDownBtn", "editPresets1DLutsBtn", "editPresetsAddBtn",
                    "editPresetsModifyBtn", "editPresetsDeleteBtn", "editPresetsResetBtn"});
    chain("sameColumn", {"editPresetsUpBtn", "editPresetsDownBtn", "editPresets1DLutsBtn", "editPresetsAddBtn",
                         "editPresetsModifyBtn", "editPresetsDeleteBtn", "editPresetsResetBtn"});
    rel("editPresetsTableWidget", "above", "loadLutUploadBtn");
    rel("editPresetsResetBtn", "above", "editPresetsApplyBtn");
    chain("leftOf", {"loadLutUploadBtn", "editPresetsSyncBtn", "editPresetsLoadBtn", "editPresetsApplyBtn"});
    chain("sameRow", {"loadLutUploadBtn", "editPresetsSyncBtn", "editPresetsLoadBtn", "editPresetsApplyBtn"});

    // Upgrade pages: the title over the family box and the load buttons side by side, the file info below them,
    // the package tree to their right above the component table, the bottom row under the table: simplify on the
    // left, the radio note and the recovery button in the middle, upgrade on the right.
    rel("loadAndUpgradeLabel", "above", "s2_modelComboBox");
    chain("leftOf", {"s2_modelComboBox", "checkUpdatesBtn", "updateFromFileBtn"});
    chain("sameRow", {"s2_modelComboBox", "checkUpdatesBtn", "updateFromFileBtn"});
    rel("updateFromFileBtn", "leftOf", "fwpackageTreeWidget");
    rel("updateFromFileBtn", "above", "fwInfoGroupBox");
    rel("fwInfoGroupBox", "leftOf", "fwpackageTreeWidget");
    rel("fwInfoGroupBox", "above", "tableWidget");
    rel("fwVerLabel", "above", "deviceCompatibleLabel");
    rel("fwpackageTreeWidget", "above", "tableWidget");
    rel("tableWidget", "above", "upgradeBtn");
    for (const char *n : {"simplifyUpgradeOptionsBtn", "radioVerDelayLabel", "recoveryUpgradeBtn"})
        rel("tableWidget", "above", n);
    // The recovery button is missing from this chain because it overlaps the radio note. Its place
    // between the simplify and upgrade buttons is stated separately below.
    chain("leftOf", {"simplifyUpgradeOptionsBtn", "radioVerDelayLabel", "upgradeBtn"});
    chain("sameRow", {"simplifyUpgradeOptionsBtn", "radioVerDelayLabel", "upgradeBtn"});
    rel("simplifyUpgradeOptionsBtn", "leftOf", "recoveryUpgradeBtn");
    rel("recoveryUpgradeBtn", "leftOf", "upgradeBtn");
    rel("recoveryUpgradeBtn", "sameRow", "upgradeBtn");

    // Wizard step 1: title, family box and load buttons on one line, the info box, the hint and Next at the bottom.
    rel("s1_loadLabel", "above", "s1_modelComboBox");
    chain("leftOf", {"s1_modelComboBox", "s1_checkUpdatesBtn", "s1_updateFromFileBtn"});
    chain("sameRow", {"s1_modelComboBox", "s1_checkUpdatesBtn", "s1_updateFromFileBtn"});
    rel("s1_updateFromFileBtn", "above", "s1_fwInfoGroupBox");
    rel("s1_fwVerLabel", "above", "s1_releaseNotesLabel");
    rel("s1_releaseNotesLabel", "leftOf", "s1_deviceCompatibleLabel");
    rel("s1_releaseNotesLabel", "sameRow", "s1_deviceCompatibleLabel");
    rel("s1_releaseNotesLabel", "above", "s1_releaseNotesTextBrowser");
    rel("s1_releaseNotesTextBrowser", "above", "s1_advancedUpgradeOptionsBtn");
    rel("s1_fwInfoGroupBox", "above", "s1_nextBtn");
    rel("s1_nextBtnLabel", "leftOf", "s1_nextBtn");
    rel("s1_nextBtnLabel", "sameRow", "s1_nextBtn");

    // Wizard step 2: title, the summary box with its three buttons, back and its hint at the bottom.
    rel("s2_upgradeLabel", "above", "s2_vornDeviceFwInfoGroupBox");
    rel("s2_vornDeviceFwInfoLabel", "above", "s2_upgradeBtn");
    chain("leftOf", {"s2_advancedUpgradeOptionsBtn", "recoveryUpgradeBtn_2", "s2_upgradeBtn"});
    chain("sameRow", {"s2_advancedUpgradeOptionsBtn", "recoveryUpgradeBtn_2", "s2_upgradeBtn"});
    rel("s2_vornDeviceFwInfoGroupBox", "above", "s2_backBtn");
    rel("s2_backBtn", "leftOf", "s2_backBtnLabel");
    rel("s2_backBtn", "sameRow", "s2_backBtnLabel");

    // Screen controls: a column on the left, two on top, a cross of five, and two columns of four on the right.
    chain("above", {"irCmdOpenBtn", "irCmdEscBtn", "irCmdAddBtn", "irCmdDeleteBtn"});
    rel("menuCtrlsGroupBox", "leftOf", "topCtrlsGroupBox");
    rel("topCtrlsGroupBox", "above", "navCtrlsGroupBox");
    rel("navCtrlsGroupBox", "leftOf", "inputCtrlsGroupBox");
    rel("irCmdSetupBtn", "leftOf", "irCmdStatusBtn");
    rel("irCmdSetupBtn", "sameRow", "irCmdStatusBtn");
    // The select button is the middle of both the vertical and the horizontal chain, which is what
    // makes the five buttons a cross.
    chain("above", {"irCmdUpBtn", "irCmdSelectBtn", "irCmdDownBtn"});
    chain("sameColumn", {"irCmdUpBtn", "irCmdSelectBtn", "irCmdDownBtn"});
    chain("leftOf", {"irCmdLeftBtn", "irCmdSelectBtn", "irCmdRightBtn"});
    chain("sameRow", {"irCmdLeftBtn", "irCmdSelectBtn", "irCmdRightBtn"});
    chain("above", {"irCmdInput1Btn", "irCmdInput2Btn", "irCmdInput3Btn", "irCmdInput4Btn"});
    chain("above", {"irCmdInput5Btn", "irCmdInput6Btn", "irCmdInput7Btn", "irCmdInput8Btn"});
    // Pairs each button of the left column with the one four numbers higher: 1 with 5, 2 with 6,
    // up to 4 with 8.
    for (int i = 1; i <= 4; ++i) {
        // Kept in named variables because rel takes plain character pointers, which must stay
        // valid until the call has copied them.
        const QByteArray left = QStringLiteral("irCmdInput%1Btn").arg(i).toLatin1();
        const QByteArray right = QStringLiteral("irCmdInput%1Btn").arg(i + 4).toLatin1();
        rel(left.constData(), "leftOf", right.constData());
        rel(left.constData(), "sameRow", right.constData());
    }

    rel("debugOutputGroupBox", "above", "sendMessageBtn");

    // Screen controls: the hint line over all four groups.
    for (const char *n : {"menuCtrlsGroupBox", "topCtrlsGroupBox", "inputCtrlsGroupBox"})
        rel("warningLabel", "above", n);

    // About: the info box over the licence; titles in a column with their values beside them, the button right.
    rel("aboutGroupBox", "above", "licenseGroupBox");
    const char *const aboutTitles[] = {"aboutCopyrightTitleLabel", "aboutVersionTitleLabel",
                                       "aboutVersionTitleLabel_Branch", "aboutVersionTitleLabel_Branch_2",
                                       "aboutVersionTitleLabel_Branch_3"};
    const char *const aboutValues[] = {"aboutCopyrightLabel", "aboutVersionLabel", "aboutVersionLabel_Branch",
                                       "aboutVersionLabel_BuildNumber", "aboutVersionLabel_CommitHash"};
    // The two arrays run in step: entry i of the titles belongs to entry i of the values. A new
    // line in the box needs an entry in both arrays and a higher bound here.
    for (int i = 0; i < 5; ++i) {
        rel(aboutTitles[i], "leftOf", aboutValues[i]);
        rel(aboutTitles[i], "sameRow", aboutValues[i]);
        rel(aboutValues[i], "leftOf", "aboutDiagnosticsBtn");
        // The first title has nothing above it. From the second on, each is tied to the one
        // before, which gives four pairs for five titles.
        if (i > 0) {
            rel(aboutTitles[i - 1], "above", aboutTitles[i]);
            rel(aboutTitles[i - 1], "sameColumn", aboutTitles[i]);
        }
    }
    rel("aboutDiagnosticsBtn", "sameRow", "aboutCopyrightTitleLabel");

    // Logs: three rows of label, path and button; the level and the start button to their right; the capture boxes
    // below; the trace view box under the setup box with its print box above the view.
    for (auto r : {std::make_tuple("label_2", "appTraceFilenameLineEdit", "appTraceFileBrowseBtn"),
                   std::make_tuple("label_5", "macTraceFilenameLineEdit", "macTraceFileBrowseBtn"),
                   std::make_tuple("label_4", "traceLogFilenameLineEdit", "traceLogFileBrowseBtn")}) {
        chain("leftOf", {std::get<0>(r), std::get<1>(r), std::get<2>(r)});
        chain("sameRow", {std::get<0>(r), std::get<1>(r), std::get<2>(r)});
    }
    // Orders the rows by their labels. The column check on the next line uses the path fields
    // instead, since those must line up at both edges.
    chain("above", {"label_2", "label_5", "label_4"});
    chain("sameColumn", {"appTraceFilenameLineEdit", "macTraceFilenameLineEdit", "traceLogFilenameLineEdit"});
    rel("appTraceFileBrowseBtn", "leftOf", "label_3");
    rel("label_3", "above", "traceLevelComboBox");
    rel("traceLevelComboBox", "above", "traceLogStartBtn");
    rel("traceLogFileBrowseBtn", "leftOf", "traceLogStartBtn");
    rel("traceLogFileBrowseBtn", "sameRow", "traceLogStartBtn");
    rel("traceLogFilenameLineEdit", "above", "appTraceLogEnableCheckBox");
    rel("appTraceLogEnableCheckBox", "leftOf", "macTraceLogEnableCheckBox");
    rel("appTraceLogEnableCheckBox", "sameRow", "macTraceLogEnableCheckBox");
    rel("logSetupGroupBox", "above", "logGroupBox");
    rel("traceLogPrintCheckBox", "above", "logTextBrowser");
}

// Reads one relation and tests it on the two rectangles. "sameRow" compares the vertical centres
// and allows 4 pixels, since a label, a field and a button on one line differ in height;
// "sameColumn" asks for the same left edge and the same width.
void tst_MainForm::arrangement()
{
    QFETCH(QString, first);
    QFETCH(QString, relation);
    QFETCH(QString, second);

    QWidget *a = widget(first);
    QWidget *b = widget(second);
    QVERIFY2(a && b, qPrintable(first + QLatin1Char('/') + second));
    // Both rectangles are taken in window coordinates, so a pair may have different parents. For
    // two widgets on one page the page's own offset is in both and does not matter.
    const QRect ra = rectIn(a, &host);
    const QRect rb = rectIn(b, &host);
    const QString detail = describe(ra) + QLatin1String(" vs ") + describe(rb);

    // Starts false, and a relation word that is not known ends in a failure, so a typing error in
    // the table cannot pass as a satisfied row.
    bool holds = false;
    // QRect's right and bottom are the last pixel inside, so widgets that touch without sharing a
    // pixel count as apart. The device box at x 20 with width 351 ends at 370, well left of the
    // update button at 501.
    if (relation == QLatin1String("leftOf"))
        holds = ra.right() < rb.left();
    else if (relation == QLatin1String("above"))
        holds = ra.bottom() < rb.top();
    else if (relation == QLatin1String("topAbove"))
        holds = ra.top() < rb.top();
    else if (relation == QLatin1String("samePlace"))
        holds = ra == rb;
    else if (relation == QLatin1String("sameRow"))
        holds = qAbs(ra.center().y() - rb.center().y()) <= 4;
    else if (relation == QLatin1String("sameTop"))
        holds = ra.top() == rb.top();
    else if (relation == QLatin1String("sameColumn"))
        holds = ra.left() == rb.left() && ra.width() == rb.width();
    else if (relation == QLatin1String("overlaps"))
        holds = ra.intersects(rb);
    else
        QFAIL(qPrintable(QLatin1String("unknown relation ") + relation));
    QVERIFY2(holds, qPrintable(detail));
}

void tst_MainForm::centredInTab_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("settingsGroupBox") << QStringLiteral("settingsGroupBox");
    QTest::newRow("colorProcessingLabel") << QStringLiteral("colorProcessingLabel");
}

void tst_MainForm::centredInTab()
{
    QFETCH(QString, name);
    QWidget *w = widget(name);
    QVERIFY(w);
    // Built from the origin because a widget's geometry is relative to its page. Both widgets in
    // the table are direct children of a tab page, which this comparison needs.
    const QRect page(QPoint(0, 0), pageSize());
    const QPoint offset = w->geometry().center() - page.center();
    // Three pixels of slack in each direction absorb the rounding of centres, which are whole
    // pixels even when a width or height is even.
    QVERIFY2(qAbs(offset.x()) <= 3 && qAbs(offset.y()) <= 3,
             qPrintable(describe(w->geometry()) + QLatin1String(" in ") + describe(page)));
}

// Checks direct children of form widgets only. As each container is checked within its own parent
// in turn, a widget nested several levels deep is covered step by step.
void tst_MainForm::widgetsStayInsideTheirContainers()
{
    const QList<QWidget *> all = host.findChildren<QWidget *>();
    for (const QWidget *w : all) {
        if (!isFormWidget(w) || !w->parentWidget() || !isFormWidget(w->parentWidget())
            || qobject_cast<QStackedWidget *>(w->parentWidget()))
            continue; // pages are placed by their tab widget or stack
        // Uses the size the container will have once laid out. The raw size of a page that has not
        // been on screen would make its widgets seem to stick out.
        const QRect inner(QPoint(0, 0), innerSize(w->parentWidget()));
        QVERIFY2(inner.contains(w->geometry()),
                 qPrintable(w->objectName() + QLatin1Char(' ') + describe(w->geometry()) + QLatin1String(" outside ")
                            + w->parentWidget()->objectName() + QLatin1Char(' ') + describe(inner)));
    }
}

void tst_MainForm::onlyIntendedWidgetsOverlap()
{
    // Pairs that share a place on purpose: only one of each is shown at a time, or the overlap is the window's own
    // region plan (the warning line reaches into the tab widget's bottom edge).
    const QSet<QString> intended = {
        QStringLiteral("origVornComboBox|deviceTypeTitleLabel"), QStringLiteral("origVornComboBox|deviceTypeLabel"),
        QStringLiteral("origVornComboBox|serialNumTitleLabel"), QStringLiteral("origVornComboBox|serialNumLabel"),
        QStringLiteral("selectFanModeButton|setTxNameButton"),
        QStringLiteral("editPresetsTableWidget|editPresetsTableWidget_1D"),
        QStringLiteral("editPresets1DLutsBtn|editPresets3DLutsBtn"),
        QStringLiteral("editPresetsGroupBox|colorProcessingLabel"),
        QStringLiteral("vornOptionsTabs|warningStatusLabel"),
        // The recovery button is hidden at start and moved onto the upgrade button's place by the window.
        QStringLiteral("radioVerDelayLabel|recoveryUpgradeBtn"),
        // Pairing tab: the two receiver pictures and the two status lines of each table page take turns; the buttons
        // of the two choice pages sit in the empty lines their instruction texts keep for them.
        QStringLiteral("txPairSdiImageLabel|txPairHdmiImageLabel"),
        QStringLiteral("scanningConnectedDevicesLabel|pairingConnectedDevicesLabel"),
        QStringLiteral("unpairingDevicesLabel|noPairedDevicesLabel"),
        QStringLiteral("rxPairingInstructionsLabel_5|wiredPairingModeButton"),
        QStringLiteral("rxPairingInstructionsLabel_7|wiredPairingModeButton_2"),
    };
    const QList<QWidget *> all = host.findChildren<QWidget *>();
    // The dialog is added by hand, because findChildren returns descendants only and the header
    // box, tabs and warning line are siblings directly under it.
    for (const QWidget *parent : all + QList<QWidget *>{&host}) {
        // A stack places all of its pages on the same rectangle, so overlaps between them are
        // normal and are not looked at.
        if (!isFormWidget(parent) || qobject_cast<const QStackedWidget *>(parent))
            continue;
        QList<const QWidget *> siblings;
        for (QObject *child : parent->children()) {
            auto w = qobject_cast<const QWidget *>(child);
            if (w && isFormWidget(w))
                siblings << w;
        }
        for (int i = 0; i < siblings.size(); ++i) {
            // Starting after i compares each pair once and keeps a widget from being compared with
            // itself.
            for (int j = i + 1; j < siblings.size(); ++j) {
                if (!siblings[i]->geometry().intersects(siblings[j]->geometry()))
                    continue;
                // Pairs are looked up in both orders, since the order of siblings comes from
                // creation and raising and may differ from the order in which the set above spells
                // them.
                const QString pair = siblings[i]->objectName() + QLatin1Char('|') + siblings[j]->objectName();
                const QString reversed = siblings[j]->objectName() + QLatin1Char('|') + siblings[i]->objectName();
                QVERIFY2(intended.contains(pair) || intended.contains(reversed), qPrintable(pair));
            }
        }
    }
}

void tst_MainForm::nothingClickableUnderTheWarningLine()
{
    // The warning line is raised over the tab widget's bottom edge; anything clickable under it would lose clicks.
    const QRect warning = ui.warningStatusLabel->geometry();
    const QList<QWidget *> inTabs = ui.vornOptionsTabs->findChildren<QWidget *>();
    for (const QWidget *w : inTabs) {
        // Focus policy stands in for "clickable": plain labels and group boxes take no focus and
        // may lie under the line, while buttons, fields and tables do take it. A clickable widget
        // that is given no focus policy would not be covered here.
        if (!isFormWidget(w) || w->focusPolicy() == Qt::NoFocus)
            continue;
        // Pages fill their container down to the bottom edge and so reach under the line by
        // design. What counts is where the widgets on them lie.
        if (w->parentWidget()->objectName() == QLatin1String("qt_tabwidget_stackedwidget")
            || qobject_cast<const QStackedWidget *>(w->parentWidget()))
            continue;
        QVERIFY2(!rectIn(w, &host).intersects(warning), qPrintable(w->objectName() + describe(rectIn(w, &host))));
    }
}

void tst_MainForm::labelTextsFit()
{
    // Every text the form gives a label is shown whole in the real fonts (Arial or its metric twin).
    if (!hasArialMetrics(ui.connectionStatusLabel))
        QSKIP("neither Arial nor Liberation Sans is installed (scripts/install-deps)");
    // Collects every label that does not fit, so one run lists all of them instead of stopping at
    // the first.
    QStringList clipped;
    const QList<QLabel *> labels = host.findChildren<QLabel *>();
    for (QLabel *label : labels) {
        if (!isFormWidget(label) || label->text().isEmpty())
            continue;
        // An empty answer means that the text fits; otherwise the answer is the description that
        // goes into the failure message.
        const QString why = labelTextClipped(label);
        if (!why.isEmpty())
            clipped << why;
    }
    QVERIFY2(clipped.isEmpty(), qPrintable(clipped.join(QLatin1Char('\n'))));
}

// Rows hold Qt alignment flags as numbers. A vertical value of 0 tells alignment to skip that
// half, as for the group boxes, where the horizontal position of the title is what is checked.
void tst_MainForm::alignment_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("horizontal");
    QTest::addColumn<int>("vertical"); // 0: not fixed by the form

    for (const char *n : {"deviceTypeTitleLabel", "serialNumTitleLabel", "connectionStatusTitleLabel"})
        QTest::newRow(n) << QString::fromLatin1(n) << int(Qt::AlignRight) << int(Qt::AlignVCenter);
    QTest::newRow("colorProcessingLabel") << QStringLiteral("colorProcessingLabel") << int(Qt::AlignLeft)
                                          << int(Qt::AlignVCenter);
    for (const char *n : {"s2_vornDeviceFwInfoGroupBox", "menuCtrlsGroupBox", "topCtrlsGroupBox", "navCtrlsGroupBox",
                          "inputCtrlsGroupBox", "fwInfoGroupBox", "s1_fwInfoGroupBox"})
        QTest::newRow(n) << QString::fromLatin1(n) << int(Qt::AlignHCenter) << 0;
    for (const char *n : {"loadAndUpgradeLabel", "fwVerLabel", "deviceCompatibleLabel", "radioVerDelayLabel",
                          "s1_loadLabel", "s1_fwVerLabel", "s2_upgradeLabel", "s2_vornDeviceFwInfoLabel"})
        QTest::newRow(n) << QString::fromLatin1(n) << int(Qt::AlignHCenter) << int(Qt::AlignVCenter);
    QTest::newRow("s1_releaseNotesLabel") << QStringLiteral("s1_releaseNotesLabel") << int(Qt::AlignLeft)
                                          << int(Qt::AlignBottom);
    for (const char *n : {"s1_deviceCompatibleLabel", "s1_nextBtnLabel"})
        QTest::newRow(n) << QString::fromLatin1(n) << int(Qt::AlignRight) << 0;
    QTest::newRow("warningLabel") << QStringLiteral("warningLabel") << int(Qt::AlignHCenter) << int(Qt::AlignVCenter);
    for (const char *n : {"aboutCopyrightTitleLabel", "aboutVersionTitleLabel", "aboutVersionTitleLabel_Branch",
                          "aboutVersionTitleLabel_Branch_2", "aboutVersionTitleLabel_Branch_3"})
        QTest::newRow(n) << QString::fromLatin1(n) << int(Qt::AlignRight) << 0;
}

void tst_MainForm::alignment()
{
    QFETCH(QString, name);
    QFETCH(int, horizontal);
    QFETCH(int, vertical);

    QWidget *w = widget(name);
    QVERIFY(w);
    // Labels and group boxes each have their own alignment getter, so the class is found first.
    // Any other class in the table is a mistake in the row and fails.
    Qt::Alignment a;
    if (auto label = qobject_cast<QLabel *>(w))
        a = label->alignment();
    else if (auto box = qobject_cast<QGroupBox *>(w))
        a = box->alignment();
    else
        QFAIL("no alignment");
    // The horizontal mask also contains AlignAbsolute, a modifier for right-to-left layouts and
    // not a direction. Taking it out leaves one plain direction to compare with the row.
    QCOMPARE(int(a & Qt::AlignHorizontal_Mask & ~Qt::AlignAbsolute), horizontal);
    if (vertical)
        QCOMPARE(int(a & Qt::AlignVertical_Mask), vertical);
}

// Yes-or-no properties by widget. Since one widget can have several rows, the label joins both
// names, as in "aboutDiagnosticsBtn.default".
void tst_MainForm::flags_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("property");
    QTest::addColumn<bool>("expected");

    auto flag = [](const char *name, const char *property, bool value) {
        QTest::newRow(qPrintable(QStringLiteral("%1.%2").arg(QLatin1String(name), QLatin1String(property))))
            << QString::fromLatin1(name) << QByteArray(property) << value;
    };

    flag("vornInfoGroupBox", "flat", false);
    flag("vornInfoGroupBox", "checkable", false);
    flag("vornInfoGroupBox", "autoFillBackground", false);
    flag("warningStatusLabel", "wordWrap", true);
    flag("colorProcessingLabel", "wordWrap", true);
    flag("loadLutFilenameLineEdit", "readOnly", true);
    flag("loadLutUploadCheckBox", "checked", false);
    flag("vornOptionsTabs", "documentMode", false);
    flag("vornOptionsTabs", "tabsClosable", false);
    flag("vornOptionsTabs", "movable", false);
    flag("debugOutputGroupBox", "flat", false);
    flag("debugOutputGroupBox", "checkable", false);
    flag("warningLabel", "wordWrap", true);
    flag("aboutDiagnosticsBtn", "autoDefault", true);
    flag("aboutDiagnosticsBtn", "default", false);
    flag("aboutDiagnosticsBtn", "flat", false);
    for (const char *n : {"appTraceFilenameLineEdit", "macTraceFilenameLineEdit", "traceLogFilenameLineEdit"})
        flag(n, "readOnly", true);
    // Both capture gates are open at start; the trace view stays off until asked for.
    flag("appTraceLogEnableCheckBox", "checked", true);
    flag("macTraceLogEnableCheckBox", "checked", true);
    flag("traceLogPrintCheckBox", "checked", false);
    // Upgrade pages: the load, next and back buttons answer Enter while focused, and none of the page buttons but
    // the four upgrade and recovery buttons is a default button. The summary wraps; the release notes take no
    // markup and follow no link.
    for (const char *n : {"checkUpdatesBtn", "updateFromFileBtn", "s1_checkUpdatesBtn", "s1_updateFromFileBtn",
                          "s1_nextBtn", "s2_backBtn"})
        flag(n, "autoDefault", true);
    // Reads the flag as it stands after setup. A dialog keeps a single default button, so this
    // cannot show which buttons asked for the flag in the form; defaultButtons reads that from the
    // form file.
    for (const char *n : {"checkUpdatesBtn", "updateFromFileBtn", "s1_checkUpdatesBtn", "s1_updateFromFileBtn",
                          "s1_nextBtn", "s2_backBtn", "simplifyUpgradeOptionsBtn", "s1_advancedUpgradeOptionsBtn",
                          "s2_advancedUpgradeOptionsBtn"})
        flag(n, "default", false);
    flag("s2_vornDeviceFwInfoLabel", "wordWrap", true);
    // The notes come from a firmware package and are shown as written. With rich text off and both
    // link properties off, the view neither formats pasted markup nor opens what looks like a
    // link.
    flag("s1_releaseNotesTextBrowser", "acceptRichText", false);
    flag("s1_releaseNotesTextBrowser", "openLinks", false);
    flag("s1_releaseNotesTextBrowser", "openExternalLinks", false);
    flag("fwInfoGroupBox", "flat", false);
    flag("s1_fwInfoGroupBox", "checkable", false);
}

void tst_MainForm::flags()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, property);
    QFETCH(bool, expected);

    QWidget *w = widget(name);
    QVERIFY(w);
    const QVariant value = w->property(property.constData());
    // An unknown property name would give an invalid value that reads as false, and every row
    // expecting false would then pass on a misspelt name.
    QVERIFY(value.isValid());
    QCOMPARE(value.toBool(), expected);
}

// Expected sheets are compared character by character, spaces and order of declarations included.
// An edit in the form that changes only the spelling of a sheet must be repeated here.
void tst_MainForm::styleSheets_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");

    // The style of value texts: the body style made italic. It is also the beginning of the
    // warning line's sheet, which adds red to it.
    const QString value = QStringLiteral("font-size: 12px; font-family: \"Arial\"; font-style: italic;");
    const QString small = QStringLiteral("font-size: 11px; font-family: \"Arial\";");
    for (const char *n : {"deviceTypeLabel", "serialNumLabel", "connectionStatusLabel"})
        QTest::newRow(n) << QString::fromLatin1(n) << value;
    QTest::newRow("warningStatusLabel") << QStringLiteral("warningStatusLabel")
                                        << value + QStringLiteral(" color: rgb(255, 0, 0);");
    QTest::newRow("colorProcessingLabel") << QStringLiteral("colorProcessingLabel")
                                          << QStringLiteral("font-size: 14px; font-family: \"Arial\";");
    for (const char *n : {"debugOutputTextBrowser", "licenseTextBrowser", "fwpackageTreeWidget",
                          "s1_releaseNotesTextBrowser"})
        QTest::newRow(n) << QString::fromLatin1(n) << small;
    // Upgrade pages: value lines, step titles, the two bold headings, the orange radio note and the family boxes.
    for (const char *n : {"fwVerLabel", "deviceCompatibleLabel", "s1_fwVerLabel", "s1_deviceCompatibleLabel",
                          "s1_nextBtnLabel", "s2_backBtnLabel"})
        QTest::newRow(n) << QString::fromLatin1(n) << value;
    const QString stepTitle = QStringLiteral("font-size: 14px; font-family: \"Arial\"; font-weight: bold;");
    for (const char *n : {"s1_loadLabel", "s2_upgradeLabel"})
        QTest::newRow(n) << QString::fromLatin1(n) << stepTitle;
    QTest::newRow("loadAndUpgradeLabel") << QStringLiteral("loadAndUpgradeLabel")
                                         << QStringLiteral("font-size: 13px; font-family: \"Arial\"; font-weight: bold;");
    QTest::newRow("s1_releaseNotesLabel") << QStringLiteral("s1_releaseNotesLabel")
                                          << QStringLiteral("font-size: 12px; font-family: \"Arial\"; font-weight: bold;");
    QTest::newRow("radioVerDelayLabel") << QStringLiteral("radioVerDelayLabel")
                                        << QStringLiteral("font-size: 11px; font-family: \"Arial\"; font-style: italic; "
                                                          "color: rgb(250, 100, 0);");
    for (const char *n : {"s1_modelComboBox", "s2_modelComboBox"})
        QTest::newRow(n) << QString::fromLatin1(n) << QStringLiteral("combobox-popup: 0;");
    QTest::newRow("logTextBrowser") << QStringLiteral("logTextBrowser") << small;
    for (const char *n : {"warningLabel", "aboutCopyrightLabel", "aboutVersionLabel", "aboutVersionLabel_Branch",
                          "aboutVersionLabel_BuildNumber", "aboutVersionLabel_CommitHash"})
        QTest::newRow(n) << QString::fromLatin1(n) << value;
    // Body style, with the same nearly transparent alternate rows Qt reads from the older "rgb(0, 0, 0,5)" spelling.
    QTest::newRow("tableWidget") << QStringLiteral("tableWidget")
                                 << QStringLiteral("font-size: 12px; font-family: \"Arial\"; "
                                                   "alternate-background-color: rgba(0, 0, 0, 5);");
    // Widgets that simply inherit the window's body style carry none of their own; the colour tab's group boxes and
    // the log setup box use the plain Arial font, not the group styles.
    for (const char *n : {"deviceTypeTitleLabel", "serialNumTitleLabel", "connectionStatusTitleLabel",
                          "selectRegionButton", "loadLutGroupBox", "controlLutGroupBox", "editPresetsGroupBox",
                          "logSetupGroupBox", "editPresetsTableWidget", "editPresetsTableWidget_1D",
                          "s2_vornDeviceFwInfoLabel", "checkUpdatesBtn", "s1_nextBtn", "s2_backBtn"})
        QTest::newRow(n) << QString::fromLatin1(n) << QString();
}

void tst_MainForm::styleSheets()
{
    QFETCH(QString, name);
    QFETCH(QString, expected);
    QWidget *w = widget(name);
    QVERIFY(w);
    QCOMPARE(w->styleSheet(), expected);
}

// One row per declaration of the update button's sheet, for its normal, hover and pressed states.
// The texts have no spaces, because styleBlocks removes them from the sheet before the comparison.
void tst_MainForm::updateButtonStates_data()
{
    QTest::addColumn<QString>("selector");
    QTest::addColumn<QString>("declaration");

    auto decl = [](const char *selector, const char *declaration) {
        QTest::newRow(qPrintable(QStringLiteral("%1 %2").arg(QLatin1String(selector), QLatin1String(declaration))))
            << QString::fromLatin1(selector) << QString::fromLatin1(declaration);
    };
    decl("QPushButton", "background-color:rgba(243,243,243,255)");
    decl("QPushButton", "border-style:outset");
    decl("QPushButton", "border-width:1px");
    decl("QPushButton", "border-radius:8px");
    decl("QPushButton", "border-color:rgba(0,0,0,120)");
    decl("QPushButton", "font-size:12px");
    decl("QPushButton", "font-family:\"Arial\"");
    decl("QPushButton", "color:rgb(14,118,255)");
    decl("QPushButton", "padding:3px");
    decl("QPushButton:hover", "background-color:rgba(222,222,222,255)");
    decl("QPushButton:pressed", "background-color:rgba(210,210,210,255)");
    decl("QPushButton:pressed", "border-style:inset");
}

void tst_MainForm::updateButtonStates()
{
    QFETCH(QString, selector);
    QFETCH(QString, declaration);
    // A selector that is not in the sheet gives an empty list, so its rows fail with an empty
    // message. Declarations in the sheet that have no row here are not noticed.
    const QMap<QString, QStringList> blocks = styleBlocks(ui.vornManageUpdateBtn->styleSheet());
    QVERIFY2(blocks.value(selector).contains(declaration), qPrintable(blocks.value(selector).join(QLatin1Char(';'))));
}

void tst_MainForm::groupTitleSizes_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("titleSize");

    // Group A: the boxes of the Pairing, Status, About and Logs tabs; group B: header, Settings, Upgrade and Screen
    // Controls. Both have a bold 13 px box font.
    for (const char *n : {"debugOutputGroupBox", "licenseGroupBox"})
        QTest::newRow(n) << QString::fromLatin1(n) << QStringLiteral("font-size:14px");
    for (const char *n : {"aboutGroupBox", "logGroupBox"})
        QTest::newRow(n) << QString::fromLatin1(n) << QStringLiteral("font-size:14px");
    for (const char *n : {"vornInfoGroupBox", "settingsGroupBox", "s2_vornDeviceFwInfoGroupBox", "menuCtrlsGroupBox",
                          "topCtrlsGroupBox", "navCtrlsGroupBox", "inputCtrlsGroupBox", "fwInfoGroupBox",
                          "s1_fwInfoGroupBox"})
        QTest::newRow(n) << QString::fromLatin1(n) << QStringLiteral("font-size:13px");
}

void tst_MainForm::groupTitleSizes()
{
    QFETCH(QString, name);
    QFETCH(QString, titleSize);
    QWidget *w = widget(name);
    QVERIFY(w);
    const QMap<QString, QStringList> blocks = styleBlocks(w->styleSheet());
    // Takes the block for the title part alone. The size of the box font itself, 13 px bold in
    // both groups, is checked through effectiveFonts.
    const QStringList title = blocks.value(QStringLiteral("QGroupBox::title"));
    QVERIFY2(title.contains(titleSize), qPrintable(w->styleSheet()));
    QVERIFY(title.contains(QStringLiteral("font-family:\"Arial\"")));
    QVERIFY(title.contains(QStringLiteral("font-weight:bold")));
}

// Gives the font a widget really ends up with, after its own sheet, its ancestors' sheets and the
// window's style have been combined. It catches what styleSheets cannot, such as a bold group box
// passing its bold font on to the labels inside.
void tst_MainForm::effectiveFonts_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("pixelSize");
    QTest::addColumn<bool>("bold");
    QTest::addColumn<bool>("italic");

    auto font = [](const char *name, int px, bool bold, bool italic) {
        QTest::newRow(name) << QString::fromLatin1(name) << px << bold << italic;
    };
    for (const char *n : {"vornInfoGroupBox", "settingsGroupBox", "s2_vornDeviceFwInfoGroupBox", "menuCtrlsGroupBox",
                          "debugOutputGroupBox", "licenseGroupBox", "fwInfoGroupBox", "s1_fwInfoGroupBox"})
        font(n, 13, true, false);
    for (const char *n : {"loadLutGroupBox", "controlLutGroupBox", "editPresetsGroupBox", "logSetupGroupBox"})
        font(n, 12, false, false);
    // Contents of bold group boxes keep the body style.
    font("deviceTypeTitleLabel", 12, false, false);
    font("deviceTypeLabel", 12, false, true);
    font("connectionStatusLabel", 12, false, true);
    font("selectRegionButton", 12, false, false);
    font("irCmdOpenBtn", 12, false, false);
    font("warningStatusLabel", 12, false, true);
    font("vornManageUpdateBtn", 12, false, false);
    font("colorProcessingLabel", 14, false, false);
    font("debugOutputTextBrowser", 11, false, false);
    font("licenseTextBrowser", 11, false, false);
    font("fwpackageTreeWidget", 11, false, false);
    font("aboutGroupBox", 13, true, false);
    font("logGroupBox", 13, true, false);
    font("warningLabel", 12, false, true);
    font("aboutCopyrightTitleLabel", 12, false, false);
    font("aboutVersionLabel", 12, false, true);
    font("label_2", 12, false, false);
    font("traceLogStartBtn", 12, false, false);
    font("logTextBrowser", 11, false, false);
    font("tableWidget", 12, false, false);
    // Upgrade pages: the contents of the bold group boxes keep their own styles.
    font("loadAndUpgradeLabel", 13, true, false);
    font("s1_loadLabel", 14, true, false);
    font("s2_upgradeLabel", 14, true, false);
    font("s1_releaseNotesLabel", 12, true, false);
    font("fwVerLabel", 12, false, true);
    font("s1_deviceCompatibleLabel", 12, false, true);
    font("s2_backBtnLabel", 12, false, true);
    font("radioVerDelayLabel", 11, false, true);
    font("s1_releaseNotesTextBrowser", 11, false, false);
    font("s2_vornDeviceFwInfoLabel", 12, false, false);
    font("s2_modelComboBox", 12, false, false);
    font("s1_nextBtn", 12, false, false);
    font("editPresetsTableWidget", 12, false, false);
}

void tst_MainForm::effectiveFonts()
{
    QFETCH(QString, name);
    QFETCH(int, pixelSize);
    QFETCH(bool, bold);
    QFETCH(bool, italic);

    QWidget *w = widget(name);
    QVERIFY(w);
    // Sheets take effect when a widget is polished. For a widget on a page that has not been on
    // screen, font would otherwise still give the font from before the sheet.
    w->ensurePolished();
    const QFont f = w->font();
    // family returns the name that was asked for, not the font Qt found for it, so this holds on a
    // machine without Arial too. Whether texts fit in the real font is left to labelTextsFit.
    QCOMPARE(f.family(), QStringLiteral("Arial"));
    // pixelSize is -1 for a font that was set in points, so this also proves that the size came
    // from a pixel value.
    QCOMPARE(f.pixelSize(), pixelSize);
    QCOMPARE(f.bold(), bold);
    QCOMPARE(f.italic(), italic);
}

// Confirms that the colours in the sheets reach the palette: text colour as WindowText for a label
// and as ButtonText for a button, and the alternate row colour as AlternateBase. Each widget is
// polished first, since the palette changes only then.
void tst_MainForm::colours()
{
    ui.warningStatusLabel->ensurePolished();
    QCOMPARE(ui.warningStatusLabel->palette().color(QPalette::WindowText), QColor(255, 0, 0));
    ui.vornManageUpdateBtn->ensurePolished();
    QCOMPARE(ui.vornManageUpdateBtn->palette().color(QPalette::ButtonText), QColor(14, 118, 255));
    ui.tableWidget->ensurePolished();
    QCOMPARE(ui.tableWidget->palette().color(QPalette::AlternateBase), QColor(0, 0, 0, 5));
    ui.radioVerDelayLabel->ensurePolished();
    QCOMPARE(ui.radioVerDelayLabel->palette().color(QPalette::WindowText), QColor(250, 100, 0));
}

void tst_MainForm::tabs_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("title");

    // Position in the array is the tab's index, and the titles below run in the same order. Code
    // that selects tabs by number depends on this order.
    const char *const pages[] = {"pairingTab", "settingsTab", "colorProcessingTab", "upgradeTab", "screenControlsTab",
                                 "tab", "statusDebugTab", "aboutTab", "logsTab"};
    const char *const titles[] = {"Pairing", "Settings", "Color Processing", "Upgrade", "Screen Controls",
                                  "Frequency Presets", "Status", "About", "Logs"};
    for (int i = 0; i < 9; ++i)
        QTest::newRow(titles[i]) << i << QString::fromLatin1(pages[i]) << QString::fromLatin1(titles[i]);
}

void tst_MainForm::tabs()
{
    QFETCH(int, index);
    QFETCH(QString, page);
    QFETCH(QString, title);

    QTabWidget *t = ui.vornOptionsTabs;
    QCOMPARE(t->count(), 9);
    // Holds because tests that switch tabs do so on a dialog of their own.
    QCOMPARE(t->currentIndex(), 0);
    QCOMPARE(t->widget(index)->objectName(), page);
    QCOMPARE(t->tabText(index), title);
    QVERIFY(t->isTabEnabled(index));
    QVERIFY(t->isTabVisible(index)); // all nine stay in the widget; the window hides three of them
}

// Hiding a tab must not renumber the others, as removing it would: with tabs 4 and 5 taken out,
// Status would slide from 6 to 4. The test hides three tabs, reads the indices and then shows one
// again.
void tst_MainForm::hiddenTabsKeepIndices()
{
    FormHost other;
    Ui::updatesdialog otherUi;
    otherUi.setupUi(&other);
    QTabWidget *t = otherUi.vornOptionsTabs;
    for (int i : {5, 4, 8})
        t->setTabVisible(i, false);
    QCOMPARE(t->count(), 9);
    QCOMPARE(t->indexOf(otherUi.statusDebugTab), 6);
    QCOMPARE(t->indexOf(otherUi.aboutTab), 7);
    QCOMPARE(t->indexOf(otherUi.logsTab), 8);
    QCOMPARE(t->indexOf(otherUi.screenControlsTab), 4);
    QCOMPARE(t->tabText(6), QStringLiteral("Status"));
    // Showing the tab again must bring it back at its old place, with the tabs after it unmoved.
    t->setTabVisible(4, true);
    QCOMPARE(t->indexOf(otherUi.screenControlsTab), 4);
    QCOMPARE(t->indexOf(otherUi.statusDebugTab), 6);
}

void tst_MainForm::modelComboBox_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("text");
    const char *const items[] = {"Vorn SDI TX",
                                 "Vorn SDI RX",
                                 "Vorn HDMI TX",
                                 "Vorn HDMI RX",
                                 "Vorn DAX HDMI TX",
                                 "Vorn DAX HDMI RX",
                                 "Vorn DAX SDI TX - (Rev E & under)",
                                 "Vorn DAX SDI TX - (Rev F & above)",
                                 "Vorn DAX SDI RX - (Rev B & under)",
                                 "Vorn DAX SDI RX - (Rev C & above)",
                                 "Vorn 2000 SDI TX - (S/N: 768xxxxx | Rev A & under)",
                                 "Vorn 2000 SDI TX - (S/N: 768xxxxx | Rev B & above)",
                                 "Vorn 2000 SDI TX - (S/N: 981xxxxx | Any Rev)",
                                 "Vorn 2000 SDI RX",
                                 "Other"};
    // Rows are labelled with the index, because the index is what the handler receives; inserting
    // an item in the middle changes the meaning of every later one.
    for (int i = 0; i < 15; ++i)
        QTest::newRow(qPrintable(QString::number(i))) << i << QString::fromLatin1(items[i]);
}

void tst_MainForm::modelComboBox()
{
    QFETCH(int, index);
    QFETCH(QString, text);
    QComboBox *c = ui.origVornComboBox;
    QCOMPARE(c->count(), 15);
    QCOMPARE(c->itemText(index), text);
    // The start item is the last of the fifteen, index 14. Qt itself would choose item 0 when the
    // box is filled, so the form has to set this one explicitly.
    QCOMPARE(c->currentIndex(), 14);
    QCOMPARE(c->currentText(), QStringLiteral("Other"));
    // Equal to the number of items, so the popup can show them all without scrolling; Qt's default
    // is 10.
    QCOMPARE(c->maxVisibleItems(), 15);
    QVERIFY(!c->isEditable());
}

void tst_MainForm::traceLevelComboBox()
{
    QComboBox *c = ui.traceLevelComboBox;
    QCOMPARE(c->count(), 5);
    // Checked by position, since the handler for this box is given the index and not the text.
    const QStringList expected = {QStringLiteral("Info"), QStringLiteral("Warning"), QStringLiteral("Error"),
                                  QStringLiteral("Critical"), QStringLiteral("Native")};
    for (int i = 0; i < expected.size(); ++i)
        QCOMPARE(c->itemText(i), expected.at(i));
    QCOMPARE(c->currentIndex(), 0);
    QCOMPARE(c->currentText(), QStringLiteral("Info"));
    QCOMPARE(c->maxVisibleItems(), 15);
}

void tst_MainForm::packageFamilyComboBoxes_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("advanced page") << QStringLiteral("s2_modelComboBox");
    QTest::newRow("wizard step 1") << QStringLiteral("s1_modelComboBox");
}

void tst_MainForm::packageFamilyComboBoxes()
{
    // The index chooses the package family and its passphrases: 0 is the 4K/6 family, anything else the older one.
    QFETCH(QString, name);
    auto c = host.findChild<QComboBox *>(name);
    QVERIFY(c);
    QCOMPARE(c->count(), 2);
    QCOMPARE(c->itemText(0), QStringLiteral("Vorn 4K/6"));
    QCOMPARE(c->itemText(1), QStringLiteral("Vorn"));
    QCOMPARE(c->currentIndex(), 0);
    QVERIFY(!c->isEditable());
}

// Each row holds a stack, its pages in index order and the page it opens on. Pages are selected by
// number in places, so a page added in the middle would shift those after it.
void tst_MainForm::stackedPages_data()
{
    QTest::addColumn<QString>("stack");
    QTest::addColumn<QStringList>("pages");
    QTest::addColumn<int>("startPage");

    // Counting from 0, start page 6 is pairingStackedPagePleaseConnect, which fits a window that
    // opens with no device.
    QTest::newRow("pairing") << QStringLiteral("pairingStackedWidget")
                             << QStringList{QStringLiteral("pairingStackPageRx"),
                                            QStringLiteral("pairingStackedPageTx"),
                                            QStringLiteral("pairingStackedPageUseRx"),
                                            QStringLiteral("pairingStackedPageNextGen"),
                                            QStringLiteral("pairingStackedPageOld2KRx"),
                                            QStringLiteral("pairingStackedPageAwaitingInfo"),
                                            QStringLiteral("pairingStackedPagePleaseConnect"),
                                            QStringLiteral("pairingStackedPageNoPairing"),
                                            QStringLiteral("pairingStackedGenericPageNewGen"),
                                            QStringLiteral("wiredPairingPage"),
                                            QStringLiteral("pairingStackedPageNewGen"),
                                            QStringLiteral("pairingStackedGenericPageVorn4K"),
                                            QStringLiteral("page"),
                                            QStringLiteral("unpairedDevicesPage")}
                             << 6;
    // Start page 1 is the first wizard step; the advanced page comes before it in the stack and is
    // reached by a button.
    QTest::newRow("upgrade") << QStringLiteral("upgradeStackedWidget")
                             << QStringList{QStringLiteral("advancedUpdatePage"), QStringLiteral("wizardUpgradePage1"),
                                            QStringLiteral("wizardUpgradePage2")}
                             << 1;
}

void tst_MainForm::stackedPages()
{
    QFETCH(QString, stack);
    QFETCH(QStringList, pages);
    QFETCH(int, startPage);

    auto s = host.findChild<QStackedWidget *>(stack);
    QVERIFY(s);
    QCOMPARE(s->count(), pages.size());
    for (int i = 0; i < pages.size(); ++i)
        QCOMPARE(s->widget(i)->objectName(), pages.at(i));
    QCOMPARE(s->currentIndex(), startPage);
}

void tst_MainForm::presetTables_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("3D presets") << QStringLiteral("editPresetsTableWidget");
    QTest::newRow("1D presets") << QStringLiteral("editPresetsTableWidget_1D");
}

// The 3D and 1D tables occupy the same place and take turns, so both must pass exactly the same
// checks for the switch between them to go unnoticed.
void tst_MainForm::presetTables()
{
    QFETCH(QString, name);
    auto t = host.findChild<QTableWidget *>(name);
    QVERIFY(t);
    QCOMPARE(t->columnCount(), 3);
    QCOMPARE(t->rowCount(), 0);
    const QStringList headers = {QStringLiteral("Name"), QStringLiteral("Type"), QStringLiteral("Size")};
    for (int i = 0; i < 3; ++i) {
        QTableWidgetItem *item = t->horizontalHeaderItem(i);
        // A column without a header item gives null, and this stops the test before the text is
        // read through it.
        QVERIFY(item);
        QCOMPARE(item->text(), headers.at(i));
        // The header items carry a font of their own in points, unlike the pixel sizes used in the
        // style sheets.
        QCOMPARE(item->font().pointSize(), 10);
    }
    QCOMPARE(t->editTriggers(), QAbstractItemView::NoEditTriggers);
    QCOMPARE(t->selectionMode(), QAbstractItemView::SingleSelection);
    QCOMPARE(t->selectionBehavior(), QAbstractItemView::SelectRows);
    // With no horizontal scroll bar the columns must fit the view, which is why the last one is
    // set to stretch over the remaining width below.
    QCOMPARE(t->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QVERIFY(t->verticalHeader()->isHidden());
    QHeaderView *h = t->horizontalHeader();
    QVERIFY(h->cascadingSectionResizes());
    QCOMPARE(h->minimumSectionSize(), 70);
    QCOMPARE(h->defaultSectionSize(), 150);
    QVERIFY(!h->isSortIndicatorShown());
    QVERIFY(h->stretchLastSection());
}

void tst_MainForm::componentTableAndPackageTree()
{
    QTableWidget *t = ui.tableWidget;
    QCOMPARE(t->rowCount(), 8);
    QCOMPARE(t->columnCount(), 5);
    const QStringList columns = {QStringLiteral("Components"), QStringLiteral("Current Version"),
                                 QStringLiteral("New Version"), QStringLiteral("Upgrade?"), QStringLiteral("Progress")};
    for (int i = 0; i < columns.size(); ++i)
        QCOMPARE(t->horizontalHeaderItem(i)->text(), columns.at(i));
    const QStringList rows = {QStringLiteral("XM"), QStringLiteral("FP"), QStringLiteral("FX"), QStringLiteral("AP"),
                              QStringLiteral("MA"), QStringLiteral("CVL"), QStringLiteral("ST"), QStringLiteral("BLE")};
    for (int i = 0; i < rows.size(); ++i)
        QCOMPARE(t->verticalHeaderItem(i)->text(), rows.at(i));
    // The form supplies just the headers. An item or cell widget found here would mean the form
    // had begun to fill cells that the window creates itself.
    for (int r = 0; r < t->rowCount(); ++r) {
        for (int c = 0; c < t->columnCount(); ++c)
            QVERIFY2(!t->item(r, c) && !t->cellWidget(r, c), "cells are the window's to create");
    }
    QVERIFY(t->verticalHeader()->isHidden());
// The helper makes its own checks. A failed check leaves only the function it stands in, so the
// test asks afterwards whether it has failed and stops there.
verifyWindowFilledTableLook(t);
    if (QTest::currentTestFailed())
        return;

    QTreeWidget *tree = ui.fwpackageTreeWidget;
    QCOMPARE(tree->columnCount(), 1);
    QCOMPARE(tree->headerItem()->text(0), QStringLiteral("Loaded Firmware File Contents:"));
    QVERIFY(tree->headerItem()->font(0).bold());
    QCOMPARE(tree->selectionMode(), QAbstractItemView::NoSelection);
    QCOMPARE(tree->frameShadow(), QFrame::Plain);
    QCOMPARE(tree->topLevelItemCount(), 0);
}

void tst_MainForm::textBrowsers()
{
    QTextBrowser *console = ui.debugOutputTextBrowser;
    QVERIFY(console->toPlainText().isEmpty());
    // Console lines are kept whole and not broken at the view's edge, in contrast to the release
    // notes below, which wrap.
    QCOMPARE(console->lineWrapMode(), QTextEdit::NoWrap);
    QVERIFY(!console->acceptRichText());
    QVERIFY(!console->openLinks());
    QVERIFY(ui.licenseTextBrowser->toPlainText().isEmpty());
    QVERIFY(ui.logTextBrowser->toPlainText().isEmpty());

    // Release notes come from the package: shown as they are, wrapped at the view's width.
    QTextBrowser *notes = ui.s1_releaseNotesTextBrowser;
    QVERIFY(notes->toPlainText().isEmpty());
    QCOMPARE(notes->lineWrapMode(), QTextEdit::WidgetWidth);
    QVERIFY(!notes->acceptRichText());
    QVERIFY(!notes->openLinks());
    // The package's version goes into these two labels: they take it as plain text, never as markup.
    QCOMPARE(ui.fwVerLabel->textFormat(), Qt::PlainText);
    QCOMPARE(ui.s1_fwVerLabel->textFormat(), Qt::PlainText);
    // The two form texts with line breaks are markup the labels interpret.
    QCOMPARE(ui.s2_vornDeviceFwInfoLabel->textFormat(), Qt::AutoText);
    QVERIFY(Qt::mightBeRichText(ui.s2_vornDeviceFwInfoLabel->text()));
    QVERIFY(Qt::mightBeRichText(ui.radioVerDelayLabel->text()));
}

// Tests the Tab order in two ways: first that the named widgets come in the expected order over
// the whole chain, then that nothing else that takes Tab stands between two of them.
void tst_MainForm::focusChain()
{
    QStringList expected = {
        QStringLiteral("vornOptionsTabs"), QStringLiteral("selectRegionButton"),
        QStringLiteral("selectFreqChannelsButton"), QStringLiteral("checkUpdatesBtn"),
        QStringLiteral("updateFromFileBtn"), QStringLiteral("tableWidget"),
        QStringLiteral("fwpackageTreeWidget"), QStringLiteral("upgradeBtn"),
        QStringLiteral("irCmdOpenBtn"), QStringLiteral("irCmdEscBtn"),
        QStringLiteral("irCmdAddBtn"), QStringLiteral("irCmdDeleteBtn"),
        QStringLiteral("irCmdSetupBtn"), QStringLiteral("irCmdStatusBtn"),
        QStringLiteral("irCmdUpBtn"), QStringLiteral("irCmdLeftBtn"),
        QStringLiteral("irCmdSelectBtn"), QStringLiteral("irCmdRightBtn"),
        QStringLiteral("irCmdDownBtn")};
    // The eight input buttons follow the arrow buttons in number order, first the left column and
    // then the right.
    for (int i = 1; i <= 8; ++i)
        expected << QStringLiteral("irCmdInput%1Btn").arg(i);
    expected << QStringLiteral("debugOutputTextBrowser") << QStringLiteral("sendMessageBtn")
             << QStringLiteral("licenseTextBrowser");

    // A widget that takes no keyboard focus would be skipped by the chain silently.
    for (const QString &name : expected) {
        QWidget *w = widget(name);
        QVERIFY2(w, qPrintable(name));
        QVERIFY2(w->focusPolicy() & Qt::TabFocus, qPrintable(name));
    }

    // Walk the whole chain once from the tab widget and keep the named members in the order they come.
    QStringList seen;
    QWidget *start = ui.vornOptionsTabs;
    QWidget *w = start;
    // The focus chain is a ring and should lead back to the start. The counter ends the walk
    // should it run into a loop that leaves the starting widget out.
    int guard = 0;
    do {
        if (expected.contains(w->objectName()) && !seen.contains(w->objectName()))
            seen << w->objectName();
        w = w->nextInFocusChain();
    } while (w && w != start && ++guard < 10000);
    QCOMPARE(seen, expected);

    // Past the tab widget (whose own chain runs through every page it holds), neighbours in the list are neighbours
    // in the chain, apart from the parts of a compound widget and widgets that take no tab focus.
    for (int i = 1; i + 1 < expected.size(); ++i) {
        QWidget *from = widget(expected.at(i));
        QWidget *next = from->nextInFocusChain();
        // From tableWidget the chain first passes through its own inner parts. They are skipped as
        // descendants, along with labels and Qt's helpers, until the next real Tab stop,
        // fwpackageTreeWidget.
        while (next && (from->isAncestorOf(next) || !(next->focusPolicy() & Qt::TabFocus) || !isFormWidget(next)))
            next = next->nextInFocusChain();
        QVERIFY(next);
        QCOMPARE(next->objectName(), expected.at(i + 1));
    }
}

// Works from two sources. The form file tells which buttons are marked as default and in what
// order, and the built form shows what is left of that at run time.
void tst_MainForm::defaultButtons()
{
    // The form asks for four default buttons, in this order.
    const QStringList defaults = {QStringLiteral("upgradeBtn"), QStringLiteral("recoveryUpgradeBtn"),
                                  QStringLiteral("s2_upgradeBtn"), QStringLiteral("recoveryUpgradeBtn_2")};
    // The path of the form file is supplied by the build as VORN_FORM_FILE.
    QFile file(QStringLiteral(VORN_FORM_FILE));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&file);
    // Works as a stack: a widget element is pushed on its start tag and popped on its end tag, so
    // the last entry is the widget to which the current property belongs.
    QStringList widgets; // open widget elements, innermost last
    QStringList markedDefault;
    // Name of the property element entered last. It is needed because the value sits in a nested
    // bool element that does not carry the name itself.
    QString property;
    while (!xml.atEnd()) {
        xml.readNext();
        // The order of the conditions matters. readElementText moves the reader past the element,
        // so it comes last and runs only for the bool of a "default" property; placed earlier, it
        // would swallow elements the other branches need.
        if (xml.isStartElement() && xml.name() == QLatin1String("widget"))
            widgets << xml.attributes().value(QLatin1String("name")).toString();
        else if (xml.isEndElement() && xml.name() == QLatin1String("widget"))
            widgets.removeLast();
        else if (xml.isStartElement() && xml.name() == QLatin1String("property"))
            property = xml.attributes().value(QLatin1String("name")).toString();
        else if (xml.isStartElement() && xml.name() == QLatin1String("bool") && property == QLatin1String("default")
                 && xml.readElementText() == QLatin1String("true"))
            markedDefault << widgets.last();
    }
    // A broken file also ends the loop, with a list that is cut short. This check reports the
    // parse error itself before the lists are compared.
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    QCOMPARE(markedDefault, defaults);
    for (const QString &name : defaults)
        QVERIFY(host.findChild<QPushButton *>(name)->autoDefault());

    // A dialog keeps one default button: each setDefault(true) clears the others, so after the set-up the flag
    // stays on the last one set, and no other button of the form carries it.
    const QList<QPushButton *> buttons = host.findChildren<QPushButton *>();
    // The equality tests both directions: the last button set must be the default, and every other
    // form button must not be. Qt's own buttons are left out.
    for (QPushButton *b : buttons) {
        if (isFormWidget(b))
            QCOMPARE(b->isDefault(), b == ui.recoveryUpgradeBtn_2);
    }
    QVERIFY(ui.checkUpdatesBtn->autoDefault());
    QVERIFY(ui.updateFromFileBtn->autoDefault());
}

// A handler run during setup would work on a window that is only half ready. The fresh dialog
// shows that setupUi alone is quiet; the shared one shows the same for building the remaining
// pages and for the first show.
void tst_MainForm::noHandlerRunsDuringSetup()
{
    // The start indices of the tabs, stacks and combo boxes are set before the handlers are connected.
    FormHost other;
    Ui::updatesdialog otherUi;
    otherUi.setupUi(&other);
    QVERIFY2(other.calls.isEmpty(), qPrintable(other.calls.join(QLatin1Char(','))));
    QVERIFY2(host.calls.isEmpty(), qPrintable(host.calls.join(QLatin1Char(','))));
}

// The counterpart of the clicked slots in FormHost. A name without a slot records nothing and
// fails, and so does a slot whose button has been renamed in the form.
void tst_MainForm::clickedHandlersByName_data()
{
    QTest::addColumn<QString>("name");
    const QStringList names = {
        "vornManageUpdateBtn", "selectRegionButton", "selectFreqChannelsButton", "selectFanModeButton",
        "setTxNameButton", "setHighQualityModeButton", "setBroadcastModeButton", "setAudioPhaseButton",
        "loadLutBrowseBtn", "loadLutOnBtn", "loadLutOffBtn", "loadLutSplitBtn", "editPresetsUpBtn",
        "editPresetsDownBtn", "editPresets1DLutsBtn", "editPresets3DLutsBtn", "editPresetsAddBtn",
        "editPresetsModifyBtn", "editPresetsDeleteBtn", "editPresetsResetBtn", "loadLutUploadBtn",
        "editPresetsSyncBtn", "editPresetsLoadBtn", "editPresetsApplyBtn", "checkUpdatesBtn", "updateFromFileBtn",
        "upgradeBtn", "recoveryUpgradeBtn", "s2_upgradeBtn", "recoveryUpgradeBtn_2", "irCmdOpenBtn", "irCmdEscBtn",
        "irCmdAddBtn", "irCmdDeleteBtn", "irCmdSetupBtn", "irCmdStatusBtn", "irCmdUpBtn", "irCmdLeftBtn",
        "irCmdSelectBtn", "irCmdRightBtn", "irCmdDownBtn", "irCmdInput1Btn", "irCmdInput2Btn", "irCmdInput3Btn",
        "irCmdInput4Btn", "irCmdInput5Btn", "irCmdInput6Btn", "irCmdInput7Btn", "irCmdInput8Btn", "sendMessageBtn",
        "aboutDiagnosticsBtn", "appTraceFileBrowseBtn", "macTraceFileBrowseBtn", "traceLogFileBrowseBtn",
        "traceLogStartBtn", "simplifyUpgradeOptionsBtn", "s1_checkUpdatesBtn", "s1_updateFromFileBtn",
        "s1_advancedUpgradeOptionsBtn", "s1_nextBtn", "s2_advancedUpgradeOptionsBtn", "s2_backBtn"};
    for (const QString &n : names)
        QTest::newRow(qPrintable(n)) << n;
}

void tst_MainForm::clickedHandlersByName()
{
    QFETCH(QString, name);
    // Searched as QAbstractButton, the class that provides click, so the test does not depend on
    // the exact button type; widgetTree checks that.
    auto button = host.findChild<QAbstractButton *>(name);
    QVERIFY(button);
    host.calls.clear();
    // click works on a button that is not on screen as long as it is enabled, so there is no need
    // to open each page first.
    button->click();
    // The list must hold exactly this one entry. If a page's buttons were connected twice, the
    // name would appear twice and the test would fail.
    QCOMPARE(host.calls, QStringList{name});
    host.calls.clear();
}

// Covers the handlers that receive an index. Each step changes one widget, expects exactly one
// entry and clears the list, so a stray call is blamed on the step that caused it.
void tst_MainForm::indexHandlersByName()
{
    FormHost other;
    Ui::updatesdialog otherUi;
    otherUi.setupUi(&other);

    // The form starts on tab 0, so this is a real change. Setting the index that is already
    // current would emit nothing.
    otherUi.vornOptionsTabs->setCurrentIndex(3);
    QCOMPARE(other.calls, QStringList{QStringLiteral("vornOptionsTabs_currentChanged(3)")});
    other.calls.clear();

    // "activated" comes from the user's choice only; emit it as the popup would.
    QVERIFY(QMetaObject::invokeMethod(otherUi.origVornComboBox, "activated", Q_ARG(int, 5)));
    QCOMPARE(other.calls, QStringList{QStringLiteral("origVornComboBox_activated(5)")});
    other.calls.clear();

    otherUi.traceLevelComboBox->setCurrentIndex(2);
    QCOMPARE(other.calls, QStringList{QStringLiteral("traceLevelComboBox_currentIndexChanged(2)")});
    other.calls.clear();

    // The check box has no handler, and changing the model box by code runs none either.
    otherUi.loadLutUploadCheckBox->click();
    // Changes the index and so emits currentIndexChanged, but FormHost has no slot of that name
    // for this box. The one it has listens to activated, which code does not trigger.
    otherUi.origVornComboBox->setCurrentIndex(3);
    QVERIFY(other.calls.isEmpty());
}

void tst_MainForm::dialogFinishedHandler()
{
    // The dialog bears the object name "updatesdialog", so its own finished signal reaches on_updatesdialog_finished.
    FormHost other;
    Ui::updatesdialog otherUi;
    otherUi.setupUi(&other);
    // done emits finished with the result code even though the dialog has not been shown. Rejected
    // is 0, which gives the 0 in the expected entry.
    other.done(QDialog::Rejected);
    QCOMPARE(other.calls, QStringList{QStringLiteral("updatesdialog_finished(0)")});
}

// Runs the form's text pass under a translator that marks everything it is asked for, then looks
// for visible texts without the mark. Such a text was set outside retranslateUi or under another
// context and would stay untranslated in a translated program.
void tst_MainForm::retranslateSetsEveryTextInTheWindowContext()
{
    FormHost other;
    Ui::updatesdialog otherUi;
    otherUi.setupUi(&other);

    // Move the two combo boxes away from their start items and blank a few texts; the text pass restores them.
    otherUi.origVornComboBox->setCurrentIndex(2);
    otherUi.traceLevelComboBox->setCurrentIndex(3);
    otherUi.deviceTypeLabel->clear();
    otherUi.editPresetsResetBtn->setText(QString());
    otherUi.vornOptionsTabs->setTabText(7, QString());

    MarkingTranslator translator;
    // Installing a translator notifies the application, but FormHost does not react to a language
    // change, so the texts are renewed only by the explicit call that follows.
    QVERIFY(QCoreApplication::installTranslator(&translator));
    otherUi.retranslateUi(&other);
    // Removed before any check. The marked texts are already stored in the widgets, and forms
    // built later must get their plain texts again.
    QCoreApplication::removeTranslator(&translator);

    const QString m = MarkingTranslator::mark();
    QCOMPARE(other.windowTitle(), m + QStringLiteral("Vorn Manager"));
    QCOMPARE(otherUi.deviceTypeLabel->text(), m + QStringLiteral("...not connected..."));
    QCOMPARE(otherUi.editPresetsResetBtn->text(), m + QStringLiteral("Reset\n LUTs"));
    QCOMPARE(otherUi.vornOptionsTabs->tabText(7), m + QStringLiteral("About"));
    QCOMPARE(otherUi.origVornComboBox->currentIndex(), 14);
    // The current text shows that the item itself was renewed and that the index and the text
    // still belong together.
    QCOMPARE(otherUi.origVornComboBox->currentText(), m + QStringLiteral("Other"));
    QCOMPARE(otherUi.traceLevelComboBox->currentIndex(), 0);
    QCOMPARE(otherUi.traceLevelComboBox->currentText(), m + QStringLiteral("Info"));

    // Every text the window shows passed through the window's translation context, and nothing else did.
    QStringList untranslated;
    // Empty texts pass, because the translator leaves them unmarked as well. The place goes into
    // the message, with the item, tab or column number appended where a widget has several texts.
    auto check = [&](const QString &where, const QString &text) {
        if (!text.isEmpty() && !text.startsWith(m))
            untranslated << where + QLatin1String(": ") + text;
    };
    const QList<QWidget *> all = other.findChildren<QWidget *>();
    // The dialog is added to the list because findChildren leaves it out, and its own style sheet
    // has to be checked too.
    for (QWidget *w : all + QList<QWidget *>{&other}) {
        const QString n = w->objectName();
        // Style sheets are not texts: the translation pass leaves them alone.
        if (w->styleSheet().startsWith(m))
            untranslated << n + QLatin1String(" style sheet went through the translation");
        if (auto label = qobject_cast<QLabel *>(w))
            check(n, label->text());
        else if (auto button = qobject_cast<QAbstractButton *>(w))
            check(n, button->text());
        else if (auto box = qobject_cast<QGroupBox *>(w))
            check(n, box->title());
        else if (auto tabs = qobject_cast<QTabWidget *>(w)) {
            for (int i = 0; i < tabs->count(); ++i)
                check(n + QString::number(i), tabs->tabText(i));
        } else if (auto combo = qobject_cast<QComboBox *>(w)) {
            for (int i = 0; i < combo->count(); ++i)
                check(n + QString::number(i), combo->itemText(i));
        } else if (auto table = qobject_cast<QTableWidget *>(w)) {
            for (int i = 0; i < table->columnCount(); ++i)
                check(n + QString::number(i), table->horizontalHeaderItem(i)->text());
            // Row headers may be missing, in which case the pointer is null and an empty text is
            // checked instead. The columns need no such guard, as the tables of this form have an
            // item for each of them.
            for (int i = 0; i < table->rowCount(); ++i)
                check(n + QString::number(i), table->verticalHeaderItem(i) ? table->verticalHeaderItem(i)->text()
                                                                           : QString());
        } else if (auto tree = qobject_cast<QTreeWidget *>(w)) {
            check(n, tree->headerItem()->text(0));
        }
    }
    // Reports everything at once, so one run is enough to find all texts that missed the
    // translation pass.
    QVERIFY2(untranslated.isEmpty(), qPrintable(untranslated.join(QLatin1Char('\n'))));
}

// The generated main creates the QApplication before the test object. That order is needed here,
// because the test object has a dialog as a member and widgets cannot be made without an
// application.
QTEST_MAIN(tst_MainForm)
#include "tst_mainform.moc"
