/*
 * Lets a QQuickPaintedItem draw with whatever painter the caller supplies, so no texture is made
 * and the texture-related setters are empty. Size and dirty rectangle are only stored; update()
 * marks the node dirty.
 */
#include "epaper/eppainternode.h"

#include <QPainter>

EPPainterNode::EPPainterNode(QQuickPaintedItem *paintedItem)
    : item(paintedItem)
{
    setUp(this, PainterKind);
    // Fractions are cut off, so a width of 10.7 gives 10, until setSize() replaces the rectangle.
    rect = QRect(0, 0, int(paintedItem->width()), int(paintedItem->height()));
    // What the item will draw can't be known beforehand, so the node claims neither pure black and
    // white nor opacity.
    grayscale = true;
    translucent = true;
}

void EPPainterNode::setPreferredRenderTarget(QQuickPaintedItem::RenderTarget) {}

void EPPainterNode::setSize(const QSize &size)
{
    rect = QRect(QPoint(0, 0), size);
}

void EPPainterNode::setDirty(const QRect &r)
{
    dirtyRect = r;
}

void EPPainterNode::setOpaquePainting(bool) {}

void EPPainterNode::setLinearFiltering(bool) {}

void EPPainterNode::setMipmapping(bool) {}

void EPPainterNode::setSmoothPainting(bool) {}

void EPPainterNode::setFillColor(const QColor &) {}

void EPPainterNode::setContentsScale(qreal) {}

void EPPainterNode::setFastFBOResizing(bool) {}

void EPPainterNode::setTextureSize(const QSize &size)
{
    if (item)
        item->setSize(QSizeF(size));
}

QImage EPPainterNode::toImage() const
{
    return QImage();
}

void EPPainterNode::update()
{
    markDirty(DirtyGeometry | DirtyMaterial);
}

QSGTexture *EPPainterNode::texture() const
{
    return nullptr;
}

void EPPainterNode::paint(QPainter *painter)
{
    if (!item)
        return;
    // Pen, brush or transform changes made by the item must not leak into later painting.
    painter->save();
    painter->setBrush(Qt::NoBrush);
    painter->setPen(Qt::black);
    item->paint(painter);
    painter->restore();
}
