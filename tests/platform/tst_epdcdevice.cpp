// The EPDC device helper on an emulated device: the markers its users share, the images over the mapped
// memory, and what a request returns when it sends and when it does not.
#include "emuroot.h"
#include "epaperpanel.h"
#include "epdcdevice.h"

#include <QTest>

#include <cerrno>

class TestEpdcDevice : public QObject
{
    Q_OBJECT

private slots:
    // Markers count over the whole process, so this one runs before anything else sends.
    void markersCountOverEveryUser();
    void imagesAreTheMappedMemory();
    void sendUpdateReturnsItsMarker_data();
    void sendUpdateReturnsItsMarker();
    void deviceNotSetUpSendsNothing();
};

// The platform plugin's panel and the scene graph's framebuffer may live in one process: were their
// markers counted apart, a wait for one update would return on another.
void TestEpdcDevice::markersCountOverEveryUser()
{
    EmuRoot root;
    EpdcDevice first;
    EpdcDevice second;
    QVERIFY(first.open());
    QVERIFY(second.open());

    QCOMPARE(first.sendUpdate(QRect(0, 0, 8, 8), EpdcDevice::Grayscale, false), 1u);
    QImage window(8, 8, QImage::Format_RGB16);
    window.fill(Qt::black);
    EpaperPanel::instance()->show(window, QRegion(0, 0, 8, 8), QPoint(16, 16));
    QCOMPARE(second.sendUpdate(QRect(0, 0, 8, 8), EpdcDevice::Mono, false), 3u);
    first.waitForUpdate(2);

    const auto updates = root.updates();
    QCOMPARE(updates.size(), size_t(3));
    for (uint32_t i = 0; i < 3; ++i)
        QCOMPARE(updates[i].marker, i + 1);
    QCOMPARE(updates[1].left, 16u);
    QCOMPARE(root.requests().back(), "wait marker=2 collision_test=0");
}

void TestEpdcDevice::imagesAreTheMappedMemory()
{
    EmuRoot root;
    EpdcDevice device;
    QVERIFY(device.open());
    QCOMPARE(device.rect(), QRect(0, 0, 1404, 1872));
    QCOMPARE(root.screenWidth(), 1404);

    // Each image writes into the device, even while another one is held.
    QImage first = device.image();
    QImage second = device.image();
    QCOMPARE(first.size(), QSize(1404, 1872));
    QCOMPARE(first.format(), QImage::Format_RGB16);
    QCOMPARE(first.bytesPerLine(), 2816);
    first.fill(Qt::white);
    second.setPixel(700, 900, qRgb(0, 0, 0));
    QCOMPARE(root.framebufferPixel(700, 900), 0);
    QCOMPARE(first.pixel(700, 900), qRgb(0, 0, 0));
    first.setPixel(701, 900, qRgb(0, 0, 0));
    QCOMPARE(root.framebufferPixel(701, 900), 0);
    QCOMPARE(root.framebufferPixel(702, 900), 255);
}

void TestEpdcDevice::sendUpdateReturnsItsMarker_data()
{
    QTest::addColumn<QRect>("region");
    QTest::addColumn<QRect>("sent"); // null: nothing is sent
    QTest::newRow("inside") << QRect(10, 20, 30, 40) << QRect(10, 20, 30, 40);
    QTest::newRow("cut to the screen") << QRect(1400, -5, 10, 10) << QRect(1400, 0, 4, 5);
    QTest::newRow("outside") << QRect(0, 1872, 10, 10) << QRect();
    QTest::newRow("negative size") << QRect(50, 50, -20, 20) << QRect();
    QTest::newRow("null") << QRect() << QRect();
}

void TestEpdcDevice::sendUpdateReturnsItsMarker()
{
    QFETCH(QRect, region);
    QFETCH(QRect, sent);

    EmuRoot root;
    EpdcDevice device;
    QVERIFY(device.open());
    const quint32 before = device.sendUpdate(QRect(0, 0, 1, 1), EpdcDevice::Grayscale, false);
    const quint32 marker = device.sendUpdate(region, EpdcDevice::HighQualityGrayscale, true);

    const auto updates = root.updates();
    if (sent.isNull()) {
        QCOMPARE(marker, 0u);
        QCOMPARE(updates.size(), size_t(1));
        // Nothing used up: the next request takes the marker that follows.
        QCOMPARE(device.sendUpdate(QRect(0, 0, 1, 1), EpdcDevice::Grayscale, false), before + 1);
        return;
    }
    QCOMPARE(marker, before + 1);
    QCOMPARE(updates.size(), size_t(2));
    const EmuRoot::Update &u = updates.back();
    QCOMPARE(QRect(int(u.left), int(u.top), int(u.width), int(u.height)), sent);
    QCOMPARE(u.marker, marker);
    QCOMPARE(u.waveform, uint32_t(EpdcDevice::HighQualityGrayscale));
    QCOMPARE(u.mode, 1u);
}

void TestEpdcDevice::deviceNotSetUpSendsNothing()
{
    EmuRoot root;
    EpdcDevice unopened;
    QVERIFY(!unopened.isOpen());
    QVERIFY(unopened.image().isNull());
    QCOMPARE(unopened.sendUpdate(QRect(0, 0, 8, 8), EpdcDevice::Grayscale, false), 0u);

    root.injectFault("dev/fb0", "FBIOPUT_VSCREENINFO", EIO, 1);
    EpdcDevice failed;
    QTest::ignoreMessage(QtWarningMsg, "Unable to activate EPDC");
    QVERIFY(!failed.open());
    QVERIFY(!failed.isOpen());
    QVERIFY(failed.image().isNull());
    QCOMPARE(failed.sendUpdate(QRect(0, 0, 8, 8), EpdcDevice::Grayscale, true), 0u);
    QVERIFY(root.updates().empty());
}

QTEST_GUILESS_MAIN(TestEpdcDevice)
#include "tst_epdcdevice.moc"
