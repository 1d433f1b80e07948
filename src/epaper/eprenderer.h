// Turns scene-graph changes into e-paper updates: each frame repaints only the damaged area of the
// framebuffer image, plain fills directly and everything else with QPainter, and lets the flush policy
// choose how the panel shows it (rectangle, waveform, partial or full, now or later).
#ifndef EPRENDERER_H
#define EPRENDERER_H

#include "epaper/epflushpolicy.h"
#include "epaper/eppaintcache.h"
#include "epaper/eprenderable.h"
#include "epaper/eprenderlistbuilder.h"

#include <QElapsedTimer>
#include <QHash>
#include <QImage>
#include <QRegion>
#include <QSet>
#include <private/qsgrenderer_p.h>

#include <vector>

class EPFramebuffer;

class EPRenderer : public QSGRenderer
{
    Q_OBJECT

public:
    // On the process's framebuffer, with the flush policy the environment asks for.
    explicit EPRenderer(QSGRenderContext *context);
    // On framebuffer, with a flush policy made with options. Either way EPRENDERER_DUMP_BUFFERS (every frame
    // saved as a picture) is read when the renderer is made.
    EPRenderer(QSGRenderContext *context, EPFramebuffer *framebuffer, const EPFlushPolicy::Options &options);
    ~EPRenderer() override;

    using QSGRenderer::renderScene;
    void renderScene(uint fboId = 0) override;
    void nodeChanged(QSGNode *node, QSGNode::DirtyState state) override;
    void setCustomRenderMode(const QByteArray &mode) override;
    void releaseCachedResources() override;
    // What the last frame repainted, as QSGSoftwareRenderer::flushRegion() tells it for its frames.
    QRegion lastDamage() const { return m_lastFrameDamage; }
    EPFlushPolicy &flushPolicy() { return m_flushPolicy; }

protected:
    void timerEvent(QTimerEvent *event) override;
    void render() override;

private:
    // Nanoseconds each phase of a frame took.
    struct PhaseTimes {
        qint64 lists = 0;
        qint64 visibility = 0;
        qint64 damage = 0;
        qint64 rendering = 0;
        qint64 flush = 0;
    };

    qint64 restartPhaseTimer();
    QRegion computeVisibility();
    QRegion computeDamage();
    QHash<EPNode *, QRect> painterPartialDamage();
    void renderDamage(const QRegion &covered);
    QRegion planPaint(bool direct);
    void fillRegion(uchar *bits, qsizetype stride, const QRegion &region, quint16 pixel);
    double flush();
    void logFrame(const PhaseTimes &times, double damagedPercentage) const;
    void dumpFrame(const QRegion &dumpRegion);
    void insertSubtree(QSGNode *node);
    void forgetPainterDirtyRects();

    EPFramebuffer *m_framebuffer;
    const bool m_dumpBuffers;
    EPRenderListBuilder m_builder;
    std::vector<EPRenderable> m_renderList;
    std::vector<EPRenderable> m_oldRenderList;
    QSet<QSGNode *> m_changedNodes;
    QRegion m_damage;
    QRegion m_lastFrameDamage;
    QSize m_paintedSize; // of the device image the last frame painted; another size repaints everything
    bool m_allMono = true;
    bool m_hasImages = false;
    int m_frameCount = 0;
    int m_coveredCount = 0;
    int m_drawnCount = 0;
    QElapsedTimer m_phaseTimer;
    EPRenderable::PixelOfColor m_pixelOfColor;
    std::vector<quint16> m_fillRow;
    EPPaintCache m_paintCache;
    EPFlushPolicy m_flushPolicy;
};

#endif
