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

    // Qt's managers let their environment variable replace the device string they are given; this keeps
    // the variable out of their way while they start and puts it back afterwards.
    class ParameterOverride
    {
    public:
        explicit ParameterOverride(Kind kind);
        ~ParameterOverride();

    private:
        const char *m_name;
        QByteArray m_value;
        bool m_wasSet;
    };

    QStringList touchScreens;
    QStringList keyboards;
};

#endif
