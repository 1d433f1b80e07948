// The renderer's frame: what changed, what is damaged, what is repainted and what reaches the panel.
#include "scenefixture.h"

#include <QtPlugin>

// Renders small scenes frame by frame and checks the updates sent to the device, the pixels in the
// framebuffer or on the panel, and the renderer's own log lines. As the first frame repaints the
// whole screen, many tests settle the scene, change one thing and look at just the next frame. A
// LogCapture is created before the frame whose lines it is to hold. Two tests also paint the same
// nodes with a plain QPainter and compare the images word by word, so that no shortcut in the
// renderer can change a pixel unnoticed.
Q_IMPORT_PLUGIN(EpaperIntegrationPlugin)

#include "epaper/epglyphnode.h"
#include "epaper/epimagenode.h"
#include "epaper/eppainternode.h"

#include <QDir>
#include <functional>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>
#include <QTextLayout>

class TestEPRenderer : public QObject
{
    Q_OBJECT

private slots:
    void firstFrameRepaintsEverything();
    void unchangedFrameSendsNothing();
    void movedNodeDamagesOldAndNewPlace();
    void removedNodeLeavesPaper();
    void painterNodeDamagesItsDirtyPart();
    void opaqueChangeCoversWhatIsBelow();
    void translucentChangeHidesNothing();
    void opacity_data();
    void opacity();
    void clipNodes_data();
    void clipNodes();
    void waveformFollowsContent();
    void nullFramebufferSendsNothing();
    void dumpsEveryFrame();
    void fillsMatchThePainter_data();
    void fillsMatchThePainter();
    void framePaintsOnlyItsDamage();
    void repaintsMatchThePainter();
};

namespace {

const QRect Screen(0, 0, 1404, 1872);

// Where the framebuffer differs from what the painter drew, inside around: the first such pixel, or empty.
QString firstDifference(const QImage &device, const QImage &expected, const QRect &around)
{
    for (int y = around.top(); y <= around.bottom(); ++y) {
        // The pixels are compared as raw 16-bit words, so both images have to be RGB16 and the
        // match is exact. Nothing clips the rectangle to the images: one that reaches outside
        // would read beyond their rows.
        const auto *got = reinterpret_cast<const quint16 *>(device.constScanLine(y));
        const auto *want = reinterpret_cast<const quint16 *>(expected.constScanLine(y));
        for (int x = around.left(); x <= around.right(); ++x)
            if (got[x] != want[x])
                return QStringLiteral("at %1,%2: %3 instead of %4")
                    .arg(x)
                    .arg(y)
                    .arg(got[x], 4, 16)
                    .arg(want[x], 4, 16);
    }
    return QString();
}

// Stripes 10 wide repeat every 20, and the gaps stay unpainted. Changing shade does not tell the
// node, so a test has to mark the changed part dirty itself.
class Stripes : public QQuickPaintedItem
{
public:
    void paint(QPainter *painter) override
    {
        for (int x = 0; x < width(); x += 20)
            painter->fillRect(QRectF(x, 0, 10, height()), shade);
    }
    QColor shade = Qt::black;
};

// " - drawn/listed primitives drawn, covered covered" of the last frame.
QString primitives(const LogCapture &log)
{
    const QStringList lines = log.matching(QStringLiteral(" - ")).filter(QStringLiteral("primitives"));
    return lines.isEmpty() ? QString() : lines.last();
}

QString lastOf(const QStringList &list)
{
    return list.isEmpty() ? QString() : list.last();
}

} // namespace

void TestEPRenderer::firstFrameRepaintsEverything()
{
    Scene scene;
    scene.add(Scene::rectangle(QRectF(10, 20, 30, 40), Qt::black));
    LogCapture log("noteva.renderer");
    scene.frame();

    // All of the screen, repainted white around the rectangle and sent as one partial gray update.
    const auto updates = scene.device.updates();
    QCOMPARE(updates.size(), size_t(1));
    QCOMPARE(regionOf(updates[0]), Screen);
    QCOMPARE(updates[0].waveform, uint32_t(EPFramebuffer::Grayscale));
    QCOMPARE(updates[0].mode, uint32_t(EPFramebuffer::PartialUpdate));
    QVERIFY(!updates[0].waited);
    QCOMPARE(lastOf(log.matching(" - damaged area")), QStringLiteral(" - damaged area: 100.000 %"));
    QVERIFY(lastOf(log.matching("Drawing took: ")).contains("copyFb="));

    const struct {
        int x, y, gray;
    } pixels[] = {{10, 20, 0}, {39, 59, 0}, {9, 20, 255}, {40, 59, 255}, {1403, 1871, 255}, {700, 900, 255}};
    for (const auto &p : pixels) {
        QCOMPARE(scene.device.framebufferPixel(p.x, p.y), p.gray);
        QCOMPARE(scene.device.panelPixel(p.x, p.y), p.gray);
    }
}

void TestEPRenderer::unchangedFrameSendsNothing()
{
    Scene scene;
    scene.add(Scene::rectangle(QRectF(10, 20, 30, 40), Qt::black));
    scene.settle();
    LogCapture log("noteva.renderer");
    scene.frame();
    QVERIFY(scene.updates().empty());
    QCOMPARE(primitives(log), QStringLiteral(" - 0/1 primitives drawn, 0 covered"));
    QCOMPARE(lastOf(log.matching(" - damaged area")), QStringLiteral(" - damaged area: 0.000 %"));
}

void TestEPRenderer::movedNodeDamagesOldAndNewPlace()
{
    Scene scene;
    auto *move = scene.add(translation(100, 100));
    scene.add(Scene::rectangle(QRectF(0, 0, 50, 20), Qt::black), move);
    scene.add(Scene::rectangle(QRectF(400, 400, 10, 10), Qt::black));
    scene.settle();

    QMatrix4x4 m;
    m.translate(300, 200);
    move->setMatrix(m);
    scene.frame();

    // One update over both places; the rectangle elsewhere is untouched.
    const auto updates = scene.updates();
    QCOMPARE(updates.size(), size_t(1));
    // The old place covers (100, 100) to (150, 120), the new one (300, 200) to (350, 220). The
    // update spans both and the space between them, 250 x 120, and still ends short of the
    // rectangle at (400, 400).
    QCOMPARE(regionOf(updates[0]), QRect(100, 100, 250, 120));
    QCOMPARE(updates[0].waveform, uint32_t(EPFramebuffer::Mono));
    QCOMPARE(scene.device.panelPixel(120, 110), 255);
    QCOMPARE(scene.device.panelPixel(320, 210), 0);
    QCOMPARE(scene.device.panelPixel(405, 405), 0);

    // At a fractional place the edges cover pixel columns in part; moved away, both edge columns are paper.
    m.setToIdentity();
    // The rectangle then spans 500.5 to 550.5 and covers half of columns 500 and 550. Its damage
    // has to be rounded outwards when it moves on: limited to the whole columns 501 to 549, it
    // would leave a gray line on both sides.
    m.translate(500.5f, 100);
    move->setMatrix(m);
    scene.frame();
    QVERIFY(scene.device.framebufferPixel(500, 110) < 255 && scene.device.framebufferPixel(550, 110) < 255);
    m.setToIdentity();
    m.translate(700, 100);
    move->setMatrix(m);
    scene.frame();
    QCOMPARE(scene.device.framebufferPixel(500, 110), 255);
    QCOMPARE(scene.device.framebufferPixel(550, 110), 255);
}

void TestEPRenderer::removedNodeLeavesPaper()
{
    Scene scene;
    auto *gone = scene.add(Scene::rectangle(QRectF(50, 60, 70, 80), Qt::black));
    scene.settle();
    // A deleted node takes itself out of its parent. The damage must come from what the renderer
    // remembered of the last frame, since the node can no longer be asked for its place.
    delete gone;
    scene.frame();
    const auto updates = scene.updates();
    QCOMPARE(updates.size(), size_t(1));
    QCOMPARE(regionOf(updates[0]), QRect(50, 60, 70, 80));
    QCOMPARE(scene.device.panelPixel(80, 100), 255);
}

void TestEPRenderer::painterNodeDamagesItsDirtyPart()
{
    Scene scene;
    Stripes item;
    item.setSize(QSizeF(200, 100));
    auto *move = scene.add(translation(500, 600));
    auto *fade = scene.add(new QSGOpacityNode, move);
    auto *node = scene.add(new EPPainterNode(&item), fade);
    scene.settle();

    // The item repaints a part of itself: only that part, in screen coordinates, is damaged.
    item.shade = Qt::gray;
    // The dirty part is given in the item's own coordinates; the translation by (500, 600) turns
    // its corner into (520, 610) on the screen.
    node->setDirty(QRect(20, 10, 30, 40));
    node->update();
    scene.frame();
    auto updates = scene.updates();
    QCOMPARE(updates.size(), size_t(1));
    QCOMPARE(regionOf(updates[0]), QRect(520, 610, 30, 40));
    QCOMPARE(scene.device.panelPixel(525, 620), scene.device.framebufferPixel(525, 620));
    // Both pixels checked here lie on stripes, not in gaps: 525 is 25 in the item, on the stripe
    // from 20 to 29, and 505 is 5, on the first one.
    QVERIFY(scene.device.panelPixel(525, 620) > 64 && scene.device.panelPixel(525, 620) < 192);
    QCOMPARE(scene.device.panelPixel(505, 620), 0); // outside the dirty part: still the old black

    // A later change above it (here its opacity) repaints all of it, not the part it last repainted.
    scene.forgetUpdates();
    fade->setOpacity(0.5);
    scene.frame();
    updates = scene.updates();
    QCOMPARE(updates.size(), size_t(1));
    QCOMPARE(regionOf(updates[0]), QRect(500, 600, 200, 100));

    // Moved, the whole item is damaged at both places even though it names a dirty part.
    scene.forgetUpdates();
    QMatrix4x4 m;
    m.translate(510, 600);
    move->setMatrix(m);
    node->setDirty(QRect(20, 10, 30, 40));
    scene.frame();
    updates = scene.updates();
    QCOMPARE(updates.size(), size_t(1));
    QCOMPARE(regionOf(updates[0]), QRect(500, 600, 210, 100));

    // A dirty rectangle covering the item is no partial update either.
    scene.forgetUpdates();
    node->setDirty(QRect(0, 0, 200, 100));
    node->update();
    scene.frame();
    updates = scene.updates();
    QCOMPARE(updates.size(), size_t(1));
    QCOMPARE(regionOf(updates[0]), QRect(510, 600, 200, 100));
}

void TestEPRenderer::opaqueChangeCoversWhatIsBelow()
{
    Scene scene;
    scene.add(Scene::rectangle(QRectF(100, 100, 200, 200), Qt::black));
    scene.add(Scene::rectangle(QRectF(150, 150, 20, 20), Qt::gray)); // wholly under the cover
    auto *cover = scene.add(Scene::rectangle(QRectF(0, 0, 0, 0), Qt::white));
    scene.settle();

    LogCapture log("noteva.renderer");
    cover->setRect(QRectF(120, 120, 100, 100));
    cover->update();
    scene.frame();

    // Only the cover is painted: the gray square is hidden, and the visible part of the black one is
    // not damaged. Nothing is erased under the cover.
    QCOMPARE(primitives(log), QStringLiteral(" - 1/3 primitives drawn, 1 covered"));
    const auto updates = scene.updates();
    QCOMPARE(updates.size(), size_t(1));
    QCOMPARE(regionOf(updates[0]), QRect(120, 120, 100, 100));
    // The gray square lies inside the damage but is hidden, so it must not call for a gray
    // waveform.
    QCOMPARE(updates[0].waveform, uint32_t(EPFramebuffer::Mono));
    QCOMPARE(scene.device.panelPixel(160, 160), 255);
    QCOMPARE(scene.device.panelPixel(110, 110), 0);
}

void TestEPRenderer::translucentChangeHidesNothing()
{
    // Both covers have the same rectangle as the black square, yet neither may hide it from
    // painting. Half-transparent white over black gives a middle gray at (100, 100). With radius 4
    // the centre of that corner pixel is about 4.9 from the centre of the corner circle, so it
    // lies outside the white and stays black.
    const struct {
        const char *name;
        QColor color;
        qreal radius;
    } cases[] = {{"half-transparent", QColor(255, 255, 255, 128), 0}, {"rounded", Qt::white, 4}};
    for (const auto &c : cases) {
        Scene scene;
        scene.add(Scene::rectangle(QRectF(100, 100, 50, 50), Qt::black));
        auto *over = scene.add(Scene::rectangle(QRectF(0, 0, 0, 0), c.color));
        scene.settle();
        LogCapture log("noteva.renderer");
        over->setRect(QRectF(100, 100, 50, 50));
        over->setRadius(c.radius);
        over->update();
        scene.frame();
        QVERIFY2(primitives(log) == QStringLiteral(" - 2/2 primitives drawn, 0 covered"), c.name);
        // The black square still shows: under the half-transparent white, or in the rounded corner.
        QVERIFY2(scene.device.panelPixel(100, 100) < 200, c.name);
    }
}

void TestEPRenderer::opacity_data()
{
    QTest::addColumn<qreal>("opacity");
    QTest::addColumn<int>("listed");
    QTest::addColumn<int>("gray");

    // The count includes the black rectangle at the origin, so 1 means that the faded subtree is
    // gone. At 0.002 the inner rectangle is listed, but it darkens the paper by about half a gray
    // level, which still reads as white.
    QTest::newRow("0.001 hides the subtree") << 0.001 << 1 << 255;
    QTest::newRow("0.002 is still there") << 0.002 << 2 << 255;
    QTest::newRow("0.5 fades") << 0.5 << 2 << 128;
    QTest::newRow("opaque") << 1.0 << 2 << 0;
}

void TestEPRenderer::opacity()
{
    QFETCH(qreal, opacity);
    Scene scene;
    scene.add(Scene::rectangle(QRectF(0, 0, 10, 10), Qt::black));
    auto *fade = scene.add(new QSGOpacityNode);
    fade->setOpacity(opacity);
    auto *inner = scene.add(new QSGTransformNode, fade);
    scene.add(Scene::rectangle(QRectF(200, 200, 40, 40), Qt::black), inner);
    LogCapture log("noteva.renderer");
    scene.frame();

    QFETCH(int, listed);
    QVERIFY(primitives(log).contains(QStringLiteral("/%1 primitives").arg(listed)));
    QFETCH(int, gray);
    QVERIFY(qAbs(scene.device.framebufferPixel(220, 220) - gray) < 8);
}

void TestEPRenderer::clipNodes_data()
{
    QTest::addColumn<qreal>("rotation");
    QTest::addColumn<QRectF>("clip");
    QTest::addColumn<QPoint>("inside");
    QTest::addColumn<QPoint>("outside");

    // The clip rectangle snaps to whole pixels.
    QTest::newRow("plain") << 0.0 << QRectF(10.4, 10.6, 20, 20) << QPoint(110, 111) << QPoint(110, 110);
    // The edges are rounded one by one. The group moves the clip by 100, so its left edge at 110.4
    // goes to 110 and its top at 110.6 to 111, which keeps (110, 110) out in the row before. The
    // right edge at 130.4 goes to 130 and the bottom at 130.6 to 131, so (129, 130) is the last
    // pixel inside.
    QTest::newRow("snapped right") << 0.0 << QRectF(10.4, 10.6, 20, 20) << QPoint(129, 130) << QPoint(130, 130);
    // Rotated by 45 degrees about the origin of the group, the clip is a diamond.
    QTest::newRow("rotated") << 45.0 << QRectF(0, 0, 40, 40) << QPoint(100, 150) << QPoint(120, 110);
}

void TestEPRenderer::clipNodes()
{
    QFETCH(qreal, rotation);
    QFETCH(QRectF, clip);
    Scene scene;
    auto *group = scene.add(new QSGTransformNode);
    QMatrix4x4 m;
    m.translate(100, 100);
    // For the rotated row the clip becomes a diamond with its top at (100, 100), its sides at
    // about x = 72 and 128 and its bottom near y = 157. Turned back, (120, 110) is about (21, -7)
    // in the group: inside the black square but above the clip. It also lies in the bounding box
    // of the diamond, so a clip reduced to that box would paint it black and fail.
    m.rotate(float(rotation), 0, 0, 1);
    group->setMatrix(m);
    auto *clipNode = scene.add(new QSGClipNode, group);
    clipNode->setIsRectangular(true);
    clipNode->setClipRect(clip);
    // Unclipped, this square would blacken 50..150 in both directions around the group's origin.
    scene.add(Scene::rectangle(QRectF(-50, -50, 100, 100), Qt::black), clipNode);
    scene.frame();

    QFETCH(QPoint, inside);
    QFETCH(QPoint, outside);
    QCOMPARE(scene.device.panelPixel(inside.x(), inside.y()), 0);
    QCOMPARE(scene.device.panelPixel(outside.x(), outside.y()), 255);

    // An empty clip keeps the subtree out of the frame, and what it showed is repainted as paper.
    LogCapture log("noteva.renderer");
    clipNode->setClipRect(QRectF(0, 0, 0, 0));
    // setClipRect() does not mark the node dirty, so without this call the renderer would not
    // learn of the new clip.
    clipNode->markDirty(QSGNode::DirtyGeometry);
    scene.frame();
    QVERIFY(primitives(log).contains(QStringLiteral("/0 primitives")));
    QCOMPARE(scene.device.panelPixel(inside.x(), inside.y()), 255);
}

void TestEPRenderer::waveformFollowsContent()
{
    Scene scene;
    auto *box = scene.add(Scene::rectangle(QRectF(100, 100, 50, 50), Qt::black));
    scene.settle();

    const QGlyphRun run = textRun(QStringLiteral("Text"), 30);
    QImage picture(8, 8, QImage::Format_RGB32);
    picture.fill(Qt::black);
    EPTexture texture(picture);

    // Black and white only: Mono. Gray, text or an image: Grayscale.
    const struct {
        const char *name;
        std::function<void()> change;
        EPFramebuffer::WaveformMode waveform;
    } cases[] = {
        {"white", [&] { box->setColor(Qt::white); box->update(); }, EPFramebuffer::Mono},
        {"gray", [&] { box->setColor(Qt::gray); box->update(); }, EPFramebuffer::Grayscale},
        {"black", [&] { box->setColor(Qt::black); box->update(); }, EPFramebuffer::Mono},
        {"text", [&] {
             auto *text = scene.add(new EPGlyphNode);
             text->setGlyphs(QPointF(300, 300 + run.rawFont().ascent()), run);
             text->update();
         }, EPFramebuffer::Grayscale},
        {"image", [&] {
             auto *image = scene.add(new EPImageNode);
             image->setTexture(&texture);
             image->setTargetRect(QRectF(600, 600, 8, 8));
             image->setSubSourceRect(QRectF(0, 0, 1, 1));
             image->update();
         }, EPFramebuffer::Grayscale},
    };
    for (const auto &c : cases) {
        scene.forgetUpdates();
        c.change();
        scene.frame();
        const auto updates = scene.updates();
        QVERIFY2(updates.size() == 1, c.name);
        QVERIFY2(updates[0].waveform == uint32_t(c.waveform), c.name);
    }
}

void TestEPRenderer::nullFramebufferSendsNothing()
{
    // A device of its own, whose framebuffer cannot be set up.
    EmuRoot device;
    // The fault has to be in place before the framebuffer is constructed, as its image is already
    // expected to be null right after that.
    device.injectFault("dev/fb0", "FBIOGET_FSCREENINFO", EIO);
    EPFramebuffer framebuffer;
    QVERIFY(framebuffer.framebufferImage.isNull());

    EPRenderContext context(nullptr);
    EPRenderer renderer(&context, &framebuffer, EPFlushPolicy::Options());
    QSGRootNode root; // goes first, and leaves the renderer as it goes
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    renderer.setRootNode(&root);
    QT_WARNING_POP
    root.appendChildNode(Scene::rectangle(QRectF(0, 0, 100, 100), Qt::gray));
    LogCapture log("noteva.renderer");
    context.renderNextFrame(&renderer, 0);
    context.renderNextFrame(&renderer, 0);
    QCOMPARE(primitives(log), QStringLiteral(" - 0/1 primitives drawn, 1 covered"));
    QVERIFY(device.updates().empty());
}

void TestEPRenderer::dumpsEveryFrame()
{
    QTemporaryDir dir;
    const QString previous = QDir::currentPath();
    QDir::setCurrent(dir.path());

    // The variable is there only while the Scene is built, yet all three frames are dumped, so it
    // is read during construction. Taking it away at once keeps the scenes of later tests from
    // dumping.
    qputenv("EPRENDERER_DUMP_BUFFERS", "1");
    Scene scene;
    qunsetenv("EPRENDERER_DUMP_BUFFERS");
    auto *box = scene.add(Scene::rectangle(QRectF(100, 100, 50, 50), Qt::black));
    scene.frame();
    box->setRect(QRectF(200, 100, 50, 50));
    box->update();
    scene.frame();
    scene.frame();
    // A failing QCOMPARE returns from the test at once. The old directory is restored before the
    // first one, so that a failure cannot leave later tests in a temporary directory that has been
    // removed.
    QDir::setCurrent(previous);

    QCOMPARE(QDir(dir.path()).entryList(QDir::Files),
             QStringList({"frame_0001.png", "frame_0002.png", "frame_0003.png"}));
    // Damaged area shows the frame, the old place is tinted blue, the rest is hatched over green.
    const QImage second(dir.filePath("frame_0002.png"));
    QCOMPARE(second.size(), Screen.size());
    const QRgb oldPlace = second.pixel(120, 120);
    QVERIFY(qBlue(oldPlace) > 200 && qRed(oldPlace) > 100 && qRed(oldPlace) < 160);
    QCOMPARE(second.pixel(220, 120), qRgb(0, 0, 0));
    int green = 0;
    // The hatching leaves some pixels green and covers others, so a run of 20 must hold both.
    for (int x = 700; x < 720; ++x)
        green += second.pixel(x, 900) == qRgb(0, 255, 0);
    QVERIFY(green > 0 && green < 20);
    // Nothing was damaged in the third frame: no content at all, only the hatching.
    const QImage third(dir.filePath("frame_0003.png"));
    green = 0;
    // These pixels lie within the black box, which covers x from 200 to 249 since the second
    // frame. Green among them shows that the box was left out of the dump.
    for (int x = 210; x < 230; ++x)
        green += third.pixel(x, 120) == qRgb(0, 255, 0);
    QVERIFY(green > 0);
}

void TestEPRenderer::fillsMatchThePainter_data()
{
    QTest::addColumn<QColor>("color");
    QTest::addColumn<QPointF>("offset");
    QTest::addColumn<qreal>("border");
    QTest::addColumn<qreal>("radius");
    QTest::newRow("white") << QColor(Qt::white) << QPointF(0, 0) << 0.0 << 0.0;
    QTest::newRow("light gray, moved") << QColor(Qt::lightGray) << QPointF(33, 7) << 0.0 << 0.0;
    QTest::newRow("odd color") << QColor(0x12, 0x9a, 0xfe) << QPointF(-5, 12) << 0.0 << 0.0;
    // The left edge lands on 210.5, so its pixel column is half covered and blends with the black
    // below.
    QTest::newRow("half-pixel move") << QColor(0x80, 0x80, 0x80) << QPointF(10.5, 3) << 0.0 << 0.0;
    QTest::newRow("framed") << QColor(Qt::white) << QPointF(4, 4) << 3.0 << 0.0;
    QTest::newRow("rounded") << QColor(Qt::lightGray) << QPointF(0, 0) << 0.0 << 12.0;
    QTest::newRow("rounded, thin frame") << QColor(0x33, 0x66, 0x99) << QPointF(-7, 2) << 1.5 << 30.0;
    QTest::newRow("round all over") << QColor(Qt::white) << QPointF(0, 0) << 2.0 << 100.0;
}

// Every rectangle's pixels are what QPainter makes of it on the device's format, whichever way it is drawn.
void TestEPRenderer::fillsMatchThePainter()
{
    QFETCH(QColor, color);
    QFETCH(QPointF, offset);
    QFETCH(qreal, border);
    QFETCH(qreal, radius);
    const QRectF rect(200, 300, 120, 90);
    Scene scene;
    // Partly covered edge pixels mix with what is below them, so both images have to start from
    // the same black.
    scene.add(Scene::rectangle(Screen, Qt::black));
    QSGTransformNode *moved = scene.add(translation(offset.x(), offset.y()));
    EPRectangleNode *node = Scene::rectangle(rect, color);
    node->setPenColor(Qt::darkGray);
    node->setPenWidth(border);
    node->setRadius(radius);
    node->update();
    scene.add(node, moved);
    scene.frame();

    QImage expected(Screen.size(), QImage::Format_RGB16);
    expected.fill(Qt::black);
    QPainter painter(&expected);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(offset);
    // The node's own paint() draws the reference through an ordinary QPainter. A difference then
    // comes from the way the renderer gets its pixels, not from a second idea of the shape.
    node->paint(&painter);
    painter.end();
    const QImage &device = scene.framebuffer()->framebufferImage;
    const QRect around = rect.translated(offset).toAlignedRect().adjusted(-2, -2, 2, 2);
    const QString difference = firstDifference(device, expected, around);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
}

// A frame writes the device image only where it is damaged: strokes drawn there by others stay.
void TestEPRenderer::framePaintsOnlyItsDamage()
{
    Scene scene;
    scene.add(Scene::rectangle(Screen, Qt::white));
    auto *box = scene.add(Scene::rectangle(QRectF(100, 100, 50, 50), Qt::black));
    scene.settle();
    QImage &device = scene.framebuffer()->framebufferImage;
    QPainter stroke(&device);
    stroke.fillRect(QRect(600, 600, 10, 10), Qt::black);
    // The painter has to end before the frame, as an image takes one active painter at a time.
    stroke.end();

    box->setColor(Qt::lightGray);
    box->update();
    scene.frame();
    QCOMPARE(regionOf(scene.updates().back()), QRect(100, 100, 50, 50));
    // The white rectangle covers the whole screen: had the frame repainted outside the box, it
    // would have wiped out the stroke.
    QCOMPARE(scene.device.framebufferPixel(605, 605), 0);
    // Light gray is 192 in each channel. In RGB16 the five bits of red and blue expand to 198 and
    // the six bits of green to 195, and Qt's weighted gray of these is 196, not 192.
    QCOMPARE(scene.device.framebufferPixel(125, 125), 196);
}

// Painting the same button again, elsewhere or over other paper, gives what QPainter gives there, however
// the pixels come about.
void TestEPRenderer::repaintsMatchThePainter()
{
    struct Step {
        QPoint offset;
        QColor fill;
        QColor paper;
    };
    // The order matters. The first three steps move one look over white paper, and the fourth
    // changes the fill without moving. The fifth has the fill and place of the first but black
    // paper: outside the rounded corners the paper shows, so pixels carried over from the first
    // step would leave them white. The last goes back to white paper at a new place.
    const Step steps[] = {
        {{10, 10}, Qt::lightGray, Qt::white},
        {{500, 300}, Qt::lightGray, Qt::white},
        {{37, 801}, Qt::lightGray, Qt::white},  // a third time, at a third place
        {{37, 801}, Qt::white, Qt::white},
        {{10, 10}, Qt::lightGray, Qt::black},   // the same button over other paper
        {{222, 1500}, Qt::lightGray, Qt::white},
    };
    const QGlyphRun run = textRun(QStringLiteral("Button 7"), 40);
    QVERIFY(!run.glyphIndexes().isEmpty());

    Scene scene;
    EPRectangleNode *paper = scene.add(Scene::rectangle(Screen, Qt::white));
    QSGTransformNode *moved = scene.add(translation(0, 0));
    EPRectangleNode *button = Scene::rectangle(QRectF(0, 0, 400, 200), Qt::white);
    button->setPenColor(Qt::black);
    button->setPenWidth(3);
    button->setRadius(12);
    button->update();
    scene.add(button, moved);
    auto *label = new EPGlyphNode;
    label->setGlyphs(QPointF(100, 70 + run.rawFont().ascent()), run);
    label->update();
    scene.add(label, moved);

    // One scene runs through all steps, so whatever the renderer keeps from an earlier step can
    // come into play in a later one.
    for (const Step &step : steps) {
        QMatrix4x4 m;
        m.translate(float(step.offset.x()), float(step.offset.y()));
        moved->setMatrix(m);
        paper->setColor(step.paper);
        paper->update();
        button->setColor(step.fill);
        button->update();
        scene.frame();

        QImage expected(Screen.size(), QImage::Format_RGB16);
        expected.fill(step.paper);
        QPainter painter(&expected);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.translate(step.offset);
        button->paint(&painter);
        label->paint(&painter);
        painter.end();
        const QImage &device = scene.framebuffer()->framebufferImage;
        const QRect around = QRect(step.offset, QSize(400, 200)).adjusted(-2, -2, 2, 2);
        const QString difference = firstDifference(device, expected, around);
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
    }
}

EPAPER_TEST_MAIN(TestEPRenderer)
#include "tst_eprenderer.moc"
