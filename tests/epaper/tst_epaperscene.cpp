// Qt Quick drawn on the emulated panel: real QML in a window on the "epaper" platform plugin, rendered
// by the "epaper" scene-graph backend that QMLSCENE_DEVICE selects.
#include "emuroot.h"
#include "messagecapture.h"
#include "epaper/qsgepaperplugin.h"

#include <QGuiApplication>
#include <QLoggingCategory>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickPaintedItem>
#include <QQuickWindow>
#include <QSGNode>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <private/qquickwindow_p.h>
#include <private/qsgcontext_p.h>
#include <private/qsgrenderloop_p.h>

#include <memory>

// Loads one QML page into a window on the emulated e-paper device and compares the driver updates,
// panel pixels and log messages with what the page should give. main creates the emulated root and
// sets the environment before the application starts; init makes the picture and engine, and
// showPage builds a hidden window from them. A test then attaches Frames, shows the window and
// waits for a swap before reading the device. The device is shared by the whole run and its
// updates add up, so later tests compare with a count taken beforehand.
Q_IMPORT_PLUGIN(EpaperIntegrationPlugin)
Q_IMPORT_PLUGIN(QsgEpaperPlugin)

namespace {

// Not owned: points at the root on main's stack, set before the tests run. Its update list is not
// emptied between tests.
EmuRoot *device;

// Black stripes ten pixels wide on white, every twenty pixels.
class Stripes : public QQuickPaintedItem
{
public:
    void paint(QPainter *painter) override
    {
        // The whole item is painted white first, so the gaps between the stripes are white by
        // their own paint and not by what lies below.
        painter->fillRect(boundingRect(), Qt::white);
        // On the page the item is 100 wide at x 700, so stripes start at 700, 720, 740, 760 and
        // 780: column 705 is black and 715 is white.
        for (int x = 0; x < width(); x += 20)
            painter->fillRect(QRectF(x, 0, 10, height()), Qt::black);
    }
};

// The positions, sizes and colours here are repeated as plain numbers in the tests, and "bar" and
// "label" are looked up by objectName, so a change here must be carried over there. Window is not
// visible by default, which leaves time to attach a spy before the first frame.
const char PageQml[] = R"(
import QtQuick 2.12
import QtQuick.Window 2.12
import test 1.0
Window {
    width: 1404; height: 1872
    Rectangle { anchors.fill: parent; color: "white" }
    Rectangle { objectName: "bar"; x: 0; y: 0; width: 1404; height: 100; color: "black" }
    Rectangle { x: 100; y: 200; width: 200; height: 100; color: "#808080" }
    Rectangle { x: 400; y: 200; width: 200; height: 100; color: "black"; opacity: 0.5 }
    Rectangle { x: 700; y: 200; width: 200; height: 100; color: "white"; border.color: "black"; border.width: 10 }
    Item {
        x: 100; y: 400; width: 50; height: 50; clip: true
        Rectangle { width: 200; height: 200; color: "black" }
    }
    Image { x: 400; y: 400; width: 40; height: 40; source: picture; smooth: false }
    Stripes { x: 700; y: 400; width: 100; height: 50 }
    Text {
        objectName: "label"; x: 100; y: 1000; text: "Hello"; color: "black"
        font.family: "Liberation Sans"; font.pixelSize: 60
    }
    Rectangle { x: 100; y: 1300; width: 100; height: 100; color: "black"; visible: false }
}
)";

// Frames are counted by the windows' frameSwapped; the renderer's timing message tells a rendered frame.
class Frames
{
public:
    // The spy records from construction on, so make it before show() or the first swap can be
    // missed.
    explicit Frames(QQuickWindow *window) : m_spy(window, &QQuickWindow::frameSwapped) {}
    // Waits for a swap that comes after the call, running the event loop meanwhile; swaps already
    // recorded do not count. Returns false when the time runs out.
    bool next(int timeoutMs = 5000)
    {
        const int count = m_spy.count();
        return m_spy.count() > count || m_spy.wait(timeoutMs);
    }
    int count() const { return m_spy.count(); }

private:
    QSignalSpy m_spy;
};

class Messages : public MessageCapture
{
public:
    // Captures just the renderer and render loop categories, so unrelated Qt messages cannot upset
    // the exact comparisons below.
    Messages() : MessageCapture(QStringList{QStringLiteral("noteva.renderer"), QStringLiteral("noteva.renderloop")}) {}
    // filter() keeps texts that contain the string anywhere, not just at their start.
    int count(const QString &prefix) const { return texts().filter(prefix).size(); }
    QStringList all() const { return texts(); }
};

QRect regionOf(const EmuRoot::Update &u)
{
    return QRect(int(u.left), int(u.top), int(u.width), int(u.height));
}

} // namespace

class TestEPaperScene : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    // Qt Test runs the slots in the order declared here. This one must stay first, as it expects
    // exactly one update on the shared device.
    void firstFrameShowsTheWholePage();
    void changedTextSendsOnlyItsArea();
    void unchangedSyncRendersNothing();
    void hiddenWindowRendersNothing();
    void pluginKeys();
    void unsupportedNodesWarn();

private:
    QQuickWindow *showPage();

    QTemporaryDir m_dir;
    // Declared before the window so that the window, which uses the engine, is destroyed first.
    std::unique_ptr<QQmlEngine> m_engine;
    std::unique_ptr<QQuickWindow> m_window;
};

void TestEPaperScene::init()
{
    // A 2 x 2 checkerboard with black at the top left and bottom right. The page scales it to 40 x
    // 40, so one source pixel becomes a block of 20 x 20.
    QImage picture(2, 2, QImage::Format_RGB32);
    picture.setPixel(0, 0, qRgb(0, 0, 0));
    picture.setPixel(1, 0, qRgb(255, 255, 255));
    picture.setPixel(0, 1, qRgb(255, 255, 255));
    picture.setPixel(1, 1, qRgb(0, 0, 0));
    QVERIFY(picture.save(m_dir.filePath("checker.png")));
    m_engine.reset(new QQmlEngine);
    // The page binds its image source to this name, so it has to be set before the component is
    // created.
    m_engine->rootContext()->setContextProperty("picture", QUrl::fromLocalFile(m_dir.filePath("checker.png")));
}

void TestEPaperScene::cleanup()
{
    // The window's items and bindings live in the engine's context, so the window goes first.
    m_window.reset();
    m_engine.reset();
}

// Builds a new page and leaves it hidden. m_window keeps ownership, so the returned pointer is
// good until cleanup. Returns null, with the QML errors logged, if the page fails to load or its
// root is not a window.
QQuickWindow *TestEPaperScene::showPage()
{
    QQmlComponent component(m_engine.get());
    // The QML comes from memory; the URL serves as the base for relative paths and as the name in
    // error messages, and no such file is written.
    component.setData(PageQml, QUrl::fromLocalFile(m_dir.filePath("page.qml")));
    m_window.reset(qobject_cast<QQuickWindow *>(component.create()));
    if (!m_window)
        qWarning() << component.errors();
    return m_window.get();
}

void TestEPaperScene::firstFrameShowsTheWholePage()
{
    QQuickWindow *window = showPage();
    QVERIFY(window);
    Frames frames(window);
    window->show();
    QVERIFY(frames.next());

    const auto updates = device->updates();
    // One update for the first frame: the page must not reach the panel in pieces.
    QCOMPARE(updates.size(), size_t(1));
    QCOMPARE(regionOf(updates[0]), QRect(0, 0, 1404, 1872));
    QCOMPARE(updates[0].waveform, 3u); // Grayscale: there is gray on the page

    // Gray is the expected panel level, 0 black to 255 white. Flat black and white must match
    // exactly, while grays get a tolerance for blending and rounding: #808080 may read 126 to 134.
    // The point (160, 460) lies inside the 200 x 200 child but outside its parent's 50 x 50 clip.
    // The image starts at x 400 with blocks of 20, so column 419 is the last of the first block
    // and 420 the first of the second.
    const struct {
        const char *what;
        int x, y, gray, tolerance;
    } pixels[] = {
        {"title bar", 700, 50, 0, 0},
        {"paper", 700, 150, 255, 0},
        {"gray rectangle", 200, 250, 130, 4},
        {"half-transparent black", 500, 250, 128, 8},
        {"border", 705, 205, 0, 0},
        {"inside the border", 800, 250, 255, 0},
        {"clipped child, inside", 120, 420, 0, 0},
        {"clipped child, outside", 160, 460, 255, 0},
        {"image, top left block", 405, 405, 0, 0},
        {"image, top right block", 435, 405, 255, 0},
        {"image, nearest pixel at the block edge", 419, 405, 0, 0},
        {"image, nearest pixel at the block edge", 420, 405, 255, 0},
        {"painted stripe", 705, 420, 0, 0},
        {"painted gap", 715, 420, 255, 0},
        {"invisible rectangle", 150, 1350, 255, 0},
    };
    for (const auto &p : pixels) {
        const int gray = device->panelPixel(p.x, p.y);
        // The message names the point and the level found, since the line number alone would not
        // tell which row failed.
        QVERIFY2(qAbs(gray - p.gray) <= p.tolerance,
                 qPrintable(QStringLiteral("%1 at (%2, %3): %4").arg(p.what).arg(p.x).arg(p.y).arg(gray)));
    }

    // The text: some dark pixels along its middle, none above it.
    int dark = 0;
    // Row 1035 runs through the 60 pixel high text that starts at y 1000; each column darker than
    // 100 adds one.
    for (int x = 100; x < 260; ++x)
        dark += device->panelPixel(x, 1035) < 100;
    QVERIFY(dark > 10);
    // Row 995 is five pixels above the text item and must be pure white.
    for (int x = 100; x < 260; x += 2)
        QCOMPARE(device->panelPixel(x, 995), 255);
}

void TestEPaperScene::changedTextSendsOnlyItsArea()
{
    QQuickWindow *window = showPage();
    QVERIFY(window);
    Frames frames(window);
    window->show();
    QVERIFY(frames.next());
    // Updates from earlier tests are still in the list, so the checks below are relative to this
    // count.
    const size_t before = device->updates().size();

    QObject *label = window->findChild<QObject *>("label");
    QVERIFY(label);
    label->setProperty("text", "World!");
    QVERIFY(frames.next());

    const auto updates = device->updates();
    QCOMPARE(updates.size(), before + 1);
    const QRect sent = regionOf(updates.back());
    QVERIFY2(QRect(100, 1000, 300, 80).contains(sent),
             qPrintable(QStringLiteral("%1,%2 %3x%4").arg(sent.x()).arg(sent.y()).arg(sent.width()).arg(sent.height())));
    // A lower bound as well: an update covering just a sliver of the new word would pass the
    // containment check above.
    QVERIFY(sent.width() > 100);
    // Black glyphs on white, antialiased: gray levels on the panel.
    QCOMPARE(updates.back().waveform, 3u);
    // The bar lies outside the area sent and must still be black.
    QCOMPARE(device->panelPixel(700, 50), 0);
}

void TestEPaperScene::unchangedSyncRendersNothing()
{
    QQuickWindow *window = showPage();
    QVERIFY(window);
    Frames frames(window);
    window->show();
    QVERIFY(frames.next());
    const size_t before = device->updates().size();

    // Created after the first frame, so that frame's messages are not counted.
    Messages log;
    // Asks for a frame although no item changed. The frame is still swapped and logged as
    // completed, but nothing is drawn and nothing is sent.
    window->update();
    QVERIFY(frames.next());
    QCOMPARE(device->updates().size(), before);
    QCOMPARE(log.count("update completed in "), 1);
    QCOMPARE(log.count("Drawing took: "), 0);

    // A real change after it is rendered again.
    window->findChild<QObject *>("bar")->setProperty("color", "white");
    QVERIFY(frames.next());
    // The log still covers the unchanged frame, so a total of one means that only the colour
    // change was drawn.
    QCOMPARE(log.count("Drawing took: "), 1);
    QCOMPARE(device->updates().size(), before + 1);
    QCOMPARE(regionOf(device->updates().back()), QRect(0, 0, 1404, 100));
    QCOMPARE(device->updates().back().waveform, 1u); // Mono: white only
    QCOMPARE(device->panelPixel(700, 50), 255);
}

void TestEPaperScene::hiddenWindowRendersNothing()
{
    QQuickWindow *window = showPage();
    QVERIFY(window);
    Frames frames(window);
    window->show();
    QVERIFY(frames.next());
    const size_t before = device->updates().size();
    const int swapped = frames.count();

    Messages log;
    window->hide();
    window->findChild<QObject *>("bar")->setProperty("color", "white");
    // Both ways of asking for a frame are tried while the window is hidden and an item has really
    // changed.
    window->update();
    window->requestUpdate();
    // No swap is expected, so there is no signal to wait for; the event loop runs for a while to
    // let an unwanted frame show itself.
    QTest::qWait(300);
    QCOMPARE(frames.count(), swapped);
    QCOMPARE(device->updates().size(), before);
    QCOMPARE(log.count("update completed in "), 0);
    // The property is white by now, but the panel keeps the black bar of the last frame sent.
    QCOMPARE(device->panelPixel(700, 50), 0);
}

void TestEPaperScene::pluginKeys()
{
    QsgEpaperPlugin plugin;
    QCOMPARE(plugin.keys(), QStringList{"epaper"});
    QCOMPARE(int(plugin.flags("epaper")), 0);
    // The key is matched with its case: only the lower-case spelling gives a context.
    QVERIFY(!plugin.create("EPAPER"));
    QVERIFY(!plugin.create("software"));
    // The caller owns the created context, hence the unique_ptr.
    std::unique_ptr<QSGContext> context(plugin.create("epaper"));
    QVERIFY(context);
    QCOMPARE(context->minimumFBOSize(), QSize(1, 1));

    // The running backend is this one.
    QVERIFY(qobject_cast<QSGRenderLoop *>(QSGRenderLoop::instance()));
    // Compared by class name through the meta object, so the test needs no header of the render
    // loop.
    QCOMPARE(QSGRenderLoop::instance()->metaObject()->className(), "EPRenderLoop");
    QCOMPARE(QSGRenderLoop::instance()->windowSurfaceType(), QSurface::RasterSurface);
}

void TestEPaperScene::unsupportedNodesWarn()
{
    QQuickWindow *window = showPage();
    QVERIFY(window);
    Frames frames(window);
    window->show();
    QVERIFY(frames.next());

    Messages log;
    QVERIFY(!window->createRectangleNode());
    QVERIFY(!window->createImageNode());
    QVERIFY(!window->createNinePatchNode());
    // Whole texts in order of the calls, spelling included: one warning for each refused node.
    QCOMPARE(log.all(),
             QStringList({"requestiong unsupported rectangle node, prefer to use QQuickPaintedItem",
                          "requestiong unsupported image node, prefer to use QQuickPaintedItem",
                          "Nine patch not implemented"}));

    // Sprite nodes are refused the same way (Qt's AnimatedSprite itself cannot cope with the refusal, so
    // the context is asked directly).
    QSGContext *context = QQuickWindowPrivate::get(window)->context->sceneGraphContext();
    QVERIFY(!context->createSpriteNode());
    // The log goes on from the three messages above, so this is index 3. value() gives an empty
    // string if it is absent, which fails the comparison instead of asserting.
    QCOMPARE(log.all().value(3), QStringLiteral("Sprite nodes not implemented"));
}

int main(int argc, char **argv)
{
    // The platform plugin opens the framebuffer and input devices of the root while the application starts;
    // the scene-graph backend is chosen as the application chooses it.
    EmuRoot root;
    // Must be set before qExec, as the tests reach the device through this pointer.
    device = &root;
    // Environment variables are set before the application object, whose constructor picks the
    // platform plugin.
    qputenv("QMLSCENE_DEVICE", "epaper");
    qputenv("QT_QPA_PLATFORM", "epaper:enable_fonts");
    qputenv("QT_QPA_FONTDIR", "/usr/share/fonts/ttf/");
    // The module name and version must match the page's "import test 1.0".
    qmlRegisterType<Stripes>("test", 1, 0, "Stripes");

    // Declared after the root and before the test object, so destruction runs test, application,
    // root, and the device outlives what uses it.
    QGuiApplication app(argc, argv);
    TestEPaperScene test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_epaperscene.moc"
