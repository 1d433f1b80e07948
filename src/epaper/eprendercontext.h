// Creates the renderer and hands it each frame; textures are plain images.
#ifndef EPRENDERCONTEXT_H
#define EPRENDERCONTEXT_H

#include <private/qsgcontext_p.h>

// Needs no graphics context: it is valid from construction, initialize() ignores its parameters
// and invalidate() only emits its signal. The framebuffer id passed to renderNextFrame() is
// ignored, and a null renderer there gives a warning and no frame.
class EPRenderContext : public QSGRenderContext
{
    Q_OBJECT

public:
    explicit EPRenderContext(QSGContext *context);
    ~EPRenderContext() override;

    bool isValid() const override;
    void initialize(const InitParams *params) override;
    void invalidate() override;
    void renderNextFrame(QSGRenderer *renderer, uint fboId) override;
    QSGTexture *createTexture(const QImage &image, uint flags = CreateTexture_Alpha) const override;
    QSGRenderer *createRenderer() override;
    void setAttachToGraphicsContext(bool attach) override;
    int maxTextureSize() const override;

private:
    QSGContext *m_context;
};

#endif
