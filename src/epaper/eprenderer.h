// Turns scene-graph changes into e-paper updates: each frame repaints only the damaged area of the
// framebuffer image, plain fills directly and everything else with QPainter, and lets the flush policy
// choose how the panel shows it (rectangle, waveform, partial or full, now or later).
#ifndef EPRENDERER_H
#define EPRENDERER_H

#include "epaper/eppaintcache.h"

#include <QBasicTimer>
#include <QHash>
#include <QImage>
#include <QRegion>
#include <QSet>
#include <QTransform>
#include <private/qsgrenderer_p.h>

#include <vector>

class EPFramebuffer;
class EPNode;

class EPRenderer : public QSGRenderer
{
    Q_OBJECT

public:
    explicit EPRenderer(QSGRenderContext *context);
    ~EPRenderer() override;

    using QSGRenderer::renderScene;
    void renderScene(uint fboId = 0) override;
    void nodeChanged(QSGNode *node, QSGNode::DirtyState state) override;
    void setCustomRenderMode(const QByteArray &mode) override;
    void releaseCachedResources() override;
    // What the last frame repainted, as QSGSoftwareRenderer::flushRegion() tells it for its frames.
    QRegion lastDamage() const { return lastFrameDamage; }

    // 4 x 4 ordered dither of gray RGB565 content to pure black and white, in place; false (and nothing
    // done) for any other format.
    static bool orderedDither(QImage &image, const QRegion &region);

protected:
    void timerEvent(QTimerEvent *event) override;
    void render() override;

private:
    struct RenderElement {
        QRegion visibleRegion;
        QRegion clip;
        QTransform transform;
        QRectF sceneRect;
        EPNode *epNode = nullptr;
        QSGNode *node = nullptr;
        int kind = 0;
        float opacity = 1.0f;
    };

    // Frame pipeline.
    void buildRenderList();
    void visitNode(QSGNode *node);
    void visitChildren(QSGNode *node);
    QRegion computeVisibility();
    QRegion computeDamage(const std::vector<RenderElement> &oldList);
    void renderDamage(const QRegion &covered);
    QRegion planPaint(bool direct);
    bool plainFill(const RenderElement &element, quint16 *pixel, QRect *area, QRegion *inside);
    void fillRegion(uchar *bits, qsizetype stride, const QRegion &region, quint16 pixel);
    void dumpFrame(const QRegion &dumpRegion);
    void insertSubtree(QSGNode *node);
    void forgetPainterDirtyRects();

    // Flush policy.
    void flush(double damagedPercentage);
    bool fullRefresh(bool forced);
    void ditherDamage();
    void flushGrayscale();

    // How one element of the render list paints this frame.
    struct PaintStep {
        QRegion region; // damaged, visible and not painted over by an opaque element above
        QRegion inside;
        QRect area;
        quint16 pixel = 0;
        bool plain = false;
        bool drawn = false;
    };

    std::vector<RenderElement> renderList;
    std::vector<PaintStep> paintSteps;
    std::vector<RenderElement> oldRenderList;
    QRegion damage;
    QRegion lastFrameDamage;
    QRegion ditheredRegion;
    QRegion accumulatedDamage;
    EPFramebuffer *framebuffer;
    QSGRenderContext *renderContext;
    bool allMono = true;
    bool hasImages = false;
    std::vector<QTransform> transformStack;
    std::vector<QRegion> clipStack;
    std::vector<float> opacityStack;
    QSet<QSGNode *> changedNodes;
    quint32 lastFastMarker = 0;
    int coveredCount = 0;
    int drawnCount = 0;
    QSize paintedSize; // of the device image the last frame painted; another size repaints everything
    QHash<QRgb, quint16> pixelOfColor;
    std::vector<quint16> fillRow;
    QImage grayscaleSnapshot;
    EPPaintCache paintCache;
    QBasicTimer grayscaleTimer;
    bool unifiedFlush;
};

#endif
