#include "deviceinput.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

// The pen's usable band of ABS_Y across the screen's width, as the digitizer is fitted to the panel.
constexpr double PenBandLow = 0.0020349743;
constexpr double PenBandScale = 1.00820672;
// A hovering pen a few millimetres above the glass.
constexpr int HoverDistance = 10;

input_event event(int type, int code, int value)
{
    input_event e{};
    gettimeofday(&e.time, nullptr);
    e.type = quint16(type);
    e.code = quint16(code);
    e.value = value;
    return e;
}

int clamped(double value, int minimum, int maximum)
{
    return int(qBound(double(minimum), std::round(value), double(maximum)));
}

} // namespace

DeviceInput::DeviceInput(const QString &root)
    : m_root(root)
{
    const QDir descriptions(root + QLatin1String("/.emulator/input"));
    const QString touchNode =
        QFileInfo(QFileInfo(root + QLatin1String("/dev/input/touchscreen0")).symLinkTarget()).fileName();
    const QStringList files = descriptions.entryList({QStringLiteral("*.desc")}, QDir::Files, QDir::Name);
    for (const QString &file : files) {
        const QString node = file.chopped(5);
        Device device = describe(descriptions.filePath(file), node);
        if (node == touchNode)
            m_touch = device;
        else if (device.axes.contains(QStringLiteral("BTN_TOOL_PEN")))
            m_pen = device;
        else if (device.axes.contains(QStringLiteral("KEY_POWER")))
            m_keys = device;
    }
    for (Device *device : {&m_touch, &m_pen, &m_keys})
        open(*device);
}

DeviceInput::~DeviceInput()
{
    for (Device *device : {&m_touch, &m_pen, &m_keys})
        if (device->fd >= 0)
            ::close(device->fd);
}

// The description's axes with their ranges, and its keys as axes without one (only their presence counts).
DeviceInput::Device DeviceInput::describe(const QString &descPath, const QString &node)
{
    Device device;
    QFile file(descPath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return device;
    device.node = node;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(QLatin1String("abs="))) {
            const QStringList words = line.mid(4).split(QLatin1Char(' '), Qt::SkipEmptyParts);
            if (words.size() >= 3)
                device.axes.insert(words[0], Axis{words[1].toInt(), words[2].toInt()});
        } else if (line.startsWith(QLatin1String("key="))) {
            for (const QString &name : line.mid(4).split(QLatin1Char(' '), Qt::SkipEmptyParts))
                device.axes.insert(name, Axis{});
        }
    }
    return device;
}

void DeviceInput::open(Device &device)
{
    if (device.node.isEmpty())
        return;
    // Read-write: the open does not wait for a reader, and the device stays present for as long as the
    // viewer runs. Never blocking: a program that stops reading must not freeze the window.
    const QByteArray path = QFile::encodeName(m_root + QLatin1String("/dev/input/") + device.node);
    device.fd = ::open(path.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
}

void DeviceInput::send(Device &device, const std::vector<input_event> &events)
{
    if (device.fd < 0 || events.empty())
        return;
    // One write per report: a FIFO takes it whole or not at all, so the reader never sees half a report.
    const size_t bytes = events.size() * sizeof(input_event);
    ssize_t written;
    do {
        written = ::write(device.fd, events.data(), bytes);
    } while (written < 0 && errno == EINTR);
    if (written != ssize_t(bytes))
        m_dropped += int(events.size());
}

QPoint DeviceInput::touchPosition(QPointF at) const
{
    // The touch screen is mounted upside down: the program turns its axes by 180 degrees and spreads them
    // over the screen's first to last pixel.
    const Axis x = m_touch.axes.value(QStringLiteral("ABS_MT_POSITION_X"));
    const Axis y = m_touch.axes.value(QStringLiteral("ABS_MT_POSITION_Y"));
    const double nx = at.x() / qMax(1, m_screen.width() - 1);
    const double ny = at.y() / qMax(1, m_screen.height() - 1);
    return QPoint(clamped(x.maximum - nx * (x.maximum - x.minimum), x.minimum, x.maximum),
                  clamped(y.maximum - ny * (y.maximum - y.minimum), y.minimum, y.maximum));
}

QPoint DeviceInput::penPosition(QPointF at) const
{
    // The pen's axes are turned against the screen: its X runs up the screen, its Y across it.
    const Axis x = m_pen.axes.value(QStringLiteral("ABS_X"));
    const Axis y = m_pen.axes.value(QStringLiteral("ABS_Y"));
    const double across = at.x() / qMax(1, m_screen.width());
    const double up = 1.0 - at.y() / qMax(1, m_screen.height());
    return QPoint(clamped(up * (x.maximum - x.minimum), x.minimum, x.maximum),
                  clamped((across / PenBandScale + PenBandLow) * (y.maximum - y.minimum), y.minimum, y.maximum));
}

void DeviceInput::touch(QPointF at, bool down)
{
    if (!down && !m_touching)
        return;
    std::vector<input_event> report{event(EV_ABS, ABS_MT_SLOT, 0)};
    if (!down) {
        report.push_back(event(EV_ABS, ABS_MT_TRACKING_ID, -1));
        report.push_back(event(EV_KEY, BTN_TOUCH, 0));
    } else {
        if (!m_touching)
            report.push_back(event(EV_ABS, ABS_MT_TRACKING_ID, m_trackingId = (m_trackingId + 1) % 65536));
        const QPoint raw = touchPosition(at);
        report.push_back(event(EV_ABS, ABS_MT_POSITION_X, raw.x()));
        report.push_back(event(EV_ABS, ABS_MT_POSITION_Y, raw.y()));
        if (!m_touching) {
            report.push_back(event(EV_ABS, ABS_MT_PRESSURE, 60));
            report.push_back(event(EV_ABS, ABS_MT_TOUCH_MAJOR, 8));
            report.push_back(event(EV_KEY, BTN_TOUCH, 1));
        }
    }
    report.push_back(event(EV_SYN, SYN_REPORT, 0));
    m_touching = down;
    send(m_touch, report);
}

void DeviceInput::pen(QPointF at, PenState state, double pressure)
{
    if (state == PenAway && m_penState == PenAway)
        return;
    std::vector<input_event> report;
    if (m_penState == PenAway)
        report.push_back(event(EV_KEY, BTN_TOOL_PEN, 1));
    if (state != PenAway) {
        const QPoint raw = penPosition(at);
        report.push_back(event(EV_ABS, ABS_X, raw.x()));
        report.push_back(event(EV_ABS, ABS_Y, raw.y()));
    }
    const Axis force = m_pen.axes.value(QStringLiteral("ABS_PRESSURE"));
    const int level = state == PenTouching ? clamped(pressure * force.maximum, force.minimum, force.maximum) : 0;
    report.push_back(event(EV_ABS, ABS_PRESSURE, level));
    if (m_pen.axes.contains(QStringLiteral("ABS_DISTANCE")))
        report.push_back(event(EV_ABS, ABS_DISTANCE, state == PenHovering ? HoverDistance : 0));
    if ((state == PenTouching) != (m_penState == PenTouching))
        report.push_back(event(EV_KEY, BTN_TOUCH, state == PenTouching));
    if (state == PenAway)
        report.push_back(event(EV_KEY, BTN_TOOL_PEN, 0));
    report.push_back(event(EV_SYN, SYN_REPORT, 0));
    m_penState = state;
    send(m_pen, report);
}

void DeviceInput::key(int code, bool pressed)
{
    send(m_keys, {event(EV_KEY, code, pressed ? 1 : 0), event(EV_SYN, SYN_REPORT, 0)});
}

void DeviceInput::drain()
{
    char buffer[4096];
    for (Device *device : {&m_touch, &m_pen, &m_keys}) {
        if (device->fd < 0)
            continue;
        while (::read(device->fd, buffer, sizeof buffer) > 0) {
        }
    }
    m_touching = false;
    m_penState = PenAway;
}

QString DeviceInput::missing() const
{
    QStringList names;
    if (m_touch.fd < 0)
        names << QStringLiteral("touch screen");
    if (m_pen.fd < 0)
        names << QStringLiteral("pen");
    if (m_keys.fd < 0)
        names << QStringLiteral("keys");
    return names.join(QLatin1String(", "));
}
