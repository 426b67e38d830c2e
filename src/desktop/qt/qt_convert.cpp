/*
 * Converts framework values into Qt's: a font's dialog base units and the template's font,
 * dialog-unit rectangles in pixels, the "name|patterns|" filter string into name filters, "\r\n"
 * text and offsets into it to and from Qt's "\n" form, and an icon's ARGB pixels into a QImage.
 */
#include "desktop/qt/qt_convert.h"

#include <QFontMetrics>

namespace fw::qt {

BaseUnits BaseUnitsOf(const QFont& font)
{
    QFontMetrics fm(font);
    static const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    // Rounded average over the 52 letters.
    int width = fm.horizontalAdvance(letters);
    // width / 26 is twice the average letter width, truncated; adding 1 and halving rounds it: 390
    // pixels over the 52 letters gives (15 + 1) / 2 = 8.
    return {(width / 26 + 1) / 2, fm.height()};
}

QFont TemplateFont(const DialogTemplate& tpl)
{
    QFont font(QStringLiteral("Sans Serif"));
    font.setStyleHint(QFont::SansSerif);
    // A template with no point size gets 8 points.
    font.setPointSize(tpl.fontPoints > 0 ? tpl.fontPoints : 8);
    return font;
}

QRect DialogUnitsToPixels(int x, int y, int cx, int cy, BaseUnits base)
{
    return QRect(DialogUnitsToPixelsX(x, base.x), DialogUnitsToPixelsY(y, base.y), DialogUnitsToPixelsX(cx, base.x),
                 DialogUnitsToPixelsY(cy, base.y));
}

QSize DialogSize(const DialogTemplate& tpl, BaseUnits base)
{
    return QSize(DialogUnitsToPixelsX(tpl.cx, base.x), DialogUnitsToPixelsY(tpl.cy, base.y));
}

std::vector<FileFilter> ParseFilter(const std::string& filter)
{
    QStringList parts = QString::fromStdString(filter).split(QLatin1Char('|'));
    std::vector<FileFilter> filters;
    // Pieces are taken in name/pattern pairs, and a lone last piece never forms one.
    // "Text|*.txt;*.log|All||" splits into five pieces and yields Text with two patterns, then All
    // with "*" because its pattern list is empty.
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        if (parts[i].isEmpty() && parts[i + 1].isEmpty())
            break; // the closing "|" (or "||")
        FileFilter f;
        f.name = parts[i];
        for (const QString& p : parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts))
            f.patterns << p.trimmed();
        if (f.patterns.isEmpty())
            f.patterns << QStringLiteral("*");
        filters.push_back(f);
    }
    return filters;
}

QStringList QtNameFilters(const std::string& filter)
{
    QStringList out;
    for (const auto& f : ParseFilter(filter))
        out << f.name + QStringLiteral(" (") + f.patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
    return out;
}

QString ToQtText(const std::string& text)
{
    QString s = QString::fromStdString(text);
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return s;
}

std::string FromQtText(const QString& text)
{
    QString s = text;
    // Collapsing "\r\n" first keeps text that already has them from getting "\r\r\n".
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    s.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    return s.toStdString();
}

int ToQtOffset(const std::string& text, int offset)
{
    offset = std::max(0, std::min(offset, (int)text.size()));
    // The offset counts bytes of the framework's text, clamped to its ends; the converted prefix
    // gives the Qt offset. In "a\r\nb" offset 3 becomes 2, and FromQtOffset turns 2 back into 3.
    return ToQtText(text.substr(0, offset)).size();
}

int FromQtOffset(const std::string& text, int qtOffset)
{
    QString q = ToQtText(text);
    qtOffset = std::max(0, std::min(qtOffset, (int)q.size()));
    return (int)FromQtText(q.left(qtOffset)).size();
}

QImage IconImage(const Icon& icon)
{
    QImage image(icon.width, icon.height, QImage::Format_ARGB32);
    for (int y = 0; y < icon.height; ++y)
        for (int x = 0; x < icon.width; ++x)
            image.setPixel(x, y, icon.argb[(std::size_t)(y * icon.width + x)]);
    return image;
}

} // namespace fw::qt
