// The "epaper" platform plugin on an emulated device: screen, fonts from the root and evdev input.
#include "emuroot.h"
#include "epaperinputdevices.h"
#include "epaperplatform.h"


#include <QFileInfo>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QBackingStore>
#include <QPainter>
#include <QScreen>
#include <QTouchEvent>
#include <QWindow>
#include <QtTest>

#include <linux/input.h>
#include <sys/stat.h>

// Links the platform plugin statically into the test program, which then runs a real
// QGuiApplication against an emulated device root. Input goes in as raw evdev records written by
// the feeders, passes through the plugin's readers and comes out as Qt events that the test's
// window records. Output goes the other way, from a backing store to the emulated framebuffer and
// panel, where single pixels and update requests are read back. The root and feeders must exist
// before the application, and the application before the test object, because that object holds a
// window.
Q_IMPORT_PLUGIN(EpaperIntegrationPlugin)

namespace {

// Writers of the touch screen and the keys; they are opened before the application so that the plugin
// finds live devices when it starts.
EmuRoot *device;
InputFeeder *touchScreen;
InputFeeder *keys;

// Keeps the touch and key events delivered to it in order of arrival. The lists grow for the whole
// run, so a test clears its list before it sends input.
class RecordingWindow : public QWindow
{
public:
    struct Touch {
        QEvent::Type type;
        QPointF pos;
    };
    QVector<Touch> touches;
    QVector<QPair<QEvent::Type, int>> keyEvents;

protected:
    bool event(QEvent *e) override
    {
        switch (e->type()) {
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd: {
            const auto *te = static_cast<QTouchEvent *>(e);
            // Keeps the first touch point only; value(0) gives a default point instead of failing
            // when the event carries none. The position is relative to the window, which equals
            // the screen position while the window fills the screen.
            touches.append({e->type(), te->touchPoints().value(0).pos()});
            // Accepting matters: Qt can turn a touch that no one accepts into synthesized mouse
            // events.
            e->accept();
            return true;
        }
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
            keyEvents.append({e->type(), static_cast<QKeyEvent *>(e)->key()});
            e->accept();
            return true;
        // Expose, focus and other events still need QWindow's own handling.
        default:
            return QWindow::event(e);
        }
    }
};

// An extra input node of the emulated device with its own description.
void addInputNode(const QString &node, const QString &description)
{
    const std::string rel = "dev/input/" + node.toStdString();
    // mkfifo fails if the node already exists, so a caller has to remove its nodes before they can
    // be added again. QVERIFY returns from this helper only: the failure is recorded, but the
    // calling test carries on.
    QVERIFY(::mkfifo(device->file(rel).c_str(), 0600) == 0);
    device->writeFile(".emulator/input/" + node.toStdString() + ".desc", description.toStdString());
}

} // namespace

// Qt Test runs the slots in the order declared here, initTestCase first and each _data slot before
// its test. The raster test stands last because its own window covers the recording one.
class EpaperPlatformTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void screenIsPortraitPanel();
    void fontsComeFromRootFolder();
    void inputNodesClassifiedByCapabilities();
    void readersNameMappedNodes_data();
    void readersNameMappedNodes();
    void touchArrivesTurned();
    void keyArrives_data();
    void keyArrives();
    void rasterWindowReachesPanel();

private:
    RecordingWindow m_window;
};

void EpaperPlatformTest::initTestCase()
{
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("epaper"));
    m_window.showFullScreen();
    QVERIFY(QTest::qWaitForWindowExposed(&m_window));
    // Key events go to the focus window, so keyArrives depends on this wait. When initTestCase
    // fails, Qt Test runs none of the other tests.
    QTRY_COMPARE(QGuiApplication::focusWindow(), &m_window);
}

void EpaperPlatformTest::screenIsPortraitPanel()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    QVERIFY(screen);
    QCOMPARE(QGuiApplication::screens().size(), 1);
    QCOMPARE(screen->geometry(), QRect(0, 0, 1404, 1872));
    QCOMPARE(screen->depth(), 16);
    // A 10.3" panel: somewhere near 226 dots per inch.
    QVERIFY2(screen->physicalDotsPerInch() > 200 && screen->physicalDotsPerInch() < 250,
             qPrintable(QString::number(screen->physicalDotsPerInch())));
    // With the window at the screen's origin and size, window and screen coordinates are the same,
    // which touchArrivesTurned relies on.
    QCOMPARE(m_window.geometry(), screen->geometry());
}

void EpaperPlatformTest::fontsComeFromRootFolder()
{
    const QStringList families = QFontDatabase().families();
    QVERIFY2(families.contains(QStringLiteral("Liberation Mono")), qPrintable(families.join(", ")));
    // QFontInfo reports the font actually matched, so a silent fallback to another family would
    // show here.
    QCOMPARE(QFontInfo(QFont(QStringLiteral("Liberation Mono"))).family(), QStringLiteral("Liberation Mono"));
    // The root's folder holds Liberation Mono and Sans only; the host's fonts (fontconfig's set, Liberation
    // Serif among them) must not show up.
    for (const QString &family : families)
        QVERIFY2(family == QLatin1String("Liberation Mono") || family == QLatin1String("Liberation Sans"),
                 qPrintable(family));
}

void EpaperPlatformTest::inputNodesClassifiedByCapabilities()
{
    // event1 (the pen) has ABS_X and BTN_TOUCH too, but its tool buttons keep it out of the touch screens.
    addInputNode("event3", "name=single touch\nev=EV_SYN EV_KEY EV_ABS\nkey=BTN_TOUCH\n"
                           "abs=ABS_X 0 1403 0 0 0\nabs=ABS_Y 0 1871 0 0 0\n");
    // A mouse has keys but no absolute axes, and its buttons do not make it a keyboard: it is
    // expected in neither list.
    addInputNode("event4", "name=mouse\nev=EV_SYN EV_KEY EV_REL\nkey=BTN_LEFT BTN_RIGHT\n");
    addInputNode("event10", "name=keyboard\nev=EV_SYN EV_KEY\nkey=KEY_A KEY_ENTER\n");
    // The nodes are removed right after the scan and before the comparisons, since a failing
    // QCOMPARE returns at once and would leave them for later tests.
    const EpaperInputDevices found = EpaperInputDevices::scan();
    for (const char *node : {"event3", "event4", "event10"})
        std::remove(device->file(std::string("dev/input/") + node).c_str());

    const QString dir = QString::fromStdString(device->file("dev/input")) + QLatin1Char('/');
    QCOMPARE(found.touchScreens, QStringList({dir + "event0", dir + "event3"}));
    // event10 comes after event2, so nodes are ordered by number; plain text order would put
    // event10 first.
    QCOMPARE(found.keyboards, QStringList({dir + "event2", dir + "event10"}));
}

// A node named in the parameters wins over the scan: event2 is the key device, yet it is returned
// for a touch screen request. The path before the colon becomes the node under the root and the
// rest stays as parameters.
void EpaperPlatformTest::readersNameMappedNodes_data()
{
    QTest::addColumn<QByteArray>("parameters");
    QTest::addColumn<QString>("expectedNode");
    QTest::addColumn<QString>("expectedParameters");

    QTest::newRow("scanned") << QByteArray("rotate=180") << "dev/input/event0" << "rotate=180";
    // A null QByteArray stands for the variable not being set at all, which the test tells apart
    // with isNull().
    QTest::newRow("unset") << QByteArray() << "dev/input/event0" << "";
    QTest::newRow("named device") << QByteArray("/dev/input/event2:invertx") << "dev/input/event2" << "invertx";
}

void EpaperPlatformTest::readersNameMappedNodes()
{
    QFETCH(QByteArray, parameters);
    QFETCH(QString, expectedNode);
    QFETCH(QString, expectedParameters);

    const char *name = "QT_QPA_EVDEV_TOUCHSCREEN_PARAMETERS";
    const QByteArray saved = qgetenv(name);
    if (parameters.isNull())
        qunsetenv(name);
    else
        qputenv(name, parameters);
    const EpaperInputDevices::Readers readers =
        EpaperInputDevices::scan().readers(EpaperInputDevices::TouchScreen);
    // Restored before any check, because a failing check leaves the function.
    qputenv(name, saved);

    // One device, which is the root's node, and the other parameters.
    QCOMPARE(readers.nodes.size(), 1);
    // Canonical paths resolve symbolic links, so different spellings of one node compare equal.
    QCOMPARE(QFileInfo(readers.nodes.first()).canonicalFilePath(),
             QFileInfo(QString::fromStdString(device->file(expectedNode.toStdString()))).canonicalFilePath());
    QCOMPARE(readers.parameters, expectedParameters);
}

void EpaperPlatformTest::touchArrivesTurned()
{
    m_window.touches.clear();
    // The multitouch slot protocol: choose a slot, give it a tracking id of zero or more to start
    // a contact, set its position, then let the sync event complete the frame.
    QVERIFY(touchScreen->send(EV_ABS, ABS_MT_SLOT, 0));
    QVERIFY(touchScreen->send(EV_ABS, ABS_MT_TRACKING_ID, 1));
    QVERIFY(touchScreen->send(EV_ABS, ABS_MT_POSITION_X, 100));
    QVERIFY(touchScreen->send(EV_ABS, ABS_MT_POSITION_Y, 200));
    QVERIFY(touchScreen->send(EV_KEY, BTN_TOUCH, 1));
    QVERIFY(touchScreen->syn());
    QTRY_VERIFY_WITH_TIMEOUT(!m_window.touches.isEmpty(), 10000);

    // Tracking id -1 lifts the contact. Slot 0 is still the current one, so it need not be chosen
    // again.
    QVERIFY(touchScreen->send(EV_ABS, ABS_MT_TRACKING_ID, -1));
    QVERIFY(touchScreen->send(EV_KEY, BTN_TOUCH, 0));
    QVERIFY(touchScreen->syn());
    // Only the last event is checked, as updates may arrive between the begin and the end.
    QTRY_VERIFY_WITH_TIMEOUT(m_window.touches.last().type == QEvent::TouchEnd, 10000);

    // rotate=180: device (100, 200) is screen (1403 - 100, 1871 - 200), give or take the range scaling.
    const RecordingWindow::Touch begin = m_window.touches.first();
    QCOMPARE(begin.type, QEvent::TouchBegin);
    QVERIFY2(qAbs(begin.pos.x() - 1303) <= 2 && qAbs(begin.pos.y() - 1671) <= 2,
             qPrintable(QStringLiteral("%1, %2").arg(begin.pos.x()).arg(begin.pos.y())));
}

void EpaperPlatformTest::keyArrives_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("key");
    QTest::newRow("home") << KEY_HOME << int(Qt::Key_Home);
    QTest::newRow("left") << KEY_LEFT << int(Qt::Key_Left);
    QTest::newRow("right") << KEY_RIGHT << int(Qt::Key_Right);
    QTest::newRow("power") << KEY_POWER << int(Qt::Key_PowerOff);
    QTest::newRow("wake-up") << KEY_WAKEUP << int(Qt::Key_WakeUp);
}

// Press and release go in separate frames and must give exactly two events, in that order, with
// the Qt key of the row.
void EpaperPlatformTest::keyArrives()
{
    QFETCH(int, code);
    QFETCH(int, key);
    m_window.keyEvents.clear();
    QVERIFY(keys->send(EV_KEY, code, 1));
    QVERIFY(keys->syn());
    QVERIFY(keys->send(EV_KEY, code, 0));
    QVERIFY(keys->syn());
    QTRY_COMPARE_WITH_TIMEOUT(m_window.keyEvents.size(), 2, 10000);
    QCOMPARE(m_window.keyEvents.at(0), qMakePair(QEvent::KeyPress, key));
    QCOMPARE(m_window.keyEvents.at(1), qMakePair(QEvent::KeyRelease, key));
}

// Locals are destroyed in reverse order: the test and its window go first, then the application,
// and only then the feeders and the root it was using.
int main(int argc, char **argv)
{
    // The plugin looks for its devices and fonts under the root while the application starts.
    EmuRoot root;
    InputFeeder touchFeeder(root, "dev/input/event0");
    InputFeeder keyFeeder(root, "dev/input/event2");
    device = &root;
    touchScreen = &touchFeeder;
    keys = &keyFeeder;

    QGuiApplication app(argc, argv);
    EpaperPlatformTest test;
    return QTest::qExec(&test, argc, argv);
}

// A raster window's backing store (Qt Quick's software backend draws through one) puts what it flushes into
// the framebuffer and asks the driver to show just that.
void EpaperPlatformTest::rasterWindowReachesPanel()
{
    QWindow window;
    window.setSurfaceType(QSurface::RasterSurface);
    window.setGeometry(QGuiApplication::primaryScreen()->geometry());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QBackingStore store(&window);
    store.resize(window.size());
    // Repaints one area white with the part of the bar that falls inside it, then flushes just
    // that area. The bar covers x 100 to 399 and y 200 to 249. The painter has to end before
    // endPaint, and the flush comes after both.
    auto paint = [&](const QRect &area, const QColor &bar) {
        store.beginPaint(area);
        QPainter painter(store.paintDevice());
        painter.fillRect(area, Qt::white);
        painter.fillRect(QRect(100, 200, 300, 50) & area, bar);
        painter.end();
        store.endPaint();
        store.flush(area);
    };
    auto lastRegion = [] {
        const EmuRoot::Update last = device->updates().back();
        return QRect(int(last.left), int(last.top), int(last.width), int(last.height));
    };

    paint(window.geometry(), Qt::black);
    QCOMPARE(lastRegion(), QRect(0, 0, 1404, 1872));
    QCOMPARE(device->panelPixel(150, 220), 0);
    // x 99 is the pixel just left of the bar, and (399, 249) below is the bar's last corner, so
    // both edges are pinned exactly.
    QCOMPARE(device->panelPixel(99, 220), 255);
    QCOMPARE(device->framebufferPixel(399, 249), 0);

    // This area lies wholly inside the black bar, so its white fill changes only x 120 to 159 and
    // y 210 to 229. Pixel (130, 215) turns white, while (110, 215), outside the area, must stay
    // black.
    paint(QRect(120, 210, 40, 20), Qt::white);
    QCOMPARE(lastRegion(), QRect(120, 210, 40, 20));
    const EmuRoot::Update last = device->updates().back();
    QCOMPARE(last.waveform, 3u);
    QCOMPARE(last.mode, 0u);
    QCOMPARE(device->panelPixel(130, 215), 255);
    QCOMPARE(device->panelPixel(110, 215), 0);
}

#include "tst_epaperplatform.moc"
