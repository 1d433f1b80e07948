#include "epaper/epglyphnode.h"

#include <QPainter>
#include <QQuickItem>
#include <QRawFont>

EPGlyphNode::EPGlyphNode()
{
    setUp(this, GlyphKind);
    // Antialiased text has gray edges and never covers its whole box.
    grayscale = true;
    translucent = true;
}

void EPGlyphNode::setGlyphs(const QPointF &p, const QGlyphRun &glyphs)
{
    glyphRun = glyphs;
    // Let the run measure its glyphs instead of trusting the layout's box.
    glyphRun.setBoundingRect(QRectF());
    const QRectF bounds = glyphRun.boundingRect();
    const qreal ascent = glyphRun.rawFont().ascent();
    rect = QRectF(bounds.x() + p.x(), bounds.y() + p.y() - ascent, bounds.width(), bounds.height()).toAlignedRect();
    position = p;
}

void EPGlyphNode::setColor(const QColor &c)
{
    color = c;
}

// Outlined, raised and sunken text are drawn plain.
void EPGlyphNode::setStyle(QQuickText::TextStyle) {}

void EPGlyphNode::setStyleColor(const QColor &) {}

QPointF EPGlyphNode::baseLine() const
{
    return position;
}

QRectF EPGlyphNode::boundingRect() const
{
    return m_bounding_rect;
}

void EPGlyphNode::setBoundingRect(const QRectF &bounds)
{
    m_bounding_rect = bounds;
}

void EPGlyphNode::setPreferredAntialiasingMode(AntialiasingMode) {}

void EPGlyphNode::update()
{
    markDirty(DirtyGeometry | DirtyMaterial);
    // Text that is not smoothed is pure black and white and may use the fast waveform.
    if (m_ownerElement)
        grayscale = m_ownerElement->smooth();
}

void EPGlyphNode::paint(QPainter *painter)
{
    painter->setPen(color);
    painter->drawGlyphRun(QPointF(position.x(), position.y() - glyphRun.rawFont().ascent()), glyphRun);
}
