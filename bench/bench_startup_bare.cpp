// The yardstick for the start-up benchmark: the least a Qt widgets program does to put a window of the main window's
// size on screen. Prints "shown <ms>" once the dialog has been painted for the first time, then quits.
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QEvent>
#include <QTimer>

#include <cstdio>

namespace {

QElapsedTimer gSinceStart;

class FirstPaintWatch : public QObject
{
protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!m_seen && event->type() == QEvent::Paint) {
            m_seen = true;
            QTimer::singleShot(0, this, [] {
                std::printf("shown %lld\n", static_cast<long long>(gSinceStart.elapsed()));
                std::fflush(stdout);
                QCoreApplication::quit();
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool m_seen = false;
};

} // namespace

int main(int argc, char *argv[])
{
    gSinceStart.start();
    // As the real program starts, so the comparison is fair.
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QApplication app(argc, argv);
    QDialog dialog;
    dialog.setFixedSize(650, 609);
    dialog.setWindowFlags(Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    FirstPaintWatch watch;
    dialog.installEventFilter(&watch);
    dialog.show();
    return app.exec();
}
