// PowerTester on an emulated device: the samples it takes from the fuel gauge, when it tells QML about them,
// and what each load state does to the device (files written, tools run, display updates).
#include "backend/powertester.h"
#include "emuroot.h"
#include "messagecapture.h"
#include "systemmonitor_testutil.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <cstdio>

namespace {

const char Governor[] = "/sys/devices/system/cpu/cpu0/cpufreq/scaling_governor";
const char Idle0[] = "/sys/devices/system/cpu/cpu0/cpuidle/state0/disable";
const char Idle1[] = "/sys/devices/system/cpu/cpu0/cpuidle/state1/disable";
const char PowerLine[] = "/sys/class/gpio/gpio91/value";
// Takes the place of a current in the sample rows: setCurrent() then makes the gauge's current
// unreadable instead of setting a number.
const char Unreadable[] = "unreadable";

// Messages logged while it lives, with the time they came; the innermost one living answers.
class Messages : public MessageCapture
{
public:
    // The captures form a stack: s_living points to the newest, and the destructor puts the one
    // before back. They must therefore end in reverse order, and the static functions need at
    // least one alive.
    Messages() : m_outer(s_living) { s_living = this; }
    ~Messages() { s_living = m_outer; }
    static QStringList warnings() { return s_living->texts(QtWarningMsg); }
    // When each sample was taken: the tick logs it last.
    static QList<qint64> sampleTimes()
    {
        QList<qint64> out;
        for (const Message &m : s_living->all())
            if (m.type == QtDebugMsg && m.text.startsWith(QLatin1String("current current")))
                out << m.ms;
        return out;
    }
    static qint64 now() { return s_living->elapsed(); }

private:
    static inline Messages *s_living = nullptr;
    Messages *const m_outer;
};

using SystemMonitorTestUtil::Calls;

} // namespace

// The tests share one device. Requests the framebuffer recorded earlier stay, so tests count from
// a value taken beforehand. Samples are mostly made by hand with tick(), so that their number does
// not hang on the tester's timer.
class TestPowerTester : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void samples_data();
    void samples();
    void fileWritesAndToolCalls_data();
    void fileWritesAndToolCalls();
    void sameStateTwiceDoesNothing();
    void noneEndsTheBusyThread();
    void currentChangedFollowsEverySecondSample();
    void currentChangedOnlyAfterEvenSamples();
    void currentChangedOnceAfterSelecting_data();
    void currentChangedOnceAfterSelecting();
    void epdTickUpdatesTheWholeScreen();
    void wifiTickScans();
    void statesWithoutLoadSayNothingToDo();
    void unknownStateIsReportedAndNotSampled();
    void stopTestKeepsStateAndSamples();
    void busyThreadEndsOnlyWhenAsked();

private:
    void setCurrent(const QString &microamps);
    Calls calls() const;
    QByteArray file(const char *devicePath) const { return QByteArray::fromStdString(m_root.readFile(devicePath)); }
    // The slot is called by name; tester and test share a thread, so the call is direct and the
    // sample is complete on return.
    static void tick(PowerTester &tester) { QMetaObject::invokeMethod(&tester, "onTimerTimeout"); }

    // One device for the whole run: the framebuffer stays open on it.
    EmuRoot m_root;
};

// The starting values make a write visible: no state tested here sets the governor to
// "interactive", and the line's "0" with a newline differs from the "0" without one that the
// tester writes.
void TestPowerTester::init()
{
    m_root.writeFile(".emulator/calls.log", "");
    m_root.setBattery({"--current", "245000"});
    m_root.writeFile(Governor, "interactive\n");
    m_root.writeFile(Idle0, "0\n");
    m_root.writeFile(Idle1, "0\n");
    m_root.writeFile(PowerLine, "0\n");
}

void TestPowerTester::setCurrent(const QString &microamps)
{
    if (microamps == QLatin1String(Unreadable))
        m_root.setBattery({"--unreadable", "current"});
    else
        m_root.setBattery({"--current", microamps.toStdString()});
}

Calls TestPowerTester::calls() const
{
    return SystemMonitorTestUtil::toolCalls(m_root);
}

// Microamperes go in, whole milliamperes come out. The reading at selection starts the minimum;
// the first sample counts for the average alone; peak and minimum follow from the second on. In
// the last row four of the six readings count as 0, so 700 / 6 gives 116.
void TestPowerTester::samples_data()
{
    QTest::addColumn<QString>("atSelection");
    QTest::addColumn<QStringList>("readings");
    QTest::addColumn<int>("peak");
    QTest::addColumn<int>("minimum");
    QTest::addColumn<int>("average");

    QTest::newRow("no samples") << "200000" << QStringList() << 0 << 200 << 0;
    QTest::newRow("first sample counts for the average only") << "200000" << QStringList{"500000"} << 0 << 200 << 500;
    QTest::newRow("second sample raises peak, not minimum")
        << "200000" << QStringList{"500000", "300000"} << 300 << 200 << 400;
    // The first sample of 50 mA is below the result and still does not become the minimum; it
    // enters the average as (50 + 100) / 2 = 75.
    QTest::newRow("second sample lowers minimum") << "200000" << QStringList{"50000", "100000"} << 100 << 100 << 75;
    QTest::newRow("minimum covers the reading at selection")
        << "100000" << QStringList{"300000", "250000", "400000"} << 400 << 100 << 316;
    QTest::newRow("negative current read as positive")
        << "-150000" << QStringList{"-180000", "-120000", "-90000"} << 120 << 90 << 130;
    // -1999 becomes 1 and not 2, 1999 becomes 1 and 2000 becomes 2, so the average is 4 / 3, cut
    // to 1.
    QTest::newRow("below a milliampere is 0, division toward zero")
        << "-999" << QStringList{"-1999", "1999", "2000"} << 2 << 0 << 1;
    // The failed reading counts as a sample of 0: the average is (200 + 0) / 2 = 100, and the
    // peak, which skips the first sample, stays 0.
    QTest::newRow("unreadable gauge gives 0") << Unreadable << QStringList{"200000", Unreadable} << 0 << 0 << 100;
    // The gauge prints a C int: anything else is no reading, however it would convert.
    QTest::newRow("no number gives 0")
        << "200000" << QStringList{"300000", "-9223372036854775808", "2147483648", "12abc", "0x30d40", "400000"}
        << 400 << 0 << 116;
}

void TestPowerTester::samples()
{
    QFETCH(QString, atSelection);
    QFETCH(QStringList, readings);
    QFETCH(int, peak);
    QFETCH(int, minimum);
    QFETCH(int, average);

    PowerTester tester;
    setCurrent(atSelection);
    tester.setTest(PowerTester::LowPower);
    for (const QString &reading : readings) {
        setCurrent(reading);
        tick(tester);
    }
    QCOMPARE(tester.peakCurrent(), peak);
    QCOMPARE(tester.minCurrent(), minimum);
    QCOMPARE(tester.averageCurrent(), average);

    // A new state starts the statistics again.
    setCurrent("7000");
    tester.setTest(PowerTester::Wifi);
    QCOMPARE(tester.peakCurrent(), 0);
    QCOMPARE(tester.minCurrent(), 7);
    QCOMPARE(tester.averageCurrent(), 0);
}

// Expected files and calls after the change. A Calls value holds argument lists in order, so a
// missing, extra or swapped call fails the comparison.
void TestPowerTester::fileWritesAndToolCalls_data()
{
    QTest::addColumn<PowerTester::Type>("before");
    QTest::addColumn<PowerTester::Type>("type");
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("governor");
    QTest::addColumn<QByteArray>("idle");
    QTest::addColumn<Calls>("expectedCalls");

    const QStringList up{"/sbin/ifconfig", "wlan0", "up"};
    const QStringList adHoc{"/sbin/iwconfig", "wlan0", "mode", "Ad-Hoc"};
    const QStringList essid{"/sbin/iwconfig", "wlan0", "essid", "testpower"};
    const QStringList down{"/sbin/ifconfig", "wlan0", "down"};

    QTest::newRow("Epd") << PowerTester::None << PowerTester::Epd << QByteArray("1") << QByteArray("conservative\n")
                         << QByteArray("0\n") << Calls{up, adHoc, essid};
    QTest::newRow("Wifi") << PowerTester::None << PowerTester::Wifi << QByteArray("1")
                          << QByteArray("conservative\n") << QByteArray("0\n") << Calls{up, adHoc, essid};
    QTest::newRow("Normal") << PowerTester::None << PowerTester::Normal << QByteArray("1")
                            << QByteArray("performance\n") << QByteArray("1\n") << Calls{};
    QTest::newRow("LowPower") << PowerTester::None << PowerTester::LowPower << QByteArray("1")
                              << QByteArray("powersave\n") << QByteArray("0\n") << Calls{down, down};
    // A change to None needs another state before it. Coming from Normal, the governor and idle
    // files hold values that None has to undo.
    QTest::newRow("None after Normal") << PowerTester::Normal << PowerTester::None << QByteArray("0")
                                       << QByteArray("conservative\n") << QByteArray("0\n") << Calls{down};
}

void TestPowerTester::fileWritesAndToolCalls()
{
    QFETCH(PowerTester::Type, before);
    QFETCH(PowerTester::Type, type);
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, governor);
    QFETCH(QByteArray, idle);
    QFETCH(Calls, expectedCalls);

    PowerTester tester;
    tester.setTest(before);
    m_root.writeFile(".emulator/calls.log", "");
    QSignalSpy typeChanged(&tester, &PowerTester::testTypeChanged);

    tester.setTest(type);
    QCOMPARE(tester.currentTest(), type);
    QCOMPARE(typeChanged.count(), 1);
    QCOMPARE(file(PowerLine), line);
    QCOMPARE(file(Governor), governor);
    QCOMPARE(file(Idle0), idle);
    QCOMPARE(file(Idle1), idle);
    QCOMPARE(calls(), expectedCalls);
}

void TestPowerTester::sameStateTwiceDoesNothing()
{
    PowerTester tester;
    tester.setTest(PowerTester::Normal);
    const QList<BusyThread *> threads = tester.findChildren<BusyThread *>();
    QCOMPARE(threads.size(), 1);
    QVERIFY(threads.first()->isRunning());

    tick(tester);
    tick(tester);
    const int average = tester.averageCurrent();
    // Governor, line and gauge get values that a second selection would replace or take up:
    // performance, 1 and a minimum of 900. Their staying put shows that setTest() had no effect.
    m_root.writeFile(".emulator/calls.log", "");
    m_root.writeFile(Governor, "interactive\n");
    m_root.writeFile(PowerLine, "0\n");
    setCurrent("900000");
    QSignalSpy typeChanged(&tester, &PowerTester::testTypeChanged);

    tester.setTest(PowerTester::Normal);
    QCOMPARE(typeChanged.count(), 0);
    QCOMPARE(tester.findChildren<BusyThread *>(), threads);
    QCOMPARE(tester.averageCurrent(), average);
    QCOMPARE(tester.minCurrent(), 245);
    QCOMPARE(file(Governor), QByteArray("interactive\n"));
    QCOMPARE(file(PowerLine), QByteArray("0\n"));
    QVERIFY(calls().isEmpty());
}

void TestPowerTester::noneEndsTheBusyThread()
{
    PowerTester tester;
    tester.setTest(PowerTester::Normal);
    // The QPointer turns null when the thread is deleted. It is checked with no event loop in
    // between, so setTest() itself must end and delete the thread; a deleteLater() would come too
    // late.
    QPointer<BusyThread> thread = tester.findChild<BusyThread *>();
    QVERIFY(thread && thread->isRunning());
    QCOMPARE(file(Idle0), QByteArray("1\n"));

    tester.setTest(PowerTester::None);
    QVERIFY(thread.isNull());
    QVERIFY(tester.findChildren<BusyThread *>().isEmpty());
    QCOMPARE(file(Idle0), QByteArray("0\n"));
    QCOMPARE(file(Idle1), QByteArray("0\n"));

    // Back to the loaded state: a new thread.
    tester.setTest(PowerTester::Normal);
    QCOMPARE(tester.findChildren<BusyThread *>().size(), 1);
    QVERIFY(tester.findChild<BusyThread *>()->isRunning());
}

void TestPowerTester::currentChangedFollowsEverySecondSample()
{
    // Declared before the tester, so it outlives it: the lambda asks the capture for times as long
    // as the tester can signal.
    Messages messages;
    PowerTester tester;
    QList<qint64> signalTimes;
    QList<int> samplesAtSignal;
    connect(&tester, &PowerTester::currentChanged, [&] {
        signalTimes << Messages::now();
        samplesAtSignal << Messages::sampleTimes().size();
    });
    tester.setTest(PowerTester::Epd); // a tick every 400 ms, no notice at selection
    QTRY_VERIFY_WITH_TIMEOUT(signalTimes.size() >= 3, 20000);
    tester.setTest(PowerTester::None);

    const QList<qint64> samples = Messages::sampleTimes();
    for (int k = 0; k < signalTimes.size(); ++k) {
        // Notice k, counted from 0, belongs to sample 2 * (k + 1), at index 2k + 1: notice 1 to
        // sample 4. The first check also keeps that index within the list. A late notice may find
        // more samples, hence at least and not equal.
        const int evenSample = 2 * (k + 1);
        QVERIFY2(samplesAtSignal[k] >= evenSample, qPrintable(QStringLiteral("notice %1 before sample %2").arg(k + 1).arg(evenSample)));
        // Timers may fire up to 5 % early.
        QVERIFY2(signalTimes[k] - samples[evenSample - 1] >= 190,
                 qPrintable(QStringLiteral("notice %1 came %2 ms after its sample")
                                .arg(k + 1).arg(signalTimes[k] - samples[evenSample - 1])));
    }
}

// Ticks by hand, the tester's own timer stopped: the notice follows samples 2, 4 and 6, none of the others.
void TestPowerTester::currentChangedOnlyAfterEvenSamples()
{
    PowerTester tester;
    tester.setTest(PowerTester::Epd);
    // stopTest() sends currentChanged itself; the spy is made after it and sees the delayed
    // notices alone.
    tester.stopTest();
    QSignalSpy changed(&tester, &PowerTester::currentChanged);
    changed.clear();
    for (int sample = 1; sample <= 6; ++sample) {
        tick(tester);
        // wait() runs the event loop until the signal or the time limit. After odd samples the
        // limit of 400 ms is used up, about twice the notice's delay.
        const bool noticed = changed.wait(sample % 2 == 0 ? 2000 : 400);
        QVERIFY2(noticed == (sample % 2 == 0), qPrintable(QStringLiteral("sample %1: notice %2")
                                                                  .arg(sample).arg(noticed ? "came" : "missing")));
        changed.clear();
    }
    tester.setTest(PowerTester::None);
}

void TestPowerTester::currentChangedOnceAfterSelecting_data()
{
    QTest::addColumn<PowerTester::Type>("type");
    QTest::newRow("Wifi") << PowerTester::Wifi;
    QTest::newRow("LowPower") << PowerTester::LowPower;
}

void TestPowerTester::currentChangedOnceAfterSelecting()
{
    QFETCH(PowerTester::Type, type);
    PowerTester tester;
    QSignalSpy changed(&tester, &PowerTester::currentChanged);
    QElapsedTimer clock;
    clock.start();
    tester.setTest(type); // the first tick comes after 3 s
    QVERIFY(changed.isEmpty());
    QVERIFY(changed.wait(2000));
    // 190 ms is 200 less the 5 % by which a timer may be early.
    QVERIFY2(clock.elapsed() >= 190, qPrintable(QString::number(clock.elapsed())));
    // The notice comes some 200 ms after the selection, so this second wait ends well before the
    // first tick at 3 s and would catch a notice sent twice.
    QVERIFY(!changed.wait(1000));
    QCOMPARE(changed.count(), 1);
}

void TestPowerTester::epdTickUpdatesTheWholeScreen()
{
    PowerTester tester;
    tester.setTest(PowerTester::Epd);
    // The device has requests from earlier tests, so new ones are counted from here. They are
    // waited for, as they need not be recorded when tick() returns. The tester's timer may add
    // more meanwhile; the loop looks at the first two.
    const size_t before = m_root.requests().size();
    tick(tester);
    tick(tester);
    QTRY_VERIFY(m_root.requests().size() >= before + 2);
    const std::vector<std::string> lines = m_root.requests();
    for (size_t i = before; i < before + 2; ++i) {
        // Every field but the marker and temperature, which the framebuffer numbers itself.
        const QString line = QString::fromStdString(lines[i]);
        QVERIFY2(line.startsWith(QLatin1String("top=0 left=0 width=1404 height=1872 waveform=3 mode=1 marker=")), qPrintable(line));
        QVERIFY2(line.contains(QLatin1String(" flags=0 dither=0 quant=0 alt_addr=0 ")), qPrintable(line));
    }
    // Not synchronous: nobody waited for them.
    const std::vector<EmuRoot::Update> updates = m_root.updates();
    QVERIFY(!updates[updates.size() - 1].waited);
    QVERIFY(!updates[updates.size() - 2].waited);
}

void TestPowerTester::wifiTickScans()
{
    PowerTester tester;
    tester.setTest(PowerTester::Wifi);
    m_root.writeFile(".emulator/calls.log", "");
    tick(tester);
    const QStringList scan{"/sbin/iwlist", "wlan0", "s"};
    // Polled, because the scan need not have run when tick() returns. The first timer tick is 3 s
    // away, so a single call is expected.
    QTRY_COMPARE(calls(), Calls{scan});
}

void TestPowerTester::statesWithoutLoadSayNothingToDo()
{
    PowerTester tester;
    tester.setTest(PowerTester::Normal);
    Messages messages;
    tick(tester);
    QCOMPARE(Messages::warnings(), QStringList{"Nothing to do for PowerTester::Normal"});

    tester.setTest(PowerTester::LowPower);
    // A fresh capture becomes the one that answers, so the warning from Normal is left behind. The
    // tick still samples: the average of 245 comes from it, as the change of state set the
    // statistics back.
    Messages quiet;
    m_root.writeFile(".emulator/calls.log", "");
    const size_t updates = m_root.requests().size();
    tick(tester);
    QVERIFY(Messages::warnings().isEmpty());
    QVERIFY(calls().isEmpty());
    QCOMPARE(m_root.requests().size(), updates);
    QCOMPARE(tester.averageCurrent(), 245);
}

void TestPowerTester::unknownStateIsReportedAndNotSampled()
{
    Messages messages;
    PowerTester tester;
    tester.setTest(PowerTester::Type(7));
    QCOMPARE(Messages::warnings(), QStringList{"Unhandled test PowerTester::Type(7)"});
    QCOMPARE(file(PowerLine), QByteArray("1"));
    // Longer than the 400 ms between ticks in Epd, so a timer started with that interval would
    // have left a sample.
    QTest::qWait(700);
    QVERIFY(Messages::sampleTimes().isEmpty());
    QCOMPARE(tester.averageCurrent(), 0);
}

void TestPowerTester::stopTestKeepsStateAndSamples()
{
    PowerTester tester;
    tester.setTest(PowerTester::Epd);
    setCurrent("300000");
    tick(tester);
    tick(tester);
    // The notice due after the second sample needs the event loop, which has not run; the one
    // signal counted below is sent by stopTest() itself.
    QSignalSpy changed(&tester, &PowerTester::currentChanged);
    Messages messages;

    tester.stopTest();
    QCOMPARE(changed.count(), 1);
    QCOMPARE(Messages::warnings(), QStringList{"Stopping power test..."});
    QCOMPARE(file(PowerLine), QByteArray("0"));
    QCOMPARE(tester.currentTest(), PowerTester::Epd);
    QCOMPARE(tester.averageCurrent(), 300);

    // No more ticks: nothing is sampled, nothing drawn.
    const size_t updates = m_root.requests().size();
    QTest::qWait(1000);
    QVERIFY(Messages::sampleTimes().isEmpty());
    QCOMPARE(m_root.requests().size(), updates);
}

void TestPowerTester::busyThreadEndsOnlyWhenAsked()
{
    auto *thread = new BusyThread;
    thread->start(QThread::LowestPriority);
    // False means the time ran out with the thread still running; the request below is what lets
    // wait() return true.
    QVERIFY(!thread->wait(300));
    thread->requestInterruption();
    QVERIFY(thread->wait(5000));
    delete thread;

    // Deleting a running thread asks it to end and waits for it.
    QPointer<BusyThread> running = new BusyThread;
    // Atomic because it is set in the new thread: a connection without a receiver object calls the
    // lambda in the thread that emits.
    std::atomic<bool> started{false};
    // Sent from the thread itself, right before its loop.
    QObject::connect(running.data(), &QThread::started, [&started] { started = true; });
    running->start();
    QTRY_VERIFY(started);
    QVERIFY(running->isRunning());
    // QThread's own destructor ends the program when the thread still runs, so BusyThread's must
    // stop it first. Waiting for the flag made sure that the thread was in fact under way.
    delete running;
    QVERIFY(running.isNull());
}

QTEST_GUILESS_MAIN(TestPowerTester)
#include "tst_powertester.moc"
