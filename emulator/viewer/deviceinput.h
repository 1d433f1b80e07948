// The emulated device's input devices, fed as the program reads them: native input_event records written
// into the root's evdev FIFOs. Positions are screen pixels of the program's framebuffer; they are turned into
// each device's own axes the way the device has them mounted.
#ifndef DEVICEINPUT_H
#define DEVICEINPUT_H

#include <QMap>
#include <QPointF>
#include <QSize>
#include <QString>

#include <linux/input.h>

#include <vector>

class DeviceInput
{
public:
    enum PenState { PenAway, PenHovering, PenTouching };

    // Finds the touch screen (dev/input/touchscreen0), the pen (a device with BTN_TOOL_PEN) and the keys (one
    // with KEY_POWER) from the root's device descriptions, and opens their FIFOs for writing.
    explicit DeviceInput(const QString &root);
    ~DeviceInput();
    DeviceInput(const DeviceInput &) = delete;
    DeviceInput &operator=(const DeviceInput &) = delete;

    // The program's screen: the framebuffer's size in its current orientation.
    void setScreenSize(QSize size) { m_screen = size; }

    // One finger, multi-touch slot 0: down or moved to `at` while down is true, lifted when it turns false.
    void touch(QPointF at, bool down);
    // The pen at `at`: out of range, hovering, or touching with pressure 0..1.
    void pen(QPointF at, PenState state, double pressure);
    PenState penState() const { return m_penState; }
    // A key of the device (KEY_POWER, ...) pressed or released.
    void key(int code, bool pressed);

    // Throws away what the program has not read yet, so a restarted program does not get stale input.
    void drain();
    // Events that could not be written because the FIFO was full (the program does not read its input).
    int dropped() const { return m_dropped; }
    // Which devices this root lacks, for the status line; empty when all are there.
    QString missing() const;

    // The device's raw values for a screen position, as the program maps them back.
    QPoint touchPosition(QPointF at) const;
    QPoint penPosition(QPointF at) const;

private:
    struct Axis
    {
        int minimum = 0;
        int maximum = 0;
    };
    struct Device
    {
        QString node;
        int fd = -1;
        QMap<QString, Axis> axes;
    };

    static Device describe(const QString &descPath, const QString &node);
    void open(Device &device);
    void send(Device &device, const std::vector<input_event> &events);

    QString m_root;
    QSize m_screen{1404, 1872};
    Device m_touch, m_pen, m_keys;
    bool m_touching = false;
    int m_trackingId = 0;
    PenState m_penState = PenAway;
    int m_dropped = 0;
};

#endif
