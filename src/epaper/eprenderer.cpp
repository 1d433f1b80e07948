#include "epaper/eprenderer.h"

#include "epaper/epframebuffer.h"
#include "epaper/epnode.h"
#include "epaper/eppainternode.h"
#include "epaper/eprendererlog.h"

#include <QHash>
#include <QPainter>
#include <QTimerEvent>

#include <cstring>

Q_LOGGING_CATEGORY(lcRenderer, "noteva.renderer", QtWarningMsg)

namespace {

// Changes that can move, reveal or hide everything below the node.
const int SubtreeDirtyMask = QSGNode::DirtySubtreeBlocked | QSGNode::DirtyMatrix | QSGNode::DirtyNodeAdded
    | QSGNode::DirtyNodeRemoved | QSGNode::DirtyOpacity | QSGNode::DirtyForceUpdate;

double msSince(qint64 ns)
{
    return ns / 1e6;
}

} // namespace

EPRenderer::EPRenderer(QSGRenderContext *context)
    : EPRenderer(context, EPFramebuffer::instance(), EPFlushPolicy::Options::fromEnvironment())
{
}

EPRenderer::EPRenderer(QSGRenderContext *context, EPFramebuffer *framebuffer,
                       const EPFlushPolicy::Options &options)
    : QSGRenderer(context)
    , m_framebuffer(framebuffer)
    , m_dumpBuffers(!qEnvironmentVariableIsEmpty("EPRENDERER_DUMP_BUFFERS"))
    , m_flushPolicy(framebuffer, this, options)
{
    // The first frame repaints everything.
    m_damage = QRegion(m_framebuffer->framebufferImage.rect());
}

EPRenderer::~EPRenderer() = default;

// The number is ignored because pixels go to the framebuffer's image and not to a graphics
// surface.
void EPRenderer::renderScene(uint)
{
    render();
}

void EPRenderer::nodeChanged(QSGNode *node, QSGNode::DirtyState state)
{
    // A clip that changes shape reveals or hides everything below it, just as a move does.
    const bool clipChanged = node->type() == QSGNode::ClipNodeType && (state & QSGNode::DirtyGeometry);
    if ((int(state) & SubtreeDirtyMask) || clipChanged)
        insertSubtree(node);
    else
        m_changedNodes.insert(node);
    QSGRenderer::nodeChanged(node, state);
}

void EPRenderer::insertSubtree(QSGNode *node)
{
    m_changedNodes.insert(node);
    for (QSGNode *child = node->firstChild(); child; child = child->nextSibling())
        insertSubtree(child);
}

void EPRenderer::setCustomRenderMode(const QByteArray &) {}

void EPRenderer::releaseCachedResources()
{
    m_paintCache.clear();
}

void EPRenderer::render()
{
    m_coveredCount = 0;
    m_drawnCount = 0;
    ++m_frameCount;
    PhaseTimes times;
    m_phaseTimer.start();

    // Flatten the tree: what to paint, where, clipped and faded how.
    m_oldRenderList.swap(m_renderList);
    m_builder.build(rootNode(), m_framebuffer->framebufferImage.rect(), &m_renderList);
    times.lists = restartPhaseTimer();

    // Opaque changed elements hide what is behind them: no need to erase or paint there.
    const QRegion covered = computeVisibility();
    times.visibility = restartPhaseTimer();

    // Only changed elements damage the screen, at their old and their new place.
    const QRegion dumpRegion = computeDamage();
    times.damage = restartPhaseTimer();

    // Other writers of the device image must not interleave with a frame's painting and its updates. The
    // frame is painted straight into the device image: only the damaged area is touched, and every pixel of
    // it is erased or painted over, so nothing else is needed there.
    m_framebuffer->framebufferLock.lock();
    renderDamage(covered);
    times.rendering = restartPhaseTimer();

    // The policy chooses how the panel shows what was painted.
    const double damagedPercentage = flush();
    times.flush = restartPhaseTimer();
    m_framebuffer->framebufferLock.unlock();

    logFrame(times, damagedPercentage);
    if (m_dumpBuffers)
        dumpFrame(dumpRegion);

    forgetPainterDirtyRects();
    m_lastFrameDamage = m_damage;
    m_damage = QRegion();
    m_changedNodes.clear();
    m_oldRenderList.clear();
}

// The time of the phase that just ended; the next one starts now.
qint64 EPRenderer::restartPhaseTimer()
{
    const qint64 elapsed = m_phaseTimer.nsecsElapsed();
    m_phaseTimer.start();
    return elapsed;
}

void EPRenderer::logFrame(const PhaseTimes &times, double damagedPercentage) const
{
    if (!lcRenderer().isDebugEnabled())
        return;
    const qint64 total = times.lists + times.visibility + times.damage + times.rendering + times.flush;
    // The frame is painted in place, so copying it to the framebuffer ("copyFb") takes no time.
    qCDebug(lcRenderer,
            "Drawing took: %.3fms, lists=%.3fms, visibility=%.3f damage=%.3fms, rendering=%.3f, "
            "copyFb=%.3f, flush=%.3f",
            msSince(total), msSince(times.lists), msSince(times.visibility), msSince(times.damage),
            msSince(times.rendering), 0.0, msSince(times.flush));
    qCDebug(lcRenderer, " - %d/%d primitives drawn, %d covered", m_drawnCount, int(m_renderList.size()),
            m_coveredCount);
    qCDebug(lcRenderer, " - damaged area: %.3f %%", damagedPercentage);
}

QRegion EPRenderer::computeVisibility()
{
    QRegion covered;
    const QRectF screen(m_framebuffer->framebufferImage.rect());
    for (auto it = m_renderList.rbegin(); it != m_renderList.rend(); ++it) {
        EPRenderable &element = *it;
        if (element.updateVisibility(screen, covered).isEmpty()) {
            ++m_coveredCount;
            continue;
        }
        // Unchanged elements keep what is behind them as it was, so only changed ones may hide it.
        if (m_changedNodes.contains(element.node) && element.isOpaque())
            covered += QRegion(element.innerRect()) & element.clip;
    }
    return covered;
}

// Adds the damage of this frame's changes; returns the part of it at the old places (for the frame dump).
QRegion EPRenderer::computeDamage()
{
    const QRect screen = m_framebuffer->framebufferImage.rect();
    if (m_paintedSize != screen.size()) {
        m_damage = QRegion(screen);
        return m_damage;
    }

    // A painted item that stays in place damages only what it repainted.
    const QHash<EPNode *, QRect> partialRects = painterPartialDamage();
    for (const EPRenderable &old : m_oldRenderList) {
        if (m_changedNodes.contains(old.node) && !partialRects.contains(old.epNode))
            m_damage += old.sceneRect.toAlignedRect() & screen;
    }

    const QRegion dumpRegion = m_dumpBuffers ? m_damage : QRegion();

    for (const EPRenderable &element : m_renderList) {
        if (!m_changedNodes.contains(element.node))
            continue;
        const auto partial = partialRects.constFind(element.epNode);
        if (partial != partialRects.constEnd())
            m_damage += element.visibleRegion & *partial;
        else
            m_damage += element.visibleRegion;
    }
    return dumpRegion;
}

// The painted items that changed in place and name the part they repainted: that part on screen, by item.
QHash<EPNode *, QRect> EPRenderer::painterPartialDamage()
{
    QHash<QSGNode *, const EPRenderable *> newPainters;
    for (const EPRenderable &element : m_renderList) {
        if (element.kind == EPNode::PainterKind)
            newPainters.insert(element.node, &element);
    }
    QHash<EPNode *, QRect> partialRects;
    for (const EPRenderable &old : m_oldRenderList) {
        if (!m_changedNodes.contains(old.node))
            continue;
        const EPRenderable *current = newPainters.value(old.node);
        if (!current || old.visibleRegion != current->visibleRegion || old.transform != current->transform)
            continue;
        const auto *painterNode = static_cast<const EPPainterNode *>(current->node);
        if (!painterNode->dirtyRect.isNull() && painterNode->dirtyRect != painterNode->rect)
            partialRects.insert(current->epNode,
                                current->transform.mapRect(QRectF(painterNode->dirtyRect)).toAlignedRect());
    }
    return partialRects;
}

void EPRenderer::renderDamage(const QRegion &covered)
{
    QImage &device = m_framebuffer->framebufferImage;
    m_paintedSize = device.size();

    m_allMono = true;
    m_hasImages = false;
    if (m_damage.isEmpty() || device.isNull())
        return;

    // Plain fills go straight to memory; the painter takes everything else, clipped to the damage.
    const bool direct = device.format() == QImage::Format_RGB16;
    uchar *bits = direct ? device.bits() : nullptr;
    const qsizetype stride = device.bytesPerLine();
    const QRegion hidden = planPaint(direct);
    QPainter painter(&device);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBackground(Qt::white);
    if (direct)
        fillRegion(bits, stride, m_damage - covered - hidden, 0xFFFF);
    else
        for (const QRect &rect : m_damage - covered)
            painter.eraseRect(rect);

    for (EPRenderable &element : m_renderList) {
        const EPRenderable::PaintStep &step = element.step;
        if (!step.drawn)
            continue;
        if (step.plain && step.inside.isEmpty()) {
            fillRegion(bits, stride, step.region & step.area, step.pixel);
        } else if (!step.region.isEmpty()) {
            // A framed or rounded rectangle's inside is one plain fill too; the painter does its edges.
            if (!step.inside.isEmpty())
                fillRegion(bits, stride, step.region & step.inside, step.pixel);
            element.paint(&painter, direct ? &m_paintCache : nullptr, device);
        }
        ++m_drawnCount;
        if (element.epNode->grayscale)
            m_allMono = false;
        if (element.kind == EPNode::ImageKind)
            m_hasImages = true;
    }
}

// Front to back: what each damaged element has to paint, leaving out what opaque elements above it paint
// over anyway. Returns the area opaque elements paint, which needs no erasing either.
QRegion EPRenderer::planPaint(bool direct)
{
    QRegion hidden;
    for (auto it = m_renderList.rbegin(); it != m_renderList.rend(); ++it) {
        const QRegion opaque = it->planPaint(m_damage, hidden, direct, &m_pixelOfColor);
        if (!opaque.isEmpty())
            hidden += opaque;
    }
    return hidden;
}

void EPRenderer::fillRegion(uchar *bits, qsizetype stride, const QRegion &region, quint16 pixel)
{
    const QRect bounds = m_framebuffer->framebufferImage.rect();
    // One row of the value, copied as a whole: the C library's copy runs at memory speed.
    if (m_fillRow.size() < size_t(bounds.width()) || m_fillRow.front() != pixel)
        m_fillRow.assign(size_t(bounds.width()), pixel);
    for (const QRect &rect : region) {
        const QRect r = rect & bounds;
        if (r.isEmpty())
            continue;
        const size_t bytes = size_t(r.width()) * sizeof(quint16);
        for (int y = r.top(); y <= r.bottom(); ++y)
            std::memcpy(bits + y * stride + r.x() * qsizetype(sizeof(quint16)), m_fillRow.data(), bytes);
    }
}

// Shows the policy the frame and returns how much of the screen it damaged, in percent.
double EPRenderer::flush()
{
    EPFlushPolicy::Frame frame;
    frame.damage = m_damage;
    frame.damagedPercentage = EPFlushPolicy::percentOfScreen(m_damage, m_framebuffer->framebufferImage);
    frame.allMono = m_allMono;
    frame.hasImages = m_hasImages;
    m_flushPolicy.flush(frame);
    return frame.damagedPercentage;
}

void EPRenderer::dumpFrame(const QRegion &dumpRegion)
{
    QImage dump(m_framebuffer->framebufferImage.size(), QImage::Format_RGB32);
    if (dump.isNull())
        return;
    dump.fill(Qt::green);
    QPainter painter(&dump);
    painter.fillRect(dump.rect(), QBrush(Qt::white, Qt::BDiagPattern));
    painter.fillRect(dump.rect(), QBrush(Qt::black, Qt::FDiagPattern));
    painter.setClipRegion(m_damage);
    painter.drawImage(0, 0, m_framebuffer->framebufferImage);
    painter.setClipRegion(dumpRegion);
    painter.fillRect(dump.rect(), QColor(0, 0, 255, 128));
    painter.end();
    dump.save(QStringLiteral("frame_%1.png").arg(m_frameCount, 4, 10, QLatin1Char('0')));
}

// A painted item's dirty rectangle describes one update of the item; once painted, a later change of
// the node for another reason (opacity, a parent's matrix) must damage the whole item again.
void EPRenderer::forgetPainterDirtyRects()
{
    for (const EPRenderable &element : m_renderList) {
        if (element.kind == EPNode::PainterKind && m_changedNodes.contains(element.node))
            static_cast<EPPainterNode *>(element.node)->dirtyRect = QRect();
    }
}

void EPRenderer::timerEvent(QTimerEvent *event)
{
    if (!m_flushPolicy.isRestoreTimer(event->timerId())) {
        QSGRenderer::timerEvent(event);
        return;
    }
    // Someone else drew meanwhile: a new frame shows the current scene over it.
    if (!m_flushPolicy.restoreGrayscale() && rootNode())
        render();
    m_flushPolicy.stopRestore();
}
