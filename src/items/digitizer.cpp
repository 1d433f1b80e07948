/*
 * Finds the pen among the input devices, reads its events on a worker thread and passes them to Qt
 * as mouse events. processEvent() gathers single events into a point until a report is complete,
 * then the loop stores the point and delivers it. getPoint() lets another thread read the device
 * itself for a while. Whoever reads holds m_stateLock, even while waiting, so m_pauseFd is there
 * to push the loop out of its wait and m_wakeFd to end both kinds of wait on stopping.
 */
#include "items/digitizer.h"

#include "devroot_qt.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <qpa/qwindowsysteminterface.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

const char InputDirectory[] = "/dev/input/";
// In bytes, as testBit() indexes them: room for key codes up to 24575.
constexpr size_t KeyBitsLength = 3072;
constexpr size_t NameLength = 255;

// The usable band of the pen's ABS_Y axis, mapped onto the screen's width.
constexpr float BandLow = 0.0020349743f;
constexpr float BandHigh = 0.99593008f;
constexpr float BandScale = 1.00820672f;
// What the scaling yields at the top of the band, (0.99593008 - 0.00203497) * 1.00820672, so x
// does not jump there. It lies slightly above 1.
constexpr float BeyondBand = 1.00205171f;

// Bits are packed eight to a byte, lowest first: BTN_STYLUS, 331, is bit 3 of byte 41.
bool testBit(const unsigned char *bits, unsigned bit)
{
    return bits[bit / 8] & (1u << (bit % 8));
}

// Never blocks: neither the open (an emulated node may have no writer yet) nor a read that finds the
// event taken by another reader of the same node; the loop waits in poll instead.
int openInput(const QString &devicePath)
{
    const QByteArray mapped = DeviceRoot::path(devicePath).toLocal8Bit();
    return ::open(mapped.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Tilt values arrive as 16-bit numbers in a 32-bit field.
float tiltValue(qint32 value)
{
    // Only the low half counts: 0x0000ffff and 0xffffffff both give -1.
    return float(qint16(quint16(value & 0xffff)));
}

} // namespace

Digitizer *Digitizer::s_instance = nullptr;

// Each early return comes before m_running is set, which is how initialize() learns of a failure.
// The object must have no parent, or it could not be moved to the worker thread.
Digitizer::Digitizer(QObject *parent)
    : QObject(parent)
{
    m_workerThread.setObjectName(QStringLiteral("Digitizer"));
    // Non-blocking, so that neither signalling nor clearing a descriptor can hold up a thread.
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_pauseFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wakeFd < 0 || m_pauseFd < 0) {
        // Without it a reader waiting on a silent pen could never be stopped.
        qWarning() << "Unable to create the digitizer's wake-up descriptor:" << errorText(errno);
        return;
    }

    m_devicePath = discoverDevice();
    if (m_devicePath.isEmpty()) {
        qWarning() << "Unable to discover correct device";
        return;
    }
    if (!open() || !queryAxes())
        return;

    qDebug() << "Digitizer" << m_deviceName << "initialized";

    if (QScreen *screen = QGuiApplication::primaryScreen()) {
        m_screenWidth = screen->size().width();
        m_screenHeight = screen->size().height();
    }
    {
        QMutexLocker locker(&m_stateLock);
        m_running = true;
    }

    // Moved first, so that the call by name is queued for the worker thread instead of running
    // here. It waits in the queue until the thread's own event loop starts, and eventLoop() then
    // runs inside that loop.
    moveToThread(&m_workerThread);
    QMetaObject::invokeMethod(this, "eventLoop");
    m_workerThread.start(QThread::InheritPriority);
}

Digitizer::~Digitizer()
{
    // The reader has to be gone before the descriptors it polls are closed.
    stop();
    for (int fd : {m_wakeFd, m_pauseFd})
        if (fd >= 0)
            ::close(fd);
}

// The first node that has pen tool or barrel button keys is the digitizer.
QString Digitizer::discoverDevice()
{
    const QDir dir(DeviceRoot::path(QLatin1String(InputDirectory)));
    // Device nodes are not regular files, so QDir lists them only with QDir::System. Unsorted
    // means that, with several pens, the directory's order decides.
    const QStringList entries =
        dir.entryList(QDir::Files | QDir::System | QDir::Readable, QDir::Unsorted);
    for (const QString &entry : entries) {
        // Kept without the device root, because openInput() adds that at each open.
        const QString devicePath = QLatin1String(InputDirectory) + entry;
        const int fd = openInput(devicePath);
        if (fd < 0) {
            qWarning() << "Unable to open device file" << devicePath;
            continue;
        }
        unsigned char keyBits[KeyBitsLength];
        std::memset(keyBits, 0, sizeof keyBits);
        // On success the call returns the number of bytes copied, not 0.
        const bool known = ::ioctl(fd, EVIOCGBIT(EV_KEY, KeyBitsLength), keyBits) >= 0;
        ::close(fd);
        if (!known) {
            qWarning() << "Error while getting device info" << devicePath;
            continue;
        }
        if (testBit(keyBits, BTN_TOOL_PEN) || testBit(keyBits, BTN_STYLUS))
            return devicePath;
    }
    return QString();
}

bool Digitizer::open()
{
    m_fd = openInput(m_devicePath);
    if (m_fd < 0) {
        qWarning() << "Unable to open device " << m_devicePath << ": " << errorText(errno);
        return false;
    }
    char name[NameLength];
    std::memset(name, 0, sizeof name);
    if (::ioctl(m_fd, EVIOCGNAME(NameLength), name) < 0) {
        qWarning() << "Unable to get name from input device " << m_devicePath;
        return false;
    }
    // A name that fills the buffer may come without its terminator; this cuts it to 254
    // characters.
    name[NameLength - 1] = '\0';
    m_deviceName = QString::fromLocal8Bit(name);
    if (::ioctl(m_fd, EVIOCGID, &m_inputId) < 0) {
        qWarning() << "Unable to get input id from device " << m_devicePath;
        return false;
    }
    if (::ioctl(m_fd, EVIOCGBIT(0, sizeof m_eventTypes), &m_eventTypes) < 0) {
        qWarning() << "Unable to get event bitmasks for device " << m_devicePath;
        return false;
    }
    return true;
}

bool Digitizer::queryAxes()
{
    const struct {
        unsigned code;
        AxisInfo *axis;
    } axes[] = {{ABS_X, &m_xAxis},
                {ABS_Y, &m_yAxis},
                {ABS_PRESSURE, &m_pressureAxis},
                {ABS_TILT_X, &m_tiltXAxis},
                {ABS_TILT_Y, &m_tiltYAxis}};
    for (const auto &axis : axes) {
        // Converted before subtracting, so that extreme limits cannot overflow an int. A range of
        // 0 stands for a missing axis from here on.
        if (::ioctl(m_fd, EVIOCGABS(axis.code), &axis.axis->info) >= 0)
            axis.axis->range = double(axis.axis->info.maximum) - double(axis.axis->info.minimum);
        else
            axis.axis->range = 0;
    }

    // Position and pressure are required because processEvent() divides by their ranges without a
    // check; the tilt axes may be missing.
    if (m_xAxis.range == 0) {
        qWarning() << "Device " << m_devicePath << " has no x axis";
        return false;
    }
    if (m_yAxis.range == 0) {
        qWarning() << "Device " << m_devicePath << " has no y axis";
        return false;
    }
    if (m_pressureAxis.range == 0) {
        qWarning() << "Device " << m_devicePath << " has no pressure axis";
        return false;
    }
    // Tilt is scaled against half its range, so that upright is 0 and the extremes are about -1 and 1.
    if (m_tiltXAxis.range == 0) {
        qWarning() << "Device " << m_devicePath << " has no X tilt axis";
    } else {
        qDebug() << "Max tilt X:" << m_tiltXAxis.range;
        // With limits of -9000 and 9000 the range becomes 9000, and a reading of 4500 a tilt of
        // 0.5.
        m_tiltXAxis.range /= 2;
    }
    if (m_tiltYAxis.range == 0) {
        qWarning() << "Device " << m_devicePath << " has no Y tilt axis";
    } else {
        qDebug() << "Max tilt Y:" << m_tiltYAxis.range;
        m_tiltYAxis.range /= 2;
    }
    return true;
}

bool Digitizer::initialize()
{
    if (s_instance) {
        qWarning() << "Digitizer already initialized!";
        return false;
    }
    s_instance = new Digitizer;
    if (!s_instance->running()) {
        qWarning() << "Failed to initialize digitizer!";
        delete s_instance;
        s_instance = nullptr;
        return false;
    }
    // The reader must be gone before the application object is: it posts into its event queue.
    static bool stopsWithApplication = false;
    // The flag outlives the instance, so initializing again after shutdown() does not register the
    // routine twice.
    if (!stopsWithApplication) {
        qAddPostRoutine(shutdown);
        stopsWithApplication = true;
    }
    return true;
}

void Digitizer::shutdown()
{
    delete s_instance;
    s_instance = nullptr;
}

// Not under stateLock: the reader holds that across its wait, which lasts until the pen moves.
bool Digitizer::running() const
{
    return m_running;
}

Digitizer::PenPoint Digitizer::lastPoint() const
{
    // A lock of its own, held just for the copy, so callers do not wait for a reader that sits in
    // poll with m_stateLock.
    QMutexLocker locker(&m_pointLock);
    return m_lastPoint;
}

void Digitizer::setLastPoint(const PenPoint &point)
{
    QMutexLocker locker(&m_pointLock);
    m_lastPoint = point;
}

// Ends the reader: wake it out of its wait, let it leave the loop, then end the thread's event loop.
void Digitizer::stop()
{
    // Set before the wake-up, because a woken reader looks at it next and would otherwise go back
    // to waiting.
    m_stopping = true;
    const quint64 one = 1;
    // Nobody reads m_wakeFd back, so it stays readable and later polls return at once as well.
    // EAGAIN means the counter is full, which wakes the reader just the same.
    if (m_wakeFd >= 0 && ::write(m_wakeFd, &one, sizeof one) < 0 && errno != EAGAIN)
        qWarning() << "Unable to wake the digitizer thread:" << errorText(errno);
    {
        // Gets the lock only once the reader has left its poll, so the device is not closed under
        // it. The -1 turns away a reader that takes the lock later.
        QMutexLocker locker(&m_stateLock);
        m_resume.wakeAll();
        m_running = false;
        if (m_fd >= 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    {
        // A delivery in progress finishes before the thread is ended.
        QMutexLocker locker(&m_deliveryLock);
    }
    // quit() takes effect once eventLoop() has returned to the thread's own event loop; wait()
    // then holds the caller until the thread has ended.
    m_workerThread.quit();
    m_workerThread.wait();
}

void Digitizer::eventLoop()
{
    // Lives across reports, because the kernel sends an axis only when its value changes; the
    // others keep their last reading.
    PenPoint point;
    input_event event;
    forever {
        QMutexLocker stateLocker(&m_stateLock);
        while (m_pointReaders > 0 && !m_stopping)
            m_resume.wait(&m_stateLock);
        if (m_stopping || m_fd < 0)
            return;

        // poll rather than select: no limit on descriptor numbers; a signal interrupts it the same way.
        pollfd waits[] = {{m_fd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}, {m_pauseFd, POLLIN, 0}};
        if (::poll(waits, 3, -1) < 0) {
            qWarning() << "Failed to poll for event from " << m_devicePath << ": " << errorText(errno);
            return;
        }
        if (m_stopping)
            return;
        if (waits[2].revents) {
            // Reading resets the counter, so one read clears several pauses; left unread, it would
            // make each later poll return at once.
            quint64 count;
            if (::read(m_pauseFd, &count, sizeof count) < 0 && errno != EAGAIN)
                qWarning() << "Unable to clear the digitizer's pause:" << errorText(errno);
            continue; // to wait for getPoint to finish
        }

        const ssize_t got = ::read(m_fd, &event, sizeof event);
        if (got < 0 && errno == EAGAIN)
            continue;
        if (got != ssize_t(sizeof event)) {
            // A short read means the device went away; there is no errno to tell then.
            qWarning() << "Failed to read event from " << m_devicePath << ": "
                       << (got < 0 ? errorText(errno) : QStringLiteral("end of input"));
            return;
        }

        if (!processEvent(event, &point) || point.x == -1 || point.y == -1)
            continue;
        setLastPoint(point);
        stateLocker.unlock();

        QMutexLocker deliveryLocker(&m_deliveryLock);
        if (!m_running)
            return;
        deliver(point);
    }
}

void Digitizer::deliver(const PenPoint &point)
{
    // The point holds fractions of the screen: x 0.5 on a width of 1000 is 500.
    const QPointF global(double(point.x) * m_screenWidth, double(point.y) * m_screenHeight);
    const bool held = m_penDown;
    // Qt wants the button that changed; the change shows on the first sample after touch or lift.
    QEvent::Type type = QEvent::MouseMove;
    Qt::MouseButton button = Qt::NoButton;
    // On touch m_penDown is true and m_buttonHeld still false, which makes a press; the next
    // samples agree and are moves, until a lift makes a release. A hovering pen gives moves
    // without a button.
    if (held != m_buttonHeld) {
        type = held ? QEvent::MouseButtonPress : QEvent::MouseButtonRelease;
        button = Qt::LeftButton;
        m_buttonHeld = held;
    }
    // Without a window, Qt looks for the one under the global position.
    QWindowSystemInterface::handleMouseEvent(nullptr, QPointF(0, 0), global,
                                             held ? Qt::LeftButton : Qt::NoButton, button, type,
                                             Qt::NoModifier, Qt::MouseEventNotSynthesized);
}

// Returns true only for SYN_REPORT, which closes a group such as ABS_X, ABS_Y, ABS_PRESSURE. Other
// events change the point or the pen state and return false, so a half-updated point is not
// delivered.
bool Digitizer::processEvent(const input_event &event, PenPoint *point)
{
    switch (event.type) {
    case EV_SYN:
        return event.code == SYN_REPORT;
    case EV_KEY:
        // Touch and barrel button are kept in members, not in the point; deliver() and getPoint()
        // read m_penDown from there.
        if (event.code == BTN_TOUCH)
            m_penDown = event.value != 0;
        else if (event.code == BTN_STYLUS)
            m_stylusButton = event.value != 0;
        return false;
    case EV_REL:
        qWarning() << "Unexpected relative event";
        return false;
    case EV_ABS:
        break;
    default:
        qWarning() << "Unexpected event type " << event.type << ", code: " << event.code
                   << ", value: " << event.value;
        return false;
    }

    // The pen's axes are turned against the screen: its X runs up the screen, its Y across it.
    switch (event.code) {
    case ABS_X:
        // Reversed, since the two run in opposite directions: 5000 of a range of 20000 gives y
        // 0.75.
        point->y = float(1.0 - event.value / m_xAxis.range);
        break;
    case ABS_Y: {
        // A reading at mid-range, r 0.5, gives x (0.5 - 0.00203) * 1.00821, about 0.502; at or
        // below BandLow x stays 0.
        const float r = float(event.value / m_yAxis.range);
        if (r > BandHigh)
            point->x = BeyondBand;
        else if (r > BandLow)
            point->x = (r - BandLow) * BandScale;
        else
            point->x = 0;
        qDebug() << point->x * 1404;
        break;
    }
    case ABS_PRESSURE:
        point->pressure = float(event.value / m_pressureAxis.range);
        break;
    // Known but not used; listed so that it does not reach the warning below.
    case ABS_DISTANCE:
        break;
    // Without the axis there is nothing to scale against; such a device sends no tilt anyway.
    case ABS_TILT_X:
        // Turned like the position, so the X tilt becomes tiltY with its sign changed: 4500
        // against a halved range of 9000 gives -0.5.
        if (m_tiltXAxis.range != 0)
            point->tiltY = float(-tiltValue(event.value) / m_tiltXAxis.range);
        break;
    case ABS_TILT_Y:
        if (m_tiltYAxis.range != 0)
            point->tiltX = float(tiltValue(event.value) / m_tiltYAxis.range);
        break;
    default:
        qWarning() << "Unexpected absolute event code: " << event.code;
        break;
    }
    return false;
}

// Takes the device over from eventLoop() and blocks the caller until a report completes a fresh
// position, which is then in lastPoint(). Returns false when the pen is not down after an event,
// on a failure and on stopping.
bool Digitizer::getPoint()
{
    if (!m_running)
        return false;
    // Counted before the pause is signalled: the loop, once woken, sees a reader waiting and gives
    // up the lock in m_resume.wait(). The other way round it could go straight back into poll with
    // the lock held.
    ++m_pointReaders;
    const quint64 one = 1;
    if (::write(m_pauseFd, &one, sizeof one) < 0 && errno != EAGAIN)
        qWarning() << "Unable to pause the digitizer thread:" << errorText(errno);

    QMutexLocker locker(&m_stateLock);
    // Each return after the lock is taken must go through this, or the count stays up and
    // eventLoop() never resumes.
    const auto done = [&](bool result) {
        --m_pointReaders;
        m_resume.wakeAll();
        return result;
    };
    if (m_fd < 0)
        return done(false);

    PenPoint point = lastPoint();
    // Cleared so that success needs both coordinates anew: a report with only ABS_X leaves x at -1
    // and the wait goes on. Pressure and tilt keep their last values.
    point.x = -1;
    point.y = -1;
    setLastPoint(point);
    int interruptions = 0;
    input_event event;
    forever {
        pollfd waits[] = {{m_fd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0) {
            // Saved at once, since logging may overwrite errno.
            const int error = errno;
            if (error == EINTR) {
                // Ten interruptions are retried; the eleventh gives up. The count runs over the
                // whole call, not over one wait.
                if (++interruptions > 10) {
                    qWarning() << "We spun 10 times and got EINTR, assuming dead HW";
                    return done(false);
                }
                qDebug() << "Interrupted system call, trying again";
                continue;
            }
            qWarning() << "Failed to poll for event from " << m_devicePath << ": " << errorText(error) << error;
            return done(false);
        }
        if (m_stopping)
            return done(false);

        const ssize_t got = ::read(m_fd, &event, sizeof event);
        if (got < 0 && errno == EAGAIN)
            continue;
        if (got != ssize_t(sizeof event)) {
            // At the end of input read() sets no errno, so 0 is logged instead of a stale value.
            const int error = got < 0 ? errno : 0;
            qWarning() << "Failed to read event from " << m_devicePath << ": "
                       << (got < 0 ? errorText(error) : QStringLiteral("end of input")) << error;
            return done(false);
        }
        if (event.type == EV_SYN && event.code == SYN_REPORT && point.x != -1 && point.y != -1)
            return done(true);
        processEvent(event, &point);
        setLastPoint(point);
        if (!m_penDown)
            return done(false);
    }
}
