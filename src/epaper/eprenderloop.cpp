/*
 * Runs the frames of all windows on the thread that delivers their update requests. Showing,
 * exposing or updating a window only asks for an update; handleUpdateRequest() later polishes the
 * items, synchronises them into the scene graph and renders if the renderer reported a change
 * meanwhile. The renderer reports through sceneGraphWasChanged(), which sets the flag that
 * handleUpdateRequest() clears before each synchronisation.
 */
#include "epaper/eprenderloop.h"

#include "epaper/epcontext.h"

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QQuickWindow>
#include <private/qquickwindow_p.h>
#include <private/qsgrenderer_p.h>

Q_LOGGING_CATEGORY(lcRenderLoop, "noteva.renderloop", QtWarningMsg)

EPRenderLoop::EPRenderLoop()
    : m_sceneGraphContext(new EPContext(this))
{
}

void EPRenderLoop::show(QQuickWindow *window)
{
    addWindow(window);
    maybeUpdate(window);
}

void EPRenderLoop::hide(QQuickWindow *window)
{
    if (!windows().isEmpty())
        removeWindow(window);
}

void EPRenderLoop::resize(QQuickWindow *) {}

void EPRenderLoop::windowDestroyed(QQuickWindow *window)
{
    // The nodes go while the window is still registered with the loop.
    QQuickWindowPrivate::get(window)->cleanupNodesOnShutdown();
    removeWindow(window);
}

void EPRenderLoop::exposureChanged(QQuickWindow *window)
{
    if (window->isExposed())
        maybeUpdate(window);
}

// The panel cannot be read back.
QImage EPRenderLoop::grab(QQuickWindow *)
{
    return QImage();
}

void EPRenderLoop::update(QQuickWindow *window)
{
    maybeUpdate(window);
}

void EPRenderLoop::maybeUpdate(QQuickWindow *window)
{
    // Only windows that show() has added get frames; the request comes back through
    // handleUpdateRequest().
    if (windows().contains(window))
        window->requestUpdate();
}

void EPRenderLoop::handleUpdateRequest(QQuickWindow *window)
{
    QQuickWindowPrivate *wd = QQuickWindowPrivate::get(window);
    if (!windows().contains(window) || !wd->isRenderable())
        return;

    QElapsedTimer timer;
    timer.start();

    wd->flushFrameSynchronousEvents();
    // Polishing comes before the synchronisation, since it may still change items whose state is
    // then copied into nodes.
    wd->polishItems();
    const qint64 polishTime = timer.nsecsElapsed();

    const bool hadRenderer = wd->renderer;
    // Cleared just before the synchronisation, so the flag tells of this one alone; clearing it
    // afterwards would lose the change and the frame.
    m_sceneGraphChanged = false;
    wd->syncSceneGraph();
    wd->context->endSync();
    const qint64 syncTime = timer.nsecsElapsed();

    // The renderer is made during the first synchronisation, after it would have told us of changes.
    if (!hadRenderer && wd->renderer) {
        m_sceneGraphChanged = true;
        connect(wd->renderer, &QSGAbstractRenderer::sceneGraphChanged, this, &EPRenderLoop::sceneGraphWasChanged);
    }

    if (m_sceneGraphChanged)
        wd->renderSceneGraph(window->size());

    if (lcRenderLoop().isDebugEnabled()) {
        const qint64 totalTime = timer.nsecsElapsed();
        qCDebug(lcRenderLoop, "update completed in %.3fms, polish=%.3fms, sync=%.3fms, render=%.3fms",
                totalTime / 1e6, polishTime / 1e6, (syncTime - polishTime) / 1e6, (totalTime - syncTime) / 1e6);
    }

    // Sent even when rendering was skipped, so whoever waits for the end of a frame gets on.
    wd->fireFrameSwapped();
}

// Animations run on Qt's own timer-driven clock.
QAnimationDriver *EPRenderLoop::animationDriver() const
{
    return nullptr;
}

QSGContext *EPRenderLoop::sceneGraphContext() const
{
    return m_sceneGraphContext;
}

QSGRenderContext *EPRenderLoop::createRenderContext(QSGContext *context) const
{
    return context->createRenderContext();
}

void EPRenderLoop::releaseResources(QQuickWindow *) {}

QSurface::SurfaceType EPRenderLoop::windowSurfaceType() const
{
    return QSurface::RasterSurface;
}

bool EPRenderLoop::interleaveIncubation() const
{
    return false;
}

int EPRenderLoop::flags() const
{
    return 0;
}

void EPRenderLoop::sceneGraphWasChanged()
{
    m_sceneGraphChanged = true;
}
