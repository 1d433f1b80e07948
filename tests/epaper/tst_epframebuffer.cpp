// EPFramebuffer on an emulated device: set-up and its failures, the image over the mapped memory, and the
// update requests the driver receives.
#include "emuroot.h"
#include "messagecapture.h"
#include "epaper/epframebuffer.h"

#include <QElapsedTimer>
#include <QTest>

#include <cerrno>
#include <functional>
#include <unistd.h>

using Call = std::function<void(EPFramebuffer &)>;
// Makes the function type known to Qt's meta-type system, which a test table column of type Call
// requires.
Q_DECLARE_METATYPE(Call)

namespace {

// Collects the warnings logged while it lives.
class Warnings : public MessageCapture
{
public:
    // Just the warning level, in the order logged, so a test can require an exact list or none.
    QStringList messages() const { return texts(QtWarningMsg); }
};

const QRect Screen(0, 0, 1404, 1872);

// The driver's fields are converted to int so that an update can be compared with a QRect in one
// step.
QRect regionOf(const EmuRoot::Update &u)
{
    return QRect(int(u.left), int(u.top), int(u.width), int(u.height));
}

} // namespace

// Each test makes its own EmuRoot and then an EPFramebuffer, in that order, so that the
// framebuffer opens the emulated device and is destroyed before it. Requests therefore start from
// an empty record in each test, but update markers do not, and tests other than the first compare
// markers relative to an earlier value.
class TestEPFramebuffer : public QObject
{
    Q_OBJECT

private slots:
    // Markers count over the whole process, so this one runs before anything else sends.
    void markersCountOverTheProcess();
    // One row for each step of set-up that can fail; the test checks that the failure is reported
    // once and leaves the object inert.
    void initialisationFailures_data();
    void initialisationFailures();
    void wrongIdStillMaps();
    void imageIsTheMappedMemory();
    void clearScreenDrivesThePanelWhite();
    void sendUpdate_data();
    void sendUpdate();
    void synchronousUpdateWaitsForTheDriver();
    void failedRequestsStillAdvance();
    void forceFullSendsNothing();
};

void TestEPFramebuffer::markersCountOverTheProcess()
{
    EmuRoot root;
    EPFramebuffer first;
    EPFramebuffer second;
    QCOMPARE(first.lastUpdateMarker(), 0u);
    first.waitForLastUpdate();
    // Waiting before anything was sent still reaches the driver, with marker 0.
    QCOMPARE(root.requests(), std::vector<std::string>{"wait marker=0 collision_test=0"});

    // The two objects draw from one counter: first gets 1, second gets 2, first gets 3.
    first.sendUpdate(QRect(0, 0, 10, 10), EPFramebuffer::Grayscale);
    second.sendUpdate(QRect(0, 0, 10, 10), EPFramebuffer::Mono);
    first.sendUpdate(QRect(0, 0, 10, 10), EPFramebuffer::Grayscale);

    const auto updates = root.updates();
    QCOMPARE(updates.size(), size_t(3));
    for (uint32_t i = 0; i < 3; ++i)
        QCOMPARE(updates[i].marker, i + 1);
    // The counter is shared but the last marker is kept per object, so second still reports 2
    // after first has sent number 3.
    QCOMPARE(first.lastUpdateMarker(), 3u);
    QCOMPARE(second.lastUpdateMarker(), 2u);
}

void TestEPFramebuffer::initialisationFailures_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("warning");
    // An empty request stands for a missing device file; the other rows name the driver request
    // that is made to fail.
    QTest::newRow("no device") << QString() << "Unable to open framebuffer \"/dev/fb0\"";
    QTest::newRow("fixed info") << "FBIOGET_FSCREENINFO" << "Unable to get fixed info from framebuffer";
    QTest::newRow("variable info") << "FBIOGET_VSCREENINFO" << "Unable to get variable info from framebuffer";
    QTest::newRow("mode switch") << "FBIOPUT_VSCREENINFO" << "Unable to activate EPDC";
}

void TestEPFramebuffer::initialisationFailures()
{
    QFETCH(QString, request);
    QFETCH(QString, warning);

    EmuRoot root;
    // The fault has to be in place before the framebuffer is constructed, because set-up happens
    // in its constructor.
    if (request.isEmpty())
        QCOMPARE(unlink(root.file("/dev/fb0").c_str()), 0);
    else
        root.injectFault("dev/fb0", request.toStdString(), EIO, 1);

    Warnings warnings;
    EPFramebuffer framebuffer;
    // Exactly one warning: a failed step is not followed by complaints from later ones.
    QCOMPARE(warnings.messages(), QStringList{warning});
    // A null image is how a caller can tell that set-up failed.
    QVERIFY(framebuffer.framebufferImage.isNull());

    // Nothing reaches the driver afterwards, and nothing is retried.
    framebuffer.clearScreen();
    // A full, synchronous request, so that neither a send nor a wait may slip through.
    framebuffer.sendUpdate(Screen, EPFramebuffer::Grayscale, EPFramebuffer::FullUpdate, true);
    QVERIFY(root.updates().empty());
    // Still the one warning from set-up; the calls above add none.
    QCOMPARE(warnings.messages().size(), 1);
}

void TestEPFramebuffer::wrongIdStillMaps()
{
    EmuRoot root;
    root.setFramebufferId("other_fb");
    Warnings warnings;
    EPFramebuffer framebuffer;
    // A wrong id is reported but does not stop set-up: the image has its full size and updates go
    // out, unlike in the failures above.
    QCOMPARE(warnings.messages(), QStringList{"Framebuffer has wrong id: \"other_fb\""});
    QCOMPARE(framebuffer.framebufferImage.size(), QSize(1404, 1872));
    framebuffer.sendUpdate(QRect(0, 0, 4, 4), EPFramebuffer::Grayscale);
    QCOMPARE(root.updates().size(), size_t(1));
}

void TestEPFramebuffer::imageIsTheMappedMemory()
{
    EmuRoot root;
    Warnings warnings;
    EPFramebuffer framebuffer;
    QVERIFY(warnings.messages().isEmpty());

    // Portrait 16 bit, rows as long as the driver's line_length, not width x 2.
    QImage &image = framebuffer.framebufferImage;
    QCOMPARE(image.size(), QSize(1404, 1872));
    QCOMPARE(image.format(), QImage::Format_RGB16);
    // 1404 pixels of two bytes take 2808 bytes, so a row ends with 8 bytes of padding. Code that
    // steps through rows must use bytesPerLine().
    QCOMPARE(image.bytesPerLine(), 2816);
    QCOMPARE(root.screenWidth(), 1404);
    QCOMPARE(root.screenHeight(), 1872);

    image.fill(Qt::white);
    // A single black pixel next to a white one shows an error of one column or a wrong row length
    // at once.
    image.setPixel(1000, 1500, qRgb(0, 0, 0));
    QCOMPARE(root.framebufferPixel(1000, 1500), 0);
    QCOMPARE(root.framebufferPixel(999, 1500), 255);
    // Drawing alone changes nothing on the panel; the update does.
    QCOMPARE(root.panelPixel(1000, 1500), 255);
    // Covers columns 990 to 1009 and rows 1490 to 1509, so both points checked below are inside.
    framebuffer.sendUpdate(QRect(990, 1490, 20, 20), EPFramebuffer::Grayscale);
    QCOMPARE(root.panelPixel(1000, 1500), 0);
    QCOMPARE(root.panelPixel(999, 1500), 255);
}

void TestEPFramebuffer::clearScreenDrivesThePanelWhite()
{
    EmuRoot root;
    EPFramebuffer framebuffer;
    // The panel is driven black first; it starts out white, so without this the final check would
    // pass even if nothing were cleared.
    framebuffer.framebufferImage.fill(Qt::black);
    framebuffer.sendUpdate(Screen, EPFramebuffer::Grayscale);
    QCOMPARE(root.panelPixel(700, 900), 0);

    framebuffer.clearScreen();
    // The last update is the clear; the black one comes before it in the list.
    const EmuRoot::Update u = root.updates().back();
    QCOMPARE(regionOf(u), Screen);
    QCOMPARE(u.waveform, uint32_t(EPFramebuffer::Initialize));
    QCOMPARE(u.mode, 1u);
    QCOMPARE(u.temp, 0x1000);
    QVERIFY(u.waited);
    QCOMPARE(root.panelPixel(700, 900), 255);
    // The image in memory is white too, so a later update does not bring the old black back.
    QCOMPARE(framebuffer.framebufferImage.pixel(0, 0), qRgb(255, 255, 255));
}

void TestEPFramebuffer::sendUpdate_data()
{
    QTest::addColumn<Call>("call");
    QTest::addColumn<QRect>("region"); // null: nothing is sent
    QTest::addColumn<int>("waveform");
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("waited");

    using F = EPFramebuffer;
    const QRect r(100, 200, 300, 400);
    // Fills one table row. The call is stored here and run later by the test on a new framebuffer.
    auto row = [](const char *name, Call call, QRect region, int waveform, int mode, bool waited) {
        QTest::newRow(name) << call << region << waveform << mode << waited;
    };

    // The rectangle is captured by value, since the lambda runs after this function has returned.
    // Without further arguments the update is partial and not waited for.
    row("rect and waveform", [r](F &f) { f.sendUpdate(r, F::Grayscale); }, r, F::Grayscale, 0, false);
    row("mono", [r](F &f) { f.sendUpdate(r, F::Mono); }, r, F::Mono, 0, false);
    row("high quality", [r](F &f) { f.sendUpdate(r, F::HighQualityGrayscale); }, r, F::HighQualityGrayscale, 0,
        false);
    // As flags in the third argument, CompleteRefresh selects mode 1 and Synchronous adds the
    // wait, independently of each other.
    row("flags: complete refresh", [r](F &f) { f.sendUpdate(r, F::Grayscale, F::CompleteRefresh); }, r,
        F::Grayscale, 1, false);
    row("flags: synchronous", [r](F &f) { f.sendUpdate(r, F::Mono, F::Synchronous); }, r, F::Mono, 0, true);
    row("flags: both, unknown bits ignored",
        [r](F &f) { f.sendUpdate(r, F::Grayscale, F::CompleteRefresh | F::Synchronous | 8); }, r, F::Grayscale,
        1, true);
    row("full, no sync", [r](F &f) { f.sendUpdate(r, F::Grayscale, F::FullUpdate, false); }, r, F::Grayscale, 1,
        false);
    row("partial, sync", [r](F &f) { f.sendUpdate(r, F::Grayscale, F::PartialUpdate, true); }, r, F::Grayscale,
        0, true);
    // Leaving out the sync argument after a mode means no wait.
    row("mode without sync", [r](F &f) { f.sendUpdate(r, F::Grayscale, F::FullUpdate); }, r, F::Grayscale, 1,
        false);
    // Cut at the screen edge: 1404 - 1300 leaves 104 columns and 1872 - 1800 leaves 72 rows.
    row("sticks out bottom right", [](F &f) { f.sendUpdate(QRect(1300, 1800, 200, 200), F::Grayscale); },
        QRect(1300, 1800, 104, 72), F::Grayscale, 0, false);
    // The part left of and above the screen is cut off, not shifted in: -10 + 30 and -20 + 40 both
    // end at 20, leaving 20 x 20 at the origin.
    row("sticks out top left", [](F &f) { f.sendUpdate(QRect(-10, -20, 30, 40), F::Mono); }, QRect(0, 0, 20, 20),
        F::Mono, 0, false);
    row("larger than the screen", [](F &f) { f.sendUpdate(QRect(-5, -5, 3000, 3000), F::Grayscale); }, Screen,
        F::Grayscale, 0, false);
    // Columns run from 0 to 1403, so this one starts just past the edge and nothing is left after
    // cutting. Synchronous must not cause a wait either.
    row("outside", [](F &f) { f.sendUpdate(QRect(1404, 0, 10, 10), F::Grayscale, F::Synchronous); }, QRect(), 0,
        0, false);
    row("null", [](F &f) { f.sendUpdate(QRect(), F::Grayscale, F::Synchronous); }, QRect(), 0, 0, false);
    // A negative width counts as empty and is not turned into the area on the other side.
    row("negative size", [](F &f) { f.sendUpdate(QRect(50, 50, -20, 20), F::Grayscale); }, QRect(), 0, 0, false);
}

void TestEPFramebuffer::sendUpdate()
{
    QFETCH(Call, call);
    QFETCH(QRect, region);
    QFETCH(int, waveform);
    QFETCH(int, mode);
    QFETCH(bool, waited);

    EmuRoot root;
    EPFramebuffer framebuffer;
    // Taken before the call because the counter runs on from earlier rows and tests.
    const quint32 markerBefore = framebuffer.lastUpdateMarker();
    call(framebuffer);

    const auto updates = root.updates();
    if (region.isNull()) {
        // Checks all requests, not just updates, so a stray wait would be noticed too.
        QVERIFY(root.requests().empty());
        QCOMPARE(framebuffer.lastUpdateMarker(), markerBefore);
        // The largest value means that this object has not sent an update yet.
        QCOMPARE(framebuffer.timeSinceLastUpdate(), std::numeric_limits<qint64>::max());
        return;
    }
    QCOMPARE(updates.size(), size_t(1));
    const EmuRoot::Update &u = updates.front();
    QCOMPARE(regionOf(u), region);
    QCOMPARE(int(u.waveform), waveform);
    QCOMPARE(int(u.mode), mode);
    // The temperature field follows the waveform: 24 for Mono and 0x1000 for the others in the
    // table.
    QCOMPARE(u.temp, waveform == EPFramebuffer::Mono ? 24 : 0x1000);
    QCOMPARE(u.marker, framebuffer.lastUpdateMarker());
    QCOMPARE(u.waited, waited);
    QCOMPARE(u.flags, 0u);
    QCOMPARE(u.dither, 0);
    QCOMPARE(u.quant, 0);
    // The alternate buffer fields are unused; adding them up checks the seven with one comparison.
    QCOMPARE(u.alt_addr + u.alt_width + u.alt_height + u.alt_top + u.alt_left + u.alt_rwidth + u.alt_rheight, 0u);
    // A wide limit that holds on a slow machine and still shows that the timer has left its
    // largest value.
    QVERIFY(framebuffer.timeSinceLastUpdate() < 60000);
}

void TestEPFramebuffer::synchronousUpdateWaitsForTheDriver()
{
    EmuRoot root;
    // The emulated driver now takes 300 ms to complete a Grayscale update, which makes the wait
    // measurable.
    root.setDuration(EPFramebuffer::Grayscale, 300);
    EPFramebuffer framebuffer;
    QElapsedTimer clock;
    clock.start();
    framebuffer.sendUpdate(Screen, EPFramebuffer::Grayscale, EPFramebuffer::FullUpdate, true);
    // A call that returned without waiting would get here well before 300 ms.
    QVERIFY(clock.elapsed() >= 300);
    // The last-update timer starts when the wait is over.
    QVERIFY(framebuffer.timeSinceLastUpdate() < 300);
}

void TestEPFramebuffer::failedRequestsStillAdvance()
{
    EmuRoot root;
    EPFramebuffer framebuffer;
    framebuffer.sendUpdate(QRect(0, 0, 8, 8), EPFramebuffer::Mono);
    // One good update comes first, so the failures are measured from a working state.
    const quint32 before = framebuffer.lastUpdateMarker();
    root.injectFault("dev/fb0", "MXCFB_SEND_UPDATE", EIO);
    root.injectFault("dev/fb0", "MXCFB_WAIT_FOR_UPDATE_COMPLETE", EIO);

    Warnings warnings;
    // Here both the send and the wait fail; the next call fails on the send alone.
    framebuffer.sendUpdate(QRect(0, 0, 8, 8), EPFramebuffer::Mono, EPFramebuffer::Synchronous);
    framebuffer.sendUpdate(QRect(0, 0, 8, 8), EPFramebuffer::Mono);
    QVERIFY(warnings.messages().isEmpty());
    // Both failed sends used up a marker, and neither logged a warning.
    QCOMPARE(framebuffer.lastUpdateMarker(), before + 2);
    QVERIFY(framebuffer.timeSinceLastUpdate() < 60000);

    root.clearFaults();
    framebuffer.sendUpdate(QRect(0, 0, 8, 8), EPFramebuffer::Mono);
    // The first good update after the faults gets the third number, so markers of failed sends are
    // not used again.
    QCOMPARE(root.updates().back().marker, before + 3);
}

void TestEPFramebuffer::forceFullSendsNothing()
{
    EmuRoot root;
    EPFramebuffer framebuffer;
    QVERIFY(!framebuffer.forceFull());
    framebuffer.setForceFull(true);
    QVERIFY(framebuffer.forceFull());
    // Setting the flag just stores it; no request of any kind reaches the driver.
    QVERIFY(root.requests().empty());
    // QML reaches it by name.
    QVERIFY(QMetaObject::invokeMethod(&framebuffer, "setForceFull", Q_ARG(bool, false)));
    QVERIFY(!framebuffer.forceFull());
}

// Runs on a QCoreApplication, so no platform plugin is loaded and the framebuffer objects made by
// the tests are the ones that open the device.
QTEST_GUILESS_MAIN(TestEPFramebuffer)
#include "tst_epframebuffer.moc"
