#include "epaper/eprendercontext.h"

#include "epaper/dummybindable.h"
#include "epaper/eprenderer.h"
#include "epaper/eptexture.h"

#include <QDebug>

namespace {

// The panel's longer side: no image is ever shown larger.
const int MaxTextureSize = 1872;

} // namespace

EPRenderContext::EPRenderContext(QSGContext *context)
    : QSGRenderContext(context)
    , m_context(context)
{
    // Windows do not delete their render context; the scene-graph context takes it along when it goes.
    setParent(context);
}

// Invalidation releases nothing, so the textures made for image factories go with the context.
EPRenderContext::~EPRenderContext()
{
    qDeleteAll(m_texturesToDelete);
    qDeleteAll(m_textures);
}

bool EPRenderContext::isValid() const
{
    return true;
}

void EPRenderContext::initialize(const InitParams *) {}

void EPRenderContext::invalidate()
{
    emit invalidated();
}

void EPRenderContext::renderNextFrame(QSGRenderer *renderer, uint)
{
    if (!renderer) {
        qWarning() << Q_FUNC_INFO << "can't render without a renderer";
        return;
    }
    renderer->renderScene(DummyBindable());
}

QSGTexture *EPRenderContext::createTexture(const QImage &image, uint) const
{
    return new EPTexture(image);
}

QSGRenderer *EPRenderContext::createRenderer()
{
    return new EPRenderer(this);
}

void EPRenderContext::setAttachToGraphicsContext(bool) {}

int EPRenderContext::maxTextureSize() const
{
    return MaxTextureSize;
}
