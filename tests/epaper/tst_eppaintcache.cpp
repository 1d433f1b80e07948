// The paint cache on its own, painting as the renderer does: an element's pixels are copied back only when
// everything its paint depended on is the same, and the cache keeps no more entries than its limit.
#include "epaper/eppaintcache.h"
#include "epaper/eprectanglenode.h"

#include <QCoreApplication>
#include <QPainter>
#include <QTest>

#include <memory>
#include <vector>

namespace {

// The renderer's limit on entries.
constexpr int MaxEntries = 512;

// A framed, rounded rectangle: the painter paints it (a plain one is a fill the cache never sees).
std::unique_ptr<EPRectangleNode> roundedRectangle(const QColor &color)
{
    auto node = std::make_unique<EPRectangleNode>();
    node->setRect(QRectF(10, 10, 60, 30));
    node->setColor(color);
    node->setPenColor(Qt::black);
    node->setPenWidth(2);
    node->setRadius(8);
    return node;
}

QImage whiteDevice()
{
    QImage device(100, 60, QImage::Format_RGB16);
    device.fill(Qt::white);
    return device;
}

void paintDirectly(EPRectangleNode &node, float opacity, QImage &device)
{
    QPainter painter(&device);
    painter.setClipRegion(QRegion(node.rect));
    painter.setOpacity(opacity);
    node.paint(&painter);
}

// As the renderer paints an element: a copy when the cache has one, else a paint the cache may keep.
// Returns whether the pixels came from the cache.
bool paint(EPPaintCache &cache, EPRectangleNode &node, float opacity, QImage &device)
{
    EPPaintCache::Key key;
    QPoint origin;
    if (!EPPaintCache::keyOf(&node, EPNode::RectangleKind, QTransform(), opacity, &key, &origin))
        return false;
    const QRegion region(node.rect);
    if (cache.restore(key, origin, region, device))
        return true;
    const QImage before = cache.before(key, region, device);
    paintDirectly(node, opacity, device);
    cache.store(key, origin, region, before, device);
    return false;
}

} // namespace

class TestEPPaintCache : public QObject
{
    Q_OBJECT

private slots:
    void samePaintIsCopied()
    {
        EPPaintCache cache;
        auto node = roundedRectangle(Qt::gray);
        QImage expected = whiteDevice();
        paintDirectly(*node, 1.0f, expected);
        // Kept from the second paint on: what is painted once only costs no copies.
        for (bool copied : {false, false, true, true}) {
            QImage device = whiteDevice();
            QCOMPARE(paint(cache, *node, 1.0f, device), copied);
            QCOMPARE(device, expected);
        }
    }

    void otherOpacityIsPaintedAnew()
    {
        EPPaintCache cache;
        auto node = roundedRectangle(Qt::gray);
        for (float opacity : {1.0f, 1.0f, 0.5f, 0.5f, 0.25f, 1.0f, 0.5f}) {
            QImage expected = whiteDevice();
            paintDirectly(*node, opacity, expected);
            QImage device = whiteDevice();
            paint(cache, *node, opacity, device);
            QVERIFY2(device == expected, qPrintable(QStringLiteral("opacity %1").arg(double(opacity))));
        }
    }

    void keepsNoMoreEntriesThanItsLimit()
    {
        EPPaintCache cache;
        std::vector<std::unique_ptr<EPRectangleNode>> nodes;
        for (int i = 0; i <= MaxEntries; ++i)
            nodes.push_back(roundedRectangle(QColor(i % 256, i / 256, 128)));
        // Each painted twice, so each is kept; the last one pushes out the one used longest ago.
        for (auto &node : nodes) {
            for (int time = 0; time < 2; ++time) {
                QImage device = whiteDevice();
                QVERIFY(!paint(cache, *node, 1.0f, device));
            }
        }
        QImage device = whiteDevice();
        QVERIFY(paint(cache, *nodes.back(), 1.0f, device));
        device = whiteDevice();
        QVERIFY(paint(cache, *nodes[1], 1.0f, device));
        device = whiteDevice();
        QVERIFY2(!paint(cache, *nodes.front(), 1.0f, device), "the oldest entry is still kept");
    }
};

int main(int argc, char *argv[])
{
    // Painting into images needs no screen.
    QCoreApplication app(argc, argv);
    TestEPPaintCache test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_eppaintcache.moc"
