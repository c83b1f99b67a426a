// The main window's first show: what it does not show is styled right after the first frame instead of before it,
// and nothing can come on screen or be drawn before it is styled. Each case compares the window (or one of its
// dialogs) shown at once after the window's show, before the event loop has run, with the same view shown once the
// window has settled.
#include "ConfigFreqChannelsDialog.h"
#include "PresetsEditDialog.h"
#include "SettingDialogs.h"
#include "SimEnvironment.h"
#include "FormLookup.h"
#include "updatesdialog.h"

#include <QtTest>
#include <QtWidgets>

#include <functional>
#include <memory>

namespace {

using Act = std::function<QImage(QWidget &window)>;

QWidget *namedChild(QWidget &window, const char *name)
{
    return formChild(window, name);
}

QImage grabbed(QWidget *widget)
{
    return widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// Shows the tab, hidden ones included, and returns the window as drawn.
Act showTab(int index)
{
    return [index](QWidget &window) {
        auto *tabs = qobject_cast<QTabWidget *>(namedChild(window, "vornOptionsTabs"));
        tabs->setTabVisible(index, true);
        tabs->setCurrentIndex(index);
        return grabbed(&window);
    };
}

Act showPairingPage(int index)
{
    return [index](QWidget &window) {
        qobject_cast<QStackedWidget *>(namedChild(window, "pairingStackedWidget"))->setCurrentIndex(index);
        return grabbed(&window);
    };
}

// Shows one of the window's own dialogs (made through the window's accessor, as on its first use) and returns it as
// drawn.
Act showDialog(std::function<QDialog *(updatesdialog &)> dialogOf)
{
    return [dialogOf](QWidget &window) {
        QDialog *dialog = dialogOf(static_cast<updatesdialog &>(window));
        dialog->show();
        const QImage image = grabbed(dialog);
        dialog->hide();
        return image;
    };
}

bool everyWidgetPolished(const QWidgetList &widgets)
{
    for (QWidget *w : widgets) {
        if (!w->testAttribute(Qt::WA_WState_Polished))
            return false;
    }
    return true;
}

} // namespace

Q_DECLARE_METATYPE(Act)

class TestFirstShow : public QObject
{
    Q_OBJECT

private:
    // A window of the program shown as main shows it; with `settled`, the act waits until the window's first show
    // has styled everything the window had.
    QImage afterShow(const Act &act, bool settled)
    {
        QSettings(QStringLiteral("Marovin"), QStringLiteral("VornManager")).clear();
        SimEnvironment env;
        updatesdialog window;
        window.setWindowFlags(mainWindowFlags());
        const QWidgetList before = window.findChildren<QWidget *>();
        window.show();
        if (settled) {
            [&] { QTRY_VERIFY_WITH_TIMEOUT(everyWidgetPolished(before), 10000); }();
            if (QTest::currentTestFailed())
                return QImage();
        }
        return act(window);
    }

private slots:
    void everythingIsStyledSoonAfterTheFirstShow()
    {
        // Without the polish sent after the first frame, the held widgets would stay unstyled for good.
        afterShow([](QWidget &) { return QImage(); }, true);
    }

    void viewsShownAtOnceLookAsOnceSettled_data()
    {
        QTest::addColumn<Act>("act");
        // Every tab of the window, the hidden ones too, and pages of the Pairing tab's stacked widget that are not
        // its first: each comes on screen from a page that was held, which must be styled before it is drawn.
        QTest::newRow("Settings tab") << showTab(1);
        QTest::newRow("Color Processing tab") << showTab(2);
        QTest::newRow("Upgrade tab") << showTab(3);
        QTest::newRow("Screen Controls tab") << showTab(4);
        QTest::newRow("Frequency Presets tab") << showTab(5);
        QTest::newRow("Status tab") << showTab(6);
        QTest::newRow("About tab") << showTab(7);
        QTest::newRow("Logs tab") << showTab(8);
        QTest::newRow("Pairing page 0") << showPairingPage(0);
        QTest::newRow("Pairing page 9 (wired)") << showPairingPage(9);
        QTest::newRow("Pairing page 13 (paired devices)") << showPairingPage(13);
        // The window's dialogs are their own windows, held as well, and styled before they are first shown.
        QTest::newRow("name dialog") << showDialog([](updatesdialog &w) -> QDialog * { return w.txNameDialog(); });
        QTest::newRow("frequency channels dialog") << showDialog([](updatesdialog &w) -> QDialog * { return w.freqChannelsDialog(); });
        QTest::newRow("presets edit dialog") << showDialog([](updatesdialog &w) -> QDialog * { return w.presetsDialog(); });
    }

    void viewsShownAtOnceLookAsOnceSettled()
    {
        QFETCH(Act, act);
        const QImage atOnce = afterShow(act, false);
        const QImage settled = afterShow(act, true);
        QVERIFY(!settled.isNull());
        QCOMPARE(atOnce.size(), settled.size());
        QVERIFY2(atOnce == settled, "drawn differently when shown before the window settled");
    }
};

QTEST_MAIN(TestFirstShow)
#include "tst_firstshow.moc"
