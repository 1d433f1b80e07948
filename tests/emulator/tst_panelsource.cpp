// What the viewer reads from a root: the panel image in the framebuffer's orientation, and the update requests
// of the log, whatever the pieces the log arrives in.
#include "panelsource.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Plays the emulator's part towards a PanelSource: the tests write the update log, panel image and
// framebuffer state under .emulator in a temporary directory, call poll() by hand, and check the
// signals and the image that result. init() empties the log and removes the other two files before
// each test, so what a source finds at construction is what that test wrote first. Log lines come
// from one template in which only waveform, mode and marker vary, so each region is 30x40 at (20,
// 10).
const char Update[] = "top=10 left=20 width=30 height=40 waveform=%1 mode=%2 marker=%3 temp=4096 flags=0 dither=0 "
                      "quant=0 alt_addr=0 alt_width=0 alt_height=0 alt_top=0 alt_left=0 alt_rwidth=0 alt_rheight=0\n";

// Each arg() call fills the lowest-numbered place left, so the calls must keep the order waveform,
// mode, marker.
QByteArray update(int waveform, int mode, int marker)
{
    return QString::fromLatin1(Update).arg(waveform).arg(mode).arg(marker).toLatin1();
}

} // namespace

class TestPanelSource : public QObject
{
    Q_OBJECT

private:
    // One directory serves all test functions, which is why init() has to reset its files.
    QTemporaryDir m_root;

    QString path(const char *name) const { return m_root.path() + QLatin1String("/.emulator/") + QLatin1String(name); }

    // A failed check here returns from this helper only. The test is marked as failed, but the
    // caller runs on.
    void append(const char *name, const QByteArray &data) const
    {
        QFile file(path(name));
        QVERIFY(file.open(QIODevice::Append));
        QCOMPARE(file.write(data), qint64(data.size()));
    }

    void write(const char *name, const QByteArray &data) const
    {
        QFile file(path(name));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(data), qint64(data.size()));
    }

private slots:
    // QSignalSpy stores signal arguments as QVariant, which needs the record type registered.
    void initTestCase() { qRegisterMetaType<UpdateRecord>(); }

    void init()
    {
        QVERIFY(QDir(m_root.path()).mkpath(QStringLiteral(".emulator")));
        write("updates.log", QByteArray());
        QFile::remove(path("panel.gray"));
        QFile::remove(path("fb.state"));
    }

    void updateRecordsAreReadWholeWhateverPiecesTheLogComesIn()
    {
        append("updates.log", "set_update_scheme scheme=1\n" + update(1, 0, 7));
        PanelSource source(m_root.path());
        QSignalSpy logged(&source, &PanelSource::updateLogged);
        QCOMPARE(source.updateCount(), 1); // found at start: counted, not announced

        const QByteArray second = update(3, 1, 8);
        // 25 bytes end just after the "h" of "height", so the record is cut inside a field name
        // and must not be announced yet.
        append("updates.log", "wait marker=7 collision_test=0\n" + second.left(25));
        source.poll();
        QCOMPARE(logged.count(), 0);
        // Completes the cut record and adds a whole one, then a malformed line. Two signals
        // follow, and with the record found at start the count is 3; the scheme, wait and
        // malformed lines add nothing.
        append("updates.log", second.mid(25) + update(257, 0, 9) + "top=1 left=x\n");
        source.poll();
        QCOMPARE(logged.count(), 2);
        QCOMPARE(source.updateCount(), 3);

        const auto first = logged.at(0).at(0).value<UpdateRecord>();
        // The log gives top before left, while QRect takes x first.
        QCOMPARE(first.region, QRect(20, 10, 30, 40));
        QCOMPARE(first.summary(), QStringLiteral("Grayscale full 30x40+20+10 #8"));
        QCOMPARE(logged.at(1).at(0).value<UpdateRecord>().summary(), QStringLiteral("Auto partial 30x40+20+10 #9"));

        // A new log (a root made anew in the same place) is read from its start.
        write("updates.log", update(0, 1, 1));
        source.poll();
        QCOMPARE(logged.count(), 3);
        QCOMPARE(logged.at(2).at(0).value<UpdateRecord>().waveformName(), QStringLiteral("Initialize"));
    }

    void thePanelIsShownInTheFramebuffersOrientation_data()
    {
        QTest::addColumn<int>("rotate");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QPoint>("where"); // of panel pixel (1, 2) in the framebuffer
        QTest::newRow("0") << 0 << QSize(1872, 1404) << QPoint(1, 2);
        // The panel is 1872 wide and 1404 high. Rotation 1 maps (x, y) to (y, 1871 - x), so (1, 2)
        // lands at (2, 1870). Rotation 2 gives (1871 - x, 1403 - y), and rotation 3 gives (1403 -
        // y, x).
        QTest::newRow("1") << 1 << QSize(1404, 1872) << QPoint(2, 1870);
        QTest::newRow("2") << 2 << QSize(1872, 1404) << QPoint(1870, 1401);
        QTest::newRow("3") << 3 << QSize(1404, 1872) << QPoint(1401, 1);
    }

    void thePanelIsShownInTheFramebuffersOrientation()
    {
        QFETCH(int, rotate);
        QFETCH(QSize, size);
        QFETCH(QPoint, where);
        PanelSource source(m_root.path());
        QSignalSpy changed(&source, &PanelSource::panelChanged);
        QCOMPARE(source.image().pixel(5, 5), qRgb(255, 255, 255)); // never shown anything: white

        write("fb.state", QStringLiteral("rotate=%1 bpp=16 grayscale=0\n").arg(rotate).toLatin1());
        QByteArray panel(PanelSource::PanelWidth * PanelSource::PanelHeight, char(0xff));
        // One byte per pixel, row by row: the single gray pixel is at x = 1, y = 2.
        panel[2 * PanelSource::PanelWidth + 1] = char(0x40);
        write("panel.gray", panel);
        source.poll();
        QCOMPARE(changed.count(), 1);
        const QImage image = source.image();
        QCOMPARE(image.size(), size);
        QCOMPARE(image.format(), QImage::Format_Grayscale8);
        QCOMPARE(qGray(image.pixel(where)), 0x40);

        // Nothing new on the panel: nothing to show.
        source.poll();
        QCOMPARE(changed.count(), 1);
    }

    void aPanelFileNotYetFullSizeIsWhite()
    {
        // The bytes are black, so a source that showed the partial file would fail at pixel (0,
        // 0).
        write("panel.gray", QByteArray(100, char(0)));
        PanelSource source(m_root.path());
        QSignalSpy changed(&source, &PanelSource::panelChanged);
        source.poll();
        QCOMPARE(changed.count(), 0);
        QCOMPARE(qGray(source.image().pixel(0, 0)), 255);
    }
};

QTEST_GUILESS_MAIN(TestPanelSource)
#include "tst_panelsource.moc"
