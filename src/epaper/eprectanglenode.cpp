/*
 * Records what Qt Quick sets on a rectangle and draws it on request. The setters only store
 * values; update() derives the grayscale and translucent flags from them and marks the node dirty,
 * so it has to follow any change.
 */
#include "epaper/eprectanglenode.h"

#include <QPainter>

namespace {

// Black, white and nothing can go out with the fast black-and-white waveform; any other colour cannot.
bool isGray(const QColor &color)
{
    // The comparison includes alpha, so half-transparent black counts as gray.
    return color != QColor(Qt::black) && color != QColor(Qt::white) && color != QColor(Qt::transparent);
}

} // namespace

EPRectangleNode::EPRectangleNode()
{
    setUp(this, RectangleKind);
}

void EPRectangleNode::setRect(const QRectF &r)
{
    // Rounds outwards: a span from 0.5 to 10.2 becomes 0 to 11.
    rect = r.toAlignedRect();
}

void EPRectangleNode::setColor(const QColor &c)
{
    color = c;
}

void EPRectangleNode::setPenColor(const QColor &c)
{
    penColor = c;
}

void EPRectangleNode::setPenWidth(qreal width)
{
    penWidth = width;
}

void EPRectangleNode::setGradientStops(const QGradientStops &stops)
{
    gradientStops = stops;
}

// Gradients are always painted top to bottom.
void EPRectangleNode::setGradientVertical(bool) {}

void EPRectangleNode::setRadius(qreal r)
{
    radius = r;
}

void EPRectangleNode::setAntialiasing(bool) {}

void EPRectangleNode::setAligned(bool) {}

void EPRectangleNode::update()
{
    grayscale = isGray(penColor) || isGray(color);
    const bool opaqueFill = color.alpha() > 254;
    const bool translucentBorder = penColor.alpha() < 255 && penWidth > 0;
    // Rounded corners and a see-through border let the background show even when the fill is
    // opaque. A see-through pen of width 0 draws nothing and doesn't count.
    translucent = !(opaqueFill && !translucentBorder && radius <= 0);
    markDirty(DirtyGeometry | DirtyMaterial);
}

void EPRectangleNode::paint(QPainter *painter)
{
    if (penWidth == 0 && color == QColor(Qt::transparent))
        return;

    QRectF r(rect);
    painter->setPen(Qt::NoPen);
    if (penWidth > 0 && penColor.isValid()) {
        painter->setPen(QPen(penColor, penWidth, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
        // The border is centred on its line: keep it inside the rectangle.
        const qreal inset = penWidth / 2;
        r.adjust(inset, inset, -inset, -inset);
    }

    if (gradientStops.size() < 2) {
        painter->setBrush(color);
    } else {
        QLinearGradient gradient(r.topLeft(), QPointF(r.x(), r.y() + r.height()));
        gradient.setStops(gradientStops);
        painter->setBrush(gradient);
    }

    if (radius <= 0) {
        painter->drawRect(r);
    } else {
        // Caps the radius at half the shorter side: 15 on a 40 by 20 rectangle becomes 10.
        const qreal r0 = qMin(radius, qMin(r.width(), r.height()) / 2);
        painter->drawRoundedRect(r, r0, r0, Qt::AbsoluteSize);
    }
}
