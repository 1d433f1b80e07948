// Layers (layer.enabled, ShaderEffectSource) would need an offscreen scene render; on the panel they
// show nothing.
#ifndef EPLAYER_H
#define EPLAYER_H

#include <private/qsgadaptationlayer_p.h>

// Overrides the layer interface with calls that do nothing or return fixed answers, so callers
// need no special case for this backend.
class EPLayer : public QSGLayer
{
    Q_OBJECT

public:
    EPLayer();

    int textureId() const override;
    // Returns (-1, -1), which QSize reports as both invalid and empty.
    QSize textureSize() const override;
    bool hasAlphaChannel() const override;
    bool hasMipmaps() const override;
    void bind() override;
    bool updateTexture() override;

    void setItem(QSGNode *item) override;
    void setRect(const QRectF &rect) override;
    void setSize(const QSize &size) override;
    void scheduleUpdate() override;
    // Returns a null image, so callers must check isNull() before using the pixels.
    QImage toImage() const override;
    void setLive(bool live) override;
    void setRecursive(bool recursive) override;
    void setFormat(uint format) override;
    void setHasMipmaps(bool mipmap) override;
    void setDevicePixelRatio(qreal ratio) override;
    void setMirrorHorizontal(bool mirror) override;
    void setMirrorVertical(bool mirror) override;
    void setSamples(int samples) override;

public slots:
    void markDirtyTexture() override;
    void invalidated() override;

private:
    int m_textureId;
    // The one setting that is kept: hasMipmaps() gives back what setHasMipmaps() last stored.
    bool m_hasMipmaps = false;
};

#endif
