// Images of Qt Quick, cut out and scaled once per update and painted as they are.
#ifndef EPIMAGENODE_H
#define EPIMAGENODE_H

#include "epaper/epnode.h"

#include <QImage>
#include <private/qsgadaptationlayer_p.h>

class EPImageNode : public QSGInternalImageNode, public EPNode
{
public:
    EPImageNode();

    void setTargetRect(const QRectF &rect) override;
    void setInnerTargetRect(const QRectF &rect) override;
    void setInnerSourceRect(const QRectF &rect) override;
    void setSubSourceRect(const QRectF &rect) override;
    void setTexture(QSGTexture *texture) override;
    void setAntialiasing(bool antialiasing) override;
    void setMirror(bool mirror) override;
    void setMipmapFiltering(QSGTexture::Filtering filtering) override;
    void setFiltering(QSGTexture::Filtering filtering) override;
    void setHorizontalWrapMode(QSGTexture::WrapMode wrapMode) override;
    void setVerticalWrapMode(QSGTexture::WrapMode wrapMode) override;
    void update() override;

    void paint(QPainter *painter) override;

    // Made anew by each successful update(), which also changes its cacheKey(), so paints cached
    // by EPPaintCache for the old picture no longer match.
    QImage scaledImage;
    QImage sourceImage;
    // Fractions of the source image from 0 to 1, not pixels. With the initial zero size update()
    // shows nothing.
    QRectF subSourceRect = QRectF(0, 0, 0, 0);
    // Becomes the node's rect in update(), and only if there is something to show.
    QRect targetRect;
};

#endif
