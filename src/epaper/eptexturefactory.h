// Images loaded by Qt Quick become EPTextures through this factory.
#ifndef EPTEXTUREFACTORY_H
#define EPTEXTUREFACTORY_H

#include <QImage>
#include <QQuickTextureFactory>

class EPTextureFactory : public QQuickTextureFactory
{
    Q_OBJECT

public:
    explicit EPTextureFactory(const QImage &image);

    QSGTexture *createTexture(QQuickWindow *window) const override;
    QSize textureSize() const override;
    int textureByteCount() const override;
    QImage image() const override;

private:
    QImage m_image;
};

#endif
