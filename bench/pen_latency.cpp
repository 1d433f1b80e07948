// Pen latency on the emulated device: from the event that closes a pen sample, written into the digitizer's
// node, to the update request of the line segment it draws in a DrawingArea ("program": the program's own
// time, up to its send-update request) and to that update's record in the log ("with driver": the emulated
// driver's capture, queue and log line too). Prints median and 99th percentile over the samples (default
// 3000; pass another count as the first argument).
#include "emulated_device.h"
#include "emuroot.h"
#include "epaper/epframebuffer.h"
#include "items/digitizer.h"
#include "items/drawingarea.h"

#include <QGuiApplication>
#include <QtPlugin>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <linux/input.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

Q_IMPORT_PLUGIN(EpaperIntegrationPlugin)
Q_IMPORT_PLUGIN(QsgEpaperPlugin)

namespace {

using Clock = std::chrono::steady_clock;

const char Page[] = R"(
import QtQuick 2.12
import QtQuick.Window 2.12
import noteva.ui 1.0
Window {
    width: 1404; height: 1872
    DrawingArea { anchors.fill: parent }
}
)";

// The update log, watched for the next record.
class UpdateLog
{
public:
    explicit UpdateLog(const std::string &path) : m_path(path)
    {
        m_inotify = inotify_init1(IN_CLOEXEC);
        m_watch = inotify_add_watch(m_inotify, path.c_str(), IN_MODIFY);
        m_size = size();
    }
    ~UpdateLog() { ::close(m_inotify); }
    bool ok() const { return m_inotify >= 0 && m_watch >= 0; }

    // Waits until the log has grown past what was seen; false after a quiet second.
    bool next()
    {
        for (;;) {
            const off_t now = size();
            if (now > m_size) {
                m_size = now;
                return true;
            }
            pollfd p{m_inotify, POLLIN, 0};
            if (::poll(&p, 1, 1000) <= 0)
                return false;
            char events[4096];
            if (::read(m_inotify, events, sizeof events) < 0)
                return false;
        }
    }

private:
    off_t size() const
    {
        struct stat st;
        return ::stat(m_path.c_str(), &st) == 0 ? st.st_size : 0;
    }
    std::string m_path;
    int m_inotify = -1;
    int m_watch = -1;
    off_t m_size = 0;
};

int penX(double py) { return int(std::lround((1 - py / 1872.0) * 20966)); }
int penY(double px) { return int(std::lround((px / 1404.0 / 1.00820672 + 0.0020349743) * 15725)); }

// Writes one sample; returns the time its closing event went in (taken just before, so that the program
// can never have answered it earlier).
Clock::time_point sample(InputFeeder &pen, double x, double y, bool touching)
{
    pen.send(EV_KEY, BTN_TOUCH, touching);
    pen.send(EV_ABS, ABS_X, penX(y));
    pen.send(EV_ABS, ABS_Y, penY(x));
    pen.send(EV_ABS, ABS_PRESSURE, touching ? 2000 : 0);
    const Clock::time_point written = Clock::now();
    pen.syn();
    return written;
}

double percentile(std::vector<double> sorted, double p)
{
    const size_t i = std::min(sorted.size() - 1, size_t(std::ceil(p * double(sorted.size()))) - 1);
    return sorted[i];
}

// When the latest send-update request came into the emulated driver.
Clock::time_point lastSend()
{
    using LastSend = int64_t (*)();
    static const auto last = reinterpret_cast<LastSend>(dlsym(RTLD_DEFAULT, "noteva_emu_fb_last_send"));
    // steady_clock is CLOCK_MONOTONIC, as the driver's stamp.
    return Clock::time_point(std::chrono::nanoseconds(last ? last() : 0));
}

void report(const char *name, std::vector<double> latencies)
{
    std::sort(latencies.begin(), latencies.end());
    double sum = 0;
    for (double l : latencies)
        sum += l;
    std::printf("  %-12s median %7.3f  p99 %7.3f  mean %7.3f  min %7.3f  max %7.3f  (ms)\n", name,
                percentile(latencies, 0.5), percentile(latencies, 0.99), sum / double(latencies.size()),
                latencies.front(), latencies.back());
}

} // namespace

int main(int argc, char **argv)
{
    emudev::ensurePreloaded(argv);
    const int count = argc > 1 ? std::max(10, std::atoi(argv[1])) : 3000;

    EmuRoot root;
    InputFeeder pen(root, "dev/input/event1");
    qputenv("QMLSCENE_DEVICE", "epaper");
    qputenv("QT_QPA_PLATFORM", "epaper:enable_fonts");
    qputenv("QT_QPA_FONTDIR", "/usr/share/fonts/ttf/");
    // The per-sample debug lines are part of the work the application does; they go nowhere here.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});

    QGuiApplication app(argc, argv);
    EPFramebuffer::instance()->clearScreen();
    if (!Digitizer::initialize()) {
        std::fprintf(stderr, "pen_latency: no digitizer on the emulated device\n");
        return 1;
    }
    qmlRegisterType<DrawingArea>("noteva.ui", 1, 0, "DrawingArea");
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData(Page, QUrl("qrc:/page.qml"));
    std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow *>(component.create()));
    if (!window) {
        std::fprintf(stderr, "pen_latency: cannot make the page\n");
        return 1;
    }
    QEventLoop firstFrame;
    QObject::connect(window.get(), &QQuickWindow::frameSwapped, &firstFrame, &QEventLoop::quit);
    QTimer::singleShot(5000, &firstFrame, &QEventLoop::quit);
    window->show();
    firstFrame.exec();

    std::vector<double> latencies, ownLatencies;
    bool lost = false;
    std::thread writer([&] {
        UpdateLog updateLog(root.file(".emulator/updates.log"));
        if (!updateLog.ok()) {
            lost = true;
        } else {
            // The press draws its square; the first move only starts the stroke.
            sample(pen, 200, 200, true);
            lost = !updateLog.next();
            sample(pen, 202, 203, true);
            // A zigzag of short segments, each a few pixels from the last.
            double x = 202, y = 203, dx = 4;
            for (int i = 0; i < count && !lost; ++i) {
                x += dx;
                if (x > 1200 || x < 200) {
                    dx = -dx;
                    y += 3;
                    if (y > 1700)
                        y = 203;
                }
                const Clock::time_point written = sample(pen, x, y, true);
                // A record may still come from an earlier request: wait for this sample's own.
                do
                    lost = !updateLog.next();
                while (!lost && lastSend() < written);
                if (lost)
                    break;
                latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - written).count());
                ownLatencies.push_back(std::chrono::duration<double, std::milli>(lastSend() - written).count());
            }
            sample(pen, x, y, false);
        }
        QMetaObject::invokeMethod(&app, "quit", Qt::QueuedConnection);
    });
    app.exec();
    writer.join();
    window.reset();

    if (lost || latencies.empty()) {
        std::fprintf(stderr, "pen_latency: a sample drew no update (%zu measured)\n", latencies.size());
        return 1;
    }
    std::printf("pen latency from the event written, %zu samples:\n", latencies.size());
    report("program", ownLatencies);
    report("with driver", latencies);
    return 0;
}
