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

    // The device string for Qt's evdev manager of that kind: the parameters of its environment variable
    // with our devices, or empty when there is no device to read.
    QString managerSpec(Kind kind) const;


    QStringList touchScreens;
    QStringList keyboards;
};

#endif
