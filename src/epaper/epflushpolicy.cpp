/*
 * Turns each painted frame into update requests and chooses between a partial update, a full
 * refresh and a quick dithered one with a later gray restore. flush() books the damage and passes
 * the frame to the fast, savvy or regular path; fastUi is tested first and wins over savvy. On the
 * fast path showDithered() keeps a gray copy and starts a timer, whose event leads to
 * restoreGrayscale(). flush() relies on the caller's framebuffer lock, while restoreGrayscale()
 * takes it itself, so it must not be called with the lock held.
 */
#include "epaper/epflushpolicy.h"

#include "epaper/epframebuffer.h"
#include "epaper/eprendererlog.h"

#include <QElapsedTimer>
#include <QThread>

#include <cstring>

namespace {

const double LargeUpdatePercent = 90.0;
const double SmallUpdatePercent = 20.0;
const int LargeUpdatesBeforeFullRefresh = 4;
const double FullRefreshDamageRatio = 0.5;
const qint64 FullRefreshQuietMs = 4999;
const int FullRefreshStrips = 25;
const unsigned long StripPauseMs = 20;
const int GrayscaleRestoreMs = 1000;

// The rectangles of a QRegion do not overlap, so the plain sum counts each pixel once.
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
    // Rows are copied as raw bytes, which needs equal pixel sizes. A null image has depth 0, so a
    // snapshot that was never taken copies nothing.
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

EPFlushPolicy::Options EPFlushPolicy::Options::fromEnvironment()
{
    Options options;
    // Any non-empty value switches an option on, even "0".
    options.fastUi = !qEnvironmentVariableIsEmpty("EPRENDERER_FAST_UI");
    options.savvy = !qEnvironmentVariableIsEmpty("EPRENDERER_SAVVY_FLUSH");
    options.strips = !qEnvironmentVariableIsEmpty("EPRENDERER_NO_UNIFIED_FLUSH");
    return options;
}

EPFlushPolicy::EPFlushPolicy(EPFramebuffer *framebuffer, QObject *timerReceiver, const Options &options)
    : m_framebuffer(framebuffer)
    , m_timerReceiver(timerReceiver)
    , m_options(options)
{
}

void EPFlushPolicy::flush(const Frame &frame)
{
    // Updates take one rectangle, so scattered damage goes out as the box around it.
    const QRect bounds = frame.damage.boundingRect();
    // Grows over the frames until a full refresh empties it; fullRefresh() measures it to see
    // whether enough has changed.
    m_accumulatedDamage |= frame.damage;
    // This frame is newer than any gray snapshot of its area: the restore must leave it alone, unless the
    // frame is dithered again and snapshot anew below.
    m_ditheredRegion -= frame.damage;

    if (m_options.fastUi) {
        flushFastUi(frame, bounds);
    } else if (m_options.savvy) {
        if (!fullRefresh(false))
            m_framebuffer->sendUpdate(bounds, frame.allMono ? EPFramebuffer::Mono : EPFramebuffer::Grayscale,
                                      EPFramebuffer::PartialUpdate);
    } else {
        flushRegular(frame, bounds);
    }
}

// A full refresh every few large frames, and whenever one is forced.
void EPFlushPolicy::flushRegular(const Frame &frame, const QRect &bounds)
{
    if (frame.damagedPercentage > LargeUpdatePercent) {
        // The test comes before the count and uses >. After a reset to 0, five large frames go out
        // as partial updates (counts 0 to 4) and the sixth refreshes the panel; from the initial 2
        // it is the fourth.
        if (m_largeUpdateCount > LargeUpdatesBeforeFullRefresh || m_framebuffer->forceFull()) {
            fullRefresh(true);
            m_largeUpdateCount = 0;
        } else {
            m_framebuffer->sendUpdate(bounds, EPFramebuffer::Grayscale, EPFramebuffer::PartialUpdate);
            ++m_largeUpdateCount;
        }
    } else if (m_framebuffer->forceFull()) {
        fullRefresh(true);
        m_largeUpdateCount = 0;
    } else {
        m_framebuffer->sendUpdate(bounds, frame.allMono ? EPFramebuffer::Mono : EPFramebuffer::Grayscale,
                                  EPFramebuffer::PartialUpdate);
    }
}

void EPFlushPolicy::flushFastUi(const Frame &frame, const QRect &bounds)
{
    // Images are kept off the dithered path whatever their size.
    if (frame.damagedPercentage < SmallUpdatePercent && !frame.hasImages) {
        showDithered(frame, bounds);
        return;
    }
    if (fullRefresh(false)) {
        m_ditheredRegion = QRegion();
        m_grayscaleTimer.stop();
        return;
    }
    // A large change goes out in gray anyway: restore the dithered areas with it.
    m_grayscaleTimer.stop();
    copyRegion(m_grayscaleSnapshot, m_framebuffer->framebufferImage, m_ditheredRegion);
    // One gray update covers both the new damage and the areas just restored.
    m_framebuffer->sendUpdate(bounds | m_ditheredRegion.boundingRect(), EPFramebuffer::Grayscale,
                              EPFramebuffer::PartialUpdate);
}

// Shows a small change at once in black and white; the gray levels follow when the user pauses, from a copy
// taken before the dither.
void EPFlushPolicy::showDithered(const Frame &frame, const QRect &bounds)
{
    QImage &device = m_framebuffer->framebufferImage;
    if (!frame.allMono) {
        // copy() is deep. A shared image would make the next write to the device image detach from
        // the mapped memory. The first dithered frame, or a changed size, takes the whole screen;
        // later ones only refresh their damage. Either must happen before the dither, which
        // overwrites the gray levels in place.
        if (m_grayscaleSnapshot.size() != device.size())
            m_grayscaleSnapshot = device.copy();
        else
            copyRegion(device, m_grayscaleSnapshot, frame.damage);
        if (!orderedDither(device, frame.damage))
            qCWarning(lcRenderer) << "unexpected framebuffer format!";
    }
    m_framebuffer->sendUpdate(bounds, EPFramebuffer::Mono, EPFramebuffer::PartialUpdate);
    if (!frame.allMono) {
        m_ditheredRegion += frame.damage;
        // Starting again replaces a running timer, so the restore comes one second after the last
        // dithered change, not the first.
        m_grayscaleTimer.start(GrayscaleRestoreMs, m_timerReceiver);
    }
    // Noted for purely black-and-white frames too, so that a restore still pending from an earlier
    // frame does not mistake this update for someone else's.
    m_lastFastMarker = m_framebuffer->lastUpdateMarker();
}

// Returns whether a refresh was sent; on false the caller still has to send its own update.
bool EPFlushPolicy::fullRefresh(bool forced)
{
    if (m_options.strips) {
        refreshInStrips();
        m_accumulatedDamage = QRegion();
        return true;
    }
    QElapsedTimer timer;
    timer.start();
    const QImage &device = m_framebuffer->framebufferImage;
    const qint64 screenArea = qint64(device.width()) * device.height();
    // The damage is a union, so an area that changed ten times counts once. On a 1000 x 1000
    // screen 500000 changed pixels give 0.5, which is just enough. The quiet test passes before
    // the first update, as timeSinceLastUpdate() is then the largest value.
    const double ratio = screenArea > 0 ? double(regionArea(m_accumulatedDamage)) / screenArea : 0.0;
    // Unforced, a full refresh waits for half the screen to have changed and for the panel to be quiet.
    if (!forced && !m_framebuffer->forceFull()
        && (ratio < FullRefreshDamageRatio || m_framebuffer->timeSinceLastUpdate() <= FullRefreshQuietMs))
        return false;
    // The last argument makes this wait for the panel, so the caller is held up, with the
    // framebuffer lock, until the refresh is done.
    m_framebuffer->sendUpdate(device.rect(), EPFramebuffer::HighQualityGrayscale, EPFramebuffer::FullUpdate, true);
    qCDebug(lcRenderer, "Full framebuffer update completed in %.3f ms (unified)", msSince(timer.nsecsElapsed()));
    m_accumulatedDamage = QRegion();
    return true;
}

// Strips spread the flashing over the screen; only the last one is waited for.
void EPFlushPolicy::refreshInStrips()
{
    QElapsedTimer timer;
    timer.start();
    const int width = m_framebuffer->framebufferImage.width();
    const int height = m_framebuffer->framebufferImage.height();
    // At least 1, or a height below 25 would give a step of 0 and an endless loop. The division
    // rounds down, so leftover rows add a strip: height 1010 gives steps of 40, and a 26th strip
    // starts at row 1000.
    const int step = qMax(1, height / FullRefreshStrips);
    for (int y = 0; y < height; y += step) {
        m_framebuffer->sendUpdate(QRect(0, y, width, step), EPFramebuffer::HighQualityGrayscale,
                                  EPFramebuffer::FullUpdate, y > height - step);
        QThread::msleep(StripPauseMs);
    }
    qCDebug(lcRenderer, "Full framebuffer update completed in %.3f ms", msSince(timer.nsecsElapsed()));
}

double EPFlushPolicy::percentOfScreen(const QRegion &region, const QImage &screen)
{
    const qint64 screenArea = qint64(screen.width()) * screen.height();
    return screenArea > 0 ? regionArea(region) * 100.0 / screenArea : 0.0;
}

// Compares blue (0 to 31) plus a matrix value (0 to 15) with 23. Levels up to 8 turn black
// everywhere, as 8 + 15 is not above 23, and levels from 24 turn white everywhere; level 16 is
// white in the 8 of 16 cells that hold 8 or more.
bool EPFlushPolicy::orderedDither(QImage &image, const QRegion &region)
{
    if (image.format() != QImage::Format_RGB16)
        return false;
    // Only the low five bits are read: blue, which equals the gray level of gray content.
    static const int bayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    for (const QRect &rect : region) {
        const QRect r = rect & image.rect();
        for (int y = r.top(); y <= r.bottom(); ++y) {
            auto *line = reinterpret_cast<quint16 *>(image.scanLine(y));
            // The pattern hangs on screen coordinates, not on the rectangle, so areas dithered at
            // different times join without a seam.
            const int *row = bayer[y % 4];
            for (int x = r.left(); x <= r.right(); ++x)
                line[x] = (line[x] & 0x1F) + row[x % 4] > 23 ? 0xFFFF : 0x0000;
        }
    }
    return true;
}

// The timer repeats and is not stopped in here; stopRestore() does that.
bool EPFlushPolicy::restoreGrayscale()
{
    m_framebuffer->framebufferLock.lock();
    // Compared under the lock, so that no frame drawn under it can slip in between the test and
    // the gray update.
    const bool alone = m_lastFastMarker == m_framebuffer->lastUpdateMarker();
    if (alone)
        flushGrayscale();
    m_framebuffer->framebufferLock.unlock();
    return alone;
}

void EPFlushPolicy::flushGrayscale()
{
    QElapsedTimer timer;
    timer.start();
    copyRegion(m_grayscaleSnapshot, m_framebuffer->framebufferImage, m_ditheredRegion);
    const QRect bounds = m_ditheredRegion.boundingRect();
    m_framebuffer->sendUpdate(bounds, EPFramebuffer::Grayscale, EPFramebuffer::PartialUpdate);
    qCDebug(lcRenderer, "Flushed grayscale framebuffer in %.3f ms", msSince(timer.nsecsElapsed()));
    qCDebug(lcRenderer) << bounds;
    // Emptied last, since both the copy and the bounds are taken from it.
    m_ditheredRegion = QRegion();
}
