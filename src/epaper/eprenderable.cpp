/*
 * Takes one element through a frame: its rectangle is mapped to the screen, cut down to what
 * shows, planned against the damage and then painted. Each stage reads what the one before it
 * stored, so the order is fixed. The renderer plans front to back, collecting what opaque elements
 * hide, and paints back to front. Plain fills are only described in the step; the renderer writes
 * them to memory.
 */
#include "epaper/eprenderable.h"

#include "epaper/epnode.h"
#include "epaper/eprectanglenode.h"

#include <QPainter>

#include <cmath>

EPRenderable::EPRenderable(QSGNode *node, EPNode *epNode, const QTransform &transform, const QRegion &clip,
                           float opacity)
    : node(node)
    , epNode(epNode)
    , kind(EPNode::kind(node))
    , transform(transform)
    , clip(clip)
    , sceneRect(transform.mapRect(QRectF(epNode->rect)))
    , opacity(opacity)
{
}

const QRegion &EPRenderable::updateVisibility(const QRectF &screen, const QRegion &covered)
{
    visibleRegion = QRegion(sceneRect.intersected(screen).toAlignedRect());
    visibleRegion -= covered;
    visibleRegion &= clip;
    return visibleRegion;
}

bool EPRenderable::isOpaque() const
{
    // Scaling keeps the rectangle upright, so it still fills its inner rectangle; rotation would
    // not.
    return !epNode->translucent && transform.type() <= QTransform::TxScale && opacity == 1.0f;
}

QRect EPRenderable::innerRect() const
{
    const QRectF &r = sceneRect;
    // Rounds inwards, because a partly covered edge pixel still shows what is behind. QRect's
    // corners are inclusive, hence the -1: a span from 0.5 to 10.2 gives pixels 1 to 9.
    return QRect(QPoint(int(std::ceil(r.x())), int(std::ceil(r.y()))),
                 QPoint(int(std::floor(r.x() + r.width())) - 1, int(std::floor(r.y() + r.height())) - 1));
}

QRegion EPRenderable::planPaint(const QRegion &damage, const QRegion &hidden, bool direct,
                                PixelOfColor *pixelOfColor)
{
    step = PaintStep();
    m_cacheKey.reset();
    if (visibleRegion.isEmpty() || !visibleRegion.intersects(damage))
        return QRegion();
    step.drawn = true;
    // This may come out empty while drawn stays true; the element then still counts in the
    // renderer's grayscale and image flags.
    step.region = (visibleRegion & damage) - hidden;
    step.plain = direct && planPlainFill(pixelOfColor);
    QRegion opaque;
    // A rounded rectangle is translucent as a whole, yet its plain inside still hides what lies
    // behind.
    if (step.plain)
        opaque = step.inside.isEmpty() ? QRegion(step.area) : step.inside;
    else if (isOpaque())
        opaque = innerRect();
    return opaque.isEmpty() ? QRegion() : step.region & opaque;
}

// An opaque rectangle without gradient, moved by whole pixels only: the painter would set every pixel of it
// (without border or rounding) or of its inside (away from them) to one value, which is then written
// directly. That value is the painter's own. The inside stays empty when the whole rectangle is one fill.
bool EPRenderable::planPlainFill(PixelOfColor *pixelOfColor)
{
    if (kind != EPNode::RectangleKind || opacity != 1.0f || transform.type() > QTransform::TxTranslate)
        return false;
    const auto *rectangle = static_cast<const EPRectangleNode *>(epNode);
    const qreal dx = transform.dx(), dy = transform.dy();
    // A fractional move would blend the edges with the background, so no single value would fit
    // them.
    if (rectangle->gradientStops.size() >= 2 || rectangle->color.alpha() != 255 || dx != std::floor(dx)
        || dy != std::floor(dy))
        return false;
    const QRgb rgb = rectangle->color.rgba();
    auto known = pixelOfColor->constFind(rgb);
    if (known == pixelOfColor->constEnd()) {
        // Painting one sample pixel with the same brush and hint gives the exact value the painter
        // would store, so direct fills and painted edges match.
        QImage one(1, 1, QImage::Format_RGB16);
        one.fill(Qt::black);
        QPainter painter(&one);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(rectangle->color);
        painter.drawRect(QRectF(0, 0, 1, 1));
        painter.end();
        known = pixelOfColor->insert(rgb, *reinterpret_cast<const quint16 *>(one.constBits()));
    }
    step.pixel = *known;
    step.area = rectangle->rect.translated(int(dx), int(dy));
    const qreal border = rectangle->penWidth > 0 && rectangle->penColor.isValid() ? rectangle->penWidth : 0;
    if (border <= 0 && rectangle->radius <= 0)
        return true;
    // A pixel clear of the border's band and of the corners' arcs, with one pixel to spare for the
    // antialiased edges.
    const int edge = int(std::ceil(border)) + 1;
    const int corner = int(std::ceil(qMax<qreal>(rectangle->radius, 0) + border)) + 1;
    const QRect &r = step.area;
    // Two overlapping bands form a cross that avoids the corners. For 100 by 60 with border 2 and
    // radius 10, edge is 3 and corner 13, giving bands of 94 by 34 and 74 by 54.
    step.inside = QRegion(r.adjusted(edge, corner, -edge, -corner)) | QRegion(r.adjusted(corner, edge, -corner, -edge));
    // A rectangle too small to have an inside goes to the painter whole.
    return !step.inside.isEmpty();
}

void EPRenderable::paint(QPainter *painter, EPPaintCache *cache, QImage &device)
{
    // The renderer has already filled the inside, so only the edges remain.
    const QRegion region = step.inside.isEmpty() ? step.region : step.region - step.inside;
    if (cache) {
        m_cacheKey.emplace();
        if (!EPPaintCache::keyOf(epNode, kind, transform, opacity, &*m_cacheKey, &m_cacheOrigin))
            m_cacheKey.reset();
    }
    if (m_cacheKey && cache->restore(*m_cacheKey, m_cacheOrigin, region, device))
        return;
    // Must be taken before painting, since store() pairs these pixels with the result.
    const QImage before = m_cacheKey ? cache->before(*m_cacheKey, region, device) : QImage();
    painter->save();
    // Set before the transform, because the region is in device pixels.
    painter->setClipRegion(region);
    painter->setTransform(transform);
    painter->setOpacity(opacity);
    epNode->paint(painter);
    painter->restore();
    if (m_cacheKey)
        cache->store(*m_cacheKey, m_cacheOrigin, region, before, device);
}
