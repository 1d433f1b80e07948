// The "epaper" scene-graph context: makes the e-paper nodes, layers and render contexts.
#ifndef EPCONTEXT_H
#define EPCONTEXT_H

#include <private/qsgcontext_p.h>

class QAnimationDriver;

// Qt calls these methods through the QSGContext base from its private headers, which may change
// between Qt releases; "override" turns a changed signature into a compile error.
class EPContext : public QSGContext
{
    Q_OBJECT

public:
    explicit EPContext(QObject *parent = nullptr);

    using QSGContext::createInternalRectangleNode;

    void renderContextInitialized(QSGRenderContext *renderContext) override;
    QSGRenderContext *createRenderContext() override;
    QSGInternalRectangleNode *createInternalRectangleNode() override;
    QSGInternalImageNode *createInternalImageNode(QSGRenderContext *renderContext) override;
    QSGPainterNode *createPainterNode(QQuickPaintedItem *item) override;
    QSGGlyphNode *createGlyphNode(QSGRenderContext *renderContext, bool preferNativeGlyphNode) override;
    QSGLayer *createLayer(QSGRenderContext *renderContext) override;
#if QT_CONFIG(quick_sprite)
    // Declared under the same condition as in Qt, since without sprite support the base has
    // nothing to override.
    QSGSpriteNode *createSpriteNode() override;
#endif
    QAnimationDriver *createAnimationDriver(QObject *parent) override;
    QSize minimumFBOSize() const override;
    QSurfaceFormat defaultSurfaceFormat() const override;
    // This and the next two return null after a warning.
    QSGRectangleNode *createRectangleNode() override;
    QSGImageNode *createImageNode() override;
    QSGNinePatchNode *createNinePatchNode() override;

private:
    // The driver made last, null before the first; not owned, its QObject parent deletes it.
    QAnimationDriver *m_animationDriver = nullptr;
};

#endif
