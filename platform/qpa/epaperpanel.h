#ifndef EPAPERPANEL_H
#define EPAPERPANEL_H

#include "epdcdevice.h"

#include <QImage>
#include <QRegion>

// The panel as a raster window's backing store reaches it: the framebuffer device mapped on first use, and
// one partial gray update over what each flush changed. Programs with their own e-paper scene graph never
// flush a backing store and so never open it here.
class EpaperPanel
{
public:
    static EpaperPanel *instance();

    // Copies region of image (window coordinates, at offset on the screen) into the framebuffer and asks the
    // driver to show it; nothing when the device cannot be opened.
    void show(const QImage &image, const QRegion &region, const QPoint &offset);

private:
    EpaperPanel();
    bool open();

    EpdcDevice m_device;
    bool m_tried = false;
    QImage m_framebuffer;
};

#endif
