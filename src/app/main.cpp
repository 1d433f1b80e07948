#include "app/application.h"
#include "app/loghandler.h"
#include "app/qmltypes.h"
#include "appversion.h"
#include "backend/powersupply.h"
#include "backend/powertester.h"
#include "backend/settingsstore.h"
#include "backend/systemmonitor.h"
#include "backend/testrecord.h"
#include "backend/watchdogtest.h"
#include "devroot_qt.h"
#include "epaper/epframebuffer.h"
#include "epaperplatform.h"
#include "items/digitizer.h"
#include "net/httplistener.h"
#include "net/monitorlogsource.h"

#include <QDebug>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QPainter>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QSettings>
#include <QTimer>
#include <qqml.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unistd.h>

Q_IMPORT_PLUGIN(EpaperIntegrationPlugin)
Q_IMPORT_PLUGIN(QsgEpaperPlugin)

namespace {

const char AppVersion[] = NOTEVA_APP_VERSION;
const char PackageVersion[] = NOTEVA_PACKAGE_VERSION;
const char CrashMarker[] = "-havecrashed";
const char StartingPicture[] = "/usr/share/misc/starting.png";
const char CrashedPicture[] = "/usr/share/misc/crashed.png";
const char BatteryEmptyPicture[] = "/usr/share/misc/batteryempty.png";
const char PowerOffPicture[] = "/usr/share/misc/poweroff.png";
const int RelaunchGracePeriodMs = 10000;
const unsigned CrashAlarmSeconds = 10;
const int CrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
const char HttpInterface[] = "usb0";
const quint16 HttpPort = 80;

volatile sig_atomic_t crashCounter = 0;
const char *programPath = nullptr;

// The crash picture, decoded into the framebuffer's pixel format ahead of time: a fatal signal may interrupt
// the allocator or a loader holding its lock, so the handler itself only copies memory.
enum class CrashPicture { NotPrepared, Missing, Ready };
std::atomic<CrashPicture> crashPictureState{CrashPicture::NotPrepared};
QImage preparedCrashPicture;

} // namespace

// Static functions rather than an anonymous namespace: their signatures show up in the log.

// The crash handler's relaunch: its marker anywhere among the arguments, in exactly these letters.
static bool hasCrashMarker(const QStringList &arguments)
{
    return arguments.contains(QLatin1String(CrashMarker));
}

// The log handler starts before main has the arguments; the kernel has them already.
static QStringList processArguments()
{
    QFile file(QStringLiteral("/proc/self/cmdline"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringList();
    QStringList arguments;
    for (const QByteArray &argument : file.readAll().split('\0'))
        arguments << QString::fromLocal8Bit(argument);
    return arguments;
}

// Constructed before main, so the very first message already reaches "log.txt". A relaunch after a crash
// keeps the crashed run's log as the predecessor.
static LogHandler logHandler(hasCrashMarker(processArguments()) ? LogHandler::CrashRelaunch : LogHandler::NewRun);

static void setEnvironment()
{
    qputenv("QMLSCENE_DEVICE", "epaper");
    qputenv("QT_QPA_PLATFORM", "epaper:enable_fonts");
    qputenv("QT_QPA_FONTDIR", "/usr/share/fonts/ttf/");
    qputenv("QT_QPA_EVDEV_TOUCHSCREEN_PARAMETERS", "rotate=180");
    qputenv("QT_QPA_EVDEV_DEBUG", "true");
}

// A missing picture paints nothing; the caller still sends its update.
static void paintPicture(QImage &target, const char *devicePath)
{
    const QImage picture(DeviceRoot::path(QLatin1String(devicePath)));
    if (picture.isNull() || target.isNull())
        return;
    QPainter painter(&target);
    painter.drawImage(0, 0, picture);
}

static void showFullScreen(EPFramebuffer *framebuffer)
{
    framebuffer->sendUpdate(framebuffer->framebufferImage.rect(), EPFramebuffer::Grayscale,
                            EPFramebuffer::FullUpdate, true);
}

// Writes the device memory directly: no painter, no allocation, no detaching of the image.
static void copyPicture(const QImage &target, const QImage &picture)
{
    uchar *memory = const_cast<uchar *>(target.constBits());
    const int rows = qMin(target.height(), picture.height());
    const size_t rowBytes = size_t(qMin(target.width(), picture.width())) * 2;
    for (int y = 0; y < rows; ++y)
        std::memcpy(memory + y * target.bytesPerLine(), picture.constScanLine(y), rowBytes);
}

static void prepareCrashPicture()
{
    const QImage &target = EPFramebuffer::instance()->framebufferImage;
    const QImage picture(DeviceRoot::path(QLatin1String(CrashedPicture)));
    if (picture.isNull() || target.isNull()) {
        crashPictureState = CrashPicture::Missing;
        return;
    }
    // A translucent picture blends with whatever is on screen at the time; that takes a painter then.
    if (picture.hasAlphaChannel() || target.format() != QImage::Format_RGB16)
        return;
    preparedCrashPicture = picture.convertToFormat(QImage::Format_RGB16);
    crashPictureState = CrashPicture::Ready;
}

// Straight to the descriptor: stdio's buffer may be locked by the thread that crashed.
template <typename... Args>
static void printNow(const char *format, Args... args)
{
    char text[1024];
    int n;
    // A text without arguments goes out as it is (and a '%' in it stays a '%').
    if constexpr (sizeof...(Args) == 0)
        n = std::snprintf(text, sizeof text, "%s", format);
    else
        n = std::snprintf(text, sizeof text, format, args...);
    if (n > 0 && write(STDOUT_FILENO, text, size_t(qMin(n, int(sizeof text) - 1))) < 0)
        return;
}

// For the calling thread only; async-signal-safe.
static void unblockCrashSignals()
{
    sigset_t crashSet;
    sigemptyset(&crashSet);
    for (int sig : CrashSignals)
        sigaddset(&crashSet, sig);
    pthread_sigmask(SIG_UNBLOCK, &crashSet, nullptr);
}

static void crashHandler(int sig)
{
    printNow("counter: %d sig: %d\n", int(crashCounter), sig);
    crashCounter = crashCounter + 1;

    // Whatever follows must not hang the device forever.
    std::signal(SIGALRM, SIG_DFL);
    alarm(CrashAlarmSeconds);

    if (crashCounter <= 1) {
        alarm(0);
        printNow("We have crashed, attempting to restart: %s...\n", programPath);
        // The environment goes along, so the relaunch runs on the same device.
        char *const arguments[] = {const_cast<char *>(programPath), const_cast<char *>(CrashMarker), nullptr};
        // The signal mask survives the exec: with this signal still blocked, every thread the new image
        // starts before it installs its handler would die of a fault there without the handler.
        unblockCrashSignals();
        execv(programPath, arguments);
        const int error = errno;
        printNow("Failed to launch ourselves: %d (%s)\n", error, std::strerror(error));
        _exit(255);
    }

    // Crashing again right after a relaunch: leave a picture on the panel instead of looping.
    EPFramebuffer *framebuffer = EPFramebuffer::instance();
    switch (crashPictureState.load()) {
    case CrashPicture::Ready:
        copyPicture(framebuffer->framebufferImage, preparedCrashPicture);
        break;
    case CrashPicture::NotPrepared:
        paintPicture(framebuffer->framebufferImage, CrashedPicture);
        break;
    case CrashPicture::Missing:
        break;
    }
    showFullScreen(framebuffer);
    printNow("We have crashed too much, aborting...\n");
    _exit(255);
}

static void installCrashHandler()
{
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = crashHandler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : CrashSignals)
        sigaction(sig, &action, nullptr);
    unblockCrashSignals();
}

static void showStartupPicture()
{
    EPFramebuffer *framebuffer = EPFramebuffer::instance();
    framebuffer->clearScreen();
    paintPicture(framebuffer->framebufferImage, StartingPicture);
    showFullScreen(framebuffer);
    // The panel keeps the picture; the first frame is drawn over white.
    framebuffer->framebufferImage.fill(Qt::white);
}

static void logTestPosition(const char *title, const QObject *window)
{
    qDebug() << title << window->property("currentTests").toStringList()
             << window->property("currentTestNum").toInt() << window->property("maintainMode").toBool();
}

// The watchdog test rebooted the device: put the window back on the test that was running.
static void restoreWatchdogPosition(QQmlApplicationEngine &engine)
{
    if (engine.rootObjects().isEmpty())
        return;
    QObject *window = engine.rootObjects().constFirst();
    logTestPosition("watch dog properties:", window);

    const WatchdogTest::Position position = WatchdogTest::savedPosition();
    window->setProperty("currentPage", position.page);
    window->setProperty("currentTests", position.tests);
    // Set after the sequence: the window's own handler then moves to that test's page.
    window->setProperty("currentTestNum", position.testNum);
    window->setProperty("maintainMode", position.maintainMode);

    window->setProperty("wdogtestresult", WatchdogTest::resetByWatchdog());
    window->setProperty("wdogtest", true);
    WatchdogTest::disarm();

    qWarning() << "BLAH BLAH";
    logTestPosition("HEHE", window);
}

static void runSystemTool(const char *devicePath)
{
    QProcess::execute(DeviceRoot::program(QLatin1String(devicePath)), QStringList());
}

static void showFarewell(const QFont &font)
{
    EPFramebuffer *framebuffer = EPFramebuffer::instance();
    QImage &image = framebuffer->framebufferImage;
    image.fill(Qt::white);
    const QImage picture(DeviceRoot::path(QLatin1String(batteryEmpty ? BatteryEmptyPicture : PowerOffPicture)));
    if (!image.isNull()) {
        QPainter painter(&image);
        if (picture.isNull()) {
            painter.setFont(font);
            painter.drawText(image.rect().center(), QCoreApplication::translate("main", "Device OFF"));
        } else {
            painter.drawImage(0, 0, picture);
        }
    }
    showFullScreen(framebuffer);
}

// Once the loop has ended: the watchdog test reboots into the reset it waits for (asked anew, since the test is
// armed while the loop runs); every other end powers the device off.
static void leaveTheDevice(const QFont &font)
{
    if (WatchdogTest::armed()) {
        runSystemTool("/sbin/reboot");
    } else {
        showFarewell(font);
        runSystemTool("/sbin/poweroff");
    }
}

// Every line of the test record names this program and how this start came about.
static void recordHowThisStartCame()
{
    const TestRecord::Start start = hasCrashMarker(QCoreApplication::arguments()) ? TestRecord::CrashRelaunch
                                    : WatchdogTest::armed()                       ? TestRecord::WatchdogReboot
                                                                                  : TestRecord::PowerOn;
    TestRecord::setRun(QLatin1String(PackageVersion), start);
}

int main(int argc, char *argv[])
{
    setEnvironment();
    qWarning() << "STarting";

    QGuiApplication app(argc, argv);
    SettingsStore::setUp();

    recordHowThisStartCame();

    QFont font(QStringLiteral("Liberation Mono"));
    font.setPixelSize(45);
    font.setWeight(75);
    app.setFont(font);

    programPath = argv[0];
    if (hasCrashMarker(QCoreApplication::arguments())) {
        // Another crash this soon after the relaunch would only loop: give up then.
        crashCounter = 1;
        QTimer::singleShot(RelaunchGracePeriodMs, Qt::CoarseTimer, [] { crashCounter = 0; });
    }
    installCrashHandler();
    PowerSupply::setEmptyBatteryHandler([] { batteryEmpty = true; });

    showStartupPicture();
    prepareCrashPicture();
    // A stop or crash in the current test's busy state would leave the device loaded for good.
    PowerTester::restoreIdleDevice();

    // Without a pen the other tests still run.
    if (!Digitizer::initialize())
        qWarning() << "Failed to initialize digitizer";

    registerQmlTypes();

    QQmlApplicationEngine engine;
    engine.rootContext()->setContextProperty(QStringLiteral("AppVersion"), QLatin1String(AppVersion));
    engine.load(QUrl(QStringLiteral("qrc:/qml/main.qml")));

    if (WatchdogTest::armed())
        restoreWatchdogPosition(engine);

    // The log server for the PC on the USB link; it owns its handler and stops when main returns.
    HttpListener::Config httpConfig;
    httpConfig.interfaceName = QLatin1String(HttpInterface);
    httpConfig.port = HttpPort;
    auto *requestHandler = new RequestHandler(std::make_unique<MonitorLogSource>(SystemMonitor::instance()));
    HttpListener httpListener(httpConfig, requestHandler);
    requestHandler->setParent(&httpListener);

    app.exec();
    leaveTheDevice(font);
    return 0;
}
