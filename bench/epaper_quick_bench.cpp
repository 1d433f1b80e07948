// The same QML scenes and scripted changes rendered by the "epaper" scene-graph backend and by Qt Quick's own
// software backend, side by side: time per frame and pixels repainted per frame. Both run on an emulated
// root through the "epaper" platform plugin and end with the frame in framebuffer memory and an update
// request sent (the software backend's backing store flushes to the panel).
//   cmake --build BUILD --target epaper_quick_bench && BUILD/bench/epaper_quick_bench [frames]
// Each backend runs in a child process of its own, because Qt Quick picks its backend once per process.
// A frame is timed from the window's update request to its frameSwapped. "own ms" is that time less the
// emulated driver's time inside the program's framebuffer requests ("emu ms", which on the device is the
// kernel's); the driver's own thread runs beside the program and is not in either figure.
#include "emulated_device.h"
#include "emuroot.h"
#include "epaper/eprenderer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>
#include <QtPlugin>
#include <private/qquickwindow_p.h>
#include <private/qsgsoftwarerenderer_p.h>

#include <algorithm>
#include <cstdio>
#include <dlfcn.h>
#include <functional>
#include <map>
#include <memory>

// Static plugins register themselves only when they are imported by class name; without these
// lines the environment set in runChild would name an "epaper" platform and backend that Qt cannot
// find.
Q_IMPORT_PLUGIN(EpaperIntegrationPlugin)
Q_IMPORT_PLUGIN(QsgEpaperPlugin)

namespace {

// Two pages of the kind the application shows: a title bar, a grid of framed buttons with labels, a
// picture and a text field. "page" selects the page; the scripted changes act on the first one.
const char SceneQml[] = R"(
import QtQuick 2.12
import QtQuick.Window 2.12
Window {
    id: window
    width: 1404; height: 1872
    property int page: 0
    property int pressed: -1
    property string typed: "Serial number: N"
    Repeater {
        model: 2
        Rectangle {
            anchors.fill: parent
            color: "white"
            visible: window.page === index
            Rectangle {
                width: parent.width; height: 140; color: "black"
                Text {
                    x: 40; y: 40; color: "white"; font.family: "Liberation Sans"; font.pixelSize: 48
                    text: "Test page " + (index + 1) + ": display, touch and pen"
                }
            }
            Grid {
                x: 60; y: 260; columns: 3; spacing: 40
                Repeater {
                    model: 12
                    Rectangle {
                        width: 400; height: 200; radius: 12; border.width: 3
                        color: index === window.pressed ? "lightgray" : "white"
                        Text {
                            anchors.centerIn: parent; font.family: "Liberation Sans"; font.pixelSize: 40
                            text: "Button " + (index + 1)
                        }
                    }
                }
            }
            Image { x: 1100; y: 1250; width: 200; height: 100; source: "picture.png"; smooth: false }
            Rectangle {
                x: 60; y: 1400; width: 1280; height: 120; border.width: 2
                Text {
                    x: 20; y: 30; font.family: "Liberation Sans"; font.pixelSize: 44
                    text: window.typed
                }
            }
        }
    }
}
)";

struct Figures {
    int frames = 0;
    double ms = 0;
    double emulatorMs = 0;
    double pixels = 0;
    double ownMedianMs = 0; // the program's own time of the middle frame: steadier on a busy machine
};

// Times every frame of one window from its update request to its frameSwapped.
class FrameTimer : public QObject
{
public:
    explicit FrameTimer(QQuickWindow *window) : m_window(window)
    {
        window->installEventFilter(this);
        connect(window, &QQuickWindow::frameSwapped, this, [this] {
            if (m_timer.isValid()) {
                m_lastMs = m_timer.nsecsElapsed() / 1e6;
                m_lastEmulatorMs = emudev::emulatorRequestMs() - m_emulatorAtStart;
            }
            m_timer.invalidate();
            ++m_swapped;
            if (m_loop)
                m_loop->quit();
        });
    }

    double lastEmulatorMs() const { return m_lastEmulatorMs; }

    // Runs the event loop until the next frame; its time in ms, or -1 after 5 s without one.
    double waitForFrame()
    {
        // The loop ends in the same way for a frame and for the timeout; only the swap count tells
        // them apart. Call this straight after a change, before other events are processed, or the
        // frame may already have passed.
        const int before = m_swapped;
        QEventLoop loop;
        m_loop = &loop;
        // The loop is also the timer's context object, so a timeout still pending when the loop is
        // destroyed is dropped.
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        loop.exec();
        // The loop lives on this stack frame; a later swap must not reach it through the pointer.
        m_loop = nullptr;
        return m_swapped > before ? m_lastMs : -1;
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::UpdateRequest && !m_timer.isValid()) {
            m_emulatorAtStart = emudev::emulatorRequestMs();
            m_timer.start();
        }
        return false;
    }

private:
    QQuickWindow *m_window;
    QElapsedTimer m_timer;
    double m_emulatorAtStart = 0;
    double m_lastMs = 0;
    double m_lastEmulatorMs = 0;
    int m_swapped = 0;
    QEventLoop *m_loop = nullptr;
};

// Child: renders the scenes with the backend the environment selects and prints one line per scenario.
int runScenes(int argc, char **argv, bool epaper, int frames)
{
    EmuRoot root;
    QGuiApplication app(argc, argv);

    QTemporaryDir dir;
    QImage picture(20, 10, QImage::Format_RGB32);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 20; ++x)
            picture.setPixel(x, y, (x + y) % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
    picture.save(dir.filePath("picture.png"));

    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData(SceneQml, QUrl::fromLocalFile(dir.filePath("scene.qml")));
    std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow *>(component.create()));
    if (!window) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return 1;
    }
    FrameTimer timer(window.get());
    window->show();
    timer.waitForFrame();

    auto pixelsOfLastFrame = [&]() -> double {
        // Both renderers are asked alike, so that neither pays for its figures inside the frame.
        QSGRenderer *renderer = QQuickWindowPrivate::get(window.get())->renderer;
        const QRegion repainted = epaper ? static_cast<EPRenderer *>(renderer)->lastDamage()
                                         : static_cast<QSGSoftwareRenderer *>(renderer)->flushRegion();
        qint64 area = 0;
        for (const QRect &r : repainted)
            area += qint64(r.width()) * r.height();
        return double(area);
    };
    pixelsOfLastFrame();

    const std::vector<std::pair<const char *, std::function<void(int)>>> scenarios = {
        {"button press", [&](int i) { window->setProperty("pressed", i % 2 ? -1 : (i / 2) % 12); }},
        {"page switch", [&](int i) { window->setProperty("page", (i + 1) % 2); }},
        {"text line edit", [&](int i) {
             window->setProperty("typed", window->property("typed").toString() + QChar(u'0' + i % 10));
         }},
    };
    for (const auto &scenario : scenarios) {
        Figures figures;
        std::vector<double> own;
        for (int i = 0; i < frames; ++i) {
            scenario.second(i);
            const double ms = timer.waitForFrame();
            if (ms < 0)
                continue;
            figures.ms += ms;
            figures.emulatorMs += timer.lastEmulatorMs();
            own.push_back(ms - timer.lastEmulatorMs());
            figures.pixels += pixelsOfLastFrame();
            ++figures.frames;
        }
        const int n = qMax(1, figures.frames);
        std::sort(own.begin(), own.end());
        std::printf("RESULT\t%s\t%d\t%.4f\t%.4f\t%.0f\t%.4f\n", scenario.first, figures.frames, figures.ms / n,
                    figures.emulatorMs / n, figures.pixels / n, own.empty() ? 0.0 : own[own.size() / 2]);
    }
    std::fflush(stdout);
    window.reset();
    return 0;
}

std::map<QString, Figures> runChild(const QString &backend, int frames)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("QMLSCENE_DEVICE");
    env.remove("QT_QUICK_BACKEND");
    for (const auto &variable : Preload::variables(EMULATOR_IOCTL_LIB))
        env.insert(QString::fromStdString(variable.first), QString::fromStdString(variable.second));
    env.insert("QT_QPA_PLATFORM", "epaper:enable_fonts");
    env.insert("QT_QPA_FONTDIR", "/usr/share/fonts/ttf/");
    if (backend == QLatin1String("epaper"))
        env.insert("QMLSCENE_DEVICE", "epaper");
    else
        env.insert("QT_QUICK_BACKEND", "software");
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {"--backend", backend, QString::number(frames)});
    child.waitForFinished(600000);

    std::map<QString, Figures> results;
    for (const QByteArray &line : child.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> fields = line.split('\t');
        if (fields.size() != 7 || fields[0] != "RESULT")
            continue;
        Figures &f = results[QString::fromUtf8(fields[1])];
        f.frames = fields[2].toInt();
        f.ms = fields[3].toDouble();
        f.emulatorMs = fields[4].toDouble();
        f.pixels = fields[5].toDouble();
        f.ownMedianMs = fields[6].toDouble();
    }
    return results;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 3 && qstrcmp(argv[1], "--backend") == 0) {
        const int frames = argc > 3 ? qMax(2, atoi(argv[3])) : 30;
        return runScenes(argc, argv, qstrcmp(argv[2], "epaper") == 0, frames);
    }

    emudev::rootsInMemory();
    QCoreApplication app(argc, argv);
    const int frames = argc > 1 ? qMax(2, atoi(argv[1])) : 30;
    const auto epaper = runChild(QStringLiteral("epaper"), frames);
    const auto software = runChild(QStringLiteral("software"), frames);

    std::printf("Qt Quick scenes on 1404 x 1872, %d frames per case: e-paper backend vs software backend\n", frames);
    std::printf("%-16s | %8s %8s %8s %8s %6s | %8s %8s %6s | %10s %10s %6s\n", "case", "epaper", "(emu)",
                "software", "(emu)", "ratio", "epaper", "software", "ratio", "epaper px", "softw. px", "ratio");
    for (const auto &e : epaper) {
        const auto s = software.find(e.first);
        if (s == software.end())
            continue;
        const Figures &a = e.second;
        const Figures &b = s->second;
        const double ownA = a.ms - a.emulatorMs, ownB = b.ms - b.emulatorMs;
        std::printf("%-16s | %8.3f %8.3f %8.3f %8.3f %6.2f | %8.3f %8.3f %6.2f | %10.0f %10.0f %6.2f\n",
                    qPrintable(e.first), ownA, a.emulatorMs, ownB, b.emulatorMs, ownB > 0 ? ownA / ownB : 0.0,
                    a.ownMedianMs, b.ownMedianMs, b.ownMedianMs > 0 ? a.ownMedianMs / b.ownMedianMs : 0.0, a.pixels,
                    b.pixels, b.pixels > 0 ? a.pixels / b.pixels : 0.0);
    }
    std::printf("(ms per frame: the program's own time as a mean, with in brackets the emulated driver's time inside\n"
                " its framebuffer requests, then as a median; pixels repainted per frame; ratio = e-paper / software)\n");
    return epaper.empty() || software.empty() ? 1 : 0;
}
