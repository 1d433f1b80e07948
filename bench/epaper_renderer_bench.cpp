// Cost per frame of each phase of the e-paper renderer, for three typical frames on the 1404 x 1872 panel,
// and of the fast-UI dither of a 20 % region. Runs on a fresh emulated root of its own:
//   cmake --build BUILD --target epaper_renderer_bench && BUILD/bench/epaper_renderer_bench [frames]
// The phase times come from the renderer's own timing message. "flush" is the program's own part of it;
// "emu" is the emulated driver's time inside the program's framebuffer requests (the kernel's on the
// device), taken out of "flush" and "total". The driver's own thread runs beside the program and is in
// neither.
#include "emulated_device.h"
#include "emuroot.h"
#include "epaper/epflushpolicy.h"
#include "epaper/epframebuffer.h"
#include "epaper/epglyphnode.h"
#include "epaper/eprectanglenode.h"
#include "epaper/eprendercontext.h"
#include "epaper/eprenderer.h"
#include "epaper/eptexture.h"
#include "scenenodes.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QTextLayout>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <functional>
#include <map>
#include <memory>
#include <unistd.h>

namespace {

const char *const PhaseNames[] = {"total", "lists", "visibility", "damage", "rendering", "copyFb", "flush", "emu"};
const int TimedPhases = 7;
const int PhaseCount = 8;
const int EmulatorPhase = 7;

// Sums over all frames of a case; report divides them by the frame count.
struct Phases {
    double ms[PhaseCount] = {};
    double damagedPercent = 0;
    int frames = 0;
};

// Set only while a measured frame is being rendered. When it is null, collect ignores everything,
// which keeps the first frame and the scene changes out of the figures.
Phases *collecting = nullptr;

void collect(QtMsgType, const QMessageLogContext &context, const QString &message)
{
    if (!collecting || qstrcmp(context.category, "noteva.renderer") != 0)
        return;
    static const QRegularExpression timing(QStringLiteral(
        "Drawing took: ([0-9.]+)ms, lists=([0-9.]+)ms, visibility=([0-9.]+) damage=([0-9.]+)ms, "
        "rendering=([0-9.]+), copyFb=([0-9.]+), flush=([0-9.]+)"));
    static const QRegularExpression damaged(QStringLiteral(" - damaged area: ([0-9.]+) %"));
    const auto t = timing.match(message);
    if (t.hasMatch()) {
        for (int i = 0; i < TimedPhases; ++i)
            collecting->ms[i] += t.captured(i + 1).toDouble();
        ++collecting->frames;
        return;
    }
    const auto d = damaged.match(message);
    if (d.hasMatch())
        collecting->damagedPercent += d.captured(1).toDouble();
}

EPRectangleNode *rectangle(const QRectF &rect, const QColor &color, qreal border = 0, qreal radius = 0)
{
    auto *node = new EPRectangleNode;
    node->setRect(rect);
    node->setColor(color);
    node->setPenColor(Qt::black);
    node->setPenWidth(border);
    node->setRadius(radius);
    // Comes after the setters, as it does wherever this program changes a node, so that it works
    // on the complete set of values.
    node->update();
    return node;
}

// The given y is the top of the text. Glyph runs are placed by their baseline, hence the added
// ascent. The caller appends the node to a parent, which then deletes it.
EPGlyphNode *text(const QString &string, int pixelSize, const QColor &color, qreal x, qreal y)
{
    const QGlyphRun run = textRun(string, pixelSize);
    auto *node = new EPGlyphNode;
    node->setGlyphs(QPointF(x, y + run.rawFont().ascent()), run);
    node->setColor(color);
    node->update();
    return node;
}

// A test page as the application draws it: white background, black title bar, a grid of framed buttons
// with labels, and a text field with a line of text.
struct Page {
    // Owns the whole tree once the children are appended. The buttons and field below are plain
    // pointers into it and dangle as soon as it is deleted.
    QSGNode *node = nullptr;
    std::vector<EPRectangleNode *> buttons;
    QSGNode *field = nullptr;
};

Page buildPage(int variant)
{
    Page page;
    page.node = new QSGNode;
    page.node->appendChildNode(rectangle(QRectF(0, 0, 1404, 1872), Qt::white));
    page.node->appendChildNode(rectangle(QRectF(0, 0, 1404, 140), Qt::black));
    page.node->appendChildNode(text(QStringLiteral("Test page %1: display, touch and pen").arg(variant), 48,
                                    Qt::white, 40, 40));
    for (int i = 0; i < 12; ++i) {
        QSGNode *cell = translation(60 + (i % 3) * 440, 260 + (i / 3) * 260);
        auto *button = rectangle(QRectF(0, 0, 400, 200), Qt::white, 3, 12);
        cell->appendChildNode(button);
        cell->appendChildNode(text(QStringLiteral("Button %1.%2").arg(variant).arg(i + 1), 40, Qt::black, 60, 70));
        page.node->appendChildNode(cell);
        page.buttons.push_back(button);
    }
    page.field = translation(60, 1400);
    page.field->appendChildNode(rectangle(QRectF(0, 0, 1280, 120), Qt::white, 2));
    page.node->appendChildNode(page.field);
    return page;
}

void report(const char *name, const Phases &p)
{
    std::printf("%-22s %5d frames %6.1f %% damaged |", name, p.frames, p.damagedPercent / qMax(1, p.frames));
    for (int i = 0; i < PhaseCount; ++i)
        std::printf(" %s %7.3f", PhaseNames[i], p.ms[i] / qMax(1, p.frames));
    std::printf("  (ms per frame)\n");
}

// Fast-UI dither of a 20 % region (the whole width, 374 rows) of a screen-sized gray image.
void measureDither(int frames)
{
    QImage screen(1404, 1872, QImage::Format_RGB16);
    screen.fill(QColor(128, 128, 128));
    const QRegion region(QRect(0, 700, 1404, 374));
    QElapsedTimer timer;
    double ms = 0;
    timer.start();
    for (int i = 0; i < frames; ++i) {
        screen.fill(QColor(128, 128, 128));
        timer.restart();
        EPFlushPolicy::orderedDither(screen, region);
        ms += timer.nsecsElapsed() / 1e6;
    }
    std::printf("%-22s %5d runs   %6.1f %% of screen | %7.3f ms per run\n", "dither 20 % region", frames,
                100.0 * 1404 * 374 / (1404.0 * 1872), ms / frames);
}

} // namespace

int main(int argc, char **argv)
{
    emudev::ensurePreloaded(argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int frames = argc > 1 ? std::max(2, std::atoi(argv[1])) : 40;

    EmuRoot device;
    EPRenderContext context(nullptr);
    std::unique_ptr<EPRenderer> renderer(new EPRenderer(&context));
    std::unique_ptr<QSGRootNode> root(new QSGRootNode);
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    renderer->setRootNode(root.get());
    QT_WARNING_POP
    QLoggingCategory::setFilterRules(QStringLiteral("noteva.renderer.debug=true"));
    qInstallMessageHandler(collect);

    Page page = buildPage(0);
    root->appendChildNode(page.node);
    QSGNode *line = text(QStringLiteral("Serial number: N"), 44, Qt::black, 20, 30);
    page.field->appendChildNode(line);
    auto frame = [&] { context.renderNextFrame(renderer.get(), 0); };
    frame();

    std::map<std::string, Phases> results;
    auto measure = [&](const char *name, const std::function<void(int)> &change) {
        Phases &phases = results[name];
        for (int i = 0; i < frames; ++i) {
            change(i);
            collecting = &phases;
            const double emulatorBefore = emudev::emulatorRequestMs();
            frame();
            const double emulator = emudev::emulatorRequestMs() - emulatorBefore;
            phases.ms[EmulatorPhase] += emulator;
            phases.ms[0] -= emulator;
            phases.ms[6] -= emulator;
            collecting = nullptr;
        }
        report(name, phases);
    };

    std::printf("e-paper renderer, 1404 x 1872, %d frames per case\n", frames);
    measure("button press", [&](int i) {
        // Pressed buttons turn light gray, released ones white again.
        EPRectangleNode *button = page.buttons[size_t((i / 2) % 12)];
        button->setColor(i % 2 ? QColor(Qt::white) : QColor(Qt::lightGray));
        button->update();
    });
    measure("page switch", [&](int i) {
        root->removeChildNode(page.node);
        delete page.node;
        page = buildPage(i + 1);
        root->appendChildNode(page.node);
        line = text(QStringLiteral("Serial number: N"), 44, Qt::black, 20, 30);
        page.field->appendChildNode(line);
    });
    QString serial = QStringLiteral("Serial number: N");
    measure("text line edit", [&](int i) {
        // One more character typed: Qt Quick replaces the line's glyph node.
        serial += QChar(u'0' + i % 10);
        delete line;
        line = text(serial, 44, Qt::black, 20, 30);
        page.field->appendChildNode(line);
    });

    measureDither(frames);

    qInstallMessageHandler(nullptr);
    root.reset();
    return 0;
}
