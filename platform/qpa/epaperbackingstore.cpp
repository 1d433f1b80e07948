/*
 * Keeps a window's pixels in one image, which is painted into and then handed to the shared panel
 * by flush(). resize() allocates that image and picks its format, and beginPaint() clears only
 * when that format has alpha.
 */
#include "epaperbackingstore.h"

#include "epaperpanel.h"

#include <qpa/qplatformscreen.h>

#include <QPainter>
#include <QScreen>
#include <QWindow>

EpaperBackingStore::EpaperBackingStore(QWindow *window)
    : QPlatformBackingStore(window)
{
}

QPaintDevice *EpaperBackingStore::paintDevice()
{
    return &m_image;
}

void EpaperBackingStore::beginPaint(const QRegion &region)
{
    if (!m_image.hasAlphaChannel())
        return;
    // Translucent windows paint onto a cleared surface, as on any raster platform.
    QPainter painter(&m_image);
    // Source mode overwrites the pixels; blending a transparent colour over them would leave the
    // old content in place.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    for (const QRect &rect : region)
        painter.fillRect(rect, Qt::transparent);
}

void EpaperBackingStore::flush(QWindow *window, const QRegion &region, const QPoint &offset)
{
    EpaperPanel::instance()->show(m_image, region, window->geometry().topLeft() + offset);
}

void EpaperBackingStore::resize(const QSize &size, const QRegion &)
{
    const QImage::Format format = window()->format().hasAlpha()
        ? QImage::Format_ARGB32_Premultiplied
        : window()->screen()->handle()->format();
    // A new image starts with undefined content, so it is made only when size or format really
    // changes.
    if (m_image.size() != size || m_image.format() != format)
        m_image = QImage(size, format);
}

QImage EpaperBackingStore::toImage() const
{
    return m_image;
}
