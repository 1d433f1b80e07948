// The e-paper nodes: the flags that steer the renderer and flush policy, and what each node paints,
// rendered into the emulated framebuffer.
#include "scenefixture.h"

#include <QtPlugin>

// Checks the nodes at two levels. Some tests set up a node by itself, call update() and read the
// fields it leaves behind, such as grayscale, translucent and rect. Others add nodes to a Scene,
// let frame() render them and compare single pixels of the emulated framebuffer with gray values
// worked out by hand. Properties are set first and update() follows, since the checks read what it
// derived from them.
Q_IMPORT_PLUGIN(EpaperIntegrationPlugin)

#include "epaper/epglyphnode.h"
#include "epaper/epimagenode.h"
#include "epaper/eplayer.h"
#include "epaper/eppainternode.h"
#include "epaper/eptexturefactory.h"

#include <QPainter>
#include <QQuickItem>
#include <QTest>
#include <QTextLayout>

class TestEPNodes : public QObject
{
    Q_OBJECT

private slots:
    // First: texture ids count over the process.
    void texturesAndLayers();
    void rectangleFlags_data();
    void rectangleFlags();
    void nodesCarryTheirKind();
    void rectanglePainting();
    void imageScalesToNearestPixel();
    void imageWithoutContentPaintsNothing();
    void unsupportedImageFeaturesWarnOnce();
    void glyphNodePaintsText();
    void painterNodePaintsItsItem();
};

namespace {

QColor gray(int level, int alpha = 255)
{
    return QColor(level, level, level, alpha);
}

class PaintedBox : public QQuickPaintedItem
{
public:
    int paints = 0;
    void paint(QPainter *painter) override
    {
        ++paints;
        painter->drawRect(QRectF(0.5, 0.5, width() - 1, height() - 1));
        painter->fillRect(QRectF(width() / 2, 0, width() / 2, height()), Qt::black);
    }
};

} // namespace

// Each row names the properties of a rectangle and the two flags expected after update().
// Grayscale stands for paint other than opaque black and white, translucent for a rectangle
// through which what lies below can show.
void TestEPNodes::rectangleFlags_data()
{
    QTest::addColumn<QColor>("color");
    QTest::addColumn<QColor>("penColor");
    QTest::addColumn<qreal>("penWidth");
    QTest::addColumn<qreal>("radius");
    QTest::addColumn<bool>("grayscale");
    QTest::addColumn<bool>("translucent");

    QTest::newRow("white") << QColor(Qt::white) << QColor(Qt::transparent) << 0.0 << 0.0 << false << false;
    QTest::newRow("black") << QColor(Qt::black) << QColor(Qt::transparent) << 0.0 << 0.0 << false << false;
    // Rounded corners leave part of the rectangle uncovered, which makes it translucent although
    // its colour is opaque. The curved edge does not set grayscale.
    QTest::newRow("white, radius 4") << QColor(Qt::white) << QColor(Qt::transparent) << 0.0 << 4.0 << false << true;
    QTest::newRow("90 % white") << QColor(255, 255, 255, 230) << QColor(Qt::transparent) << 0.0 << 0.0 << true
                                << true;
    QTest::newRow("gray") << gray(128) << QColor(Qt::transparent) << 0.0 << 0.0 << true << false;
    QTest::newRow("transparent") << QColor(Qt::transparent) << QColor(Qt::transparent) << 0.0 << 0.0 << false
                                 << true;
    QTest::newRow("black border") << QColor(Qt::white) << QColor(Qt::black) << 2.0 << 0.0 << false << false;
    QTest::newRow("gray border") << QColor(Qt::white) << gray(100) << 2.0 << 0.0 << true << false;
    QTest::newRow("half-transparent border") << QColor(Qt::white) << gray(0, 128) << 2.0 << 0.0 << true << true;
    // The pen colour counts for grayscale even at width 0, but for translucency it takes a width:
    // the row above differs in the width alone and expects both flags. A fully transparent pen, as
    // in the first rows, sets neither.
    QTest::newRow("half-transparent colour, no width") << QColor(Qt::white) << gray(0, 128) << 0.0 << 0.0 << true
                                                       << false;
}

void TestEPNodes::rectangleFlags()
{
    QFETCH(QColor, color);
    QFETCH(QColor, penColor);
    QFETCH(qreal, penWidth);
    QFETCH(qreal, radius);

    EPRectangleNode node;
    node.setColor(color);
    node.setPenColor(penColor);
    node.setPenWidth(penWidth);
    node.setRadius(radius);
    node.update();
    QTEST(node.grayscale, "grayscale");
    QTEST(node.translucent, "translucent");
}

void TestEPNodes::nodesCarryTheirKind()
{
    QQuickItem owner;
    PaintedBox painted;
    EPRectangleNode rectangle;
    EPImageNode image;
    EPGlyphNode glyph;
    EPPainterNode painter(&painted);
    QSGGeometryNode plain;
    const struct {
        QSGNode *node;
        EPNode *epNode;
        EPNode::Kind kind;
    } cases[] = {{&rectangle, &rectangle, EPNode::RectangleKind},
                 {&image, &image, EPNode::ImageKind},
                 {&glyph, &glyph, EPNode::GlyphKind},
                 {&painter, &painter, EPNode::PainterKind},
                 {&plain, nullptr, EPNode::NoKind}};
    for (const auto &c : cases) {
        QCOMPARE(EPNode::kind(c.node), c.kind);
        QCOMPARE(EPNode::fromNode(c.node), c.epNode);
        if (c.epNode) {
            QVERIFY(c.node->flags() & QSGNode::IsVisitableNode);
            // The kind is kept in the flag word from bit 28 up, beside Qt's own flags. The word is
            // read as a signed int, so a kind of 8 or more would set the sign bit and come back
            // negative.
            QCOMPARE(int(c.node->flags()) >> 28, int(c.kind));
            QCOMPARE(static_cast<QSGGeometryNode *>(c.node)->geometry(), EPNode::sharedGeometry());
            QCOMPARE(static_cast<QSGGeometryNode *>(c.node)->geometry()->vertexCount(), 0);
        }
    }
    // No update() has run on these nodes, so the flags checked here are set from construction on.
    QVERIFY(image.grayscale);
    QVERIFY(glyph.grayscale && glyph.translucent);
    QVERIFY(painter.grayscale && painter.translucent);
}

void TestEPNodes::rectanglePainting()
{
    Scene scene;
    // A 10 x 10 white square with a 2-pixel black border: the border lies on the outer two pixels.
    auto *bordered = scene.add(Scene::rectangle(QRectF(100, 100, 10, 10), Qt::white));
    bordered->setPenColor(Qt::black);
    bordered->setPenWidth(2);
    bordered->update();
    // Vertical gradient from black to white.
    auto *gradient = scene.add(Scene::rectangle(QRectF(200, 100, 50, 101), Qt::red));
    gradient->setGradientStops({{0.0, Qt::black}, {1.0, Qt::white}});
    gradient->update();
    // One stop is no gradient: the plain colour is painted.
    auto *oneStop = scene.add(Scene::rectangle(QRectF(300, 100, 20, 20), Qt::black));
    oneStop->setGradientStops({{0.0, Qt::white}});
    oneStop->update();
    // A radius beyond half the shorter side is limited to it, in both directions: round ends.
    auto *rounded = scene.add(Scene::rectangle(QRectF(400, 100, 40, 10), Qt::black));
    // With a height of 10 the radius becomes 5, and the left end is a half circle about (405,
    // 105). The centre of pixel (403, 101) is about 3.8 away and black; with a radius of 20 across
    // and 5 down it would lie outside the ellipse. Pixel (400, 100) is about 6.4 away and stays
    // white.
    rounded->setRadius(100);
    rounded->update();
    // Transparent without border paints nothing over the black rectangle below it.
    scene.add(Scene::rectangle(QRectF(500, 100, 20, 20), Qt::black));
    scene.add(Scene::rectangle(QRectF(500, 100, 20, 20), Qt::transparent));
    scene.frame();

    const EmuRoot &d = scene.device;
    // The table takes pixels on both sides of an edge. The bordered square covers x from 100 to
    // 109: 100 and 101 are border, 102 to 107 inside, 108 and 109 border again, 99 and 110 paper.
    const struct {
        int x, y, gray;
    } pixels[] = {{100, 100, 0},   {101, 105, 0},   {102, 105, 255}, {107, 105, 255}, {108, 105, 0},
                  {109, 109, 0},   {110, 105, 255}, {105, 110, 255}, {99, 105, 255},  {225, 100, 0},
                  {225, 200, 255}, {310, 110, 0},   {401, 105, 0},   {403, 101, 0},   {438, 105, 0},
                  {400, 100, 255}, {439, 109, 255}, {510, 110, 0}};
    for (const auto &p : pixels)
        QVERIFY2(qAbs(d.framebufferPixel(p.x, p.y) - p.gray) < 16,
                 qPrintable(QStringLiteral("(%1, %2) is %3").arg(p.x).arg(p.y).arg(d.framebufferPixel(p.x, p.y))));
    // Half way down the gradient is mid gray, the same across the whole width.
    const int middle = d.framebufferPixel(205, 150);
    // The centre of row 150 is 50.5 of 101 rows down, exactly half, which makes about 127; the
    // bounds leave room for rounding.
    QVERIFY2(middle > 100 && middle < 155, qPrintable(QString::number(middle)));
    QCOMPARE(d.framebufferPixel(245, 150), middle);
}

void TestEPNodes::imageScalesToNearestPixel()
{
    Scene scene;
    QImage checker(2, 2, QImage::Format_RGB32);
    checker.setPixel(0, 0, qRgb(0, 0, 0));
    checker.setPixel(1, 0, qRgb(255, 255, 255));
    checker.setPixel(0, 1, qRgb(255, 255, 255));
    checker.setPixel(1, 1, qRgb(0, 0, 0));
    EPTexture texture(checker);

    auto *image = scene.add(new EPImageNode);
    image->setTexture(&texture);
    image->setTargetRect(QRectF(50, 60, 8, 8));
    image->setSubSourceRect(QRectF(0, 0, 1, 1));
    image->update();
    QCOMPARE(image->rect, QRect(50, 60, 8, 8));
    QVERIFY(!image->translucent);
    scene.frame();

    // Each source pixel becomes a 4 x 4 block of pure black or white: nothing in between.
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            // (5, 1) lies in block 1 + 0, an odd sum, and shows the white source pixel (1, 0); (5,
            // 6) lies in block 1 + 1 and shows the black pixel (1, 1).
            const int expected = ((x / 4) + (y / 4)) % 2 ? 255 : 0;
            QCOMPARE(scene.device.framebufferPixel(50 + x, 60 + y), expected);
        }
    }

    // A cut-out of the right column, stretched over the target.
    image->setSubSourceRect(QRectF(0.5, 0, 0.5, 1));
    image->update();
    scene.frame();
    // Half of two columns is column 1 alone, white above black. The switch comes after row 63,
    // half way down the target.
    QCOMPARE(scene.device.framebufferPixel(50, 60), 255);
    QCOMPARE(scene.device.framebufferPixel(57, 63), 255);
    QCOMPARE(scene.device.framebufferPixel(50, 64), 0);

    EPTexture withAlpha(QImage(2, 2, QImage::Format_ARGB32));
    image->setTexture(&withAlpha);
    image->update();
    QVERIFY(image->translucent);
}

void TestEPNodes::imageWithoutContentPaintsNothing()
{
    EPTexture texture(QImage(4, 4, QImage::Format_RGB32));
    // Each case spoils one of the three things the node needs to paint: a texture, a source area
    // or a target. A null rect after update() is how the node says that it has nothing to paint.
    const struct {
        const char *name;
        bool texture;
        QRectF target;
        QRectF subSource;
    } cases[] = {{"no image", false, QRectF(0, 0, 4, 4), QRectF(0, 0, 1, 1)},
                 {"empty sub-source", true, QRectF(0, 0, 4, 4), QRectF(0, 0, 0, 1)},
                 {"invalid target", true, QRectF(0, 0, -4, 4), QRectF(0, 0, 1, 1)}};
    for (const auto &c : cases) {
        EPImageNode node;
        node.setTargetRect(c.target);
        if (c.texture)
            node.setTexture(&texture);
        node.setSubSourceRect(c.subSource);
        node.update();
        QVERIFY2(node.rect.isNull(), c.name);
    }

    // The first texture fixes the target when none was given.
    EPImageNode node;
    // No update() is needed for this: setTexture() itself takes the size of the 4 x 4 texture and
    // puts the target at the origin.
    node.setTexture(&texture);
    QCOMPARE(node.targetRect, QRect(0, 0, 4, 4));
}

void TestEPNodes::unsupportedImageFeaturesWarnOnce()
{
    LogCapture log("default");
    // The second node adds no line to the log, so a warning is given once over all nodes, not once
    // for each. A test that ran earlier and called one of these setters would use up its line and
    // leave the list below short. The wrap mode line comes twice because the horizontal and the
    // vertical setter warn separately.
    for (int i = 0; i < 2; ++i) {
        EPImageNode node;
        node.setMirror(true);
        node.setMipmapFiltering(QSGTexture::Linear);
        node.setHorizontalWrapMode(QSGTexture::Repeat);
        node.setVerticalWrapMode(QSGTexture::Repeat);
        node.setInnerTargetRect(QRectF(1, 2, 3, 4));
        node.setInnerSourceRect(QRectF(0, 0, 1, 1));
        node.setFiltering(QSGTexture::Linear);
    }
    QCOMPARE(log.messages(),
             QStringList({"FIXME: mirroring not supported", "FIXME: mipmap filtering not supported",
                          "FIXME: wrapmode not supported", "FIXME: wrapmode not supported",
                          "FIXME, setting node inner target rect for image node not supported: QRectF(1,2 3x4)",
                          "FIXME, setting node inner source rect for image node not supported: QRectF(0,0 1x1)"}));
}

void TestEPNodes::glyphNodePaintsText()
{
    Scene scene;
    const QGlyphRun run = textRun(QStringLiteral("HHHH"), 40);
    QVERIFY(run.rawFont().isValid());
    const QPointF topLeft(300, 400);

    QQuickItem owner;
    auto *glyphs = scene.add(new EPGlyphNode);
    glyphs->setOwnerElement(&owner);
    // Glyphs are placed by their baseline. Adding the ascent puts the top of the line, not the
    // baseline, at y = 400.
    glyphs->setGlyphs(topLeft + QPointF(0, run.rawFont().ascent()), run);
    glyphs->setColor(Qt::black);
    glyphs->update();
    QVERIFY(glyphs->grayscale);

    // The box is measured from the glyphs: capitals start below the top of the line.
    const QRect box = glyphs->rect;
    QVERIFY2(box.top() > 400 && box.top() < 420 && box.left() >= 300 && box.width() > 60,
             qPrintable(QStringLiteral("%1,%2 %3x%4").arg(box.x()).arg(box.y()).arg(box.width()).arg(box.height())));
    scene.frame();

    // Dark stems inside the box, white paper above it.
    int dark = 0;
    for (int x = box.left(); x <= box.right(); ++x)
        dark += scene.device.framebufferPixel(x, box.center().y()) < 64;
    QVERIFY(dark > 8);
    for (int x = box.left(); x <= box.right(); x += 3)
        QCOMPARE(scene.device.framebufferPixel(x, box.top() - 2), 255);

    // Text that is not smoothed is black and white.
    owner.setSmooth(false);
    glyphs->update();
    QVERIFY(!glyphs->grayscale);
    QCOMPARE(glyphs->baseLine(), topLeft + QPointF(0, run.rawFont().ascent()));
}

void TestEPNodes::painterNodePaintsItsItem()
{
    Scene scene;
    auto *item = new PaintedBox;
    // Fractions are cut off, not rounded: 40.7 x 20.2 gives a node rect of 40 x 20, where rounding
    // would make it 41 wide.
    item->setSize(QSizeF(40.7, 20.2));
    auto *transform = scene.add(new QSGTransformNode);
    QMatrix4x4 matrix;
    matrix.translate(600, 700);
    transform->setMatrix(matrix);
    auto *node = scene.add(new EPPainterNode(item), transform);
    QCOMPARE(node->rect, QRect(0, 0, 40, 20));
    scene.frame();

    // Black frame and right half, white left inside: painted straight into the screen.
    QCOMPARE(item->paints, 1);
    // Seen from the item, these pixels are x = 0 on the frame, 10 in the unpainted left half, 30
    // in the black right half, which starts near 20, and 41 beyond the item.
    QVERIFY(scene.device.framebufferPixel(600, 710) < 100);
    QCOMPARE(scene.device.framebufferPixel(610, 710), 255);
    QCOMPARE(scene.device.framebufferPixel(630, 710), 0);
    QCOMPARE(scene.device.framebufferPixel(641, 710), 255);

    node->setTextureSize(QSize(30, 10));
    QCOMPARE(item->size(), QSizeF(30, 10));

    // Once the item is gone the node paints nothing and does not crash.
    delete item;
    // The node stays in the tree without its item. Marking it dirty makes the next frame take it
    // up again, and its old place must come back as paper.
    node->markDirty(QSGNode::DirtyMaterial);
    scene.frame();
    QCOMPARE(scene.device.framebufferPixel(630, 710), 255);
}

void TestEPNodes::texturesAndLayers()
{
    QImage picture(3, 5, QImage::Format_ARGB32_Premultiplied);
    EPTextureFactory factory(picture);
    QCOMPARE(factory.textureSize(), QSize(3, 5));
    QCOMPARE(factory.textureByteCount(), 3 * 5 * 4);

    // The caller owns what createTexture() returns. Each call makes a new texture with the next
    // id, even from the same factory.
    std::unique_ptr<QSGTexture> first(factory.createTexture(nullptr));
    std::unique_ptr<QSGTexture> second(factory.createTexture(nullptr));
    QCOMPARE(first->textureId(), 1);
    QCOMPARE(second->textureId(), 2);
    QCOMPARE(first->textureSize(), QSize(3, 5));
    QVERIFY(first->hasAlphaChannel());
    QVERIFY(!first->isAtlasTexture());
    QCOMPARE(first->normalizedTextureSubRect(), QRectF(0, 0, 3, 5));

    LogCapture log("default");
    EPLayer layer;
    EPLayer another;
    // Layers count their ids apart from textures, and from 0: the textures above have already
    // taken 1 and 2.
    QCOMPARE(layer.textureId(), 0);
    QCOMPARE(another.textureId(), 1);
    QCOMPARE(log.messages().count(QStringLiteral("Layers are not supported and don't make sense")), 2);
    QCOMPARE(layer.textureSize(), QSize(-1, -1));
    QVERIFY(!layer.updateTexture());
    QVERIFY(layer.toImage().isNull());
    layer.setHasMipmaps(true);
    QVERIFY(layer.hasMipmaps());
}

EPAPER_TEST_MAIN(TestEPNodes)
#include "tst_epnodes.moc"
