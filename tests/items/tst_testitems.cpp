// The painted items of the test pages on their own: the display test item's sets, pictures and direct
// display on an emulated panel, the triangle's shapes and the drawing area's frame.
#include "emuroot.h"
#include "messagecapture.h"
#include "epaper/epframebuffer.h"
#include "items/drawingarea.h"
#include "items/epdtestitem.h"

#include <QMutex>
#include <QPainter>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

// Checks the painted items without showing a window: each test makes an item on the stack, sets
// its properties directly or through the meta-object, and samples pixels of an in-memory image
// that paint() was run on. Signal spies count notifications, to tell real changes from repeated
// values. The display test goes further: it pushes pictures to an emulated panel, then compares
// the update log, the panel pixels, the reported times and the captured debug lines with one
// another.
class DebugLines : public MessageCapture
{
public:
    QStringList lines() const { return texts(); }
};

// qGray weighs the three channels, with weights that add up to one, so a neutral colour comes back
// unchanged: (77, 77, 77) reads as 77.
int grayAt(const QImage &image, int x, int y)
{
    return qGray(image.pixel(x, y));
}

// What the item paints over a canvas of a known gray.
QImage painted(QQuickPaintedItem &item, const QSize &size, QColor canvas = QColor(77, 77, 77))
{
    QImage image(size, QImage::Format_ARGB32);
    // The default gray of 77 matches none of the picture tones (255, 0 and 128), so a pixel still
    // reading 77 was not painted.
    image.fill(canvas);
    QPainter painter(&image);
    // paint() is called directly, so no scene graph takes part. An item whose shape depends on its
    // size needs setSize() first, as here nothing else gives it one.
    item.paint(&painter);
    return image;
}

} // namespace

// Qt Test runs the private slots in the order they are declared and feeds triangleShapes() from
// the slot of the same name ending in _data. The order matters to displayImage(), whose averages
// cover the whole process.
class TestItems : public QObject
{
    Q_OBJECT

private slots:
    void imageSets();
    void pictures();
    void currentImageBounds();
    void displayImage();
    void triangleShapes_data();
    void triangleShapes();
    void triangleProperties();
    void drawingAreaFrames();
};

void TestItems::imageSets()
{
    EPDTestItem item;
    QSignalSpy setChanged(&item, &EPDTestItem::lotsOfTextChanged);
    QCOMPARE(item.imageCount(), 7);
    QCOMPARE(item.images(), QStringList({"white", "dark", "gray", "white", "dark", "text", "white"}));

    // Position 3 exists in both sets (7 and 15 pictures), so the check below tells a kept position
    // from one that was reset.
    item.setCurrentImage(3);
    item.setLotsOfText(true);
    QCOMPARE(setChanged.count(), 1);
    QCOMPARE(item.property("imageCount").toInt(), 15);
    QCOMPARE(item.images(), QStringList({"gray", "gray", "white", "dark", "text", "text-1", "text-2", "text-3",
                                         "text-4", "text-5", "text-6", "text-7", "text-8", "text-9", "white"}));
    QCOMPARE(item.currentImage(), 3); // the position stays

    item.setLotsOfText(true);
    QCOMPARE(setChanged.count(), 1);
    item.setLotsOfText(false);
    QCOMPARE(setChanged.count(), 2);
    QCOMPARE(item.imageCount(), 7);

    // The other properties notify only real changes too.
    QSignalSpy current(&item, &EPDTestItem::currentImageChanged);
    QSignalSpy full(&item, &EPDTestItem::fullUpdatesChanged);
    QSignalSpy total(&item, &EPDTestItem::totalUpdateTimeChanged);
    // These are the values the item already has: position 3 survived both switches of the set, and
    // the other two are still at their defaults.
    item.setCurrentImage(3);
    item.setFullUpdates(false);
    item.setTotalUpdateTime(0);
    QCOMPARE(current.count() + full.count() + total.count(), 0);
    item.setCurrentImage(4);
    item.setFullUpdates(true);
    item.setTotalUpdateTime(12);
    QCOMPARE(current.count() + full.count() + total.count(), 3);
}

// Every picture either set names is in the resources, full-screen, with the look its name promises.
void TestItems::pictures()
{
    EPDTestItem item;
    item.setLotsOfText(true);
    QStringList names = item.images();
    item.setLotsOfText(false);
    names += item.images();
    // The long set brings gray, white, dark, text and text-1 to text-9; the short one adds no new
    // name, which leaves 13.
    names.removeDuplicates();
    QCOMPARE(names.size(), 13);

    for (const QString &name : names) {
        const QImage image(":/" + name + ".png");
        QVERIFY2(!image.isNull(), qPrintable(name));
        QCOMPARE(image.size(), QSize(1404, 1872));
        QVERIFY2(image.allGray(), qPrintable(name));
        // Fields are one tone; a page of text is ink on paper, mostly paper.
        const int paper = grayAt(image, 0, 0);
        int ink = 0;
        // Every third pixel in both directions is sampled. A pixel counts as ink when it differs
        // from the top left corner by more than 40 gray levels, so slight shading of the paper is
        // not counted.
        for (int y = 0; y < 1872; y += 3)
            for (int x = 0; x < 1404; x += 3)
                ink += qAbs(grayAt(image, x, y) - paper) > 40;
        // 1404 / 3 = 468 columns by 1872 / 3 = 624 rows gives 292032 samples. A text page must
        // therefore have more than 5840 and fewer than 146016 of them as ink.
        const int all = 468 * 624;
        if (name.startsWith("text")) {
            QVERIFY2(ink > all / 50 && ink < all / 2, qPrintable(name));
        } else {
            QCOMPARE(ink, 0);
            QCOMPARE(paper, name == "white" ? 255 : name == "dark" ? 0 : 128);
        }
    }
}

void TestItems::currentImageBounds()
{
    EPDTestItem item;
    const QSize screen(1404, 1872);
    QSignalSpy current(&item, &EPDTestItem::currentImageChanged);

    item.setCurrentImage(1);
    QCOMPARE(grayAt(painted(item, screen), 700, 900), 0); // "dark"

    // One past the end is the finished state: nothing is painted and nothing is reset.
    item.setCurrentImage(7);
    QVERIFY(item.getCurrentQImage().isNull());
    QCOMPARE(grayAt(painted(item, screen), 700, 900), 77);
    QCOMPARE(item.currentImage(), 7);

    // Further out starts over at the first picture, announcing the change.
    item.setCurrentImage(8);
    // Cleared after the setter has announced 8, so that the count below holds only the change made
    // by painting itself.
    current.clear();
    QCOMPARE(grayAt(painted(item, screen), 700, 900), 255);
    QCOMPARE(item.currentImage(), 0);
    QCOMPARE(current.count(), 1);

    // A negative position is not wrapped like 8: nothing is painted and the value stays.
    item.setCurrentImage(-1);
    QCOMPARE(grayAt(painted(item, screen), 700, 900), 77);
    QCOMPARE(item.currentImage(), -1);
}

void TestItems::displayImage()
{
    EmuRoot device;
    // Waveform 3 is given a duration of 120 ms, which is the lower bound for the measured times
    // below.
    device.setDuration(3, 120); // Grayscale
    EPFramebuffer *framebuffer = EPFramebuffer::instance();
    QVERIFY(!framebuffer->framebufferImage.isNull());
    // Counts are taken relative to this, so updates logged before the item displays anything do
    // not matter.
    const size_t before = device.updates().size();

    EPDTestItem item;
    item.setCurrentImage(1); // "dark"
    item.setFullUpdates(true);
    QSignalSpy total(&item, &EPDTestItem::totalUpdateTimeChanged);
    DebugLines log;
    QElapsedTimer clock;
    clock.start();
    // Invoked by name from the item's own thread, the call runs to its end before returning. The
    // clock around it thus gives an upper bound for the time the item reports.
    QVERIFY(QMetaObject::invokeMethod(&item, "displayImage"));
    const qint64 took = clock.elapsed();

    auto updates = device.updates();
    QCOMPARE(updates.size(), before + 1);
    // This refers into the local list, which is assigned anew after the second display, so it must
    // not be used past that point.
    const EmuRoot::Update &sent = updates.back();
    QCOMPARE(QRect(int(sent.left), int(sent.top), int(sent.width), int(sent.height)), QRect(0, 0, 1404, 1872));
    QCOMPARE(sent.waveform, 3u);
    QCOMPARE(sent.mode, 1u);
    QVERIFY(sent.waited);
    QCOMPARE(device.panelPixel(700, 900), 0);
    // The picture covers the panel exactly: its first and last rows and columns are dark too.
    for (int x = 0; x < 1404; ++x)
        QVERIFY2(device.panelPixel(x, 0) == 0 && device.panelPixel(x, 1871) == 0, qPrintable(QString::number(x)));
    for (int y = 0; y < 1872; ++y)
        QVERIFY2(device.panelPixel(0, y) == 0 && device.panelPixel(1403, y) == 0, qPrintable(QString::number(y)));
    QCOMPARE(total.count(), 1);
    QVERIFY2(item.totalUpdateTime() >= 120 && item.totalUpdateTime() <= took, qPrintable(QString::number(item.totalUpdateTime())));
    // The first display's average is its own time.
    QCOMPARE(log.lines().filter("Average: ").value(0), QStringLiteral("Average:  %1").arg(item.totalUpdateTime()));

    // A partial one adds its time; the average runs over every display of the process.
    const int first = item.totalUpdateTime();
    item.setCurrentImage(0);
    item.setFullUpdates(false);
    QVERIFY(QMetaObject::invokeMethod(&item, "displayImage"));
    updates = device.updates();
    QCOMPARE(updates.size(), before + 2);
    QCOMPARE(updates.back().mode, 0u);
    QVERIFY(updates.back().waited);
    QCOMPARE(device.panelPixel(700, 900), 255);
    QVERIFY(item.totalUpdateTime() >= first + 120);
    // Two displays so far, with integer division: a total of 245 would be logged as 122.
    QCOMPARE(log.lines().filter("Average: ").value(1), QStringLiteral("Average:  %1").arg(item.totalUpdateTime() / 2));

    // Past the end the panel is left white.
    item.setCurrentImage(1);
    // The panel is made dark first, so the white found afterwards must come from the display at
    // position 7 and not from the earlier white picture.
    QVERIFY(QMetaObject::invokeMethod(&item, "displayImage"));
    item.setCurrentImage(7);
    QVERIFY(QMetaObject::invokeMethod(&item, "displayImage"));
    QCOMPARE(device.panelPixel(700, 900), 255);
    QCOMPARE(device.updates().size(), before + 4);
}

void TestItems::triangleShapes_data()
{
    // The edge is stored as the number behind Qt::Edges: top 1, left 2, right 4, bottom 8, added
    // up for combinations.
    QTest::addColumn<int>("edge");
    QTest::addColumn<QList<QPoint>>("inside");
    QTest::addColumn<QList<QPoint>>("outside");

    // On a 40 x 20 item.
    QTest::newRow("top") << 1 << QList<QPoint>{{20, 2}, {4, 1}, {20, 8}} << QList<QPoint>{{20, 14}, {2, 10}};
    QTest::newRow("left") << 2 << QList<QPoint>{{2, 10}, {1, 2}, {16, 10}} << QList<QPoint>{{30, 10}, {20, 2}};
    // Two adjacent edges fill the half of the item at their shared corner. Here the slope runs
    // from (40, 0) to (0, 20), so at x = 30 it lies at y = 5: (30, 2) is inside and (30, 12)
    // outside.
    QTest::newRow("top and left") << 3 << QList<QPoint>{{2, 2}, {30, 2}, {2, 15}} << QList<QPoint>{{37, 17}, {30, 12}};
    QTest::newRow("right") << 4 << QList<QPoint>{{37, 10}, {38, 2}, {24, 10}} << QList<QPoint>{{10, 10}, {20, 2}};
    QTest::newRow("top and right") << 5 << QList<QPoint>{{37, 2}, {10, 2}, {37, 15}} << QList<QPoint>{{2, 17}, {10, 12}};
    QTest::newRow("bottom") << 8 << QList<QPoint>{{20, 17}, {4, 19}, {20, 12}} << QList<QPoint>{{20, 5}, {2, 10}};
    QTest::newRow("left and bottom") << 10 << QList<QPoint>{{2, 17}, {30, 17}, {2, 4}} << QList<QPoint>{{37, 2}, {30, 8}};
    QTest::newRow("right and bottom") << 12 << QList<QPoint>{{37, 17}, {10, 17}, {37, 4}} << QList<QPoint>{{2, 2}, {10, 8}};
    QList<QPoint> everywhere;
    for (int y = 1; y < 20; y += 3)
        for (int x = 1; x < 40; x += 3)
            everywhere << QPoint(x, y);
    // Opposite edges, no edge and all edges draw nothing, which is checked on a grid of 13 by 7
    // points.
    QTest::newRow("left and right") << 6 << QList<QPoint>() << everywhere;
    QTest::newRow("no edge") << 0 << QList<QPoint>() << everywhere;
    QTest::newRow("all edges") << 15 << QList<QPoint>() << everywhere;
}

void TestItems::triangleShapes()
{
    QFETCH(int, edge);
    QFETCH(QList<QPoint>, inside);
    QFETCH(QList<QPoint>, outside);

    Triangle triangle;
    triangle.setSize(QSizeF(40, 20));
    triangle.setEdge(Qt::Edges(edge));
    triangle.setColor(QColor(200, 0, 0));
    const QImage image = painted(triangle, QSize(40, 20), Qt::white);
    // Colours are compared exactly, so sample points must stay clear of the slopes, where a
    // blended pixel would match neither colour.
    for (const QPoint &p : inside)
        QVERIFY2(image.pixelColor(p) == QColor(200, 0, 0), qPrintable(QStringLiteral("(%1, %2) empty").arg(p.x()).arg(p.y())));
    for (const QPoint &p : outside)
        QVERIFY2(image.pixelColor(p) == Qt::white, qPrintable(QStringLiteral("(%1, %2) filled").arg(p.x()).arg(p.y())));
}

void TestItems::triangleProperties()
{
    Triangle triangle;
    QCOMPARE(triangle.edge(), Qt::Edges(Qt::TopEdge));
    QCOMPARE(triangle.color(), QColor(Qt::black));
    QSignalSpy color(&triangle, &Triangle::colorChanged);
    QSignalSpy edge(&triangle, &Triangle::edgeChanged);
    triangle.setColor(Qt::black);
    triangle.setEdge(Qt::TopEdge);
    QCOMPARE(color.count() + edge.count(), 0);
    triangle.setProperty("color", QColor(Qt::gray));
    // Wrapped with fromValue so that the variant carries the flags type itself.
    triangle.setProperty("edge", QVariant::fromValue(Qt::Edges(Qt::LeftEdge | Qt::BottomEdge)));
    QCOMPARE(color.count(), 1);
    QCOMPARE(edge.count(), 1);
    QCOMPARE(triangle.edge(), Qt::LeftEdge | Qt::BottomEdge);
}

void TestItems::drawingAreaFrames()
{
    DrawingArea area;
    QSignalSpy touch(&area, &DrawingArea::touchChanged);
    area.setIsTouchscreen(false);
    QCOMPARE(touch.count(), 0);
    area.setProperty("isTouchscreen", true);
    QCOMPARE(touch.count(), 1);
    QVERIFY(area.isTouchscreen());

    area.setSize(QSizeF(400, 300));
    const QImage image = painted(area, QSize(400, 300));
    // Two dashed frames on white, 10 and 100 pixels in.
    for (int inset : {10, 100}) {
        int ink = 0, paper = 0;
        // Walks down the left side of the frame, keeping 5 pixels away from its corners: 270
        // pixels for the outer frame, 90 for the inner one. Only pure black and pure white count,
        // and both must occur for the line to be dashed.
        for (int y = inset + 5; y < 300 - inset - 5; ++y) {
            const int g = grayAt(image, inset, y);
            ink += g == 0;
            paper += g == 255;
        }
        QVERIFY2(ink > 20 && paper > 10, qPrintable(QStringLiteral("inset %1: %2 ink, %3 paper").arg(inset).arg(ink).arg(paper)));
    }
    // Inside the inner frame, between the two, and outside the outer one. The canvas was gray, so
    // white here means that the item paints its whole background.
    QCOMPARE(grayAt(image, 200, 150), 255);
    QCOMPARE(grayAt(image, 50, 50), 255);
    QCOMPARE(grayAt(image, 3, 3), 255);
}

QTEST_MAIN(TestItems)
#include "tst_testitems.moc"
