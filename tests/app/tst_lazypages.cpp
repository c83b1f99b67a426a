// The window builds the pages it does not open on when they are first shown or used. A page built late, after a unit
// has been attached and read, must end up as it would have if it had been built with the window: each case runs the
// same unit twice, once with every page built right after the window was made and once with the pages left to be
// built when the test shows them, and compares every tab and every Pairing page, as drawn and widget by widget.
#include "SimController.h"
#include "SimEnvironment.h"
#include "SimRadio.h"
#include "VornCommsThread.h"
#include "WindowTestSupport.h"
#include "WorkerTurns.h"
#include "updatesdialog.h"

#include <QtTest>
#include <QtWidgets>

#include <memory>

using WindowTestSupport::RecordingPrompts;

namespace {

std::shared_ptr<SimController> makeUnit(quint32 model, bool radio)
{
    SimProfile profile;
    profile.modelId = model;
    profile.serialNumber = model * 100000 + 7;
    auto unit = std::make_shared<SimController>(profile);
    if (radio)
        unit->attachRadio(std::make_shared<SimRadio>(SimRadioProfile()));
    return unit;
}

// What the user sees of a form widget, and what the window's code sets on it.
QString describe(const QWidget *w)
{
    QString line;
    QDebug d(&line);
    d.nospace() << w->objectName() << " " << w->geometry() << " hidden " << w->isHidden() << " enabled "
                << w->isEnabled() << " focus " << w->focusPolicy();
    if (auto *label = qobject_cast<const QLabel *>(w))
        d << " text " << label->text();
    if (auto *button = qobject_cast<const QAbstractButton *>(w))
        d << " text " << button->text() << " checked " << button->isChecked();
    if (auto *box = qobject_cast<const QGroupBox *>(w))
        d << " title " << box->title();
    if (auto *combo = qobject_cast<const QComboBox *>(w))
        d << " index " << combo->currentIndex() << " items " << combo->count();
    if (auto *table = qobject_cast<const QTableWidget *>(w)) {
        d << " rows " << table->rowCount();
        for (int r = 0; r < table->rowCount(); ++r) {
            d << " [" << table->isRowHidden(r);
            for (int c = 0; c < table->columnCount(); ++c)
                d << "|" << (table->item(r, c) ? table->item(r, c)->text() : QString());
            d << "]";
        }
    }
    return line;
}

struct Views
{
    QStringList names;
    QVector<QImage> images;
    QStringList widgets;
    QStringList focusOrder;
};

} // namespace

class TestLazyPages : public QObject
{
    Q_OBJECT

    QTemporaryDir m_home;
    std::unique_ptr<SimEnvironment> m_env;
    RecordingPrompts m_prompts;

    // Every tab, the hidden ones too, and every page of the Pairing tab, drawn; then every form widget's state.
    Views visit(updatesdialog &window)
    {
        Views v;
        auto *tabs = WindowTestSupport::named<QTabWidget>(window, "vornOptionsTabs");
        auto *pairing = WindowTestSupport::named<QStackedWidget>(window, "pairingStackedWidget");
        for (int tab = 1; tab < tabs->count(); ++tab) {
            tabs->setTabVisible(tab, true);
            tabs->setCurrentIndex(tab);
            v.names << tabs->tabText(tab);
            v.images << window.grab().toImage();
        }
        tabs->setCurrentIndex(0);
        for (int page = 0; page < pairing->count(); ++page) {
            pairing->setCurrentIndex(page);
            v.names << pairing->currentWidget()->objectName();
            v.images << window.grab().toImage();
        }
        for (const QWidget *w : window.findChildren<QWidget *>()) {
            if (w->window() == &window && !w->objectName().isEmpty() && !w->objectName().startsWith(QLatin1String("qt_")))
                v.widgets << describe(w);
        }
        // The order Tab walks the window's widgets in.
        QWidget *w = &window;
        do {
            if (w->focusPolicy() & Qt::TabFocus)
                v.focusOrder << w->objectName();
            w = w->nextInFocusChain();
        } while (w && w != &window && v.focusOrder.size() < 1000);
        return v;
    }

    Views run(quint32 model, bool radio, bool everyPageAtOnce)
    {
        WindowTestSupport::startCase(m_env, m_prompts);
        std::shared_ptr<SimController> unit;
        if (model) {
            unit = makeUnit(model, radio);
            m_env->bus().attach(unit);
        }
        auto owned = std::make_unique<updatesdialog>();
        updatesdialog &window = *owned;
        window.setWindowFlags(mainWindowFlags());
        if (everyPageAtOnce) {
            const QStringList pages{"settingsTab", "colorProcessingTab", "upgradeTab", "screenControlsTab",
                                    "statusDebugTab", "aboutTab", "logsTab"};
            auto *pairing = WindowTestSupport::named<QStackedWidget>(window, "pairingStackedWidget");
            QStringList all = pages;
            for (int i = 0; i < pairing->count(); ++i)
                all << pairing->widget(i)->objectName();
            for (const QString &page : all) {
                QWidget *w = window.formWidget(page);
                if (!w || !window.isFormPageBuilt(w))
                    qFatal("page %s not built", qPrintable(page));
            }
        }
        window.show();
        if (model) {
            const bool ready = QTest::qWaitFor(
                [&] {
                    return gCommsThread->isDeviceOpen() && gCommsThread->getModelInfo().modelId == model
                           && (!radio || gCommsThread->getRadioVersions()[0] != 0);
                },
                20000);
            if (!ready)
                qWarning("the unit was not read");
        }
        // Whatever the unit's reads still bring (the wired list's "Device Added" line, the settings read after the
        // version) comes within the worker's next turns; the console then shows every line it was given.
        if (!WorkerTurns::wait(3))
            qWarning("the worker did not turn");
        WindowTestSupport::console(window);
        Views v = visit(window);
        owned.reset();
        WindowTestSupport::endCase(m_env);
        return v;
    }

private slots:
    void initTestCase() { VORN_ISOLATE_SETTINGS(m_home.path()); }

    void windowStartsWithOnlyWhatItShows()
    {
        WindowTestSupport::startCase(m_env, m_prompts);
        {
            updatesdialog window;
            for (const char *page : {"settingsTab", "colorProcessingTab", "upgradeTab", "screenControlsTab",
                                     "statusDebugTab", "aboutTab", "logsTab", "wiredPairingPage",
                                     "unpairedDevicesPage"}) {
                QWidget *shell = window.findChild<QWidget *>(QLatin1String(page));
                QVERIFY2(shell, page);
                QVERIFY2(!window.isFormPageBuilt(shell), page);
                QVERIFY2(shell->findChildren<QWidget *>().isEmpty(), page);
            }
            // Asking for a widget of a page builds that page alone.
            QVERIFY(window.formWidget(QStringLiteral("aboutDiagnosticsBtn")));
            QVERIFY(window.isFormPageBuilt(window.findChild<QWidget *>(QStringLiteral("aboutTab"))));
            QVERIFY(!window.isFormPageBuilt(window.findChild<QWidget *>(QStringLiteral("logsTab"))));
        }
        WindowTestSupport::endCase(m_env);
    }

    void builtLateAsBuiltAtOnce_data()
    {
        QTest::addColumn<quint32>("model");
        QTest::addColumn<bool>("radio");
        QTest::newRow("no unit") << 0u << false;
        QTest::newRow("third-generation receiver with its radio") << 987u << true;
        QTest::newRow("transmitter with its radio") << 941u << true;
        QTest::newRow("first-generation receiver") << 725u << false;
    }

    void builtLateAsBuiltAtOnce()
    {
        QFETCH(quint32, model);
        QFETCH(bool, radio);
        const Views atOnce = run(model, radio, true);
        const Views late = run(model, radio, false);
        QCOMPARE(late.names, atOnce.names);
        QCOMPARE(late.widgets.size(), atOnce.widgets.size());
        for (int i = 0; i < late.widgets.size(); ++i)
            QCOMPARE(late.widgets.at(i), atOnce.widgets.at(i));
        QCOMPARE(late.focusOrder, atOnce.focusOrder);
        for (int i = 0; i < late.images.size(); ++i)
            QVERIFY2(late.images.at(i) == atOnce.images.at(i), qPrintable(late.names.at(i)));
    }
};

QTEST_MAIN(TestLazyPages)
#include "tst_lazypages.moc"
