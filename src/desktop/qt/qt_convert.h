// Pure conversions between the framework's terms and Qt's: dialog units to
// pixels with a font's metrics, the open-file dialog's filter string, line
// ends and text offsets, icons.
#pragma once

#include "framework/desktop.h"

#include <QFont>
#include <QImage>
#include <QRect>
#include <QString>
#include <QStringList>

#include <string>
#include <vector>

namespace fw::qt {

// A font's dialog base units: the average width of the Latin letters and the
// font's height, in pixels, as the dialog manager measures them.
struct BaseUnits {
    int x = 0;
    int y = 0;
};
BaseUnits BaseUnitsOf(const QFont& font);

// The font a template asks for, as this desktop has it: "MS Sans Serif" (and
// any other face) becomes the desktop's sans-serif at the template's size.
QFont TemplateFont(const DialogTemplate& tpl);

QRect DialogUnitsToPixels(int x, int y, int cx, int cy, BaseUnits base);
QSize DialogSize(const DialogTemplate& tpl, BaseUnits base);

// One filter of "Name(.ext)|*.ext|Other|*.a;*.b|": shown name and patterns.
struct FileFilter {
    QString name;
    QStringList patterns;
};
std::vector<FileFilter> ParseFilter(const std::string& filter);
// The filters as Qt's name filters, "Name(.ext) (*.ext)".
QStringList QtNameFilters(const std::string& filter);

// "\r\n" line ends (the framework's) to "\n" (Qt's) and back.
QString ToQtText(const std::string& text);
std::string FromQtText(const QString& text);
// An offset into the framework's text as an offset into ToQtText's result, and back.
int ToQtOffset(const std::string& text, int offset);
int FromQtOffset(const std::string& text, int qtOffset);

QImage IconImage(const Icon& icon);

} // namespace fw::qt
