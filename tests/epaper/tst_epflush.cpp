// The flush policy: which updates the panel receives for a frame, and when it is refreshed in full.
#include "scenefixture.h"

#include <QtPlugin>

Q_IMPORT_PLUGIN(EpaperIntegrationPlugin)

#include "epaper/epimagenode.h"

#include <QElapsedTimer>
#include <QTest>

class TestEPFlush : public QObject
{
    Q_OBJECT

private slots:
    void switchesComeFromTheEnvironment_data();
    void switchesComeFromTheEnvironment();
    // Normal policy.
    void forceFullRefreshesEveryFrame();
    void runOfLargeUpdates();
    void largeAndSmallEdges();
    void stripRefresh();
    // Savvy policy.
    void savvyRefreshesAfterQuiet();
    // Fast UI policy.
    void fastUiDithersThenRestoresGray();
    void fastUiLargeChangeRestoresPendingAreas();
    void fastUiBlackAndWhiteIsNotDithered();
    void fastUiRestoreKeepsLaterContent_data();
    void fastUiRestoreKeepsLaterContent();
    void fastUiRendersAnewAfterOtherUpdates();
};

namespace {

const QRect Screen(0, 0, 1404, 1872);
const int ScreenArea = 1404 * 1872;

bool isFullRefresh(const EmuRoot::Update &u)
{
    return regionOf(u) == Screen && u.waveform == EPFramebuffer::HighQualityGrayscale
        && u.mode == EPFramebuffer::FullUpdate && u.waited;
}

bool isPartial(const EmuRoot::Update &u, EPFramebuffer::WaveformMode waveform)
{
    return u.waveform == uint32_t(waveform) && u.mode == EPFramebuffer::PartialUpdate && !u.waited;
}

// One letter per update: "f" a full refresh, "p" a partial grayscale update, "?" anything else.
QString updateKinds(const std::vector<EmuRoot::Update> &updates)
{
    QString kinds;
    for (const auto &u : updates) {
        const bool partial = isPartial(u, EPFramebuffer::Grayscale);
        kinds += QLatin1Char(isFullRefresh(u) ? 'f' : partial ? 'p' : '?');
    }
    return kinds;
}

// Flips a rectangle between black and white, so every frame damages exactly its area.
class Flipper
{
public:
    Flipper(Scene &scene, const QRectF &rect) : m_node(scene.add(Scene::rectangle(rect, Qt::black))) {}
    void flip(Scene &scene)
    {
        m_node->setColor(m_node->color == QColor(Qt::black) ? QColor(Qt::white) : QColor(Qt::black));
        m_node->update();
        scene.frame();
    }
    EPRectangleNode *node() const { return m_node; }

private:
    EPRectangleNode *m_node;
};

EPFlushPolicy::Options policy(bool fastUi, bool savvy, bool strips)
{
    EPFlushPolicy::Options options;
    options.fastUi = fastUi;
    options.savvy = savvy;
    options.strips = strips;
    return options;
}

const EPFlushPolicy::Options Normal = policy(false, false, false);
const EPFlushPolicy::Options FastUi = policy(true, false, false);
const EPFlushPolicy::Options Savvy = policy(false, true, false);
const EPFlushPolicy::Options Strips = policy(false, false, true);

int grayAt(const EmuRoot &device, int x, int y)
{
    return device.framebufferPixel(x, y);
}

} // namespace

void TestEPFlush::switchesComeFromTheEnvironment_data()
{
    QTest::addColumn<QByteArray>("variable");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<bool>("fastUi");
    QTest::addColumn<bool>("savvy");
    QTest::addColumn<bool>("strips");
    QTest::newRow("fast UI") << QByteArray("EPRENDERER_FAST_UI") << QByteArray("1") << true << false << false;
    QTest::newRow("savvy") << QByteArray("EPRENDERER_SAVVY_FLUSH") << QByteArray("1") << false << true << false;
    QTest::newRow("strips") << QByteArray("EPRENDERER_NO_UNIFIED_FLUSH") << QByteArray("1") << false << false
                            << true;
    QTest::newRow("empty is unset") << QByteArray("EPRENDERER_FAST_UI") << QByteArray() << false << false << false;
}

// The application's renderer takes its policy's switches from the environment it is made in.
void TestEPFlush::switchesComeFromTheEnvironment()
{
    QFETCH(QByteArray, variable);
    QFETCH(QByteArray, value);
    QFETCH(bool, fastUi);
    QFETCH(bool, savvy);
    QFETCH(bool, strips);
    qputenv(variable.constData(), value);
    EPRenderContext context(nullptr);
    EPRenderer renderer(&context);
    qunsetenv(variable.constData());
    EPRenderer afterwards(&context);

    const EPFlushPolicy::Options &options = renderer.flushPolicy().options();
    QCOMPARE(options.fastUi, fastUi);
    QCOMPARE(options.savvy, savvy);
    QCOMPARE(options.strips, strips);
    const EPFlushPolicy::Options &unset = afterwards.flushPolicy().options();
    QVERIFY(!unset.fastUi && !unset.savvy && !unset.strips);
}

void TestEPFlush::forceFullRefreshesEveryFrame()
{
    Scene scene;
    Flipper small(scene, QRectF(10, 10, 20, 20));
    scene.framebuffer()->setForceFull(true);
    scene.frame();
    small.flip(scene);
    scene.frame(); // nothing changed: still refreshed in full
    scene.framebuffer()->setForceFull(false);
    small.flip(scene);

    const auto updates = scene.updates();
    QCOMPARE(updates.size(), size_t(4));
    for (int i = 0; i < 3; ++i)
        QVERIFY2(isFullRefresh(updates[size_t(i)]), qPrintable(QString::number(i)));
    QVERIFY(isPartial(updates[3], EPFramebuffer::Mono));
    QCOMPARE(regionOf(updates[3]), QRect(10, 10, 20, 20));
}

void TestEPFlush::runOfLargeUpdates()
{
    // The count of large updates starts with the policy.
    Scene scene;
    Flipper page(scene, Screen);
    scene.frame(); // the first frame, 100 %
    for (int i = 0; i < 11; ++i)
        page.flip(scene);

    // Partial, partial, partial, full; then five partial and a full one, again and again.
    QCOMPARE(updateKinds(scene.updates()), QStringLiteral("pppfpppppfpp"));

    // Frames of 90 % or less neither count nor refresh.
    scene.forgetUpdates();
    Flipper most(scene, QRectF(0, 0, 1404, 1600));
    for (int i = 0; i < 8; ++i)
        most.flip(scene);
    for (const auto &u : scene.updates())
        QVERIFY(!isFullRefresh(u));

    // A forced full refresh of a smaller frame starts the count afresh too: five partial, then a full one.
    scene.forgetUpdates();
    scene.framebuffer()->setForceFull(true);
    most.flip(scene);
    scene.framebuffer()->setForceFull(false);
    for (int i = 0; i < 6; ++i)
        page.flip(scene);
    QCOMPARE(updateKinds(scene.updates()), QStringLiteral("fpppppf"));
}

void TestEPFlush::largeAndSmallEdges()
{
    // 1685 rows are just over 90 % of the screen, 1684 just under; 375 rows are just over 20 %, 374 under.
    QVERIFY(1685 * 1404 * 100.0 / ScreenArea > 90.0 && 1684 * 1404 * 100.0 / ScreenArea < 90.0);
    QVERIFY(375 * 1404 * 100.0 / ScreenArea > 20.0 && 374 * 1404 * 100.0 / ScreenArea < 20.0);

    Scene scene;
    Flipper under(scene, QRectF(0, 0, 1404, 1684));
    Flipper over(scene, QRectF(0, 0, 1404, 1685));
    scene.settle(); // the first large frame
    // Under 90 %: never counted, so the fourth large frame is still the one refreshed in full.
    under.flip(scene);
    under.flip(scene);
    under.flip(scene);
    over.flip(scene);
    over.flip(scene);
    over.flip(scene);
    auto updates = scene.updates();
    QCOMPARE(updates.size(), size_t(6));
    for (size_t i = 0; i < 5; ++i)
        QVERIFY2(!isFullRefresh(updates[i]), qPrintable(QString::number(i)));
    QVERIFY(isFullRefresh(updates[5]));

    // Fast UI: under 20 % is small (Mono, dithered), 20 % or more goes out in gray.
    scene.flushPolicy().setOptions(FastUi);
    auto *smallGray = scene.add(Scene::rectangle(QRectF(0, 0, 1404, 374), Qt::white));
    auto *largeGray = scene.add(Scene::rectangle(QRectF(0, 0, 1404, 375), Qt::white));
    scene.settle();
    smallGray->setColor(Qt::gray);
    smallGray->update();
    scene.frame();
    largeGray->setColor(Qt::gray);
    largeGray->update();
    scene.frame();
    updates = scene.updates();
    QCOMPARE(updates.size(), size_t(2));
    QVERIFY(isPartial(updates[0], EPFramebuffer::Mono));
    QVERIFY(isPartial(updates[1], EPFramebuffer::Grayscale));
}

void TestEPFlush::stripRefresh()
{
    Scene scene(Strips);
    scene.settle();

    scene.framebuffer()->setForceFull(true);
    QElapsedTimer timer;
    timer.start();
    scene.frame();
    const qint64 elapsed = timer.elapsed();

    // 26 strips of 74 rows, the last one cut to 22; only the last is waited for; 20 ms between them.
    const auto updates = scene.updates();
    QCOMPARE(updates.size(), size_t(26));
    for (size_t i = 0; i < updates.size(); ++i) {
        const auto &u = updates[i];
        const int height = i == 25 ? 22 : 74;
        QCOMPARE(regionOf(u), QRect(0, int(i) * 74, 1404, height));
        QCOMPARE(u.waveform, uint32_t(EPFramebuffer::HighQualityGrayscale));
        QCOMPARE(u.mode, uint32_t(EPFramebuffer::FullUpdate));
        QCOMPARE(u.waited, i == 25);
    }
    QVERIFY(elapsed >= 25 * 20);
}

void TestEPFlush::savvyRefreshesAfterQuiet()
{
    Scene scene(Savvy);
    Flipper left(scene, QRectF(0, 0, 702, 1872));
    Flipper corner(scene, QRectF(0, 0, 10, 10));
    // The very first frame follows no update at all: the panel counts as quiet, the whole screen changed.
    scene.frame();
    auto updates = scene.updates();
    QCOMPARE(updates.size(), size_t(1));
    QVERIFY(isFullRefresh(updates[0]));

    // Right after an update: never a full refresh, however much changed.
    scene.forgetUpdates();
    left.flip(scene);
    corner.flip(scene);
    updates = scene.updates();
    QCOMPARE(updates.size(), size_t(2));
    QVERIFY(isPartial(updates[0], EPFramebuffer::Mono));
    QCOMPARE(regionOf(updates[0]), QRect(0, 0, 702, 1872));

    // Half the screen changed since the last full refresh and more than 4999 ms of quiet: full refresh.
    scene.forgetUpdates();
    QTest::qWait(5100);
    corner.flip(scene);
    updates = scene.updates();
    QCOMPARE(updates.size(), size_t(1));
    QVERIFY(isFullRefresh(updates[0]));

    // The forced flag wins over the quiet time.
    scene.forgetUpdates();
    scene.framebuffer()->setForceFull(true);
    corner.flip(scene);
    scene.framebuffer()->setForceFull(false);
    updates = scene.updates();
    QCOMPARE(updates.size(), size_t(1));
    QVERIFY(isFullRefresh(updates[0]));
}

void TestEPFlush::fastUiDithersThenRestoresGray()
{
    Scene scene(FastUi);
    auto *box = scene.add(Scene::rectangle(QRectF(100, 100, 40, 40), Qt::white));
    auto *other = scene.add(Scene::rectangle(QRectF(300, 300, 8, 8), Qt::white));
    scene.settle();

    // Mid gray: the framebuffer holds a black-and-white pattern, the panel shows it with Mono.
    box->setColor(QColor(128, 128, 128));
    box->update();
    scene.frame();
    auto updates = scene.updates();
    QCOMPARE(updates.size(), size_t(1));
    QVERIFY(isPartial(updates[0], EPFramebuffer::Mono));
    QCOMPARE(regionOf(updates[0]), QRect(100, 100, 40, 40));
    int white = 0;
    for (int y = 100; y < 104; ++y) {
        for (int x = 100; x < 104; ++x) {
            const int v = grayAt(scene.device, x, y);
            QVERIFY(v == 0 || v == 255);
            QCOMPARE(scene.device.panelPixel(x, y), v);
            white += v == 255;
        }
    }
    QCOMPARE(white, 8); // gray level 16 of 31: half of the 4 x 4 pattern

    // A second small gray change joins the dithered areas and restarts the wait.
    QTest::qWait(500);
    other->setColor(QColor(64, 64, 64));
    other->update();
    scene.frame();
    QTest::qWait(700);
    QCOMPARE(scene.updates().size(), size_t(2));

    // One second after the last fast update the true gray levels go out over all dithered areas.
    QTRY_COMPARE_WITH_TIMEOUT(scene.updates().size(), size_t(3), 2000);
    updates = scene.updates();
    QVERIFY(isPartial(updates[2], EPFramebuffer::Grayscale));
    QCOMPARE(regionOf(updates[2]), QRect(100, 100, 208, 208));
    QCOMPARE(grayAt(scene.device, 101, 101), grayAt(scene.device, 102, 101));
    QVERIFY(qAbs(scene.device.panelPixel(101, 101) - 128) < 8);
    QVERIFY(qAbs(scene.device.panelPixel(303, 303) - 64) < 8);

    // Nothing more follows.
    QTest::qWait(1200);
    QCOMPARE(scene.updates().size(), size_t(3));
}

void TestEPFlush::fastUiLargeChangeRestoresPendingAreas()
{
    Scene scene(FastUi);
    auto *box = scene.add(Scene::rectangle(QRectF(100, 100, 40, 40), Qt::white));
    auto *big = scene.add(Scene::rectangle(QRectF(0, 1000, 1404, 600), Qt::white));
    QImage picture(4, 4, QImage::Format_RGB32);
    picture.fill(Qt::black);
    EPTexture texture(picture);
    scene.settle();

    box->setColor(Qt::gray);
    box->update();
    scene.frame();

    // A large change goes out in gray together with the area still shown dithered.
    big->setColor(Qt::black);
    big->update();
    scene.frame();
    auto updates = scene.updates();
    QCOMPARE(updates.size(), size_t(2));
    QVERIFY(isPartial(updates[1], EPFramebuffer::Grayscale));
    QCOMPARE(regionOf(updates[1]), QRect(0, 100, 1404, 1500));
    QCOMPARE(grayAt(scene.device, 101, 101), grayAt(scene.device, 102, 101));
    QCOMPARE(scene.device.panelPixel(101, 101), grayAt(scene.device, 101, 101));

    // The pending restore was cancelled with it.
    QTest::qWait(1300);
    QCOMPARE(scene.updates().size(), size_t(2));

    // A small change with an image is not fast either; the old dithered area is still named (as the
    // policy keeps it), so the update spans both.
    scene.forgetUpdates();
    auto *image = scene.add(new EPImageNode);
    image->setTexture(&texture);
    image->setTargetRect(QRectF(600, 600, 4, 4));
    image->setSubSourceRect(QRectF(0, 0, 1, 1));
    image->update();
    scene.frame();
    updates = scene.updates();
    QCOMPARE(updates.size(), size_t(1));
    QVERIFY(isPartial(updates[0], EPFramebuffer::Grayscale));
    QCOMPARE(regionOf(updates[0]), QRect(100, 100, 504, 504));
}

void TestEPFlush::fastUiBlackAndWhiteIsNotDithered()
{
    Scene scene(FastUi);
    auto *box = scene.add(Scene::rectangle(QRectF(100, 100, 40, 40), Qt::white));
    scene.settle();
    box->setColor(Qt::black);
    box->update();
    scene.frame();
    QTest::qWait(1300);
    const auto updates = scene.updates();
    QCOMPARE(updates.size(), size_t(1));
    QVERIFY(isPartial(updates[0], EPFramebuffer::Mono));
    QCOMPARE(scene.device.panelPixel(120, 120), 0);
}

void TestEPFlush::fastUiRestoreKeepsLaterContent_data()
{
    QTest::addColumn<bool>("fastUiBetween");
    QTest::newRow("black and white in fast UI") << true;
    QTest::newRow("sent while fast UI is off") << false;
}

void TestEPFlush::fastUiRestoreKeepsLaterContent()
{
    QFETCH(bool, fastUiBetween);
    Scene scene(FastUi);
    auto *box = scene.add(Scene::rectangle(QRectF(100, 100, 40, 40), Qt::white));
    auto *other = scene.add(Scene::rectangle(QRectF(300, 300, 8, 8), Qt::white));
    scene.settle();
    box->setColor(QColor(128, 128, 128));
    box->update();
    scene.frame();

    // Black ink over part of the area still shown dithered goes out at once with Mono, undithered.
    if (!fastUiBetween)
        scene.flushPolicy().setOptions(Normal);
    scene.add(Scene::rectangle(QRectF(110, 110, 10, 10), Qt::black));
    scene.frame();
    scene.flushPolicy().setOptions(FastUi);
    QCOMPARE(scene.updates().size(), size_t(2));
    QVERIFY(isPartial(scene.updates()[1], EPFramebuffer::Mono));
    QCOMPARE(scene.device.panelPixel(115, 115), 0);

    // A later small gray change sets the restore going again.
    other->setColor(QColor(64, 64, 64));
    other->update();
    scene.frame();

    // The restore brings back the rest of the box and leaves the ink alone.
    QTRY_COMPARE_WITH_TIMEOUT(scene.updates().size(), size_t(4), 2000);
    QVERIFY(isPartial(scene.updates()[3], EPFramebuffer::Grayscale));
    QVERIFY(qAbs(scene.device.panelPixel(101, 101) - 128) < 8);
    QVERIFY(qAbs(scene.device.panelPixel(135, 135) - 128) < 8);
    QVERIFY(qAbs(scene.device.panelPixel(303, 303) - 64) < 8);
    for (const QPoint &p : {QPoint(110, 110), QPoint(115, 115), QPoint(119, 119)})
        QVERIFY2(scene.device.panelPixel(p.x(), p.y()) == 0,
                 qPrintable(QStringLiteral("(%1, %2) shows %3")
                                .arg(p.x()).arg(p.y()).arg(scene.device.panelPixel(p.x(), p.y()))));
}

void TestEPFlush::fastUiRendersAnewAfterOtherUpdates()
{
    Scene scene(FastUi);
    auto *box = scene.add(Scene::rectangle(QRectF(100, 100, 40, 40), Qt::white));
    auto *later = scene.add(Scene::rectangle(QRectF(500, 500, 20, 20), Qt::white));
    scene.settle();
    box->setColor(QColor(128, 128, 128));
    box->update();
    scene.frame();

    // Someone else sends an update, and a node changes without a frame of its own yet.
    scene.framebuffer()->sendUpdate(QRect(0, 1800, 10, 10), EPFramebuffer::Mono);
    later->setColor(Qt::black);
    later->update();

    // When the restore is due, a new frame is rendered instead: the changed node goes out, the dithered
    // area stays dithered.
    QTRY_COMPARE_WITH_TIMEOUT(scene.updates().size(), size_t(3), 2000);
    const auto updates = scene.updates();
    QVERIFY(isPartial(updates[2], EPFramebuffer::Mono));
    QCOMPARE(regionOf(updates[2]), QRect(500, 500, 20, 20));
    QCOMPARE(scene.device.panelPixel(510, 510), 0);
    QVERIFY(grayAt(scene.device, 101, 101) != grayAt(scene.device, 102, 101));
    QTest::qWait(1200);
    QCOMPARE(scene.updates().size(), size_t(3));
}

EPAPER_TEST_MAIN(TestEPFlush)
#include "tst_epflush.moc"
