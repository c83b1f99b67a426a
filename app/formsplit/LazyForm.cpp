#include "LazyForm.h"

#include <QHash>
#include <QPointer>
#include <QSet>
#include <QMetaMethod>
#include <QShowEvent>
#include <QVector>

#include <algorithm>
#include <utility>

namespace {

// Puts w right after anchor in their window's focus chain. QWidget::setTabOrder links only widgets that take focus,
// and the chain holds every widget, so each of the two is lent a focus policy for the moment it is linked. Focus
// proxies are set aside by the caller: with them, setTabOrder moves a widget together with the ones its proxy
// brings along, which is not a move of one link.
void linkAfter(QWidget *anchor, QWidget *w)
{
    const Qt::FocusPolicy anchorPolicy = anchor->focusPolicy();
    const Qt::FocusPolicy policy = w->focusPolicy();
    if (anchorPolicy == Qt::NoFocus)
        anchor->setFocusPolicy(Qt::TabFocus);
    if (policy == Qt::NoFocus)
        w->setFocusPolicy(Qt::TabFocus);
    QWidget::setTabOrder(anchor, w);
    anchor->setFocusPolicy(anchorPolicy);
    w->setFocusPolicy(policy);
}

// Sets every focus proxy of a window aside while it lives.
class FocusProxiesAside
{
public:
    explicit FocusProxiesAside(QWidget *window)
    {
        for (QWidget *w : window->findChildren<QWidget *>()) {
            if (QWidget *proxy = w->focusProxy()) {
                m_proxies.push_back({w, proxy});
                w->setFocusProxy(nullptr);
            }
        }
        if (QWidget *proxy = window->focusProxy()) {
            m_proxies.push_back({window, proxy});
            window->setFocusProxy(nullptr);
        }
    }
    ~FocusProxiesAside()
    {
        for (const auto &p : m_proxies) {
            if (p.first && p.second)
                p.first->setFocusProxy(p.second);
        }
    }
    FocusProxiesAside(const FocusProxiesAside &) = delete;
    FocusProxiesAside &operator=(const FocusProxiesAside &) = delete;

private:
    std::vector<std::pair<QPointer<QWidget>, QPointer<QWidget>>> m_proxies;
};

} // namespace

void LazyFormPage::setVisible(bool visible)
{
    if (visible && m_part)
        m_part->ensureBuilt();
    QWidget::setVisible(visible);
}

void LazyFormPage::showEvent(QShowEvent *event)
{
    // A page can also come on screen with its window or its container, which show it without asking it. What is
    // made in a widget already on screen stays hidden until it is shown, so the part's top widgets are shown here,
    // except those its set-up hid.
    if (m_part && !m_part->isBuilt()) {
        m_part->ensureBuilt();
        for (QObject *child : children()) {
            if (child->isWidgetType()) {
                auto *w = static_cast<QWidget *>(child);
                if (!w->isWindow() && !w->testAttribute(Qt::WA_WState_ExplicitShowHide))
                    w->show();
            }
        }
    }
    QWidget::showEvent(event);
}

void LazyForm::connectSlotsByName(QWidget *within) const
{
    // As QMetaObject::connectSlotsByName does for a whole form: each slot on_<name>_<signal> of the form's root to
    // the signal of the first object of that name, here among within and what it holds. The shell is connected when
    // it is set up, each part's widgets when the part is built. No warning for a slot without its object: the
    // object may be in a part not built yet.
    QVector<QObject *> objects;
    if (within == m_root)
        objects << m_root;
    for (QObject *o : within->findChildren<QObject *>())
        objects << o;
    QHash<QByteArray, QVector<QObject *>> byName;
    for (QObject *o : objects) {
        if (!o->objectName().isEmpty())
            byName[o->objectName().toLatin1()] << o;
    }
    const QMetaObject *mo = m_root->metaObject();
    for (int i = 0; i < mo->methodCount(); ++i) {
        const QByteArray slot = mo->method(i).methodSignature();
        if (!slot.startsWith("on_"))
            continue;
        QObject *sender = nullptr;
        QMetaMethod signal;
        int senderAt = int(objects.size());
        for (int cut = slot.indexOf('_', 3); cut > 3; cut = slot.indexOf('_', cut + 1)) {
            const auto candidates = byName.constFind(slot.mid(3, cut - 3));
            if (candidates == byName.constEnd())
                continue;
            const QByteArray wanted = slot.mid(cut + 1);
            for (QObject *o : *candidates) {
                const int at = int(objects.indexOf(o));
                if (at >= senderAt)
                    continue;
                const QMetaObject *so = o->metaObject();
                int index = so->indexOfSignal(wanted.constData());
                if (index < 0) {
                    // As Qt does: a signal whose signature begins like the slot's rest, the first of them.
                    const QByteArray stem = wanted.left(wanted.size() - 1);
                    for (int k = so->methodCount() - 1; k >= 0; --k) {
                        const QMetaMethod m = so->method(k);
                        if (m.methodType() == QMetaMethod::Signal && m.methodSignature().startsWith(stem))
                            index = k;
                    }
                }
                if (index >= 0) {
                    sender = o;
                    signal = so->method(index);
                    senderAt = at;
                }
            }
        }
        if (sender)
            QObject::connect(sender, signal, m_root, mo->method(i));
        // A slot's overloads (default arguments) follow it: one connection for them all.
        while (i + 1 < mo->methodCount() && (mo->method(i + 1).attributes() & QMetaMethod::Cloned))
            ++i;
    }
}

void LazyForm::setTabStops(std::initializer_list<const char *> names)
{
    m_tabStops.clear();
    for (const char *name : names)
        m_tabStops << QString::fromLatin1(name);
}

void LazyForm::setUp(QWidget *root)
{
    m_root = root;
    QWidget *window = root->window();
    m_creationOrder.clear();
    for (QWidget *w = window->nextInFocusChain(); w && w != window; w = w->nextInFocusChain())
        m_creationOrder.emplace_back(w);
    applyTabStops();
    connectSlotsByName(root);
}

void LazyForm::applyTabStops() const
{
    // The form's tab order, among the widgets there are so far. Applied again in full after each part: linking a
    // widget to the one before it moves it, so the order ends as the form's whatever was built in between.
    QWidget *previous = nullptr;
    for (const QString &name : m_tabStops) {
        QWidget *w = m_root->findChild<QWidget *>(name);
        if (!w)
            continue;
        if (previous)
            QWidget::setTabOrder(previous, w);
        previous = w;
    }
}

void LazyForm::buildAll()
{
    for (LazyFormPartBase *part : m_parts)
        part->ensureBuilt();
}

bool LazyForm::isBuilt(const QWidget *page) const
{
    for (const LazyFormPartBase *part : m_parts) {
        if (part->page() == page)
            return part->isBuilt();
    }
    return true; // not a page of a part: built with the shell
}

QWidget *LazyForm::widgetNamed(const QString &name) const
{
    return m_root ? m_root->findChild<QWidget *>(name) : nullptr;
}

void LazyForm::afterBuild(LazyFormPartBase *part, QWidget *chainEnd)
{
    QWidget *page = part->page();
    QWidget *window = m_root->window();
    // Everything the part made was put at the end of the window's focus chain; the form would have made it right
    // after its page.
    std::vector<QPointer<QWidget>> made;
    for (QWidget *w = chainEnd->nextInFocusChain(); w && w != window; w = w->nextInFocusChain())
        made.emplace_back(w);
    auto at = std::find(m_creationOrder.begin(), m_creationOrder.end(), QPointer<QWidget>(page));
    if (at != m_creationOrder.end())
        m_creationOrder.insert(at + 1, made.begin(), made.end());
    restoreCreationOrder();
    applyTabStops();
    connectSlotsByName(page);
    if (partBuilt)
        partBuilt(page);
}

void LazyForm::restoreCreationOrder() const
{
    // The focus chain as the form would have it before its tab stops were applied: the form's widgets in the order
    // it makes them, then whatever else the window holds, in the order it is in now (widgets made by the window's
    // code after the form, as they would have been anyway). The tab stops are then applied again from there, each
    // time over the same order, as when the form was built in one go. Relinking the whole chain, rather than
    // inserting what a part made, also leaves no stretch of the chain out: a link made by the tab stops of one part
    // can fall inside the stretch that another part's widget and its focus proxy form.
    QWidget *window = m_root->window();
    std::vector<QWidget *> order{window};
    QSet<QWidget *> placed{window};
    for (const QPointer<QWidget> &w : m_creationOrder) {
        if (w && w->window() == window && !placed.contains(w)) {
            order.push_back(w);
            placed.insert(w);
        }
    }
    for (QWidget *w = window->nextInFocusChain(); w && w != window; w = w->nextInFocusChain()) {
        if (!placed.contains(w)) {
            order.push_back(w);
            placed.insert(w);
        }
    }
    const FocusProxiesAside aside(window);
    for (std::size_t i = 1; i < order.size(); ++i)
        linkAfter(order[i - 1], order[i]);
}

void LazyFormPartBase::attach(LazyFormPage *page)
{
    m_page = page;
    page->setPart(this);
}

void LazyFormPartBase::ensureBuilt()
{
    if (m_built)
        return;
    if (!m_page)
        qFatal("a part of a form was used before the form was set up");
    m_built = true;
    QWidget *chainEnd = m_page->window()->previousInFocusChain();
    build(m_page);
    m_form.afterBuild(this, chainEnd);
}
