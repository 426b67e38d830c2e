// tarvel: the tool's window on the Qt desktop.
#include "app/tarvel_app.h"
#include "desktop/qt/qt_desktop.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication qapp(argc, argv);
    QApplication::setApplicationName(QStringLiteral("UPDATE"));
    fw::qt::QtDesktop desktop;
    return fw::RunApplication(theApp, desktop);
}
