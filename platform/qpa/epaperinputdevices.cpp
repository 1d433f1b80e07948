/*
 * Finds touch screens and keyboards by asking each event node for its capability bits. scan()
 * probes the nodes in number order and sorts them into two lists, and one node may land in both.
 * readers() then prefers nodes named in Qt's environment variable and falls back to the scanned
 * list.
 */
#include "epaperinputdevices.h"

#include "devroot_qt.h"

#include <QDir>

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
// Takes the highest bit number, not a count: with 64-bit longs, bit 63 needs one long and bit 64
// needs two.
constexpr size_t longsFor(size_t bits) { return bits / longBits + 1; }

template<size_t N>
bool testBit(const unsigned long (&bits)[N], unsigned bit)
{
    // The bound is checked before the array is read, so a bit past the end counts as unset.
    return bit / longBits < N && (bits[bit / longBits] >> (bit % longBits)) & 1UL;
}

// Starts zeroed, so a bitmap that is not queried, or whose query fails, reads as having no
// capabilities.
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
    // Only a failure of this first query rejects the node; the key and axis queries run just for
    // event types it reports.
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

} // namespace

EpaperInputDevices EpaperInputDevices::scan()
{
    EpaperInputDevices devices;
    QDir dir(DeviceRoot::path(QStringLiteral("/dev/input")));
    // Device nodes are neither regular files nor directories, so QDir lists them only with the
    // System filter.
    QStringList names = dir.entryList({QStringLiteral("event*")}, QDir::System | QDir::Files);
    // In number order, so that event10 comes after event2 whatever the locale.
    std::sort(names.begin(), names.end(), [](const QString &a, const QString &b) {
        // Skips the five letters of "event" and compares the rest as a number.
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

EpaperInputDevices::Readers EpaperInputDevices::readers(Kind kind) const
{
    // As Qt reads these variables: entries that are paths under /dev name devices, the rest are parameters.
    Readers result;
    QStringList parameters;
    const QStringList entries = qEnvironmentVariable(variableName(kind)).split(QLatin1Char(':'));
    for (const QString &entry : entries) {
        // "/dev/input/event1:rotate=90" gives one node, mapped into the root, and the parameter
        // "rotate=90".
        if (entry.startsWith(QLatin1String("/dev/")))
            result.nodes.append(DeviceRoot::path(entry));
        else if (!entry.isEmpty())
            parameters.append(entry);
    }
    result.parameters = parameters.join(QLatin1Char(':'));
    // The scanned nodes already carry the root, so they are not mapped again.
    if (result.nodes.isEmpty())
        result.nodes = kind == TouchScreen ? touchScreens : keyboards;
    return result;
}
