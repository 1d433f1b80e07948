// Decides when a frame is produced: on the GUI thread, on the window's update requests, and only after a
// synchronisation that actually changed the scene graph, because every frame costs a display update.
#ifndef EPRENDERLOOP_H
#define EPRENDERLOOP_H

#include <private/qsgrenderloop_p.h>

class EPContext;

class EPRenderLoop : public QSGRenderLoop
{
    Q_OBJECT

public:
    EPRenderLoop();

    void show(QQuickWindow *window) override;
    void hide(QQuickWindow *window) override;
    void resize(QQuickWindow *window) override;
    void windowDestroyed(QQuickWindow *window) override;
    void exposureChanged(QQuickWindow *window) override;
    QImage grab(QQuickWindow *window) override;
    void update(QQuickWindow *window) override;
    void maybeUpdate(QQuickWindow *window) override;
    void handleUpdateRequest(QQuickWindow *window) override;
    QAnimationDriver *animationDriver() const override;
    QSGContext *sceneGraphContext() const override;
    QSGRenderContext *createRenderContext(QSGContext *context) const override;
    void releaseResources(QQuickWindow *window) override;
    QSurface::SurfaceType windowSurfaceType() const override;
    bool interleaveIncubation() const override;
    int flags() const override;

public slots:
    void sceneGraphWasChanged();

private:
    EPContext *m_sceneGraphContext;
    bool m_sceneGraphChanged = false;
};

#endif
