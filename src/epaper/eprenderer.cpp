#include "epaper/eprenderer.h"

#include "epaper/epframebuffer.h"
#include "epaper/epnode.h"
#include "epaper/eppaintcache.h"
#include "epaper/eppainternode.h"
#include "epaper/eprectanglenode.h"

#include <QElapsedTimer>
#include <QHash>
#include <QLoggingCategory>
#include <QPainter>
#include <QThread>
#include <QTimerEvent>

#include <algorithm>
#include <cmath>
#include <cstring>

Q_LOGGING_CATEGORY(lcRenderer, "noteva.renderer", QtWarningMsg)

namespace {

// Changes that can move, reveal or hide everything below the node.
const int SubtreeDirtyMask = QSGNode::DirtySubtreeBlocked | QSGNode::DirtyMatrix | QSGNode::DirtyNodeAdded
    | QSGNode::DirtyNodeRemoved | QSGNode::DirtyOpacity | QSGNode::DirtyForceUpdate;

const float MinimumOpacity = 0.001f;

// Flush policy.
const double LargeUpdatePercent = 90.0;
const double SmallUpdatePercent = 20.0;
const int LargeUpdatesBeforeFullRefresh = 4;
const double FullRefreshDamageRatio = 0.5;
const qint64 FullRefreshQuietMs = 4999;
const int FullRefreshStrips = 25;
const unsigned long StripPauseMs = 20;
const int GrayscaleRestoreMs = 1000;

int frameCounter = 0;
const bool dumpBuffers = !qEnvironmentVariableIsEmpty("EPRENDERER_DUMP_BUFFERS");
// Starts at 2 so that the panel gets its first full refresh after only three large frames.
int largeUpdateCount = 2;

// Halves away from zero, so that clip edges snap the same way on both sides of the origin.
int nearest(qreal v)
{
    return int(std::lround(v));
}

// The integer rectangle completely inside r.
QRect innerRect(const QRectF &r)
{
    return QRect(QPoint(int(std::ceil(r.x())), int(std::ceil(r.y()))),
                 QPoint(int(std::floor(r.x() + r.width())) - 1, int(std::floor(r.y() + r.height())) - 1));
}

qint64 regionArea(const QRegion &region)
{
    qint64 area = 0;
    for (const QRect &r : region)
        area += qint64(r.width()) * r.height();
    return area;
}

// Plain copy between images of one pixel format, rectangle by rectangle.
void copyRegion(const QImage &from, QImage &to, const QRegion &region)
{
    if (from.depth() != to.depth())
        return;
    const int bytesPerPixel = from.depth() / 8;
    const QRect bounds = from.rect() & to.rect();
    for (const QRect &rect : region) {
        const QRect r = rect & bounds;
        if (r.isEmpty())
            continue;
        const size_t length = size_t(r.width()) * size_t(bytesPerPixel);
        const size_t offset = size_t(r.x()) * size_t(bytesPerPixel);
        for (int y = r.top(); y <= r.bottom(); ++y)
            std::memcpy(to.scanLine(y) + offset, from.constScanLine(y) + offset, length);
    }
}

double msSince(qint64 ns)
{
    return ns / 1e6;
}

} // namespace

EPRenderer::EPRenderer(QSGRenderContext *context)
    : QSGRenderer(context)
    , framebuffer(EPFramebuffer::instance())
    , renderContext(context)
    , unifiedFlush(qEnvironmentVariableIsEmpty("EPRENDERER_NO_UNIFIED_FLUSH"))
{
    // The first frame repaints everything.
    damage = QRegion(framebuffer->framebufferImage.rect());
}

EPRenderer::~EPRenderer() = default;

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
        changedNodes.insert(node);
    QSGRenderer::nodeChanged(node, state);
}

void EPRenderer::insertSubtree(QSGNode *node)
{
    changedNodes.insert(node);
    for (QSGNode *child = node->firstChild(); child; child = child->nextSibling())
        insertSubtree(child);
}

void EPRenderer::setCustomRenderMode(const QByteArray &) {}

void EPRenderer::releaseCachedResources()
{
    paintCache.clear();
}

void EPRenderer::render()
{
    coveredCount = 0;
    drawnCount = 0;
    ++frameCounter;
    QElapsedTimer timer;
    timer.start();

    oldRenderList.swap(renderList);

    // Flatten the tree: what to paint, where, clipped and faded how.
    buildRenderList();
    const qint64 listsTime = timer.nsecsElapsed();

    // Opaque changed elements hide what is behind them: no need to erase or paint there.
    const QRegion covered = computeVisibility();
    const qint64 visibilityTime = timer.nsecsElapsed();

    // Only changed elements damage the screen, at their old and their new place.
    const QRegion dumpRegion = computeDamage(oldRenderList);
    const qint64 damageTime = timer.nsecsElapsed();

    // Other writers of the device image must not interleave with a frame's painting and its updates. The
    // frame is painted straight into the device image: only the damaged area is touched, and every pixel of
    // it is erased or painted over, so nothing else is needed there.
    framebuffer->framebufferLock.lock();
    renderDamage(covered);
    const qint64 renderTime = timer.nsecsElapsed();
    const qint64 copyTime = renderTime;

    const QImage &device = framebuffer->framebufferImage;
    const qint64 screenArea = qint64(device.width()) * device.height();
    const double damagedPercentage = screenArea > 0 ? regionArea(damage) * 100.0 / screenArea : 0.0;
    flush(damagedPercentage);
    const qint64 flushTime = timer.nsecsElapsed();
    framebuffer->framebufferLock.unlock();

    if (lcRenderer().isDebugEnabled()) {
        qCDebug(lcRenderer,
                "Drawing took: %.3fms, lists=%.3fms, visibility=%.3f damage=%.3fms, rendering=%.3f, "
                "copyFb=%.3f, flush=%.3f",
                msSince(flushTime), msSince(listsTime), msSince(visibilityTime - listsTime),
                msSince(damageTime - visibilityTime), msSince(renderTime - damageTime),
                msSince(copyTime - renderTime), msSince(flushTime - copyTime));
        qCDebug(lcRenderer, " - %d/%d primitives drawn, %d covered", drawnCount, int(renderList.size()),
                coveredCount);
        qCDebug(lcRenderer, " - damaged area: %.3f %%", damagedPercentage);
    }

    if (dumpBuffers)
        dumpFrame(dumpRegion);

    forgetPainterDirtyRects();
    lastFrameDamage = damage;
    damage = QRegion();
    changedNodes.clear();
    oldRenderList.clear();
}

void EPRenderer::buildRenderList()
{
    renderList.clear();
    clipStack.push_back(QRegion(framebuffer->framebufferImage.rect()));
    transformStack.push_back(QTransform());
    opacityStack.push_back(1.0f);

    if (QSGNode *root = rootNode())
        visitChildren(root);

    clipStack.clear();
    transformStack.clear();
    opacityStack.clear();
}

void EPRenderer::visitChildren(QSGNode *node)
{
    for (QSGNode *child = node->firstChild(); child; child = child->nextSibling())
        visitNode(child);
}

void EPRenderer::visitNode(QSGNode *node)
{
    if (node->isSubtreeBlocked())
        return;

    switch (node->type()) {
    case QSGNode::GeometryNodeType:
        if (EPNode *epNode = EPNode::fromNode(node)) {
            RenderElement element;
            element.clip = clipStack.back();
            element.transform = transformStack.back();
            element.sceneRect = element.transform.mapRect(QRectF(epNode->rect));
            element.epNode = epNode;
            element.node = node;
            element.kind = EPNode::kind(node);
            element.opacity = opacityStack.back();
            renderList.push_back(std::move(element));
        }
        visitChildren(node);
        break;
    case QSGNode::TransformNodeType: {
        const QTransform local = static_cast<QSGTransformNode *>(node)->matrix().toTransform();
        transformStack.push_back(local * transformStack.back());
        visitChildren(node);
        transformStack.pop_back();
        break;
    }
    case QSGNode::ClipNodeType: {
        const QRectF clipRect = static_cast<QSGClipNode *>(node)->clipRect();
        const int left = nearest(clipRect.x());
        const int top = nearest(clipRect.y());
        const QRectF snapped(left, top, nearest(clipRect.x() + clipRect.width()) - left,
                             nearest(clipRect.y() + clipRect.height()) - top);
        const QTransform &transform = transformStack.back();
        QRegion clipRegion;
        if (transform.type() <= QTransform::TxScale) {
            const QRectF mapped = transform.mapRect(snapped);
            clipRegion = QRect(QPoint(nearest(mapped.left()), nearest(mapped.top())),
                               QPoint(nearest(mapped.left() + mapped.width()) - 1,
                                      nearest(mapped.top() + mapped.height()) - 1));
        } else {
            clipRegion = QRegion(transform.map(QPolygonF(snapped)).toPolygon(), Qt::OddEvenFill);
        }
        clipStack.push_back(clipStack.back() & clipRegion);
        if (!clipRegion.isEmpty())
            visitChildren(node);
        clipStack.pop_back();
        break;
    }
    case QSGNode::OpacityNodeType:
        opacityStack.push_back(float(opacityStack.back() * static_cast<QSGOpacityNode *>(node)->opacity()));
        if (opacityStack.back() > MinimumOpacity)
            visitChildren(node);
        opacityStack.pop_back();
        break;
    default:
        visitChildren(node);
        break;
    }
}

QRegion EPRenderer::computeVisibility()
{
    QRegion covered;
    const QRectF screen(framebuffer->framebufferImage.rect());
    for (auto it = renderList.rbegin(); it != renderList.rend(); ++it) {
        RenderElement &element = *it;
        element.visibleRegion = QRegion(element.sceneRect.intersected(screen).toAlignedRect());
        element.visibleRegion -= covered;
        element.visibleRegion &= element.clip;
        if (element.visibleRegion.isEmpty()) {
            ++coveredCount;
            continue;
        }
        // Unchanged elements keep what is behind them as it was, so only changed ones may hide it.
        if (changedNodes.contains(element.node) && !element.epNode->translucent
            && element.transform.type() <= QTransform::TxScale && element.opacity == 1.0f)
            covered += QRegion(innerRect(element.sceneRect)) & element.clip;
    }
    return covered;
}

QRegion EPRenderer::computeDamage(const std::vector<RenderElement> &oldList)
{
    const QRect screen = framebuffer->framebufferImage.rect();
    if (paintedSize != screen.size()) {
        damage = QRegion(screen);
        return damage;
    }

    QHash<QSGNode *, const RenderElement *> newPainters;
    for (const RenderElement &element : renderList) {
        if (element.kind == EPNode::PainterKind)
            newPainters.insert(element.node, &element);
    }

    // A painted item that stays in place damages only what it repainted.
    QHash<EPNode *, QRect> partialRects;
    for (const RenderElement &old : oldList) {
        if (!changedNodes.contains(old.node))
            continue;
        const RenderElement *current = newPainters.value(old.node);
        if (current && old.visibleRegion == current->visibleRegion && old.transform == current->transform) {
            const auto *painterNode = static_cast<const EPPainterNode *>(current->node);
            if (!painterNode->dirtyRect.isNull() && painterNode->dirtyRect != painterNode->rect) {
                partialRects.insert(current->epNode,
                                    current->transform.mapRect(QRectF(painterNode->dirtyRect)).toAlignedRect());
                continue;
            }
        }
        damage += old.sceneRect.toAlignedRect() & screen;
    }

    const QRegion dumpRegion = dumpBuffers ? damage : QRegion();

    for (const RenderElement &element : renderList) {
        if (!changedNodes.contains(element.node))
            continue;
        const auto partial = partialRects.constFind(element.epNode);
        if (partial != partialRects.constEnd())
            damage += element.visibleRegion & *partial;
        else
            damage += element.visibleRegion;
    }
    return dumpRegion;
}

void EPRenderer::renderDamage(const QRegion &covered)
{
    QImage &device = framebuffer->framebufferImage;
    paintedSize = device.size();

    allMono = true;
    hasImages = false;
    if (damage.isEmpty() || device.isNull())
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
        fillRegion(bits, stride, damage - covered - hidden, 0xFFFF);
    else
        for (const QRect &rect : damage - covered)
            painter.eraseRect(rect);

    for (size_t i = 0; i < renderList.size(); ++i) {
        const RenderElement &element = renderList[i];
        const PaintStep &step = paintSteps[i];
        if (!step.drawn)
            continue;
        if (step.plain && step.inside.isEmpty()) {
            fillRegion(bits, stride, step.region & step.area, step.pixel);
        } else if (!step.region.isEmpty()) {
            // A framed or rounded rectangle's inside is one plain fill too; the painter does its edges.
            if (!step.inside.isEmpty())
                fillRegion(bits, stride, step.region & step.inside, step.pixel);
            const QRegion clip = step.inside.isEmpty() ? step.region : step.region - step.inside;
            EPPaintCache::Key key;
            QPoint origin;
            const bool cacheable = direct
                && EPPaintCache::keyOf(element.epNode, element.kind, element.transform, element.opacity, &key,
                                       &origin);
            if (!cacheable || !paintCache.restore(key, origin, clip, device)) {
                const QImage before = cacheable ? paintCache.before(key, clip, device) : QImage();
                painter.save();
                painter.setClipRegion(clip);
                painter.setTransform(element.transform);
                painter.setOpacity(element.opacity);
                element.epNode->paint(&painter);
                painter.restore();
                paintCache.store(key, origin, clip, before, device);
            }
        }
        ++drawnCount;
        if (element.epNode->grayscale)
            allMono = false;
        if (element.kind == EPNode::ImageKind)
            hasImages = true;
    }
}

// Front to back: what each damaged element has to paint, leaving out what opaque elements above it paint
// over anyway. Returns the area opaque elements paint, which needs no erasing either.
QRegion EPRenderer::planPaint(bool direct)
{
    paintSteps.assign(renderList.size(), PaintStep());
    QRegion hidden;
    for (size_t i = renderList.size(); i-- > 0;) {
        const RenderElement &element = renderList[i];
        PaintStep &step = paintSteps[i];
        if (element.visibleRegion.isEmpty() || !element.visibleRegion.intersects(damage))
            continue;
        step.drawn = true;
        step.region = (element.visibleRegion & damage) - hidden;
        step.plain = direct && plainFill(element, &step.pixel, &step.area, &step.inside);
        QRegion opaque;
        if (step.plain)
            opaque = step.inside.isEmpty() ? QRegion(step.area) : step.inside;
        else if (!element.epNode->translucent && element.transform.type() <= QTransform::TxScale
                 && element.opacity == 1.0f)
            opaque = innerRect(element.sceneRect);
        if (!opaque.isEmpty())
            hidden += step.region & opaque;
    }
    return hidden;
}

// An opaque rectangle without gradient, moved by whole pixels only: the painter would set every pixel of it
// (without border or rounding) or of its inside (away from them) to one value, which is then written
// directly. That value is the painter's own. inside is empty when the whole rectangle is one fill.
bool EPRenderer::plainFill(const RenderElement &element, quint16 *pixel, QRect *area, QRegion *inside)
{
    if (element.kind != EPNode::RectangleKind || element.opacity != 1.0f
        || element.transform.type() > QTransform::TxTranslate)
        return false;
    const auto *node = static_cast<const EPRectangleNode *>(element.epNode);
    const qreal dx = element.transform.dx(), dy = element.transform.dy();
    if (node->gradientStops.size() >= 2 || node->color.alpha() != 255 || dx != std::floor(dx)
        || dy != std::floor(dy))
        return false;
    const QRgb rgb = node->color.rgba();
    auto known = pixelOfColor.constFind(rgb);
    if (known == pixelOfColor.constEnd()) {
        QImage one(1, 1, QImage::Format_RGB16);
        one.fill(Qt::black);
        QPainter painter(&one);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(node->color);
        painter.drawRect(QRectF(0, 0, 1, 1));
        painter.end();
        known = pixelOfColor.insert(rgb, *reinterpret_cast<const quint16 *>(one.constBits()));
    }
    *pixel = *known;
    *area = node->rect.translated(int(dx), int(dy));
    const qreal border = node->penWidth > 0 && node->penColor.isValid() ? node->penWidth : 0;
    if (border <= 0 && node->radius <= 0)
        return true;
    // A pixel clear of the border's band and of the corners' arcs, with one pixel to spare for the
    // antialiased edges.
    const int edge = int(std::ceil(border)) + 1;
    const int corner = int(std::ceil(qMax<qreal>(node->radius, 0) + border)) + 1;
    const QRect &r = *area;
    *inside = QRegion(r.adjusted(edge, corner, -edge, -corner)) | QRegion(r.adjusted(corner, edge, -corner, -edge));
    return !inside->isEmpty();
}

void EPRenderer::fillRegion(uchar *bits, qsizetype stride, const QRegion &region, quint16 pixel)
{
    const QRect bounds = framebuffer->framebufferImage.rect();
    // One row of the value, copied as a whole: the C library's copy runs at memory speed.
    if (fillRow.size() < size_t(bounds.width()) || fillRow.front() != pixel)
        fillRow.assign(size_t(bounds.width()), pixel);
    for (const QRect &rect : region) {
        const QRect r = rect & bounds;
        if (r.isEmpty())
            continue;
        const size_t bytes = size_t(r.width()) * sizeof(quint16);
        for (int y = r.top(); y <= r.bottom(); ++y)
            std::memcpy(bits + y * stride + r.x() * qsizetype(sizeof(quint16)), fillRow.data(), bytes);
    }
}

void EPRenderer::dumpFrame(const QRegion &dumpRegion)
{
    QImage dump(framebuffer->framebufferImage.size(), QImage::Format_RGB32);
    if (dump.isNull())
        return;
    dump.fill(Qt::green);
    QPainter painter(&dump);
    painter.fillRect(dump.rect(), QBrush(Qt::white, Qt::BDiagPattern));
    painter.fillRect(dump.rect(), QBrush(Qt::black, Qt::FDiagPattern));
    painter.setClipRegion(damage);
    painter.drawImage(0, 0, framebuffer->framebufferImage);
    painter.setClipRegion(dumpRegion);
    painter.fillRect(dump.rect(), QColor(0, 0, 255, 128));
    painter.end();
    dump.save(QStringLiteral("frame_%1.png").arg(frameCounter, 4, 10, QLatin1Char('0')));
}

// A painted item's dirty rectangle describes one update of the item; once painted, a later change of
// the node for another reason (opacity, a parent's matrix) must damage the whole item again.
void EPRenderer::forgetPainterDirtyRects()
{
    for (const RenderElement &element : renderList) {
        if (element.kind == EPNode::PainterKind && changedNodes.contains(element.node))
            static_cast<EPPainterNode *>(element.node)->dirtyRect = QRect();
    }
}

// Flush policy: how the panel shows a frame. Black-and-white content goes out with the fast Mono
// waveform, gray content with Grayscale, and now and then the whole screen is refreshed with
// HighQualityGrayscale to clear ghosting.

void EPRenderer::flush(double damagedPercentage)
{
    static const bool savvyFlush = !qEnvironmentVariableIsEmpty("EPRENDERER_SAVVY_FLUSH");
    const bool fastUi = !qEnvironmentVariableIsEmpty("EPRENDERER_FAST_UI");
    const QRect bounds = damage.boundingRect();
    accumulatedDamage |= damage;
    // This frame is newer than any gray snapshot of its area: the restore must leave it alone, unless the
    // frame is dithered again and snapshot anew below.
    ditheredRegion -= damage;
    const EPFramebuffer::WaveformMode partialWaveform = allMono ? EPFramebuffer::Mono : EPFramebuffer::Grayscale;

    if (!fastUi && !savvyFlush) {
        if (damagedPercentage > LargeUpdatePercent) {
            if (largeUpdateCount > LargeUpdatesBeforeFullRefresh || framebuffer->forceFull()) {
                fullRefresh(true);
                largeUpdateCount = 0;
            } else {
                framebuffer->sendUpdate(bounds, EPFramebuffer::Grayscale, EPFramebuffer::PartialUpdate);
                ++largeUpdateCount;
            }
        } else if (framebuffer->forceFull()) {
            fullRefresh(true);
            largeUpdateCount = 0;
        } else {
            framebuffer->sendUpdate(bounds, partialWaveform, EPFramebuffer::PartialUpdate);
        }
        return;
    }

    if (!fastUi) {
        if (!fullRefresh(false))
            framebuffer->sendUpdate(bounds, partialWaveform, EPFramebuffer::PartialUpdate);
        return;
    }

    if (damagedPercentage < SmallUpdatePercent && !hasImages) {
        // Show it at once in black and white; the gray levels follow when the user pauses, from a copy
        // taken before the dither.
        const QImage &device = framebuffer->framebufferImage;
        if (!allMono) {
            if (grayscaleSnapshot.size() != device.size())
                grayscaleSnapshot = device.copy();
            else
                copyRegion(device, grayscaleSnapshot, damage);
            ditherDamage();
        }
        framebuffer->sendUpdate(bounds, EPFramebuffer::Mono, EPFramebuffer::PartialUpdate);
        if (!allMono) {
            ditheredRegion += damage;
            grayscaleTimer.start(GrayscaleRestoreMs, this);
        }
        lastFastMarker = framebuffer->lastUpdateMarker();
        return;
    }

    if (fullRefresh(false)) {
        ditheredRegion = QRegion();
        grayscaleTimer.stop();
        return;
    }
    // A large change goes out in gray anyway: restore the dithered areas with it.
    grayscaleTimer.stop();
    copyRegion(grayscaleSnapshot, framebuffer->framebufferImage, ditheredRegion);
    framebuffer->sendUpdate(bounds | ditheredRegion.boundingRect(), EPFramebuffer::Grayscale,
                            EPFramebuffer::PartialUpdate);
}

bool EPRenderer::fullRefresh(bool forced)
{
    QElapsedTimer timer;
    timer.start();

    if (unifiedFlush) {
        const QImage &device = framebuffer->framebufferImage;
        const qint64 screenArea = qint64(device.width()) * device.height();
        const double ratio = screenArea > 0 ? double(regionArea(accumulatedDamage)) / screenArea : 0.0;
        // Unforced, a full refresh waits for half the screen to have changed and for the panel to be quiet.
        if (!forced && !framebuffer->forceFull()
            && (ratio < FullRefreshDamageRatio || framebuffer->timeSinceLastUpdate() <= FullRefreshQuietMs))
            return false;
        framebuffer->sendUpdate(device.rect(), EPFramebuffer::HighQualityGrayscale,
                                EPFramebuffer::FullUpdate, true);
        qCDebug(lcRenderer, "Full framebuffer update completed in %.3f ms (unified)", msSince(timer.nsecsElapsed()));
    } else {
        // Strips spread the flashing over the screen; only the last one is waited for.
        const int height = framebuffer->framebufferImage.height();
        const int step = qMax(1, height / FullRefreshStrips);
        for (int y = 0; y < height; y += step) {
            framebuffer->sendUpdate(QRect(0, y, framebuffer->framebufferImage.width(), step), EPFramebuffer::HighQualityGrayscale,
                                    EPFramebuffer::FullUpdate, y > height - step);
            QThread::msleep(StripPauseMs);
        }
        qCDebug(lcRenderer, "Full framebuffer update completed in %.3f ms", msSince(timer.nsecsElapsed()));
    }

    accumulatedDamage = QRegion();
    return true;
}

void EPRenderer::ditherDamage()
{
    if (!orderedDither(framebuffer->framebufferImage, damage))
        qCWarning(lcRenderer) << "unexpected framebuffer format!";
}

bool EPRenderer::orderedDither(QImage &image, const QRegion &region)
{
    if (image.format() != QImage::Format_RGB16)
        return false;
    // Only the low five bits are read: blue, which equals the gray level of gray content.
    static const int bayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    for (const QRect &rect : region) {
        const QRect r = rect & image.rect();
        for (int y = r.top(); y <= r.bottom(); ++y) {
            auto *line = reinterpret_cast<quint16 *>(image.scanLine(y));
            const int *row = bayer[y % 4];
            for (int x = r.left(); x <= r.right(); ++x)
                line[x] = (line[x] & 0x1F) + row[x % 4] > 23 ? 0xFFFF : 0x0000;
        }
    }
    return true;
}

void EPRenderer::flushGrayscale()
{
    QElapsedTimer timer;
    timer.start();
    copyRegion(grayscaleSnapshot, framebuffer->framebufferImage, ditheredRegion);
    const QRect bounds = ditheredRegion.boundingRect();
    framebuffer->sendUpdate(bounds, EPFramebuffer::Grayscale, EPFramebuffer::PartialUpdate);
    qCDebug(lcRenderer, "Flushed grayscale framebuffer in %.3f ms", msSince(timer.nsecsElapsed()));
    qCDebug(lcRenderer) << bounds;
    ditheredRegion = QRegion();
}

void EPRenderer::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != grayscaleTimer.timerId()) {
        QSGRenderer::timerEvent(event);
        return;
    }
    framebuffer->framebufferLock.lock();
    if (lastFastMarker == framebuffer->lastUpdateMarker()) {
        flushGrayscale();
        framebuffer->framebufferLock.unlock();
    } else {
        // Someone else drew meanwhile; a new frame shows the current scene over it.
        framebuffer->framebufferLock.unlock();
        if (rootNode())
            render();
    }
    grayscaleTimer.stop();
}
