#pragma once

// A form whose pages are built the first time they are needed. The form is split when the program is built (see
// FormSplit.cpp): the shell holds everything that is on screen when the window opens, with the other pages left empty;
// each of those pages has a part, built into the page the first time the page is shown or anything in it is used.
//
// The form's class keeps its interface: every widget of a part is a member of the same name that builds the part
// before it hands the widget out, so the window's code reads and writes the form as before, whatever has been
// built. A part built later ends up as it would have been built with the form: the same widgets, in the same order,
// with the same focus chain and tab order.

#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <initializer_list>
#include <vector>

class LazyFormPartBase;
class QShowEvent;

// A page of the shell. It builds its part before it is shown.
class LazyFormPage : public QWidget
{
public:
    explicit LazyFormPage(QWidget *parent = nullptr) : QWidget(parent) {}

    void setVisible(bool visible) override;
    void setPart(LazyFormPartBase *part) { m_part = part; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    LazyFormPartBase *m_part = nullptr;
};

class LazyForm
{
public:
    void setTabStops(std::initializer_list<const char *> names);
    void setUp(QWidget *root);

    // Called with the page once a part has been built into it, before the code that asked for it goes on.
    std::function<void(QWidget *page)> partBuilt;

    // Builds every part not yet built, in the order of the form.
    void buildAll();
    bool isBuilt(const QWidget *page) const;
    QWidget *widgetNamed(const QString &name) const;

private:
    friend class LazyFormPartBase;
    void add(LazyFormPartBase *part) { m_parts.push_back(part); }
    void afterBuild(LazyFormPartBase *part, QWidget *chainEnd);
    void applyTabStops() const;
    void restoreCreationOrder() const;
    void connectSlotsByName(QWidget *within) const;

    QWidget *m_root = nullptr;
    QStringList m_tabStops;
    std::vector<QPointer<QWidget>> m_creationOrder; // the form's widgets in the order the form makes them
    std::vector<LazyFormPartBase *> m_parts;
};

class LazyFormPartBase
{
public:
    explicit LazyFormPartBase(LazyForm &form) : m_form(form) { form.add(this); }
    virtual ~LazyFormPartBase() = default;
    LazyFormPartBase(const LazyFormPartBase &) = delete;
    LazyFormPartBase &operator=(const LazyFormPartBase &) = delete;

    void attach(LazyFormPage *page);
    QWidget *page() const { return m_page; }
    bool isBuilt() const { return m_built; }
    void ensureBuilt();

protected:
    virtual void build(QWidget *page) = 0;

private:
    LazyForm &m_form;
    LazyFormPage *m_page = nullptr;
    bool m_built = false;
};

template <typename PartUi> class LazyFormPart : public LazyFormPartBase
{
public:
    using LazyFormPartBase::LazyFormPartBase;
    PartUi ui;

protected:
    void build(QWidget *page) override { ui.setupUi(page); }
};

// A widget of a part, standing in for the form's pointer to it.
template <typename T> class LazyFormMember
{
public:
    LazyFormMember(LazyFormPartBase &part, T *&widget) : m_part(&part), m_widget(&widget) {}

    T *get() const
    {
        m_part->ensureBuilt();
        return *m_widget;
    }
    operator T *() const { return get(); }
    T *operator->() const { return get(); }
    T &operator*() const { return *get(); }

private:
    LazyFormPartBase *m_part;
    T **m_widget;
};
