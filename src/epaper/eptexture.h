// A texture is just an image here: image nodes copy it and paint it with QPainter.
#ifndef EPTEXTURE_H
#define EPTEXTURE_H

#include <QImage>
#include <QSGTexture>

class EPTexture : public QSGTexture
{
    Q_OBJECT

public:
    explicit EPTexture(const QImage &image);

    const QImage &image() const { return m_image; }

    int textureId() const override;
    QSize textureSize() const override;
    bool hasAlphaChannel() const override;
    bool hasMipmaps() const override;
    QRectF normalizedTextureSubRect() const override;
    bool isAtlasTexture() const override;
    QSGTexture *removedFromAtlas() const override;
    void bind() override;

private:
    QImage m_image;
    int m_textureId;
};

#endif
