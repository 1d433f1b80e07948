#include "epaperinputdevices.h"

#include "devroot_qt.h"

#include <QtInputSupport/private/qevdevutil_p.h>

#include <QDir>
#include <QFileInfo>

#include <fcntl.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>

namespace {

const char *variableName(EpaperInputDevices::Kind kind)
{
    return kind == EpaperInputDevices::TouchScreen ? "QT_QPA_EVDEV_TOUCHSCREEN_PARAMETERS"
                                                   : "QT_QPA_EVDEV_KEYBOARD_PARAMETERS";
}

constexpr size_t longBits = sizeof(unsigned long) * 8;
constexpr size_t longsFor(size_t bits) { return bits / longBits + 1; }

template<size_t N>
bool testBit(const unsigned long (&bits)[N], unsigned bit)
{
    return bit / longBits < N && (bits[bit / longBits] >> (bit % longBits)) & 1UL;
}

struct Capabilities
{
    unsigned long ev[longsFor(EV_MAX)] = {};
    unsigned long key[longsFor(KEY_MAX)] = {};
    unsigned long abs[longsFor(ABS_MAX)] = {};
};

bool readCapabilities(const QString &node, Capabilities *caps)
{
    const int fd = ::open(QFile::encodeName(node).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::ioctl(fd, EVIOCGBIT(0, sizeof caps->ev), caps->ev) >= 0;
    if (ok && testBit(caps->ev, EV_KEY))
        ::ioctl(fd, EVIOCGBIT(EV_KEY, sizeof caps->key), caps->key);
    if (ok && testBit(caps->ev, EV_ABS))
        ::ioctl(fd, EVIOCGBIT(EV_ABS, sizeof caps->abs), caps->abs);
    ::close(fd);
    return ok;
}

bool isTouchScreen(const Capabilities &caps)
{
    if (!testBit(caps.ev, EV_ABS))
        return false;
    if (testBit(caps.abs, ABS_MT_POSITION_X))
        return true;
    // A single-touch panel reports like a pen, so the pen's tool buttons tell them apart.
    return testBit(caps.abs, ABS_X) && testBit(caps.key, BTN_TOUCH) && !testBit(caps.key, BTN_TOOL_PEN)
        && !testBit(caps.key, BTN_STYLUS);
}

bool isKeyboard(const Capabilities &caps)
{
    if (!testBit(caps.ev, EV_KEY))
        return false;
    // Keyboard keys sit below the button range; touch screens and pens only have buttons.
    for (unsigned code = KEY_ESC; code < BTN_MISC; ++code) {
        if (testBit(caps.key, code))
            return true;
    }
    return false;
}

// Qt's managers take a device entry of their device string only when it starts with "/dev/". A node under the
// device root is named through "/dev/.." so that it counts as one and still opens the same file.
QString specPath(const QString &node)
{
    const QString absolute = QFileInfo(node).absoluteFilePath();
    if (absolute.startsWith(QLatin1String("/dev/")))
        return absolute;
    return QLatin1String("/dev/..") + absolute;
}

} // namespace

EpaperInputDevices EpaperInputDevices::scan()
{
    EpaperInputDevices devices;
    QDir dir(DeviceRoot::path(QStringLiteral("/dev/input")));
    QStringList names = dir.entryList({QStringLiteral("event*")}, QDir::System | QDir::Files);
    // In number order, so that event10 comes after event2 whatever the locale.
    std::sort(names.begin(), names.end(), [](const QString &a, const QString &b) {
        return a.midRef(5).toInt() < b.midRef(5).toInt();
    });
    for (const QString &name : qAsConst(names)) {
        const QString node = dir.filePath(name);
        Capabilities caps;
        if (!readCapabilities(node, &caps))
            continue;
        if (isTouchScreen(caps))
            devices.touchScreens.append(node);
        if (isKeyboard(caps))
            devices.keyboards.append(node);
    }
    return devices;
}

QString EpaperInputDevices::managerSpec(Kind kind) const
{
    const QEvdevUtil::ParsedSpecification parsed =
        QEvdevUtil::parseSpecification(qEnvironmentVariable(variableName(kind)));
    // Devices named in the variable are device paths and replace the scan.
    QStringList nodes;
    for (const QString &device : parsed.devices)
        nodes.append(DeviceRoot::path(device));
    if (nodes.isEmpty())
        nodes = kind == TouchScreen ? touchScreens : keyboards;
    if (nodes.isEmpty())
        return QString();

    QStringList entries;
    for (const QString &node : qAsConst(nodes))
        entries.append(specPath(node));
    if (!parsed.spec.isEmpty())
        entries.append(parsed.spec);
    return entries.join(QLatin1Char(':'));
}

