// Painted items (QQuickPaintedItem) paint straight into the renderer's working image: no texture between.
#ifndef EPPAINTERNODE_H
#define EPPAINTERNODE_H

#include "epaper/epnode.h"

#include <QPointer>
#include <QQuickPaintedItem>
#include <private/qsgadaptationlayer_p.h>

class EPPainterNode : public QSGPainterNode, public EPNode
{
public:
    explicit EPPainterNode(QQuickPaintedItem *item);

    void setPreferredRenderTarget(QQuickPaintedItem::RenderTarget target) override;
    void setSize(const QSize &size) override;
    void setDirty(const QRect &dirtyRect = QRect()) override;
    void setOpaquePainting(bool opaque) override;
    void setLinearFiltering(bool linearFiltering) override;
    void setMipmapping(bool mipmapping) override;
    void setSmoothPainting(bool smooth) override;
    void setFillColor(const QColor &color) override;
    void setContentsScale(qreal scale) override;
    void setFastFBOResizing(bool dynamic) override;
    void setTextureSize(const QSize &size) override;
    QImage toImage() const override;
    void update() override;
    QSGTexture *texture() const override;

    void paint(QPainter *painter) override;

    // The node may outlive its item; then it paints nothing.
    QPointer<QQuickPaintedItem> item;
    // What the item asked to repaint at the last update; null means all of it.
    QRect dirtyRect;
};

#endif
