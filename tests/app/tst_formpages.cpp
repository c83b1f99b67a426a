// The main window's form as the program builds it, every tab and stacked page made inside its container and the pages
// the window does not open on built when first shown, against uic's own code for the same form, which makes the
// whole form at once and each page on its own before moving it in: the form's widgets in the same order, places and
// states, with the same styles, fonts and palettes, the same focus chain, and every tab and every stacked page drawn
// the same, pixel for pixel. The focus chain is the same whatever order the pages are built in.
#include <QtTest>
#include <QtWidgets>

#include <algorithm>

#include "ui_updatesdialog.h"
// uic's own header for the form, in a namespace of its own: it has the same class name and include guard.
#undef UI_UPDATESDIALOG_H
namespace uicform {
#include "ui_updatesdialog.uic.h"
}

namespace {

QString path(const QWidget *w, const QWidget *top)
{
    QStringList names;
    for (; w && w != top; w = w->parentWidget())
        names.prepend(QString::fromLatin1(w->metaObject()->className()) + QLatin1Char(':') + w->objectName());
    return names.join(QLatin1Char('/'));
}

// What a user sees of a widget and what the window's code reads of it, in one line.
QString describe(const QWidget *w, const QWidget *top)
{
    const QRect r(w->mapTo(top, QPoint(0, 0)), w->size());
    const QString font = w->font().toString();
    QString text;
    QDebug(&text).nospace() << path(w, top) << " at " << r << " hidden " << w->isHidden() << " shown "
                            << w->isVisibleTo(top) << " enabled " << w->isEnabled() << " focus " << w->focusPolicy()
                            << " sheet " << w->styleSheet() << " font " << font << " palette "
                            << w->palette().cacheKey() << " resolved " << w->palette().resolve() << " attributes "
                            << w->testAttribute(Qt::WA_WState_ExplicitShowHide) << w->testAttribute(Qt::WA_StyleSheet)
                            << w->testAttribute(Qt::WA_SetFont) << w->testAttribute(Qt::WA_SetPalette);
    return text;
}

bool isFormWidget(const QWidget *w)
{
    return !w->objectName().isEmpty() && !w->objectName().startsWith(QLatin1String("qt_"));
}

QList<QWidget *> formWidgets(const QWidget *top)
{
    QList<QWidget *> widgets = top->findChildren<QWidget *>();
    widgets.erase(std::remove_if(widgets.begin(), widgets.end(), [](const QWidget *w) { return !isFormWidget(w); }),
                  widgets.end());
    return widgets;
}

QStringList tree(const QWidget *top)
{
    QStringList lines;
    const QList<QWidget *> all = formWidgets(top);
    for (const QWidget *w : all)
        lines << describe(w, top);
    return lines;
}

QStringList focusChain(QWidget *top)
{
    QStringList chain;
    QWidget *w = top;
    do {
        chain << path(w, top);
        w = w->nextInFocusChain();
    } while (w && w != top && chain.size() < 2000);
    return chain;
}

// The palettes' cache keys differ between two windows; what they hold is compared by colour.
QStringList withoutCacheKeys(QStringList lines)
{
    static const QRegularExpression key(QStringLiteral(" palette \\d+"));
    for (QString &line : lines)
        line.replace(key, QStringLiteral(" palette"));
    return lines;
}

} // namespace

class tst_FormPages : public QObject
{
    Q_OBJECT

    QDialog built;
    QDialog plain;
    Ui::updatesdialog builtUi;
    uicform::Ui::updatesdialog plainUi;

private slots:
    void initTestCase()
    {
        builtUi.setupUi(&built);
        plainUi.setupUi(&plain);
        built.show();
        plain.show();
        QVERIFY(QTest::qWaitForWindowExposed(&built));
        QVERIFY(QTest::qWaitForWindowExposed(&plain));
        // A page that has never been shown has the size Qt gives a new widget until its container lays it out on
        // first show: a page made on its own 640 x 480, one made inside its container 100 x 30 (only the last tab
        // page is still unsized after setupUi). Nothing reads a page's size before the page is shown, so both are
        // compared as the user sees them: after every page has been on screen once.
        visitEveryPage([] {});
        builtUi.vornOptionsTabs->setCurrentIndex(0);
        plainUi.vornOptionsTabs->setCurrentIndex(0);
    }

    // The form's own widgets, in order (which is also their stacking order where two share a place). Qt's parts of
    // a widget (scroll bars and their containers, headers, viewports, corner buttons) are left to the pixels below:
    // Qt raises and lowers them among themselves, and works their places, fonts and palettes out again, whenever it
    // lays them out, and uic's code, styling every page once more as it is moved in, leaves some of them in another
    // of those passing states (a hidden corner button's height, a scroll bar's font, which header holds a palette of
    // its own).
    void sameWidgetsInTheSameStates()
    {
        const QStringList a = withoutCacheKeys(tree(&built));
        const QStringList b = withoutCacheKeys(tree(&plain));
        QVERIFY(a.size() > 200);
        QCOMPARE(a.size(), b.size());
        QStringList differ;
        for (int i = 0; i < a.size(); ++i) {
            if (a.at(i) != b.at(i))
                differ << a.at(i) << b.at(i);
        }
        QVERIFY2(differ.isEmpty(), qPrintable(differ.mid(0, 6).join(QLatin1Char('\n'))));
        // Every palette, colour by colour.
        const QList<QWidget *> builtWidgets = formWidgets(&built);
        const QList<QWidget *> plainWidgets = formWidgets(&plain);
        for (int i = 0; i < builtWidgets.size(); ++i)
            QVERIFY2(builtWidgets.at(i)->palette() == plainWidgets.at(i)->palette(), qPrintable(a.at(i)));
    }

    void sameFocusChain() { QCOMPARE(focusChain(&built), focusChain(&plain)); }

    // The pages built in the reverse order of the form, through their widgets rather than by showing them.
    void sameFocusChainWhateverTheOrderOfBuilding()
    {
        QDialog reversed;
        Ui::updatesdialog reversedUi;
        reversedUi.setupUi(&reversed);
        QStringList pages;
        for (QStackedWidget *stack : reversed.findChildren<QStackedWidget *>()) {
            for (int i = 0; i < stack->count(); ++i)
                pages << stack->widget(i)->objectName();
        }
        QVERIFY(pages.size() > 20);
        for (int i = pages.size() - 1; i >= 0; --i) {
            QVERIFY(reversedUi.widgetNamed(pages.at(i)));
            // Whole after every page: every widget of the window is on the chain.
            int inWindow = 1;
            for (const QWidget *w : reversed.findChildren<QWidget *>())
                inWindow += w->window() == &reversed ? 1 : 0;
            QCOMPARE(focusChain(&reversed).size(), inWindow);
        }
        // Against a plain form that has not been shown either (showing makes some of Qt's own parts).
        QDialog unshown;
        uicform::Ui::updatesdialog unshownUi;
        unshownUi.setupUi(&unshown);
        QCOMPARE(focusChain(&reversed), focusChain(&unshown));
    }

    // Every tab, and within it every page of its stacked widgets, as the window draws it.
    void everyPageDrawnTheSame()
    {
        int pages = 0;
        visitEveryPage([&] {
            const QImage a = built.grab().toImage();
            const QImage b = plain.grab().toImage();
            QCOMPARE(a.size(), QSize(650, 609));
            QVERIFY2(a == b, qPrintable(QStringLiteral("tab %1, page %2")
                                            .arg(builtUi.vornOptionsTabs->currentIndex())
                                            .arg(pages)));
            ++pages;
        });
        QCOMPARE(pages, 7 + 14 + 3); // seven tabs of one page, the Pairing tab's fourteen, the Upgrade tab's three
    }

private:
    // Shows each tab of both windows in turn and, within a tab, each page of its stacked widget.
    template <typename Visit> void visitEveryPage(Visit visit)
    {
        for (int tab = 0; tab < builtUi.vornOptionsTabs->count(); ++tab) {
            builtUi.vornOptionsTabs->setCurrentIndex(tab);
            plainUi.vornOptionsTabs->setCurrentIndex(tab);
            const QList<QStackedWidget *> builtStacks =
                builtUi.vornOptionsTabs->widget(tab)->findChildren<QStackedWidget *>();
            const QList<QStackedWidget *> plainStacks =
                plainUi.vornOptionsTabs->widget(tab)->findChildren<QStackedWidget *>();
            QVERIFY(builtStacks.size() == plainStacks.size());
            const int count = builtStacks.isEmpty() ? 1 : builtStacks.first()->count();
            for (int page = 0; page < count; ++page) {
                if (!builtStacks.isEmpty()) {
                    builtStacks.first()->setCurrentIndex(page);
                    plainStacks.first()->setCurrentIndex(page);
                }
                built.grab(); // lays the page out
                plain.grab();
                visit();
                if (QTest::currentTestFailed())
                    return;
            }
        }
    }
};

QTEST_MAIN(tst_FormPages)
#include "tst_formpages.moc"
