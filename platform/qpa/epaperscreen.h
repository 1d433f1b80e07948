#ifndef EPAPERSCREEN_H
#define EPAPERSCREEN_H

#include <qpa/qplatformscreen.h>

// The panel as the application turns it: portrait, 16-bit RGB565.
class EpaperScreen : public QPlatformScreen
{
public:
    static constexpr int Width = 1404;
    static constexpr int Height = 1872;

    QRect geometry() const override;
    int depth() const override;
    QImage::Format format() const override;
    QSizeF physicalSize() const override;
    QString name() const override;
};

#endif
