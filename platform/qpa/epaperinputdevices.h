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

    // Qt's managers let their environment variable replace the device string they are given, so the plugin
    // takes the variable over once its parameters are in the device string. It is not put back: the
    // managers' reader threads read the environment while they start, and changing it under them is a race.
    static void takeOverParameters(Kind kind);

    QStringList touchScreens;
    QStringList keyboards;
};

#endif
