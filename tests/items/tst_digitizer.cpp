// The pen digitizer on emulated roots: what each event does to a sample, which devices are taken, and the
// mouse events a window receives from the pen.
#include "emuroot.h"
#include "messagecapture.h"
#include "items/digitizer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMouseEvent>
#include <QMutex>
#include <QRegularExpression>
#include <QScreen>
#include <QWindow>
#include <QtTest>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <atomic>
#include <memory>
#include <thread>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Warnings and debug lines from every thread, in the order they came.
class Messages : public MessageCapture
{
public:
    QStringList warnings() const { return texts(QtWarningMsg); }
    QStringList debug() const { return texts(QtDebugMsg); }
};

// A window over the whole screen that keeps the mouse events it gets.
class MouseRecorder : public QWindow
{
public:
    struct Event {
        QEvent::Type type;
        Qt::MouseButton button;
        Qt::MouseButtons buttons;
        QPointF position;
        Qt::MouseEventSource source;
    };

    MouseRecorder()
    {
        // Covering the whole screen puts the pen positions used here inside the window, whatever
        // the screen size.
        setGeometry(screen()->geometry());
        show();
    }
    QList<Event> events;

protected:
    void mousePressEvent(QMouseEvent *e) override { record(e); }
    void mouseMoveEvent(QMouseEvent *e) override { record(e); }
    void mouseReleaseEvent(QMouseEvent *e) override { record(e); }

private:
    // Copies the fields, since Qt's event object is gone once the handler returns. The position is
    // the global one, so it compares directly with a fraction of the screen size.
    void record(QMouseEvent *e) { events.append({e->type(), e->button(), e->buttons(), e->screenPos(), e->source()}); }
};

// Both paths are relative to the emulated root: the node carries the events, the description says
// which keys and axes the device reports.
const char PenNode[] = "dev/input/event1";
const char PenDescription[] = ".emulator/input/event1.desc";

// The pen's description with lines changed: a line starting with a key of `replace` is replaced (or
// dropped when the new text is empty).
void describePen(const EmuRoot &root, const QMap<QString, QString> &replace)
{
    // Works on the description as it now stands, so edits add up until init() writes the healthy
    // text back.
    QStringList lines = QString::fromStdString(root.readFile(PenDescription)).split('\n', Qt::SkipEmptyParts);
    QStringList out;
    for (const QString &line : lines) {
        // Keys are tried in the map's sorted order and the first matching prefix wins. Every line
        // starting with that prefix gets the same replacement.
        auto it = std::find_if(replace.keyBegin(), replace.keyEnd(), [&](const QString &k) { return line.startsWith(k); });
        if (it == replace.keyEnd())
            out << line;
        else if (!replace.value(*it).isEmpty())
            out << replace.value(*it);
    }
    root.writeFile(PenDescription, out.join('\n').toStdString() + "\n");
}

// Thread ids of the pen readers now running in this process.
QSet<long> readerThreads()
{
    // Linux lists each thread of the process under /proc/self/task, with its name in comm. The
    // name ends in a newline, hence trimmed(). A thread that exits between the listing and the
    // open is simply skipped.
    QSet<long> ids;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(tid + "/comm"));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "Digitizer")
            ids.insert(tid.toLong());
    }
    return ids;
}

// Whether the thread is blocked in poll(), as the kernel reports: the call's number, or the kernel function it
// waits in (the number under qemu-user is the host's, the function is the same).
bool waitsInPoll(long tid)
{
    const QString task = QStringLiteral("/proc/self/task/%1/").arg(tid);
    QFile state(task + QStringLiteral("syscall"));
    if (!state.open(QIODevice::ReadOnly))
        return false;
    bool isNumber = false;
    const long number = state.readAll().split(' ').constFirst().trimmed().toLong(&isNumber);
    if (isNumber && (number == SYS_poll || number == SYS_ppoll))
        return true;
    QFile waitingIn(task + QStringLiteral("wchan"));
    return waitingIn.open(QIODevice::ReadOnly) && waitingIn.readAll().trimmed() == "do_sys_poll";
}

// An empty handler is needed for a signal to interrupt a blocking call with EINTR: SIG_IGN would
// discard the signal, and the default action of SIGUSR1 would end the process.
void ignoreSignal(int) {}

} // namespace

// Some slots go through the static initialize() and shutdown() pair, others construct a Digitizer
// of their own to reach processEvent(), getPoint() and the state queries. Both kinds read the same
// emulated node, so init() has to reset it before each test and each data row.
class TestDigitizer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void processEvent_data();
    void processEvent();
    void keysSetPenState();
    void initialize_data();
    void initialize();
    void secondInitializeKeepsPenInput();
    void penBecomesMouseEvents();
    void signalToReaderEndsPenInput();
    void getPointReadsInsteadOfTheReader();
    void getPointGivesUpOnALiftedPen();
    void getPointToleratesTenInterruptions();

private:
    // One device for the whole run: every test starts from its healthy description with nothing queued.
    std::unique_ptr<EmuRoot> m_root;
    // Built on *m_root, so it is declared after it: members are destroyed in reverse order and the
    // feeder goes first.
    std::unique_ptr<InputFeeder> m_pen;
    std::string m_healthyPen;
};

void TestDigitizer::initTestCase()
{
    m_root.reset(new EmuRoot);
    m_pen.reset(new InputFeeder(*m_root, PenNode));
    // Read before any test edits the file; init() and the retry in initialize() restore from this
    // copy.
    m_healthyPen = m_root->readFile(PenDescription);
}

void TestDigitizer::init()
{
    m_root->writeFile(PenDescription, m_healthyPen);
    m_root->clearFaults();
    // Takes out events that an earlier test sent and nobody read. O_NONBLOCK lets read() return an
    // error on an empty queue, which ends the loop instead of hanging the run.
    const int fd = ::open(m_root->file(PenNode).c_str(), O_RDONLY | O_NONBLOCK);
    QVERIFY(fd >= 0);
    char buffer[4096];
    while (::read(fd, buffer, sizeof buffer) > 0) {
    }
    ::close(fd);
}

void TestDigitizer::cleanup()
{
    // Runs after failed tests too. A digitizer left over from one test would make the next
    // initialize() return false with "Digitizer already initialized!".
    Digitizer::shutdown();
}

void TestDigitizer::processEvent_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("value");
    QTest::addColumn<bool>("closes");
    QTest::addColumn<QString>("field"); // the PenPoint field that changes, empty for none
    QTest::addColumn<double>("expected");
    QTest::addColumn<QString>("warning");

    // The root's pen: X 0..20966, Y 0..15725, pressure 0..4095, tilt -9000..9000 (scaled by half, 9000).
    QTest::newRow("report closes") << EV_SYN << SYN_REPORT << 0 << true << "" << 0.0 << "";
    QTest::newRow("other sync") << EV_SYN << SYN_MT_REPORT << 0 << false << "" << 0.0 << "";
    // The axes are swapped: ABS_X sets y, upside down, as 1 - value / 20966, and ABS_Y sets x.
    QTest::newRow("X at 0 is the bottom") << EV_ABS << ABS_X << 0 << false << "y" << 1.0 << "";
    QTest::newRow("X at its range is the top") << EV_ABS << ABS_X << 20966 << false << "y" << 0.0 << "";
    QTest::newRow("X halfway") << EV_ABS << ABS_X << 10483 << false << "y" << 0.5 << "";
    QTest::newRow("Y at 0") << EV_ABS << ABS_Y << 0 << false << "x" << 0.0 << "";
    // From 32 on, x grows by about 6.4115e-05 per count: 7863 is 7831 counts in and gives 0.50208,
    // 15661 is 15629 counts in and gives 1.00205. Values outside the band stick to its ends, so x
    // can end slightly above 1.
    QTest::newRow("Y below the band") << EV_ABS << ABS_Y << 31 << false << "x" << 0.0 << "";
    QTest::newRow("Y at the band's start") << EV_ABS << ABS_Y << 32 << false << "x" << 0.0 << "";
    QTest::newRow("Y inside the band") << EV_ABS << ABS_Y << 33 << false << "x" << 6.41168e-05 << "";
    QTest::newRow("Y mid") << EV_ABS << ABS_Y << 7863 << false << "x" << 0.5020837 << "";
    // 15661 / 15725 is exactly the band's upper bound as a float: not beyond it, and the line meets the clamp.
    QTest::newRow("Y at the band's end") << EV_ABS << ABS_Y << 15661 << false << "x" << 1.0020517 << "";
    QTest::newRow("Y beyond the band") << EV_ABS << ABS_Y << 15662 << false << "x" << 1.0020517 << "";
    QTest::newRow("Y at its range") << EV_ABS << ABS_Y << 15725 << false << "x" << 1.0020517 << "";
    QTest::newRow("pressure full") << EV_ABS << ABS_PRESSURE << 4095 << false << "pressure" << 1.0 << "";
    // The divisor is the maximum 4095, not 4096, so 2048 comes out just above one half, at about
    // 0.50012.
    QTest::newRow("pressure half") << EV_ABS << ABS_PRESSURE << 2048 << false << "pressure" << 2048 / 4095.0 << "";
    // Tilt swaps axes as well, and only ABS_TILT_X changes sign: 4500 / 9000 = 0.5 becomes tiltY
    // -0.5, while -4500 on ABS_TILT_Y stays -0.5 in tiltX.
    QTest::newRow("tilt X leans tiltY the other way") << EV_ABS << ABS_TILT_X << 4500 << false << "tiltY" << -0.5 << "";
    // Large values are read as 16-bit two's complement: 40000 - 65536 = -25536, negated and
    // divided by 9000 gives about 2.84. The result is not limited to -1..1.
    QTest::newRow("tilt X above 32767 is negative") << EV_ABS << ABS_TILT_X << 40000 << false << "tiltY" << 25536 / 9000.0 << "";
    QTest::newRow("tilt Y") << EV_ABS << ABS_TILT_Y << -4500 << false << "tiltX" << -0.5 << "";
    QTest::newRow("tilt Y above 32767 is negative") << EV_ABS << ABS_TILT_Y << 40000 << false << "tiltX" << -25536 / 9000.0 << "";
    QTest::newRow("tilt Y 65535 is -1") << EV_ABS << ABS_TILT_Y << 65535 << false << "tiltX" << -1 / 9000.0 << "";
    QTest::newRow("distance ignored") << EV_ABS << ABS_DISTANCE << 12 << false << "" << 0.0 << "";
    // An unknown axis is reported but leaves the sample alone. Warnings are compared literally,
    // double spaces included.
    QTest::newRow("other axis") << EV_ABS << ABS_MISC << 7 << false << "" << 0.0
                                << "Unexpected absolute event code:  40";
    QTest::newRow("relative") << EV_REL << REL_X << 3 << false << "" << 0.0 << "Unexpected relative event";
    QTest::newRow("other type") << EV_MSC << MSC_SCAN << -6 << false << "" << 0.0
                                << "Unexpected event type  4 , code:  4 , value:  -6";
}

void TestDigitizer::processEvent()
{
    QFETCH(int, type);
    QFETCH(int, code);
    QFETCH(int, value);
    QFETCH(bool, closes);
    QFETCH(QString, field);
    QFETCH(double, expected);
    QFETCH(QString, warning);

    Digitizer digitizer;
    QVERIFY(digitizer.running());

    // A new point has x and y at -1, so the rows that expect 0 also show a change there.
    Digitizer::PenPoint point;
    point.pressure = point.tiltX = point.tiltY = 0.25f; // so that a change to 0 shows
    const Digitizer::PenPoint before = point;
    input_event event{};
    event.type = quint16(type);
    event.code = quint16(code);
    event.value = value;

    Messages messages;
    QCOMPARE(digitizer.processEvent(event, &point), closes);
    QCOMPARE(messages.warnings(), warning.isEmpty() ? QStringList() : QStringList{warning});

    // Pairs of the value now and the value before. They are copies, so the map has to be built
    // after processEvent() has run.
    const QMap<QString, std::pair<float, float>> fields = {{"x", {point.x, before.x}},
                                                           {"y", {point.y, before.y}},
                                                           {"pressure", {point.pressure, before.pressure}},
                                                           {"tiltX", {point.tiltX, before.tiltX}},
                                                           {"tiltY", {point.tiltY, before.tiltY}}};
    for (auto it = fields.begin(); it != fields.end(); ++it) {
        // Fields the row does not name must have kept their old value, which catches an event that
        // writes to the wrong axis.
        const double want = it.key() == field ? expected : double(it.value().second);
        // Wide enough for float rounding, yet far below the 6.4e-05 that one count of ABS_Y is
        // worth, so being off by one count still fails.
        QVERIFY2(qAbs(double(it.value().first) - want) < 1e-6,
                 qPrintable(QStringLiteral("%1 = %2, expected %3").arg(it.key()).arg(double(it.value().first), 0, 'g', 9).arg(want)));
    }
}

void TestDigitizer::keysSetPenState()
{
    Digitizer digitizer;
    Digitizer::PenPoint point;
    // Every call shares one digitizer and one point, so the state builds up from line to line. The
    // result is false throughout: a key never closes a sample here, only a report does.
    const auto key = [&](int code, int value) {
        input_event event{};
        event.type = EV_KEY;
        event.code = quint16(code);
        event.value = value;
        return digitizer.processEvent(event, &point);
    };

    QVERIFY(!key(BTN_TOUCH, 1));
    QVERIFY(digitizer.penDown());
    // A value of 2, which evdev uses for autorepeat, counts as pressed just like 1.
    QVERIFY(!key(BTN_STYLUS, 2));
    QVERIFY(digitizer.stylusButton());
    QVERIFY(!key(BTN_TOOL_PEN, 0)); // other keys change nothing
    QVERIFY(!key(BTN_TOOL_RUBBER, 1));
    QVERIFY(digitizer.penDown() && digitizer.stylusButton());
    QVERIFY(!key(BTN_TOUCH, 0));
    QVERIFY(!digitizer.penDown());
    QVERIFY(!key(BTN_STYLUS, 0));
    QVERIFY(!digitizer.stylusButton());
    // Key state is kept in the Digitizer, not in the point, so the coordinates are still unset.
    QCOMPARE(point.x, -1.0f);
    QCOMPARE(point.y, -1.0f);
}

void TestDigitizer::initialize_data()
{
    QTest::addColumn<QStringList>("description"); // "prefix=replacement", an empty replacement drops the line
    QTest::addColumn<QString>("fault");           // a request of the pen node that fails with EIO
    QTest::addColumn<bool>("started");
    QTest::addColumn<QStringList>("warnings");

    const QString pen = QStringLiteral("\"/dev/input/event1\"");
    QTest::newRow("healthy") << QStringList() << "" << true << QStringList();
    QTest::newRow("no pen device") << QStringList{"key=|key=BTN_TOUCH BTN_TOOL_RUBBER"} << "" << false
                                   << QStringList{"Unable to discover correct device", "Failed to initialize digitizer!"};
    // Together with the row above: BTN_TOUCH and the rubber are not enough to be taken for a pen,
    // BTN_TOUCH with BTN_STYLUS is.
    QTest::newRow("barrel button alone marks a pen") << QStringList{"key=|key=BTN_TOUCH BTN_STYLUS"} << "" << true
                                                     << QStringList();
    // The blank after ABS_X belongs to the prefix that must match. X, Y and pressure are required;
    // each missing one stops the start.
    QTest::newRow("no x axis") << QStringList{"abs=ABS_X |"} << "" << false
                               << QStringList{"Device  " + pen + "  has no x axis", "Failed to initialize digitizer!"};
    QTest::newRow("no y axis") << QStringList{"abs=ABS_Y |"} << "" << false
                               << QStringList{"Device  " + pen + "  has no y axis", "Failed to initialize digitizer!"};
    QTest::newRow("no pressure axis") << QStringList{"abs=ABS_PRESSURE|"} << "" << false
                                      << QStringList{"Device  " + pen + "  has no pressure axis",
                                                     "Failed to initialize digitizer!"};
    // Tilt is optional: both axes are warned about, but the start succeeds.
    QTest::newRow("no tilt axes") << QStringList{"abs=ABS_TILT_X|", "abs=ABS_TILT_Y|"} << "" << true
                                  << QStringList{"Device  " + pen + "  has no X tilt axis",
                                                 "Device  " + pen + "  has no Y tilt axis"};
    // This query is part of finding the device, so its failure also ends in "Unable to discover".
    // The name and id queries below fail on a device already found, and that line is absent.
    QTest::newRow("key query fails") << QStringList() << "EVIOCGBIT" << false
                                     << QStringList{"Error while getting device info " + pen,
                                                    "Unable to discover correct device", "Failed to initialize digitizer!"};
    QTest::newRow("name query fails") << QStringList() << "EVIOCGNAME" << false
                                      << QStringList{"Unable to get name from input device  " + pen,
                                                     "Failed to initialize digitizer!"};
    QTest::newRow("id query fails") << QStringList() << "EVIOCGID" << false
                                    << QStringList{"Unable to get input id from device  " + pen,
                                                   "Failed to initialize digitizer!"};
}

void TestDigitizer::initialize()
{
    QFETCH(QStringList, description);
    QFETCH(QString, fault);
    QFETCH(bool, started);
    QFETCH(QStringList, warnings);

    QMap<QString, QString> replace;
    // The part before the first '|' is the prefix, the rest is the new line: "key=|key=BTN_TOUCH
    // BTN_STYLUS" replaces the key line, "abs=ABS_X |" has nothing after the bar and drops its
    // line.
    for (const QString &change : description)
        replace.insert(change.section('|', 0, 0), change.section('|', 1));
    describePen(*m_root, replace);
    if (!fault.isEmpty())
        m_root->injectFault(PenNode, fault.toStdString(), EIO);

    {
        // The block ends this capture before the retry below starts its own, as both use the same
        // static list.
        Messages messages;
        QCOMPARE(Digitizer::initialize(), started);
        QCOMPARE(messages.warnings(), warnings);
        if (started) {
            const QStringList debug = messages.debug();
            QCOMPARE(debug.filter("Digitizer \"Wacom I2C Digitizer\" initialized").size(), 1);
            // 18000 is the span of -9000..9000, twice the divisor used for tilt. Among the rows
            // that start, only the one without tilt axes has warnings, and it must print neither
            // line.
            QCOMPARE(debug.filter(QRegularExpression("^Max tilt [XY]: 18000$")).size(), warnings.isEmpty() ? 2 : 0);
        }
    }

    // A failed start leaves nothing behind: with the device healthy again the next call starts it.
    if (!started) {
        // init() runs only between rows, so the device has to be repaired here. The empty warning
        // list then also shows that the failed attempt does not count as "already initialized".
        m_root->writeFile(PenDescription, m_healthyPen);
        m_root->clearFaults();
        Messages messages;
        QVERIFY(Digitizer::initialize());
        QCOMPARE(messages.warnings(), QStringList());
    }
}

void TestDigitizer::secondInitializeKeepsPenInput()
{
    QVERIFY(Digitizer::initialize());
    {
        Messages messages;
        // The refusal must not disturb the running reader; the sample sent below still has to
        // arrive as a mouse event.
        QVERIFY(!Digitizer::initialize());
        QCOMPARE(messages.warnings(), QStringList{"Digitizer already initialized!"});
    }

    MouseRecorder window;
    m_pen->send(EV_ABS, ABS_X, 8000);
    m_pen->send(EV_ABS, ABS_Y, 5000);
    m_pen->syn();
    // The reader works on its own thread, so the event turns up some time after the sync and has
    // to be polled for while Qt's event loop runs.
    QTRY_COMPARE(window.events.size(), 1);
}

void TestDigitizer::penBecomesMouseEvents()
{
    MouseRecorder window;
    QVERIFY(Digitizer::initialize());
    const QSizeF screen = window.screen()->size();

    // Events before both coordinates are known close no sample.
    m_pen->send(EV_ABS, ABS_X, 10483);
    m_pen->syn();
    m_pen->send(EV_KEY, BTN_TOUCH, 1);
    m_pen->syn();
    // Hover, touch, move, lift, hover; pressure, tilt and the barrel button change nothing a window sees.
    const int samples[][3] = {{0, 10483, 7863}, {1, 5241, 7863}, {1, 5241, 3000}, {0, 15725, 3931}, {0, 10483, 7863}};
    // Takes back the touch sent above, so that the first full sample is a hover.
    m_pen->send(EV_KEY, BTN_TOUCH, 0);
    for (const auto &s : samples) {
        // The first number of a sample drives touch, barrel button and pressure together: 1 gives
        // pressure 3000, 0 gives none. The window still sees only the left button.
        m_pen->send(EV_KEY, BTN_TOUCH, s[0]);
        m_pen->send(EV_KEY, BTN_STYLUS, s[0]);
        m_pen->send(EV_ABS, ABS_PRESSURE, s[0] * 3000);
        m_pen->send(EV_ABS, ABS_TILT_X, 100);
        m_pen->send(EV_ABS, ABS_X, s[1]);
        m_pen->send(EV_ABS, ABS_Y, s[2]);
        m_pen->syn();
    }
    // One injected event per sample; Qt moves the pointer first when a button changes somewhere else.
    QTRY_COMPARE(window.events.size(), 7);
    // The check above passes as soon as seven events are there; the wait gives a surplus one time
    // to show up.
    QTest::qWait(100);
    QCOMPARE(window.events.size(), 7);

    // Five samples make seven events. The second and fourth change both place and button, so each
    // yields a move with the old buttons followed by the press or release at the same place. For
    // the fourth, y is 1 - 15725 / 20966 = 0.24998.
    const struct {
        QEvent::Type type;
        Qt::MouseButton button;
        Qt::MouseButtons buttons;
        double x, y; // fractions of the screen
    } expected[] = {
        {QEvent::MouseMove, Qt::NoButton, Qt::NoButton, 0.5020837, 0.5},
        {QEvent::MouseMove, Qt::NoButton, Qt::NoButton, 0.5020837, 1 - 5241 / 20966.0},
        {QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, 0.5020837, 1 - 5241 / 20966.0},
        {QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, 0.1902930, 1 - 5241 / 20966.0},
        {QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, 0.2499840, 0.2499762},
        {QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, 0.2499840, 0.2499762},
        {QEvent::MouseMove, Qt::NoButton, Qt::NoButton, 0.5020837, 0.5},
    };
    for (int i = 0; i < 7; ++i) {
        const MouseRecorder::Event &got = window.events.at(i);
        QCOMPARE(got.type, expected[i].type);
        QCOMPARE(got.button, expected[i].button);
        QCOMPARE(got.buttons, expected[i].buttons);
        // The pen has to look like a real mouse, not like mouse events Qt derives from touch.
        QCOMPARE(got.source, Qt::MouseEventNotSynthesized);
        const QPointF want(expected[i].x * screen.width(), expected[i].y * screen.height());
        // The limit is a hundredth of a pixel, so positions rounded to whole pixels would
        // generally fail.
        QVERIFY2((got.position - want).manhattanLength() < 0.01,
                 qPrintable(QStringLiteral("event %1 at %2,%3").arg(i).arg(got.position.x()).arg(got.position.y())));
    }
}

void TestDigitizer::signalToReaderEndsPenInput()
{
    struct sigaction action {};
    action.sa_handler = ignoreSignal;
    sigaction(SIGUSR1, &action, nullptr);

    const QSet<long> others = readerThreads();
    Messages messages;
    QVERIFY(Digitizer::initialize());
    QSet<long> readers;
    QTRY_VERIFY(!(readers = readerThreads() - others).isEmpty());
    QCOMPARE(readers.size(), 1);

    QVERIFY(QTest::qWaitFor([&] { return waitsInPoll(*readers.begin()); }, 5000));
    syscall(SYS_tgkill, getpid(), *readers.begin(), SIGUSR1);
    QTRY_COMPARE(messages.warnings().filter("Failed to poll for event from").size(), 1);
    QVERIFY(messages.warnings().constFirst().startsWith("Failed to poll for event from  \"/dev/input/event1\" :  "));

    MouseRecorder window;
    m_pen->send(EV_ABS, ABS_X, 10483);
    m_pen->send(EV_ABS, ABS_Y, 7863);
    m_pen->syn();
    QTest::qWait(200);
    QCOMPARE(window.events.size(), 0);
}

namespace {

// Runs a job on its own thread once getPoint waits in poll on this one.
class Later
{
public:
    explicit Later(std::function<void()> job)
        : m_thread([job, caller = long(syscall(SYS_gettid))] {
            QElapsedTimer waited;
            waited.start();
            while (!waitsInPoll(caller) && waited.elapsed() < 10000)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            job();
        })
    {
    }
    ~Later() { m_thread.join(); }

private:
    std::thread m_thread;
};

Digitizer *runningDigitizer()
{
    // The instance is private to the class; a test makes its own on the same device.
    static std::unique_ptr<Digitizer> digitizer;
    const QSet<long> others = readerThreads();
    digitizer.reset(new Digitizer);
    // Once the reader waits for the pen, asking whether it runs must not wait with it.
    const bool waiting = QTest::qWaitFor([&] {
        const QSet<long> readers = readerThreads() - others;
        return !readers.isEmpty() && std::all_of(readers.begin(), readers.end(), waitsInPoll);
    }, 5000);
    return waiting && digitizer->running() ? digitizer.get() : nullptr;
}

} // namespace

void TestDigitizer::getPointReadsInsteadOfTheReader()
{
    MouseRecorder window;
    Digitizer *digitizer = runningDigitizer();
    QVERIFY(digitizer);
    {
        // Declared before the call, so the thread is already counting down when getPoint() blocks.
        // The first sync has only an x axis value, and getPoint() must keep waiting for the
        // second.
        Later pen([this] {
            m_pen->send(EV_KEY, BTN_TOUCH, 1);
            m_pen->send(EV_ABS, ABS_X, 10483);
            m_pen->syn(); // no y yet: not a point
            m_pen->send(EV_ABS, ABS_Y, 7863);
            m_pen->send(EV_ABS, ABS_PRESSURE, 4095);
            m_pen->syn();
        });
        QVERIFY(digitizer->getPoint());
    }
    const Digitizer::PenPoint point = digitizer->lastPoint();
    QCOMPARE(point.y, 0.5f);
    QVERIFY(qAbs(point.x - 0.5020837f) < 1e-6f);
    QCOMPARE(point.pressure, 1.0f);
    QTest::qWait(100);
    QCOMPARE(window.events.size(), 0); // the reader did not see it

    // Afterwards the reader goes on.
    m_pen->send(EV_KEY, BTN_TOUCH, 0);
    // The window never saw the press, so the lift at a new place is a single move, not a move and
    // a release.
    m_pen->send(EV_ABS, ABS_X, 9000);
    m_pen->send(EV_ABS, ABS_Y, 6000);
    m_pen->syn();
    QTRY_COMPARE(window.events.size(), 1);
}

void TestDigitizer::getPointGivesUpOnALiftedPen()
{
    Digitizer *digitizer = runningDigitizer();
    QVERIFY(digitizer);
    // One coordinate, no sync and no touch: getPoint() returns false, yet lastPoint() already
    // holds the half-filled sample, with y = 1 - 10483 / 20966 = 0.5 and x still unset.
    Later pen([this] { m_pen->send(EV_ABS, ABS_X, 10483); });
    QVERIFY(!digitizer->getPoint());
    QCOMPARE(digitizer->lastPoint().y, 0.5f);
    QCOMPARE(digitizer->lastPoint().x, -1.0f);
}

void TestDigitizer::getPointToleratesTenInterruptions()
{
    struct sigaction action {};
    action.sa_handler = ignoreSignal;
    sigaction(SIGUSR1, &action, nullptr);
    Digitizer *digitizer = runningDigitizer();
    QVERIFY(digitizer);

    // Interrupt the waiting caller until it gives up.
    std::atomic<bool> finished{false};
    // The kernel's id of this thread, so that the signals hit the caller inside getPoint() and not
    // the reader.
    const long caller = syscall(SYS_gettid);
    Messages messages;
    {
        Later interrupts([&] {
            while (!finished) {
                syscall(SYS_tgkill, getpid(), caller, SIGUSR1);
                // The pause gives each signal a wait of its own to interrupt; signals sent while
                // one is still pending would merge into it.
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        QVERIFY(!digitizer->getPoint());
        // Set inside the block, because leaving it joins the thread and the signal loop ends only
        // on this flag.
        finished = true;
    }
    // Ten retries are logged one by one, then a single warning goes with the false result.
    QCOMPARE(messages.debug().filter("Interrupted system call, trying again").size(), 10);
    QCOMPARE(messages.warnings(), QStringList{"We spun 10 times and got EINTR, assuming dead HW"});
}

QTEST_MAIN(TestDigitizer)
#include "tst_digitizer.moc"
