// tarvel: the tool's window on the Qt desktop.
//   tarvel [--device MODEL] [--trace FILE]   (window_options.h)
#include "app/tarvel_app.h"
#include "app/window_options.h"
#include "desktop/qt/qt_desktop.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QApplication qapp(argc, argv);
    QApplication::setApplicationName(QStringLiteral("UPDATE"));
    std::vector<std::string> args;
    for (const QString& a : QApplication::arguments().mid(1)) // Qt has taken its own options
        args.push_back(a.toStdString());
    WindowOptions options;
    std::string error;
    if (!ParseWindowOptions(args, &options, &error)) {
        std::fprintf(stderr, "tarvel: %s\n", error.c_str());
        return 2;
    }
    fw::qt::QtDesktop desktop;
    int const status = RunWindow(theApp, desktop, options, &error);
    if (!error.empty())
        std::fprintf(stderr, "tarvel: %s\n", error.c_str());
    return status;
}
