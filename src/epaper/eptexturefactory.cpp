/*
 * Keeps one image and makes a new texture from it on each request; the size and byte count come
 * from that image too.
 */
#include "epaper/eptexturefactory.h"

#include "epaper/eptexture.h"

EPTextureFactory::EPTextureFactory(const QImage &image)
    : m_image(image)
{
}

QSGTexture *EPTextureFactory::createTexture(QQuickWindow *) const
{
    return new EPTexture(m_image);
}

QSize EPTextureFactory::textureSize() const
{
    return m_image.size();
}

int EPTextureFactory::textureByteCount() const
{
    return int(m_image.sizeInBytes());
}

QImage EPTextureFactory::image() const
{
    return m_image;
}
