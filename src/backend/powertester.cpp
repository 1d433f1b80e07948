#include "backend/powertester.h"

#include "backend/devicefile.h"
#include "backend/systemtool.h"
#include "epaper/epframebuffer.h"

#include <QDebug>

#include <limits>

namespace {

const char BatteryCurrent[] = "/sys/class/power_supply/bq27441-0/current_now";
const char Governor[] = "/sys/devices/system/cpu/cpu0/cpufreq/scaling_governor";
const char *const IdleStates[] = {"/sys/devices/system/cpu/cpu0/cpuidle/state0/disable",
                                  "/sys/devices/system/cpu/cpu0/cpuidle/state1/disable"};
// Held high for as long as a power test runs; the system exports it.
const int PowerTestLine = 91;
const char Ifconfig[] = "/sbin/ifconfig";
const char Iwconfig[] = "/sbin/iwconfig";
const char Iwlist[] = "/sbin/iwlist";
const int NotifyDelayMs = 200;

QString getFileContents(const char *fileName)
{
    return DeviceFile::read(QLatin1String(fileName));
}

bool setFileContents(const QString &fileName, const QByteArray &contents)
{
    return DeviceFile::write(fileName, QString::fromUtf8(contents));
}

bool setFileContents(const char *fileName, const QByteArray &contents)
{
    return setFileContents(QLatin1String(fileName), contents);
}

void setPowerTestLine(bool high)
{
    setFileContents(QStringLiteral("/sys/class/gpio/gpio") + QString::number(PowerTestLine) + QStringLiteral("/value"),
                    high ? "1" : "0");
}

void setIdleStatesDisabled(bool disabled)
{
    // The files have inverted sense: 1 forbids the processor an idle state, 0 allows it again.
    for (const char *state : IdleStates)
        setFileContents(state, disabled ? "1\n" : "0\n");
}

// mA; the gauge reports µA from a C int, negative while discharging. No number reads as 0, as no file does.
int readCurrent()
{
    const qint64 microamps = DeviceFile::toInteger(getFileContents(BatteryCurrent), std::numeric_limits<int>::min(),
                                                   std::numeric_limits<int>::max())
                                 .value_or(0);
    return int(qAbs(microamps) / 1000);
}

void switchPowersaveOn()
{
    qDebug() << "Enabling power saving";
    setFileContents(Governor, "conservative\n");
    setIdleStatesDisabled(false);
}

void setUpAdHocWifi()
{
    SystemTool::run(QLatin1String(Ifconfig), {QStringLiteral("wlan0"), QStringLiteral("up")});
    SystemTool::run(QLatin1String(Iwconfig), {QStringLiteral("wlan0"), QStringLiteral("mode"), QStringLiteral("Ad-Hoc")});
    SystemTool::run(QLatin1String(Iwconfig), {QStringLiteral("wlan0"), QStringLiteral("essid"), QStringLiteral("testpower")});
}

void takeWifiDown()
{
    SystemTool::run(QLatin1String(Ifconfig), {QStringLiteral("wlan0"), QStringLiteral("down")});
}

} // namespace

PowerTester::PowerTester(QObject *parent) : QObject(parent)
{
    // Only a default, as each test passes its own interval to start().
    m_timer.setInterval(100);
    connect(&m_timer, &QTimer::timeout, this, &PowerTester::onTimerTimeout);
    m_notifyTimer.setInterval(NotifyDelayMs);
    // Starting the timer again while it runs restarts the delay, so requests close together end in
    // one currentChanged.
    m_notifyTimer.setSingleShot(true);
    connect(&m_notifyTimer, &QTimer::timeout, this, &PowerTester::currentChanged);
}

PowerTester::~PowerTester()
{
    m_timer.stop();
    m_notifyTimer.stop();
}

int PowerTester::averageCurrent() const
{
    if (m_samples.isEmpty())
        return 0;
    // The sum is 64 bits wide so that a long test cannot overflow it. The division truncates: 200,
    // 180 and 90 add up to 470 and give 156.
    qint64 sum = 0;
    for (int sample : m_samples)
        sum += sample;
    return int(sum / m_samples.size());
}

void PowerTester::setTest(Type type)
{
    if (type == m_currentTest)
        return;
    m_timer.stop();
    m_currentTest = type;
    emit testTypeChanged();

    m_samples.clear();
    m_peakCurrent = 0;
    m_minCurrent = readCurrent();

    if (type == None) {
        restoreIdleDevice();
        endBusyThread();
        takeWifiDown();
        return;
    }

    setPowerTestLine(true);
    switch (type) {
    case Epd:
        enablePowersave();
        setUpAdHocWifi();
        m_timer.start(400);
        break;
    case Wifi:
        enablePowersave();
        setUpAdHocWifi();
        m_timer.start(3000);
        m_notifyTimer.start();
        break;
    case Normal:
        disablePowersave();
        m_timer.start(500);
        break;
    case LowPower:
        takeWifiDown();
        enablePowersave();
        takeWifiDown();
        setFileContents(Governor, "powersave\n");
        m_notifyTimer.start();
        m_timer.start(3000);
        qDebug() << "current current" << readCurrent();
        break;
    default:
        qWarning() << "Unhandled test" << type;
        break;
    }
}

void PowerTester::stopTest()
{
    qWarning() << "Stopping power test...";
    // Samples and extremes stay readable after the stop. Governor, idle states, Wi-Fi and a busy
    // thread stay as the test left them until the next setTest.
    m_timer.stop();
    emit currentChanged();
    setPowerTestLine(false);
}

void PowerTester::restoreIdleDevice()
{
    setPowerTestLine(false);
    switchPowersaveOn();
}

void PowerTester::enablePowersave()
{
    switchPowersaveOn();
    endBusyThread();
}

void PowerTester::endBusyThread()
{
    if (m_busyThread) {
        qDebug() << "Killing busy thread";
        m_busyThread->requestInterruption();
        // Its destructor waits for the loop to end.
        delete m_busyThread;
    }
}

void PowerTester::disablePowersave()
{
    qDebug() << "Disabling power saving...";
    // A thread already told to stop is replaced, while one still working is kept, so at most one
    // exists. The test after the delete needs m_busyThread to become null by itself, as a QPointer
    // does.
    if (m_busyThread && m_busyThread->isInterruptionRequested())
        delete m_busyThread;
    if (!m_busyThread) {
        m_busyThread = new BusyThread(this);
        m_busyThread->start(QThread::LowestPriority);
    }
    setFileContents(Governor, "performance\n");
    setIdleStatesDisabled(true);
}

void PowerTester::loadStep()
{
    switch (m_currentTest) {
    case Epd: {
        EPFramebuffer *framebuffer = EPFramebuffer::instance();
        framebuffer->sendUpdate(framebuffer->framebufferImage.rect(), EPFramebuffer::Grayscale,
                                EPFramebuffer::FullUpdate, false);
        break;
    }
    case Wifi:
        // Started detached so that the tick does not wait for the command and can read the current
        // meanwhile.
        SystemTool::startDetached(QLatin1String(Iwlist), {QStringLiteral("wlan0"), QStringLiteral("s")});
        break;
    case LowPower:
        break;
    // Normal arrives here as well, since its load comes from the busy thread and not from the
    // ticks.
    default:
        qWarning() << "Nothing to do for" << m_currentTest;
        break;
    }
}

void PowerTester::onTimerTimeout()
{
    // The load goes first so that the reading below can catch its effect.
    loadStep();

    const int current = readCurrent();
    // The first sample of a test may still carry the previous state's load: it only counts for the average.
    if (!m_samples.isEmpty()) {
        // With a starting minimum of 120 and samples 200, 180 and 90, the 200 is skipped, 180
        // becomes the peak and 90 the minimum.
        m_peakCurrent = qMax(m_peakCurrent, current);
        m_minCurrent = qMin(m_minCurrent, current);
    }
    m_samples.append(current);
    if (m_samples.size() % 2 == 0)
        m_notifyTimer.start();
    qDebug() << "current current" << current;
}
