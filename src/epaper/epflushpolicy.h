// How the panel shows a frame: black-and-white content goes out with the fast Mono waveform, gray content
// with Grayscale, and now and then the whole screen is refreshed with HighQualityGrayscale to clear
// ghosting. Everything it counts and keeps belongs to the instance; the switches are read when it is made.
#ifndef EPFLUSHPOLICY_H
#define EPFLUSHPOLICY_H

#include <QBasicTimer>
#include <QImage>
#include <QRegion>

class EPFramebuffer;
class QObject;

class EPFlushPolicy
{
public:
    struct Options {
        // A small change goes out at once in black and white (dithered), its gray levels a second later.
        bool fastUi = false;
        // A full refresh once half the screen has changed and the panel has been quiet, instead of every
        // few large changes.
        bool savvy = false;
        // A full refresh as strips instead of one update.
        bool strips = false;

        // As EPRENDERER_FAST_UI, EPRENDERER_SAVVY_FLUSH and EPRENDERER_NO_UNIFIED_FLUSH ask.
        static Options fromEnvironment();
    };

    // What a frame painted into the device image.
    struct Frame {
        QRegion damage;
        double damagedPercentage = 0;
        bool allMono = true;
        bool hasImages = false;
    };

    // The gray restore's timer events go to timerReceiver, which hands them to restoreGrayscale().
    EPFlushPolicy(EPFramebuffer *framebuffer, QObject *timerReceiver, const Options &options);

    const Options &options() const { return m_options; }
    void setOptions(const Options &options) { m_options = options; }

    // Sends the updates that show frame; the caller holds the framebuffer lock.
    void flush(const Frame &frame);

    bool isRestoreTimer(int timerId) const { return timerId == m_grayscaleTimer.timerId(); }
    // The restore is due: the dithered areas get their gray levels back and go out, unless someone else
    // sent an update meanwhile (false then: a new frame has to show the scene over it). Takes the lock.
    bool restoreGrayscale();
    void stopRestore() { m_grayscaleTimer.stop(); }

    // How much of screen region covers, in percent; 0 for a null screen.
    static double percentOfScreen(const QRegion &region, const QImage &screen);
    // 4 x 4 ordered dither of gray RGB565 content to pure black and white, in place; false (and nothing
    // done) for any other format.
    static bool orderedDither(QImage &image, const QRegion &region);

private:
    void flushRegular(const Frame &frame, const QRect &bounds);
    void flushFastUi(const Frame &frame, const QRect &bounds);
    void showDithered(const Frame &frame, const QRect &bounds);
    bool fullRefresh(bool forced);
    void refreshInStrips();
    void flushGrayscale();

    EPFramebuffer *m_framebuffer;
    QObject *m_timerReceiver;
    Options m_options;
    // Starts at 2 so that the panel gets its first full refresh after only three large frames.
    int m_largeUpdateCount = 2;
    QRegion m_accumulatedDamage;
    QRegion m_ditheredRegion;
    QImage m_grayscaleSnapshot;
    quint32 m_lastFastMarker = 0;
    QBasicTimer m_grayscaleTimer;
};

#endif
