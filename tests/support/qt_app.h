// The one QApplication of a test or benchmark program that uses the Qt
// desktop, on Qt's offscreen platform unless QT_QPA_PLATFORM says otherwise.
#pragma once

#include <QApplication>

#include <string>

namespace testsupport {

// Made on the first call, with programName as argv[0]. Never destroyed: Qt's
// own statics are gone by the time static objects of the program are, and a
// QApplication must outlive them.
inline QApplication& QtApp(const char* programName)
{
    static int argc = 1;
    static std::string name = programName;
    static char* argv[] = {name.data(), nullptr};
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

} // namespace testsupport
