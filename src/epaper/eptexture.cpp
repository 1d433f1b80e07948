/*
 * Wraps an image as a scene-graph texture that has an id of its own but no atlas, mipmaps or
 * upload.
 */
#include "epaper/eptexture.h"

namespace {

// Counts up with each texture made, so two textures of the same image still have different ids.
int nextTextureId = 1;

} // namespace

EPTexture::EPTexture(const QImage &image)
    : m_image(image)
    , m_textureId(nextTextureId++)
{
}

int EPTexture::textureId() const
{
    return m_textureId;
}

QSize EPTexture::textureSize() const
{
    return m_image.size();
}

bool EPTexture::hasAlphaChannel() const
{
    return m_image.hasAlphaChannel();
}

bool EPTexture::hasMipmaps() const
{
    return false;
}

QRectF EPTexture::normalizedTextureSubRect() const
{
    return QRectF(0, 0, m_image.width(), m_image.height());
}

bool EPTexture::isAtlasTexture() const
{
    return false;
}

QSGTexture *EPTexture::removedFromAtlas() const
{
    return nullptr;
}

// Nothing to upload: the painter reads the image directly.
void EPTexture::bind() {}
