#ifndef EPAPERBACKINGSTORE_H
#define EPAPERBACKINGSTORE_H

#include <qpa/qplatformbackingstore.h>

#include <QImage>

// Raster surface of a window; a flush puts what changed on the panel. The application's own scene-graph
// backend writes the framebuffer itself and never flushes one.
class EpaperBackingStore : public QPlatformBackingStore
{
public:
    explicit EpaperBackingStore(QWindow *window);

    QPaintDevice *paintDevice() override;
    void beginPaint(const QRegion &region) override;
    void flush(QWindow *window, const QRegion &region, const QPoint &offset) override;
    void resize(const QSize &size, const QRegion &staticContents) override;
    QImage toImage() const override;

private:
    QImage m_image;
};

#endif
