/*
 * Prepares an image for painting in two stages. The setters only store the texture's image and the
 * target and source rectangles; update() then cuts out and scales the picture and sets the bounds
 * and translucency that others read, and paint() just draws the result. A setter call without a
 * following update() therefore changes nothing on screen. Inner rectangles, mirroring, mipmaps and
 * wrap modes are ignored after one warning each.
 */
#include "epaper/epimagenode.h"

#include "epaper/eptexture.h"

#include <QDebug>
#include <QPainter>

namespace {

// Qt sets these on every image update; saying so once per process is enough.
bool warnedInnerTarget = false;
bool warnedInnerSource = false;
bool warnedMirror = false;
bool warnedMipmap = false;
bool warnedHorizontalWrap = false;
bool warnedVerticalWrap = false;

bool firstTime(bool &warned)
{
    const bool first = !warned;
    warned = true;
    return first;
}

} // namespace

EPImageNode::EPImageNode()
{
    setUp(this, ImageKind);
    // Stays true for any picture, as the pixels are not inspected.
    grayscale = true;
}

void EPImageNode::setTargetRect(const QRectF &rect)
{
    // Rounds outward to whole pixels: x 0.5 with width 10 becomes 0 to 11, a width of 11.
    targetRect = rect.toAlignedRect();
}

void EPImageNode::setInnerTargetRect(const QRectF &rect)
{
    if (firstTime(warnedInnerTarget))
        qWarning() << "FIXME, setting node inner target rect for image node not supported:" << rect;
}

void EPImageNode::setInnerSourceRect(const QRectF &rect)
{
    if (firstTime(warnedInnerSource))
        qWarning() << "FIXME, setting node inner source rect for image node not supported:" << rect;
}

void EPImageNode::setSubSourceRect(const QRectF &rect)
{
    subSourceRect = rect;
}

void EPImageNode::setTexture(QSGTexture *texture)
{
    // Layers are textures too, but they never have content here.
    auto *epTexture = qobject_cast<EPTexture *>(texture);
    // A null texture or one of another class leaves the previous image in place.
    if (!epTexture)
        return;
    sourceImage = epTexture->image();
    if (targetRect.isNull())
        targetRect = sourceImage.rect();
}

void EPImageNode::setAntialiasing(bool) {}

void EPImageNode::setMirror(bool)
{
    if (firstTime(warnedMirror))
        qWarning() << "FIXME: mirroring not supported";
}

void EPImageNode::setMipmapFiltering(QSGTexture::Filtering)
{
    if (firstTime(warnedMipmap))
        qWarning() << "FIXME: mipmap filtering not supported";
}

// Images are always scaled to the nearest pixel: smoothing only adds gray levels to the panel.
void EPImageNode::setFiltering(QSGTexture::Filtering) {}

void EPImageNode::setHorizontalWrapMode(QSGTexture::WrapMode)
{
    if (firstTime(warnedHorizontalWrap))
        qWarning() << "FIXME: wrapmode not supported";
}

void EPImageNode::setVerticalWrapMode(QSGTexture::WrapMode)
{
    if (firstTime(warnedVerticalWrap))
        qWarning() << "FIXME: wrapmode not supported";
}

void EPImageNode::update()
{
    if (targetRect.isValid() && !sourceImage.isNull() && subSourceRect.width() > 0
        && subSourceRect.height() > 0) {
        rect = targetRect;
        const qreal w = sourceImage.width();
        const qreal h = sourceImage.height();
        // The source rectangle is in fractions of the image: for a width of 200, x 0.25 and width
        // 0.5 cut out 100 pixels from column 50.
        const QRect cutOut = QRectF(w * subSourceRect.x(), h * subSourceRect.y(), w * subSourceRect.width(),
                                    h * subSourceRect.height())
                                 .toAlignedRect();
        scaledImage = sourceImage.copy(cutOut).scaled(targetRect.size(), Qt::IgnoreAspectRatio,
                                                      Qt::FastTransformation);
        // Goes by the pixel format, so an opaque picture in a format with alpha counts as
        // translucent.
        translucent = scaledImage.hasAlphaChannel();
    } else {
        // Nothing sensible to show: a null rect keeps the node out of every frame.
        rect = QRect();
    }
    markDirty(DirtyGeometry | DirtyMaterial);
}

void EPImageNode::paint(QPainter *painter)
{
    // No scaling here, since scaledImage already has the size of rect.
    painter->drawImage(rect.topLeft(), scaledImage);
}
