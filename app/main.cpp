#include "updatesdialog.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QApplication app(argc, argv);
    updatesdialog window;
    // Exactly these flags: the window has a fixed size and offers no context help.
    window.setWindowFlags(mainWindowFlags());
    window.show();
    return app.exec();
}
