// The e-paper display: the EPDC framebuffer mapped as an image, and the update requests that make the panel
// show what was drawn into it.
#ifndef EPFRAMEBUFFER_H
#define EPFRAMEBUFFER_H

#include "epdcdevice.h"

#include <QElapsedTimer>
#include <QImage>
#include <QMutex>
#include <QObject>
#include <QRect>

class EPFramebuffer : public QObject
{
    Q_OBJECT

public:
    // The driver's waveform numbers, by the names QML and the renderer use.
    enum WaveformMode {
        Initialize = EpdcDevice::Initialize,
        Mono = EpdcDevice::Mono,
        HighQualityGrayscale = EpdcDevice::HighQualityGrayscale,
        Grayscale = EpdcDevice::Grayscale
    };
    enum UpdateMode { PartialUpdate = 0, FullUpdate = 1 };
    enum UpdateFlags { CompleteRefresh = 1, Synchronous = 2 };

    // Opens, configures and maps the device; use instance() in the application, this is for one-off owners.
    EPFramebuffer();
    ~EPFramebuffer() override;

    static EPFramebuffer *instance();

    // Taken by whoever draws into the image and sends the matching updates; never taken in here.
    QMutex framebufferLock;
    // The mapped device memory; null when the device could not be set up.
    QImage framebufferImage;

    bool forceFull() const { return m_forceFull; }
    quint32 lastUpdateMarker() const { return m_lastUpdateMarker; }
    // Milliseconds since the last update request; the largest value before the first one.
    qint64 timeSinceLastUpdate() const;

    Q_INVOKABLE void setForceFull(bool force) { m_forceFull = force; }

public slots:
    void clearScreen();
    void sendUpdate(QRect rect, WaveformMode waveform, int flags);
    void sendUpdate(QRect rect, WaveformMode waveform) { sendUpdate(rect, waveform, 0); }
    void sendUpdate(QRect rect, WaveformMode waveform, UpdateMode mode, bool sync);
    void sendUpdate(QRect rect, WaveformMode waveform, UpdateMode mode) { sendUpdate(rect, waveform, mode, false); }
    void waitForLastUpdate();

private:
    EpdcDevice m_device;
    bool m_forceFull = false;
    quint32 m_lastUpdateMarker = 0;
    mutable QMutex m_timerLock;
    QElapsedTimer m_lastUpdateTimer;
};

#endif
