#pragma once

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QVector>

class QWidget;

// Holds back the style polish of what a window does not show at its first show, so that the first frame pays only
// for what is on screen. Qt polishes every descendant of a window when the window is first shown: the pages of its
// tab and stacked widgets that nobody sees, and the window's own dialogs, menus and drop-down lists, which are not
// shown either. Under the window's style sheet that is most of the show.
//
// Every widget stays where it was made (same parent, geometry, visibility, focus chain): only its Polish event is
// held and sent later, in the order Qt sent it. It is sent before anything held can come on screen or be drawn:
// when a stacked widget leaves the page it showed (Qt hides that page before it shows the next), when the window is
// hidden, when a held window is made or shown, when a held widget is painted, or when finish() is called (the window
// calls it once its first frame is on screen).
class DeferredPages : public QObject
{
public:
    // The name it has among the window's children; a window has at most one, made at its first show.
    static const QString kObjectName;

    explicit DeferredPages(QWidget *window);
    ~DeferredPages() override;

    // Around the window's first show: begin() before it, end() after it returns.
    void begin();
    void end();
    // Polishes what was held back; does nothing the second time.
    void finish();

    // How many widgets wait for their polish (for the tests and the start-up measurement).
    int heldBack() const { return m_held.size(); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool mayHold(const QWidget *widget) const;
    void stopFiltering();

    QWidget *m_window;
    bool m_filtering = false;
    bool m_showing = false;
    bool m_finished = false;
    QSet<const QWidget *> m_hiddenPages;       // valid while showing
    QSet<const QObject *> m_shownPages;        // whose hiding ends the hold
    QVector<QPointer<QWidget>> m_held;         // in the order Qt polished them
    QSet<const QObject *> m_heldSet;           // the same, to recognise them
};

// Keeps the form's build from styling the first tab page with everything in it. A tab widget shows the first page
// added to it, and Qt polishes a widget it is asked to show even while its window is hidden: building the form would
// style the whole first tab, every page of its stacked widgets included, though the window opens on one of them.
// While one of these lives, a tab page is taken as shown from the moment it gets its first child (as a shown page of
// a hidden window is: shown, not yet visible), so the tab widget's show of it changes nothing; it is polished as any
// page is, when its window is shown or when it is measured. The stacked widgets inside the tabs still show (and
// style) their first page as they are built: the window's code sizes things on those pages before the first show.
class QuietPageShows : public QObject
{
public:
    QuietPageShows();
    ~QuietPageShows() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};
