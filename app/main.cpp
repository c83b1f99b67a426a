#include "ProgramExit.h"
#include "updatesdialog.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QApplication app(argc, argv);
    int result = 0;
    {
        updatesdialog window;
        // Exactly these flags: the window has a fixed size and offers no context help.
        window.setWindowFlags(mainWindowFlags());
        window.show();
        result = app.exec();
    } // the window (its worker, trace log and analytics) is gone before the teardown is cut short
    limitTeardownTime(result);
    return result;
}
