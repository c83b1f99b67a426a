#include "VornCommsThread.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QThread>
#include <QVBoxLayout>

namespace {

// Until the full main window exists: the worker on its own thread, its connection state and its console lines.
class StartWindow : public QDialog
{
public:
    StartWindow()
    {
        setWindowTitle(QStringLiteral("VornManager"));
        setFixedSize(650, 609);
        auto *layout = new QVBoxLayout(this);
        m_state = new QLabel(tr("No device connected"), this);
        m_console = new QPlainTextEdit(this);
        m_console->setReadOnly(true);
        layout->addWidget(m_state);
        layout->addWidget(m_console);

        m_worker = new VornCommsThread;
        gCommsThread = m_worker;
        m_worker->moveToThread(&m_thread);
        connect(m_worker, &VornCommsThread::connectionChange, this, [this](bool connected, int) {
            m_state->setText(connected ? tr("Device connected") : tr("No device connected"));
        });
        connect(m_worker, &VornCommsThread::sendDebugOutput, m_console, &QPlainTextEdit::insertPlainText);
        connect(m_worker, &VornCommsThread::threadStartRequested, &m_thread, [this] { m_thread.start(); });
        connect(&m_thread, &QThread::started, m_worker, &VornCommsThread::threadTask);
        // Direct: the GUI thread is blocked in wait() when the worker stops, so a queued quit would never arrive.
        connect(m_worker, &VornCommsThread::threadStopped, &m_thread, &QThread::quit, Qt::DirectConnection);
        m_worker->requestStart();
    }

    ~StartWindow() override
    {
        m_worker->requestStop();
        m_thread.wait();
        gCommsThread = nullptr;
        delete m_worker;
    }

private:
    QThread m_thread;
    VornCommsThread *m_worker = nullptr;
    QLabel *m_state = nullptr;
    QPlainTextEdit *m_console = nullptr;
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Marovin"));
    QApplication::setApplicationName(QStringLiteral("VornManager"));
    StartWindow window;
    window.show();
    return app.exec();
}
