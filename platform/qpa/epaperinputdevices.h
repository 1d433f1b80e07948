#ifndef EPAPERINPUTDEVICES_H
#define EPAPERINPUTDEVICES_H

#include <QByteArray>
#include <QStringList>

// The evdev nodes the plugin reads, found by scanning /dev/input (under the device root) rather than by
// asking udev, which only knows the host's devices.
class EpaperInputDevices
{
public:
    enum Kind { TouchScreen, Keyboard };

    static EpaperInputDevices scan();

    // What Qt's evdev handlers of one kind are made with: the nodes to read (devices named in the kind's
    // environment variable, mapped into the device root, or else the scanned ones) and the variable's other
    // parameters, joined by ':'.
    struct Readers
    {
        QStringList nodes;
        QString parameters;
    };
    Readers readers(Kind kind) const;

    QStringList touchScreens;
    QStringList keyboards;
};

#endif
