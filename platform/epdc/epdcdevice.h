// The EPDC framebuffer as the programs' panel code reaches it: the device opened through the device root,
// switched to the 16-bit portrait mode and mapped, and the update and wait requests sent to its driver.
#ifndef EPDCDEVICE_H
#define EPDCDEVICE_H

#include <QFile>
#include <QImage>
#include <QRect>

class EpdcDevice
{
public:
    // Numbers the driver receives; their look is fixed by the panel's waveform file.
    enum Waveform : quint32 { Initialize = 0, Mono = 1, HighQualityGrayscale = 2, Grayscale = 3 };

    EpdcDevice() = default;
    EpdcDevice(const EpdcDevice &) = delete;
    EpdcDevice &operator=(const EpdcDevice &) = delete;

    // Opens "/dev/fb0", sets the mode and maps the memory; logs the step that failed and returns false.
    // A framebuffer with another id than the EPDC's is warned about and still used.
    bool open();
    bool isOpen() const { return m_memory != nullptr; }

    // A new image over the mapped memory (rows as long as the driver's line_length); null when not open.
    // Each call gives an image of its own, so writing into one never detaches it from the device.
    QImage image() const;
    // The screen in the mode set; empty when not open.
    QRect rect() const { return m_rect; }
    quint32 mappedBytes() const { return m_mappedBytes; }

    // Asks the driver to show region, cut to the screen, as a complete refresh when full. Returns the
    // request's marker, or 0 when nothing of the region is on the screen and nothing was sent. A request the
    // driver refuses is not retried and still uses its marker.
    quint32 sendUpdate(const QRect &region, Waveform waveform, bool full) const;
    // Returns once the driver has shown the update with this marker; failures are not reported.
    void waitForUpdate(quint32 marker) const;

private:
    QFile m_file;
    uchar *m_memory = nullptr;
    QRect m_rect;
    int m_lineLength = 0;
    quint32 m_mappedBytes = 0;
};

#endif
