#include "DeferredPages.h"

#include <QApplication>
#include <QEvent>
#include <QStackedWidget>
#include <QTabWidget>
#include <QWidget>

const QString DeferredPages::kObjectName = QStringLiteral("vornDeferredPages");

DeferredPages::DeferredPages(QWidget *window) : QObject(window), m_window(window)
{
    setObjectName(kObjectName);
}

DeferredPages::~DeferredPages()
{
    stopFiltering();
}

void DeferredPages::stopFiltering()
{
    if (m_filtering) {
        m_filtering = false;
        qApp->removeEventFilter(this);
    }
}

void DeferredPages::begin()
{
    if (m_finished || m_filtering)
        return;
    // Every page a stacked widget of the window does not show (a tab widget's pages are those of its own stacked
    // widget); what lies inside such a page is covered by it.
    for (QStackedWidget *stack : m_window->findChildren<QStackedWidget *>()) {
        if (stack->window() != m_window)
            continue;
        for (int i = 0; i < stack->count(); ++i) {
            QWidget *page = stack->widget(i);
            if (page != stack->currentWidget())
                m_hiddenPages.insert(page);
        }
        if (QWidget *shown = stack->currentWidget())
            m_shownPages.insert(shown);
    }
    // On the application, so the filter sees each event before the widget does.
    m_filtering = true;
    m_showing = true;
    qApp->installEventFilter(this);
}

void DeferredPages::end()
{
    m_showing = false;
    m_hiddenPages.clear();
    if (m_held.isEmpty()) {
        m_finished = true;
        stopFiltering();
    }
}

void DeferredPages::finish()
{
    if (m_finished)
        return;
    m_showing = false;
    m_finished = true;
    stopFiltering();
    m_hiddenPages.clear();
    m_shownPages.clear();
    m_heldSet.clear();
    const QVector<QPointer<QWidget>> held = std::move(m_held);
    m_held.clear();
    for (const QPointer<QWidget> &widget : held) {
        // Skipped if gone, or if something polished it in the meantime.
        if (!widget || widget->testAttribute(Qt::WA_WState_Polished))
            continue;
        QEvent polish(QEvent::Polish);
        QCoreApplication::sendEvent(widget, &polish);
    }
}

bool DeferredPages::mayHold(const QWidget *widget) const
{
    // On a page the window does not show, or in a window of its own that belongs to the window (a dialog, a menu, a
    // drop-down list), which the window's show does not show either.
    bool ownWindow = false;
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        if (w == m_window)
            return ownWindow;
        if (w->isWindow())
            ownWindow = true;
        else if (m_hiddenPages.contains(w))
            return true;
    }
    return false;
}

bool DeferredPages::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (m_showing) {
        if (type == QEvent::Polish && watched->isWidgetType() && mayHold(static_cast<QWidget *>(watched))) {
            m_held.append(static_cast<QWidget *>(watched));
            m_heldSet.insert(watched);
            return true;
        }
        return false;
    }
    switch (type) {
    case QEvent::Hide:
        // A stacked widget hides the page it showed before it shows another; the window hidden can come back with
        // any page.
        if (watched == m_window || m_shownPages.contains(watched))
            finish();
        break;
    case QEvent::WinIdChange: // a held window is being made, on its way to the screen
    case QEvent::Show:
    case QEvent::Paint: // drawn, on screen or into a picture
        if (m_heldSet.contains(watched))
            finish();
        break;
    default:
        break;
    }
    return false;
}

QuietPageShows::QuietPageShows()
{
    qApp->installEventFilter(this);
}

QuietPageShows::~QuietPageShows()
{
    qApp->removeEventFilter(this);
}

bool QuietPageShows::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::ChildAdded && watched->isWidgetType()) {
        auto *page = static_cast<QWidget *>(watched);
        QWidget *stack = page->parentWidget();
        if (!page->isWindow() && !page->testAttribute(Qt::WA_WState_ExplicitShowHide) && !page->isHidden()
            && qobject_cast<QStackedWidget *>(stack) && qobject_cast<QTabWidget *>(stack->parentWidget()))
            page->setAttribute(Qt::WA_WState_ExplicitShowHide);
    }
    return false;
}
