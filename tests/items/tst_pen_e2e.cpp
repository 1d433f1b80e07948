// The test items in a real QML window on the emulated device: the "epaper" platform plugin and scene-graph
// backend, the pen digitizer reading event1 and the touch screen on event0. What counts is what reaches the
// update log and the panel.
#include "emuroot.h"
#include "epaper/epframebuffer.h"
#include "items/digitizer.h"
#include "items/drawingarea.h"
#include "items/epdtestitem.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QtTest>

#include <cmath>
#include <memory>

Q_IMPORT_PLUGIN(EpaperIntegrationPlugin)
Q_IMPORT_PLUGIN(QsgEpaperPlugin)

namespace {

EmuRoot *device;
InputFeeder *pen;
InputFeeder *touch;

const char DrawingPage[] = R"(
import QtQuick 2.12
import QtQuick.Window 2.12
import noteva.ui 1.0
Window {
    width: 1404; height: 1872
    DrawingArea { objectName: "area"; anchors.fill: parent; isTouchscreen: touchMode }
}
)";

const char PicturePage[] = R"(
import QtQuick 2.12
import QtQuick.Window 2.12
import noteva.ui 1.0
Window {
    width: 1404; height: 1872
    EPDTestItem { objectName: "pictures"; anchors.fill: parent; currentImage: 1 }
    Triangle { objectName: "arrow"; x: 600; y: 1700; width: 200; height: 100; edge: Qt.BottomEdge; color: "white" }
}
)";

// The pen's axes for a screen pixel: X runs up the screen, the usable band of Y across it.
int penX(int py) { return int(std::lround((1 - py / 1872.0) * 20966)); }
int penY(int px) { return int(std::lround((px / 1404.0 / 1.00820672 + 0.0020349743) * 15725)); }

void penSample(QPoint at, bool touching)
{
    pen->send(EV_KEY, BTN_TOUCH, touching);
    pen->send(EV_ABS, ABS_X, penX(at.y()));
    pen->send(EV_ABS, ABS_Y, penY(at.x()));
    pen->send(EV_ABS, ABS_PRESSURE, touching ? 2000 : 0);
    pen->syn();
}

// A finger on one slot of the touch screen; the panel's touch is mounted upside down.
enum Contact { Down, Moved, Up };
void finger(int slot, QPoint at, Contact contact = Down)
{
    touch->send(EV_ABS, ABS_MT_SLOT, slot);
    if (contact == Up) {
        touch->send(EV_ABS, ABS_MT_TRACKING_ID, -1);
        return;
    }
    if (contact == Down)
        touch->send(EV_ABS, ABS_MT_TRACKING_ID, 100 + slot);
    const TouchPosition raw = panelToTouch(at.x(), at.y());
    touch->send(EV_ABS, ABS_MT_POSITION_X, raw.x);
    touch->send(EV_ABS, ABS_MT_POSITION_Y, raw.y);
    touch->send(EV_ABS, ABS_MT_TOUCH_MAJOR, 20);
    touch->send(EV_ABS, ABS_MT_PRESSURE, 50);
}

void touchReport(bool anyDown)
{
    touch->send(EV_KEY, BTN_TOUCH, anyDown);
    touch->syn();
}

bool panelInkNear(QPointF at, int reach = 1)
{
    for (int dy = -reach; dy <= reach; ++dy)
        for (int dx = -reach; dx <= reach; ++dx)
            if (device->panelPixel(int(std::lround(at.x())) + dx, int(std::lround(at.y())) + dy) == 0)
                return true;
    return false;
}

QString where(QPointF p)
{
    return QStringLiteral("(%1, %2)").arg(p.x()).arg(p.y());
}

} // namespace

class TestPenE2E : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();

    void penDrawsConnectedLines();
    void touchDrawsOnlyInTouchMode();
    void touchPointFills();
    void picturesAndTriangleOnPanel();

private:
    QQuickWindow *show(const char *qml, bool touchMode = false);
    bool waitForUpdates(size_t count, int timeoutMs = 5000);

    std::unique_ptr<QQmlEngine> m_engine;
    std::unique_ptr<QQuickWindow> m_window;
};

void TestPenE2E::cleanup()
{
    m_window.reset();
    m_engine.reset();
}

QQuickWindow *TestPenE2E::show(const char *qml, bool touchMode)
{
    m_engine.reset(new QQmlEngine);
    m_engine->rootContext()->setContextProperty("touchMode", touchMode);
    QQmlComponent component(m_engine.get());
    component.setData(qml, QUrl("qrc:/page.qml"));
    m_window.reset(qobject_cast<QQuickWindow *>(component.create()));
    if (!m_window) {
        qWarning() << component.errors();
        return nullptr;
    }
    QSignalSpy frames(m_window.get(), &QQuickWindow::frameSwapped);
    m_window->show();
    if (!frames.wait(5000))
        return nullptr;
    return m_window.get();
}

// Waits for the update log to reach count records, then a little longer to see that no more come.
bool TestPenE2E::waitForUpdates(size_t count, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (device->updates().size() < count && timer.elapsed() < timeoutMs)
        QTest::qWait(10);
    QTest::qWait(100); // and nothing more
    return device->updates().size() == count;
}

void TestPenE2E::penDrawsConnectedLines()
{
    QVERIFY(show(DrawingPage));
    const size_t before = device->updates().size();

    // Hovering across the page draws nothing.
    for (int x = 300; x <= 900; x += 50)
        penSample(QPoint(x, 400), false);
    QVERIFY(!waitForUpdates(before + 1, 500));
    QCOMPARE(device->updates().size(), before);

    // Touch down, three moves, lift where the last move was.
    const QPoint down(300, 600), p1(500, 700), p2(800, 650), p3(820, 1100);
    penSample(down, true);
    QVERIFY(waitForUpdates(before + 1)); // the square around the press
    penSample(p1, true);
    QVERIFY(waitForUpdates(before + 1)); // the first move only starts the stroke
    penSample(p2, true);
    QVERIFY(waitForUpdates(before + 2));
    penSample(p3, true);
    QVERIFY(waitForUpdates(before + 3));
    penSample(p3, false);

    // A second stroke does not join the first.
    const QPoint q0(1000, 1300), q1(1100, 1350), q2(1100, 1600);
    penSample(q0, true);
    penSample(q1, true);
    penSample(q2, true);
    penSample(q2, false);
    QVERIFY(waitForUpdates(before + 5));

    const auto updates = device->updates();
    for (size_t i = before; i < updates.size(); ++i) {
        const EmuRoot::Update &u = updates[i];
        QCOMPARE(QRect(int(u.left), int(u.top), int(u.width), int(u.height)), QRect(0, 0, 1404, 1872));
        QCOMPARE(u.waveform, 1u); // Mono
        QCOMPARE(u.mode, 0u);     // partial
        QCOMPARE(u.temp, 24);
        QVERIFY(!u.waited);
    }

    // On the panel: the square's sides, the segments, and nothing in between.
    for (const QPoint &side : {down + QPoint(-12, 0), down + QPoint(12, 0), down + QPoint(0, -12), down + QPoint(0, 12)})
        QVERIFY2(panelInkNear(side, 0), qPrintable(where(side)));
    for (const QPoint &outside : {down + QPoint(-14, 0), down + QPoint(14, 0), down + QPoint(0, -14), down + QPoint(0, 14)})
        QVERIFY2(!panelInkNear(outside, 0), qPrintable(where(outside)));
    QCOMPARE(device->panelPixel(down.x(), down.y()), 255);
    const QPoint segments[][2] = {{p1, p2}, {p2, p3}, {q1, q2}};
    for (const auto &s : segments) {
        for (double t : {0.1, 0.5, 0.9}) {
            const QPointF at = QPointF(s[0]) + t * QPointF(s[1] - s[0]);
            QVERIFY2(panelInkNear(at), qPrintable(where(at)));
        }
        // One pixel wide: a few pixels off the line is paper.
        const QPointF mid = (QPointF(s[0]) + QPointF(s[1])) / 2;
        QPointF normal(s[1].y() - s[0].y(), s[0].x() - s[1].x());
        normal /= std::hypot(normal.x(), normal.y());
        QVERIFY(!panelInkNear(mid + 4 * normal, 1));
        QVERIFY(!panelInkNear(mid - 4 * normal, 1));
    }
    const QPointF gaps[] = {(QPointF(down) + QPointF(p1)) / 2, (QPointF(p3) + QPointF(q1)) / 2,
                            (QPointF(q0) + QPointF(q1)) / 2, QPointF(600, 400)};
    for (const QPointF &gap : gaps)
        QVERIFY2(!panelInkNear(gap, 2), qPrintable(where(gap)));
}

void TestPenE2E::touchDrawsOnlyInTouchMode()
{
    const QPoint at(400, 500);

    // Pen mode: touches are taken and dropped.
    QVERIFY(show(DrawingPage, false));
    size_t before = device->updates().size();
    finger(0, at);
    touchReport(true);
    finger(0, at, Up);
    touchReport(false);
    QVERIFY(!waitForUpdates(before + 1, 500));
    QCOMPARE(device->panelPixel(at.x(), at.y()), 255);
    cleanup();

    // Touch mode: a press leaves a black disc of 2.5 times the contact, the release whitens it inside its ring.
    QVERIFY(show(DrawingPage, true));
    before = device->updates().size();
    finger(0, at);
    touchReport(true);
    QVERIFY(waitForUpdates(before + 1));
    QCOMPARE(device->updates().back().waveform, 1u);
    for (const QPoint &inside : {at, at + QPoint(20, 0), at + QPoint(0, -20)})
        QVERIFY2(device->panelPixel(inside.x(), inside.y()) == 0, qPrintable(where(inside)));
    QCOMPARE(device->panelPixel(at.x() + 30, at.y()), 255);

    finger(0, at, Up);
    touchReport(false);
    QVERIFY(waitForUpdates(before + 2));
    QCOMPARE(device->panelPixel(at.x(), at.y()), 255);
    QVERIFY(panelInkNear(at + QPoint(25, 0)) && panelInkNear(at + QPoint(0, 25)));
    // No square outline: no mouse events are made of the touches.
    QVERIFY(!panelInkNear(at + QPoint(12, 12), 0));
}

// Touch points as the item gets them, in an order of our choosing (the touch screen's order is Qt's).
void TestPenE2E::touchPointFills()
{
    QVERIFY(show(DrawingPage, true));
    QQuickItem *area = m_window->findChild<QQuickItem *>("area");
    QVERIFY(area);
    QTouchDevice *screen = QTest::createTouchDevice();
    const auto send = [&](QEvent::Type type, const QList<QPair<QPoint, Qt::TouchPointState>> &points) {
        QList<QTouchEvent::TouchPoint> touchPoints;
        Qt::TouchPointStates states;
        for (const auto &p : points) {
            QTouchEvent::TouchPoint point(touchPoints.size());
            point.setPos(p.first);
            point.setEllipseDiameters(QSizeF(20, 20));
            point.setState(p.second);
            touchPoints << point;
            states |= p.second;
        }
        QTouchEvent event(type, screen, Qt::NoModifier, states, touchPoints);
        QCoreApplication::sendEvent(area, &event);
    };
    const size_t before = device->updates().size();
    const QPoint a(300, 900), b(700, 900), c(1000, 900);

    send(QEvent::TouchBegin, {{a, Qt::TouchPointPressed}, {b, Qt::TouchPointPressed}});
    QCOMPARE(device->updates().size(), before + 1); // one push for the whole event
    QCOMPARE(device->panelPixel(a.x(), a.y()), 0);
    QCOMPARE(device->panelPixel(b.x(), b.y()), 0);

    // A moved point is only outlined: the disc under it stays dark.
    send(QEvent::TouchUpdate, {{a + QPoint(0, 5), Qt::TouchPointMoved}, {b, Qt::TouchPointStationary}});
    QCOMPARE(device->panelPixel(a.x(), a.y() + 5), 0);
    QCOMPARE(device->panelPixel(b.x(), b.y()), 0);

    // A point that stays still takes the fill of the one before it: white after a release.
    send(QEvent::TouchUpdate, {{a + QPoint(0, 5), Qt::TouchPointReleased}, {b, Qt::TouchPointStationary}});
    QCOMPARE(device->panelPixel(a.x(), a.y() + 5), 255);
    QCOMPARE(device->panelPixel(b.x(), b.y()), 255);

    // ... black after a press; first in the event it has no fill.
    send(QEvent::TouchUpdate, {{c, Qt::TouchPointPressed}, {b, Qt::TouchPointStationary}});
    QCOMPARE(device->panelPixel(b.x(), b.y()), 0);
    send(QEvent::TouchUpdate, {{c, Qt::TouchPointStationary}, {b, Qt::TouchPointReleased}});
    QCOMPARE(device->panelPixel(c.x(), c.y()), 0);
    QCOMPARE(device->panelPixel(b.x(), b.y()), 255);
    QCOMPARE(device->updates().size(), before + 5);
}

void TestPenE2E::picturesAndTriangleOnPanel()
{
    QQuickWindow *window = show(PicturePage);
    QVERIFY(window);
    QCOMPARE(device->panelPixel(700, 900), 0); // "dark"
    QCOMPARE(device->panelPixel(700, 1790), 255); // the white arrow on it
    QCOMPARE(device->panelPixel(700, 1710), 0);

    QSignalSpy frames(window, &QQuickWindow::frameSwapped);
    window->findChild<QObject *>("pictures")->setProperty("currentImage", 0);
    QVERIFY(frames.wait(5000));
    QCOMPARE(device->panelPixel(700, 900), 255); // "white"
    QCOMPARE(device->panelPixel(700, 1710), 255);

    // The arrow repaints when its colour changes.
    window->findChild<QObject *>("arrow")->setProperty("color", "black");
    QVERIFY(frames.wait(5000));
    QCOMPARE(device->panelPixel(700, 1790), 0);
    QCOMPARE(device->panelPixel(700, 1710), 255); // above the apex
    QCOMPARE(device->panelPixel(605, 1710), 255); // beside the slope
}

int main(int argc, char **argv)
{
    EmuRoot root;
    device = &root;
    // The devices exist before the program starts, as on the device.
    InputFeeder penFeeder(root, "dev/input/event1");
    InputFeeder touchFeeder(root, "dev/input/event0");
    pen = &penFeeder;
    touch = &touchFeeder;

    qputenv("QMLSCENE_DEVICE", "epaper");
    qputenv("QT_QPA_PLATFORM", "epaper:enable_fonts");
    qputenv("QT_QPA_FONTDIR", "/usr/share/fonts/ttf/");
    qputenv("QT_QPA_EVDEV_TOUCHSCREEN_PARAMETERS", "rotate=180");
    QGuiApplication app(argc, argv);
    EPFramebuffer::instance()->clearScreen();
    if (!Digitizer::initialize())
        return 1;
    qmlRegisterType<EPDTestItem>("noteva.ui", 1, 0, "EPDTestItem");
    qmlRegisterType<DrawingArea>("noteva.ui", 1, 0, "DrawingArea");
    qmlRegisterType<Triangle>("noteva.ui", 1, 0, "Triangle");

    TestPenE2E test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_pen_e2e.moc"
