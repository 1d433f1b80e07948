/*
 * Opens the EPDC device, offers its memory as an image and sends update requests for it. The
 * overload taking a mode and a sync switch folds them into flags, and the flags overload does the
 * sending and records the marker to wait for and the time.
 */
#include "epaper/epframebuffer.h"

#include <QDebug>
#include <QMutexLocker>

#include <limits>

EPFramebuffer::EPFramebuffer()
{
    if (!m_device.open())
        return;
    framebufferImage = m_device.image();
    qDebug() << "Framebuffer initialized:" << framebufferImage << m_device.mappedBytes();
}

EPFramebuffer::~EPFramebuffer() = default;

EPFramebuffer *EPFramebuffer::instance()
{
    static EPFramebuffer framebuffer;
    return &framebuffer;
}

qint64 EPFramebuffer::timeSinceLastUpdate() const
{
    QMutexLocker locker(&m_timerLock);
    if (!m_lastUpdateTimer.isValid())
        return std::numeric_limits<qint64>::max();
    return m_lastUpdateTimer.elapsed();
}

void EPFramebuffer::clearScreen()
{
    framebufferImage.fill(Qt::white);
    sendUpdate(framebufferImage.rect(), Initialize, FullUpdate, true);
}

void EPFramebuffer::sendUpdate(QRect rect, WaveformMode waveform, UpdateMode mode, bool sync)
{
    int flags = 0;
    if (mode == FullUpdate)
        flags |= CompleteRefresh;
    if (sync)
        flags |= Synchronous;
    sendUpdate(rect, waveform, flags);
}

void EPFramebuffer::sendUpdate(QRect rect, WaveformMode waveform, int flags)
{
    const quint32 marker = m_device.sendUpdate(rect, EpdcDevice::Waveform(waveform), flags & CompleteRefresh);
    // A marker of 0 means that no update was made; the last marker and the clock stay as they
    // were.
    if (!marker)
        return;
    m_lastUpdateMarker = marker;
    if (flags & Synchronous)
        waitForLastUpdate();

    // Restarted after any wait, so for a synchronous update the quiet time counts from its
    // completion.
    QMutexLocker locker(&m_timerLock);
    m_lastUpdateTimer.restart();
}

void EPFramebuffer::waitForLastUpdate()
{
    m_device.waitForUpdate(m_lastUpdateMarker);
}
