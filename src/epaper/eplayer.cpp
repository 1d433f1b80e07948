/*
 * Fills the place of a layer without rendering one: the item, rectangle, size and other settings
 * are dropped, updateTexture() reports no change and toImage() is null. Its own state is just an
 * id and the mipmap flag.
 */
#include "epaper/eplayer.h"

#include <QDebug>
#include <private/qsgtexture_p.h>

namespace {

// Counts up for the whole process, so layers do not reuse the ids of deleted ones.
int nextLayerId = 0;

} // namespace

EPLayer::EPLayer()
    : QSGLayer(*new QSGTexturePrivate)
    , m_textureId(nextLayerId++)
{
    qWarning() << "Layers are not supported and don't make sense";
}

int EPLayer::textureId() const
{
    return m_textureId;
}

QSize EPLayer::textureSize() const
{
    // Equal to QSize(), which isValid() rejects.
    return QSize(-1, -1);
}

bool EPLayer::hasAlphaChannel() const
{
    return false;
}

bool EPLayer::hasMipmaps() const
{
    return m_hasMipmaps;
}

void EPLayer::bind() {}

bool EPLayer::updateTexture()
{
    return false;
}

void EPLayer::setItem(QSGNode *) {}

void EPLayer::setRect(const QRectF &) {}

void EPLayer::setSize(const QSize &) {}

void EPLayer::scheduleUpdate() {}

QImage EPLayer::toImage() const
{
    return QImage();
}

void EPLayer::setLive(bool) {}

void EPLayer::setRecursive(bool) {}

void EPLayer::setFormat(uint) {}

void EPLayer::setHasMipmaps(bool mipmap)
{
    m_hasMipmaps = mipmap;
}

void EPLayer::setDevicePixelRatio(qreal) {}

void EPLayer::setMirrorHorizontal(bool) {}

void EPLayer::setMirrorVertical(bool) {}

void EPLayer::setSamples(int) {}

void EPLayer::markDirtyTexture() {}

void EPLayer::invalidated() {}
