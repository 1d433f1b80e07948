// One element of a frame: a node of this backend as the frame sees it (where, clipped and faded how, what
// of it shows) and how it paints this frame (its paint step and its entry in the paint cache).
#ifndef EPRENDERABLE_H
#define EPRENDERABLE_H

#include "epaper/eppaintcache.h"

#include <QHash>
#include <QImage>
#include <QRegion>
#include <QTransform>

#include <optional>

class EPNode;
class QPainter;
class QSGNode;

class EPRenderable
{
public:
    // How the element paints this frame.
    struct PaintStep {
        QRegion region; // damaged, visible and not painted over by an opaque element above
        QRegion inside;
        QRect area;
        quint16 pixel = 0;
        bool plain = false;
        bool drawn = false;
    };

    // The painter's value for each opaque color on the device's format, found once.
    using PixelOfColor = QHash<QRgb, quint16>;

    EPRenderable(QSGNode *node, EPNode *epNode, const QTransform &transform, const QRegion &clip, float opacity);

    // Sets and returns what of it shows: on screen, inside its clip and outside covered (what changed opaque
    // elements above it paint); empty when nothing does.
    const QRegion &updateVisibility(const QRectF &screen, const QRegion &covered);
    // Not translucent, turned or faded: its inner rectangle hides what lies behind it.
    bool isOpaque() const;
    // The integer rectangle completely inside the element on screen.
    QRect innerRect() const;

    // Fills in the paint step for a frame that repaints damage, where opaque elements above have painted
    // hidden already; returns what of the step this element paints opaque. direct: plain fills may go to
    // memory instead of through the painter.
    QRegion planPaint(const QRegion &damage, const QRegion &hidden, bool direct, PixelOfColor *pixelOfColor);
    // Paints the step's region outside any plain inside through painter, or copies it from cache (null:
    // nothing is kept) when it held this paint before.
    void paint(QPainter *painter, EPPaintCache *cache, QImage &device);

    QSGNode *node = nullptr;
    EPNode *epNode = nullptr;
    int kind = 0;
    QTransform transform;
    QRegion clip;
    QRectF sceneRect;
    float opacity = 1.0f;
    QRegion visibleRegion;
    PaintStep step;

private:
    bool planPlainFill(PixelOfColor *pixelOfColor);

    // The key its pixels are kept under in the paint cache this frame, and the whole-pixel move it leaves out.
    std::optional<EPPaintCache::Key> m_cacheKey;
    QPoint m_cacheOrigin;
};

#endif
