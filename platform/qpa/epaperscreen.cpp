/*
 * Describes the panel to Qt with constants; depth and format must agree, as must pixel size and
 * physical size.
 */
#include "epaperscreen.h"

QRect EpaperScreen::geometry() const
{
    return QRect(0, 0, Width, Height);
}

int EpaperScreen::depth() const
{
    return 16;
}

QImage::Format EpaperScreen::format() const
{
    return QImage::Format_RGB16;
}

QSizeF EpaperScreen::physicalSize() const
{
    // A 10.3" panel at about 226 dots per inch.
    return QSizeF(157.8, 210.4);
}

QString EpaperScreen::name() const
{
    return QStringLiteral("epaper");
}
