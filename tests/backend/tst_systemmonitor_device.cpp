// SystemMonitor's device operations and the hand-over, on an emulated device: the root's files and the fake
// tools' call log show what the device would have seen.
#include "backend/settingsstore.h"
#include "backend/systemmonitor.h"
#include "emuroot.h"
#include "systemmonitor_testutil.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <memory>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace SystemMonitorTestUtil;


// These are paths as the device knows them; file(), read() and write() of the test class map them
// into the emulated root, so pass them there and not straight to QFile.
const char TimeConfig[] = "/etc/systemd/timesyncd.conf";
const char TimeConfigBackup[] = "/etc/systemd/timesyncd.conf.backup";
const char FactoryTimeConfig[] = "[Time]\nNTP=127.0.0.1\n"; // the emulated deployment defaults

// Close-write events under watched folders of the root, with the time since start and what the file held then.
class WriteRecorder
{
public:
    // ms is the time at which the recorder took up the event, not that of the write itself, and
    // contents is what the file held at that moment. name carries no folder, so files of the same
    // name in two watched folders look alike.
    struct Write {
        qint64 ms;
        QString name;
        QByteArray contents;
    };

    // IN_NONBLOCK lets readEvents() come back at once when the queue is empty; without it, the
    // draining loop at the end of run() would hang. The thread starts last because it uses the
    // folder map and the clock.
    WriteRecorder(const QStringList &dirs) : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        // An event names only its watch descriptor and the file, so the map leads back to the
        // folder. IN_CLOSE_WRITE comes when a file that was open for writing is closed; the
        // recorder's own read-only opens therefore add no events.
        for (const QString &dir : dirs)
            m_dirs[inotify_add_watch(m_fd, QFile::encodeName(dir).constData(), IN_CLOSE_WRITE)] = dir;
        m_clock.start();
        m_thread = std::thread([this] { run(); });
    }
    ~WriteRecorder()
    {
        // The thread polls and reads m_fd, so it has to be joined before the descriptor is closed.
        finish();
        ::close(m_fd);
    }
    // Stops recording and gives what was seen.
    QList<Write> finish()
    {
        // run() sees the flag within about one poll timeout and then drains the queue. After the
        // join nothing else touches m_writes, so it is read without a lock. A second call, such as
        // the destructor's, finds nothing to join and returns the same list.
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        return m_writes;
    }

private:
    void run()
    {
        while (!m_stop) {
            // The 20 ms timeout bounds how long finish() waits for a quiet recorder, while an
            // event still wakes the poll at once.
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 20) > 0)
                readEvents();
        }
        // A write closed before finish() has queued its event already: it is recorded too.
        while (readEvents()) {
        }
    }

    // Records the events queued now; false when there were none.
    bool readEvents()
    {
        // The bytes are read as inotify_event structures below, hence the alignment. One read can
        // deliver several events back to back.
        alignas(inotify_event) char buffer[4096];
        // With nothing queued the read gives -1: the loop below is then skipped and the result is
        // false.
        const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
        for (ssize_t at = 0; at < n;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
            // The name is padded with zero bytes; decoding it as a C string stops at the first
            // one.
            const QString name = QFile::decodeName(event->name);
            QFile file(m_dirs.value(event->wd) + QLatin1Char('/') + name);
            // A pipe would block the recorder until someone writes it again.
            if (QFileInfo(file).isFile())
                file.open(QIODevice::ReadOnly);
            // A pipe, or a file that cannot be opened, is still recorded, with empty contents. The
            // suspend trigger in lowPowerUsage() shows up in this way.
            m_writes.append({m_clock.elapsed(), name, file.isOpen() ? file.readAll() : QByteArray()});
            // Events vary in length: len counts the name with its padding, so the next event
            // starts after the fixed part plus len.
            at += sizeof(inotify_event) + event->len;
        }
        return n > 0;
    }

    int m_fd;
    QMap<int, QString> m_dirs;
    QElapsedTimer m_clock;
    // Set by the test's thread and read by the recorder's, hence atomic.
    std::atomic<bool> m_stop{false};
    // Filled by the recorder's thread alone and read by the test only after that thread was
    // joined.
    QList<Write> m_writes;
    std::thread m_thread;
};

} // namespace

// Every test gets a fresh emulated root. A typical test prepares device files, constructs the
// monitor, which already acts on the device in its constructor, calls settle() to let that work
// finish and empty the call log, and then checks one operation by its calls, files, signals and
// messages. Files that the start depends on must therefore be written before the monitor exists.
class TestSystemMonitorDevice : public QObject
{
    Q_OBJECT

    std::unique_ptr<EmuRoot> m_root;

    QString file(const char *devicePath) const { return QString::fromStdString(m_root->file(devicePath)); }
    QString file(const QString &devicePath) const { return file(devicePath.toUtf8().constData()); }
    void write(const char *devicePath, const QByteArray &bytes) const
    {
        m_root->writeFile(devicePath, bytes.toStdString());
    }
    QByteArray read(const char *devicePath) const { return QByteArray::fromStdString(m_root->readFile(devicePath)); }
    QByteArray read(const QString &devicePath) const { return read(devicePath.toUtf8().constData()); }
    // Puts a folder where the file was, so that opening it for writing fails whatever the
    // permissions are. A failed QVERIFY returns from this helper only; the calling test goes on.
    void breakFile(const char *devicePath) const
    {
        QFile::remove(file(devicePath));
        QVERIFY(QDir().mkpath(file(devicePath)));
    }
    Calls calls() const { return toolCalls(*m_root); }
    // Works on its own copy of the list and keeps the order of the rest. It takes out programs
    // whose place in the log is not fixed, such as the background clock writes, so that the others
    // can be compared exactly.
    static Calls without(Calls calls, const QString &program)
    {
        calls.erase(std::remove_if(calls.begin(), calls.end(), [&](const QStringList &c) { return c.first() == program; }),
                    calls.end());
        return calls;
    }
    // Counts calls that match in full, program and arguments alike.
    static int count(const Calls &calls, const QStringList &call) { return int(calls.count(call)); }
    // Whether a run of the root's fake tool is still going: a tool logs its call first, then acts.
    bool toolRunning(const char *devicePath) const
    {
        // /proc/<pid>/cmdline separates the arguments by zero bytes. The path is looked for among
        // all of them, so a tool run through an interpreter is found too, and as the path lies
        // inside this root, the host's own tool of the same name does not match.
        const QByteArray program = QFile::encodeName(file(devicePath));
        const QStringList processes = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QString &pid : processes) {
            QFile cmdline(QStringLiteral("/proc/") + pid + QStringLiteral("/cmdline"));
            // A process may end between the listing and this open; it is then simply skipped.
            if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().split('\0').contains(program))
                return true;
        }
        return false;
    }
    // Each network-time switch starts a background clock write, and the monitor's start its supplicant and DHCP
    // client, which record their calls when they get to it; wait for them (the clock writes until done, the
    // hardware clock's offset written), then start a fresh call log.
    void settle() const
    {
        // True while background work is outstanding. A first start switches network time off and
        // on, so two set-ntp calls demand two hwclock calls. At least two daemon calls must also
        // be logged, so settle() needs a freshly started monitor: called again after the log was
        // emptied, it would time out unless both daemons logged anew.
        auto pending = [this] {
            const Calls c = calls();
            int switches = 0, clockWrites = 0, daemons = 0;
            for (const QStringList &call : c) {
                // value(1) gives an empty string for a call without arguments, where indexing
                // would run past the end.
                switches += call.value(1) == QLatin1String("set-ntp") ? 1 : 0;
                clockWrites += call.first() == QLatin1String("/sbin/hwclock") ? 1 : 0;
                daemons += call.first() == QLatin1String("/usr/sbin/wpa_supplicant") ||
                           call.first() == QLatin1String("/sbin/udhcpc");
            }
            // The log shows only that the clock writes began; the process check adds that the last
            // one has ended.
            return clockWrites < switches || daemons < 2 || toolRunning("/sbin/hwclock");
        };
        // On a timeout this returns from settle() alone, so the test carries on and may fail a
        // second time at a later check.
        QTRY_VERIFY_WITH_TIMEOUT(!pending(), 10000);
        // Emptied last, so that the exact comparisons that follow see only calls made from here
        // on.
        write("/.emulator/calls.log", QByteArray());
    }

private slots:
    void initTestCase() { setUpApplication(); }

    // Runs before each test and each data row, so message counts start from zero and no device
    // file carries over from one row to the next.
    void init()
    {
        m_root = std::make_unique<EmuRoot>();
        SettingsStore::setUp();
        messages.clear();
    }

    void cleanup() { m_root.reset(); }

    // ---- VCOM and panel temperature ----

    void readVcom_data()
    {
        // The device file holds microvolts and the monitor answers in volts: -2350000 / 1000000 =
        // -2.35.
        QTest::addColumn<QByteArray>("microvolts");
        QTest::addColumn<double>("volts");
        QTest::newRow("typical") << QByteArray("-2350000\n") << -2.35;
        QTest::newRow("odd microvolts") << QByteArray("-1234567") << -1.234567;
        // A null array, unlike an empty one, marks the row in which the file cannot be read; the
        // answer is then 0.
        QTest::newRow("unreadable") << QByteArray() << 0.0;
    }

    void readVcom()
    {
        QFETCH(QByteArray, microvolts);
        QFETCH(double, volts);
        // Tests for null, not for empty, so a row with an empty but readable file could be added
        // without being taken for this case.
        if (microvolts.isNull())
            m_root->setVcom("--unreadable");
        else
            m_root->setVcom(microvolts.toStdString());
        SystemMonitor monitor;
        QCOMPARE(monitor.getVcom(), volts);
    }

    void writeVcom_data()
    {
        QTest::addColumn<double>("volts");
        QTest::addColumn<QByteArray>("written");
        QTest::newRow("typical") << -2.35 << QByteArray("-2350000");
        // Digits beyond a microvolt are cut off towards zero and not rounded: -1.2345678 V is
        // -1234567.8 microvolts and is written as -1234567.
        QTest::newRow("sub-microvolt negative") << -1.2345678 << QByteArray("-1234567");
        QTest::newRow("sub-microvolt positive") << 1.9999999 << QByteArray("1999999");
        // -0.9 microvolts becomes a plain 0, without a minus sign.
        QTest::newRow("below one microvolt") << -0.0000009 << QByteArray("0");
        // setVcom() itself applies no range limit; the value reaches the file as given.
        QTest::newRow("outside the entry range") << -12.5 << QByteArray("-12500000");
        // In binary, -2.01 times a million comes out as about -2009999.9999999998. Cutting that
        // off directly would write -2009999, so the conversion has to absorb the representation
        // error first.
        QTest::newRow("not exact in binary") << -2.01 << QByteArray("-2010000");
        QTest::newRow("six decimals") << -1.000001 << QByteArray("-1000001");
        // The counterpart to the row for -2.01: -1999999.9 is a real fraction and must not be
        // rounded up to -2000000. A change of the conversion has to satisfy both rows.
        QTest::newRow("seven decimals, just under") << -1.9999999 << QByteArray("-1999999");
    }

    void writeVcom()
    {
        QFETCH(double, volts);
        QFETCH(QByteArray, written);
        SystemMonitor monitor;
        // Success is reported by the return value, the file and the message, and all three must
        // agree on the same whole number of microvolts.
        QVERIFY(monitor.setVcom(volts));
        QCOMPARE(read("/sys/bus/i2c/drivers/max17135/0-0048/max17135-pmic/vcom"), written);
        QCOMPARE(countMessages(QStringLiteral("Setting VCOM to ") + QString::fromLatin1(written)), 1);
    }

    void unwritableVcom()
    {
        breakFile("/sys/bus/i2c/drivers/max17135/0-0048/max17135-pmic/vcom");
        SystemMonitor monitor;
        QVERIFY(!monitor.setVcom(-2.35));
        QCOMPARE(countMessages(QStringLiteral("Failed to open file to set vcom")), 1);
    }

    void panelTemperature()
    {
        m_root->setTemperatures({"--panel", "23"});
        SystemMonitor monitor;
        // Drops what the constructor logged, so the count below covers the one call.
        messages.clear();
        QCOMPARE(monitor.getTemperature(), QStringLiteral("23"));
        QCOMPARE(countMessages(QStringLiteral("SystemMonitor::getTemperature()")), 1);
    }

    // ---- Clock and network time ----

    void setRtc_data()
    {
        // The time comes first in the text and last in the argument for date, so the two halves
        // swap places. An empty dateArgument marks a text that has to be refused.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("dateArgument");
        QTest::newRow("valid") << "13:45:07-2021.03.09" << "2021.03.09-13:45:07";
        QTest::newRow("leap day") << "00:00:00-2024.02.29" << "2024.02.29-00:00:00";
        QTest::newRow("date first") << "2021.03.09-13:45:07" << QString();
        QTest::newRow("no seconds") << "13:45-2021.03.09" << QString();
        // Having the right shape is not enough: the hour must exist, and so must the day, as the
        // rows for 29 February 2024 and 2023 show.
        QTest::newRow("hour 25") << "25:00:00-2021.03.09" << QString();
        QTest::newRow("no leap day") << "00:00:00-2023.02.29" << QString();
        QTest::newRow("empty") << "" << QString();
    }

    void setRtc()
    {
        QFETCH(QString, text);
        QFETCH(QString, dateArgument);
        SystemMonitor monitor;
        // Without this, the start's own calls would mix with those of setRtc() in the exact
        // comparison.
        settle();
        monitor.setRtc(text);
        // The log is read without waiting, so both programs must have been called, in this order,
        // by the time setRtc() returns. A refused text must run neither, which leaves the hardware
        // clock alone as well.
        if (dateArgument.isEmpty())
            QCOMPARE(calls(), Calls());
        else
            QCOMPARE(calls(), (Calls{{"/bin/date", "-s", dateArgument}, {"/sbin/hwclock", "-w"}}));
    }

    // The first start on a device keeps the time configuration once and points the time service at the
    // factory server.
    void firstNetworkTimeTakesBackup()
    {
        // Has to be read before the monitor exists, because its constructor already replaces the
        // file.
        const QByteArray original = read(TimeConfig);
        QVERIFY(original.contains("[Time]"));
        SystemMonitor monitor;
        settle();
        QCOMPARE(read(TimeConfigBackup), original);
        QCOMPARE(read(TimeConfig), QByteArray(FactoryTimeConfig));
        QCOMPARE(countMessages(QStringLiteral("Taking backup of timesyncd config")), 1);
        QVERIFY(monitor.isNtpEnabled());

        // Again, on a device whose configuration differs, watching the calls and signals this time.
        QVERIFY(QFile::remove(file(TimeConfigBackup)));
        // With the backup gone, enableNtp() behaves as on a first start. The different server
        // shows that the backup is taken from the current file and not from what was seen earlier.
        write(TimeConfig, "[Time]\nNTP=10.0.0.1\n");
        write("/.emulator/calls.log", QByteArray());
        QSignalSpy changed(&monitor, &SystemMonitor::ntpEnabledChanged);
        monitor.enableNtp();
        QCOMPARE(changed.count(), 2); // switched off for the change, then on
        QCOMPARE(read(TimeConfigBackup), QByteArray("[Time]\nNTP=10.0.0.1\n"));
        QCOMPARE(read(TimeConfig), QByteArray(FactoryTimeConfig));
        // The clock writes run in the background and can land anywhere between these calls, so
        // they are taken out here and counted separately below.
        QCOMPARE(without(calls(), QStringLiteral("/sbin/hwclock")),
                 (Calls{{"/usr/bin/timedatectl", "set-ntp", "false"},
                        {"/bin/systemctl", "restart", "systemd-timesyncd"},
                        {"/usr/bin/timedatectl", "set-ntp", "true"}}));
        // One clock write for each of the two switches; they may still be on their way, hence the
        // retry.
        QTRY_COMPARE(count(calls(), {"/sbin/hwclock", "-w"}), 2);
    }

    // Without the deployment defaults there is no time server: the system's configuration stays as it is, from
    // the start to the hand-over, and the missing file is reported once.
    void missingDeploymentDefaultsLeaveTheTimeServiceAlone()
    {
        const QByteArray original = read(TimeConfig);
        // Removed before the monitor is constructed, since the start already needs the file.
        QVERIFY(QFile::remove(file(SystemMonitor::DeploymentDefaultsFile)));
        SystemMonitor monitor;
        settle();
        QCOMPARE(read(TimeConfig), original);
        QVERIFY(!QFileInfo::exists(file(TimeConfigBackup)));
        QCOMPARE(countMessages(QStringLiteral("No time server configured")), 1);
        QCOMPARE(countMessages(QStringLiteral("DEPLOYMENT DEFAULTS MISSING:")), 1);
        // A missing time server does not switch network time off: it stays enabled, only the
        // configuration is left alone.
        QVERIFY(monitor.isNtpEnabled());

        // Queued so that the hand-over starts inside the event loop that the next line waits on; a
        // request to quit has no effect on a loop that is not running yet.
        QTimer::singleShot(0, &monitor, &SystemMonitor::disableOurselves);
        QVERIFY(loopEndsWithin(30000));
        QCOMPARE(read(TimeConfig), original);
        // The messages were not cleared after the start, so one in total means that the hand-over
        // does not report the missing file again.
        QCOMPARE(countMessages(QStringLiteral("DEPLOYMENT DEFAULTS MISSING:")), 1);
    }

    void laterNetworkTime_data()
    {
        // state is what the emulated timedatectl reports, expected lists the calls without the
        // clock writes, and emissions counts the change signals.
        QTest::addColumn<QByteArray>("state");
        QTest::addColumn<Calls>("expected");
        QTest::addColumn<int>("emissions");
        QTest::newRow("on") << QByteArray("yes") << Calls{{"/usr/bin/timedatectl", "status"}} << 0;
        QTest::newRow("off") << QByteArray("no")
                             << Calls{{"/usr/bin/timedatectl", "status"}, {"/usr/bin/timedatectl", "set-ntp", "true"}}
                             << 1;
    }

    void laterNetworkTime()
    {
        QFETCH(QByteArray, state);
        QFETCH(Calls, expected);
        QFETCH(int, emissions);
        SystemMonitor monitor;
        settle();
        // This differs from the factory configuration, so a rewrite would be noticed. As the
        // backup from the start exists, enableNtp() has to leave both files alone.
        write(TimeConfig, "[Time]\nNTP=10.0.0.2\n");
        const QByteArray backup = read(TimeConfigBackup);
        write("/.emulator/ntp", state + '\n');
        messages.clear();
        QSignalSpy changed(&monitor, &SystemMonitor::ntpEnabledChanged);
        monitor.enableNtp();
        QCOMPARE(changed.count(), emissions);
        // Only the row that is already on logs this message; the other one switches and emits
        // instead.
        QCOMPARE(countMessages(QStringLiteral("NTP already enabled")), emissions ? 0 : 1);
        QCOMPARE(without(calls(), QStringLiteral("/sbin/hwclock")), expected);
        QCOMPARE(read(TimeConfig), QByteArray("[Time]\nNTP=10.0.0.2\n"));
        QCOMPARE(read(TimeConfigBackup), backup);
        QVERIFY(monitor.property("ntpEnabled").toBool());
    }

    void disableNetworkTime()
    {
        SystemMonitor monitor;
        settle();
        QSignalSpy changed(&monitor, &SystemMonitor::ntpEnabledChanged);
        monitor.disableNtp();
        QCOMPARE(changed.count(), 1);
        QVERIFY(!monitor.property("ntpEnabled").toBool());
        // The list covers disableNtp() and the property read above it, so a check that queries the
        // state again would need an entry of its own here.
        QCOMPARE(without(calls(), QStringLiteral("/sbin/hwclock")),
                 (Calls{{"/usr/bin/timedatectl", "set-ntp", "false"}, {"/usr/bin/timedatectl", "status"}}));
        QTRY_COMPARE(count(calls(), {"/sbin/hwclock", "-w"}), 1);
    }

    // ---- Identities ----

    void identities()
    {
        write("/.emulator/kernel-release", "4.1.15-nimbus\n");
        write("/sys/fsl_otp/HW_OCOTP_CFG0", "0x1d2c41d4\n");
        write("/sys/fsl_otp/HW_OCOTP_CFG1", "0x0a1b2c0f\n");
        write("/sys/bus/i2c/devices/1-0009/input/input0/id/version", "0734\n");
        SystemMonitor monitor;
        QCOMPARE(monitor.getKernelVersion(), QStringLiteral("Linux 4.1.15-nimbus"));
        // The two words are joined with CFG0 first, without their 0x prefixes and line ends, and
        // the second keeps its leading zero: 1d2c41d4 and 0a1b2c0f.
        QCOMPARE(monitor.cpuId(), QStringLiteral("1d2c41d40a1b2c0f"));
        QCOMPARE(monitor.property("wacomVersion").toString(), QStringLiteral("0734"));
    }

    void touchControllerVersion_data()
    {
        QTest::addColumn<QByteArray>("report");
        QTest::addColumn<QString>("version");
        // The four values are taken by line position, as the short labels in the other rows show.
        // The first line gives the major, the second the minor and the fourth the configuration
        // version.
        QTest::newRow("hexadecimal") << QByteArray("Firmware Major Version: 0x02\nFirmware Minor Version: 0x05\n"
                                                   "Revision Control Number: 0x00013B74\n"
                                                   "Firmware Configuration Version: 0x0004\n"
                                                   "Bootloader Major Version: 0x01\n")
                                     << "2.5 config 4";
        QTest::newRow("decimal") << QByteArray("Major: 3\nMinor: 12\nRevision: 77\nConfig: 10") << "3.12 config 10";
        // A prefix selects the base: 010 is octal 8, 0x1F is 31 and 007 is 7.
        QTest::newRow("leading zero is octal") << QByteArray("Major: 010\nMinor: 0x1F\nRevision: 1\nConfig: 007")
                                               << "8.31 config 7";
        // The revision is not used, but its line must keep its place, or the configuration would
        // be looked for one line too early.
        QTest::newRow("empty third line") << QByteArray("Major: 1\nMinor: 2\n\nConfig: 3") << "1.2 config 3";
        // The line end after the third line does not count as a fourth line.
        QTest::newRow("three lines") << QByteArray("Major: 1\nMinor: 2\nRevision: 3\n") << "Unknown";
        QTest::newRow("missing") << QByteArray() << "Unknown";
    }

    void touchControllerVersion()
    {
        QFETCH(QByteArray, report);
        QFETCH(QString, version);
        if (report.isNull())
            QVERIFY(QFile::remove(file("/sys/bus/i2c/devices/2-0024/ic_ver")));
        else
            write("/sys/bus/i2c/devices/2-0024/ic_ver", report);
        SystemMonitor monitor;
        QCOMPARE(monitor.cyttspVersion(), version);
    }

    // ---- Firmware ----

    void firmwareUpgrade()
    {
        QFile testImage(QStringLiteral(TEST_FIRMWARE_IMAGE));
        QVERIFY(testImage.open(QIODevice::ReadOnly));
        const QByteArray image = testImage.readAll();
        // Makes sure the reference is the full image, so that the comparison further down cannot
        // pass on an empty or shortened one.
        QCOMPARE(image.size(), 57342);

        SystemMonitor monitor;
        settle();
        QSignalSpy changed(&monitor, &SystemMonitor::wacomVersionChanged);
        // Started after settle() and before the upgrade. The folders cover, in this order, the
        // upgrade request, the loader's loading and data files, and the call log, which places the
        // pen flash on the same time line.
        WriteRecorder recorder({file("/sys/bus/i2c/devices/2-0024"),
                                file("/sys/bus/i2c/devices/2-0024/firmware/cyttsp5_fw_manual_upgrade"),
                                file("/.emulator")});
        monitor.upgradeFirmware();
        // upgradeFirmware() has done all its work when it returns, and finish() still picks up
        // events that are queued by then.
        QList<WriteRecorder::Write> writes = recorder.finish();
        // The loader's files and the tool's call only: what the monitor's start left running (the clock write,
        // the Wi-Fi daemons) changes the emulator's records whenever it gets to it.
        const QStringList upgradeFiles{"manual_upgrade", "loading", "data", "calls.log"};
        writes.erase(std::remove_if(writes.begin(), writes.end(),
                                    [&](const WriteRecorder::Write &w) { return !upgradeFiles.contains(w.name); }),
                     writes.end());

        QStringList seen;
        for (const auto &w : writes)
            seen << w.name + QLatin1Char('=') + QString::number(w.contents.size());
        // Checked before the indexed accesses below; on failure it prints each write as name=size.
        QVERIFY2(writes.size() == 5, qPrintable(seen.join(QLatin1Char(' '))));
        QCOMPARE(writes[0].name, QStringLiteral("manual_upgrade"));
        // The order the kernel's firmware loader expects: after the request, 1 opens the transfer,
        // data takes the image and 0 ends it.
        QCOMPARE(writes[0].contents, QByteArray("1"));
        QCOMPARE(writes[1].name, QStringLiteral("loading"));
        QCOMPARE(writes[1].contents, QByteArray("1"));
        QCOMPARE(writes[2].name, QStringLiteral("data"));
        QVERIFY(writes[2].contents == image);
        QCOMPARE(writes[3].name, QStringLiteral("loading"));
        QCOMPARE(writes[3].contents, QByteArray("0"));
        QCOMPARE(writes[4].name, QStringLiteral("calls.log"));
        // The loader gets a second between the steps; the pen is flashed right after.
        for (int i = 1; i < 4; ++i) {
            // Three gaps between the four loader writes. The recorder notices a write slightly
            // late, so a gap may measure a little under a second, hence 950; 2000 or more would
            // mean an extra wait.
            const qint64 gap = writes[i].ms - writes[i - 1].ms;
            QVERIFY2(gap >= 950 && gap < 2000, qPrintable(QString::number(gap)));
        }
        QVERIFY(writes[4].ms - writes[3].ms < 1000);
        QCOMPARE(calls(), (Calls{{"/usr/bin/wacom_flash", "/lib/firmware/W9013_0734.hex", "0", "i2c-1"}}));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(countMessages(QStringLiteral("Failed to load touchscreen fw")), 0);
    }

    // A build without the image cannot program the touch controller but still flashes the pen.
    void firmwareUpgradeWithoutTouchImage()
    {
        Q_CLEANUP_RESOURCE(touchfirmware);
        SystemMonitor monitor;
        settle();
        write("/sys/bus/i2c/devices/2-0024/manual_upgrade", "untouched");
        QSignalSpy changed(&monitor, &SystemMonitor::wacomVersionChanged);
        QElapsedTimer clock;
        clock.start();
        monitor.upgradeFirmware();
        const qint64 elapsed = clock.elapsed();
        // Put back before the first check of this function: a failed check returns at once and
        // would leave the tests that follow without the image.
        Q_INIT_RESOURCE(touchfirmware);

        QCOMPARE(countMessages(QStringLiteral("Failed to load touchscreen fw")), 1);
        QCOMPARE(read("/sys/bus/i2c/devices/2-0024/manual_upgrade"), QByteArray("untouched"));
        QCOMPARE(calls(), (Calls{{"/usr/bin/wacom_flash", "/lib/firmware/W9013_0734.hex", "0", "i2c-1"}}));
        QCOMPARE(changed.count(), 1);
        // Shows that the one-second pauses of the touch upgrade are skipped along with it.
        QVERIFY(elapsed < 1000);
    }

    // ---- Suspend measurement ----

    void lowPowerUsage_data()
    {
        QTest::addColumn<bool>("infinite");
        QTest::newRow("test suspend") << false;
        QTest::newRow("until woken") << true;
    }

    // The suspend trigger is a pipe here: writing "mem" blocks until the test "wakes the device", which lets
    // the test look at the device while it sleeps and drain the battery meanwhile.
    void lowPowerUsage()
    {
        QFETCH(bool, infinite);
        const char *charge = "/sys/class/power_supply/bq27441-0/charge_now";
        m_root->setBattery({"--charge", "2537000"});
        // Known starting values, so the row that sleeps until woken can show that neither file was
        // touched.
        write("/sys/module/suspend/parameters/pm_test_delay", "0\n");
        write("/sys/power/pm_test", "untouched\n");
        QVERIFY(QFile::remove(file("/sys/power/state")));
        // Opening a pipe for writing blocks until someone opens it for reading. That holds the
        // monitor at the trigger until the device thread reads it.
        QCOMPARE(::mkfifo(QFile::encodeName(file("/sys/power/state")).constData(), 0600), 0);

        SystemMonitor monitor;
        monitor.setPollInterval(3600000); // only the measurement may touch the charging state
        QSignalSpy chargingChanged(&monitor, &SystemMonitor::chargingChanged);
        WriteRecorder recorder({file("/sys/power"), file("/sys/module/suspend/parameters")});

        struct Asleep {
            QByteArray trigger, delay, mode, vbus;
        } asleep;
        const QString chargeFile = file(charge);
        const QString trigger = file("/sys/power/state");
        // The first charge reading is taken before the device goes to sleep.
        const int fd = inotify_init1(IN_CLOEXEC);
        // The watch is in place before the thread and the measurement start, so the first reading
        // cannot be missed. IN_CLOSE_NOWRITE is reported when a file opened only for reading is
        // closed, that is, when the reading is complete.
        inotify_add_watch(fd, QFile::encodeName(chargeFile).constData(), IN_CLOSE_NOWRITE);
        // Plays the device while the main thread is blocked in the measurement: it waits for the
        // first charge reading, lowers the charge, notes the state in which the device sleeps and
        // then wakes it by reading the trigger.
        std::thread device([&] {
            alignas(inotify_event) char buffer[1024];
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 10000) > 0)
                (void)!::read(fd, buffer, sizeof buffer);
            ::close(fd);
            // Falls between the monitor's two readings: after the first, which was just seen, and
            // before the second, which has to wait for the wake-up.
            m_root->setBattery({"--charge", "2535766"});
            // The monitor cannot get past the trigger before it is opened here, so this is the state it
            // suspends in; a test suspend is set up right before.
            QElapsedTimer waited;
            waited.start();
            // The other row never writes pm_test, so waiting there would only use up the ten
            // seconds.
            while (!infinite && read("/sys/power/pm_test") != "core\n" && waited.elapsed() < 10000)
                QThread::msleep(5);
            asleep.delay = read("/sys/module/suspend/parameters/pm_test_delay");
            asleep.mode = read("/sys/power/pm_test");
            asleep.vbus = read("/sys/class/gpio/gpio111/value");
            QFile suspend(trigger);
            suspend.open(QIODevice::ReadOnly);
            // Reads until the monitor closes its end, which yields the whole trigger text and lets
            // the measurement go on.
            asleep.trigger = suspend.readAll();
        });
        const int used = monitor.measureLowPowerUsage(infinite);
        // Joined before asleep is looked at, so the thread has finished writing it and no lock is
        // needed.
        device.join();
        QStringList order;
        for (const auto &w : recorder.finish())
            order << w.name;

        // The charge before less the charge after: 2537000 - 2535766 = 1234.
        QCOMPARE(used, 1234);
        QCOMPARE(asleep.trigger, QByteArray("mem\n"));
        // The line is 0 during sleep and 1 again below, so charging is off just for the
        // measurement. The two chargingChanged signals are the switch off and the switch back on.
        QCOMPARE(asleep.vbus, QByteArray("0"));
        QCOMPARE(read("/sys/class/gpio/gpio111/value"), QByteArray("1"));
        QVERIFY(!monitor.chargingDisabled());
        QCOMPARE(chargingChanged.count(), 2);
        if (infinite) {
            QCOMPARE(order, QStringList{"state"});
            QCOMPARE(asleep.mode, QByteArray("untouched\n"));
            QCOMPARE(read("/sys/power/pm_test"), QByteArray("untouched\n"));
            QCOMPARE(read("/sys/module/suspend/parameters/pm_test_delay"), QByteArray("0\n"));
        } else {
            // The delay and the mode must be set before the trigger is written, and the mode is
            // reset afterwards. Left at core, it would turn later suspends into test suspends as
            // well.
            QCOMPARE(order, (QStringList{"pm_test_delay", "pm_test", "state", "pm_test"}));
            QCOMPARE(asleep.delay, QByteArray("30\n"));
            QCOMPARE(asleep.mode, QByteArray("core\n"));
            QCOMPARE(read("/sys/power/pm_test"), QByteArray("none\n"));
        }
    }

    // ---- Watchdog test ----

    void watchdogTest()
    {
        SystemMonitor monitor;
        QElapsedTimer clock;
        clock.start();
        // Returns before the event loop runs, so the file check that follows sees what testWdog()
        // stored on its own.
        monitor.testWdog();
        // On disk before the loop ends: the watchdog may reset the device at any moment.
        QVERIFY(read("/home/root/.config/noteva/noteva-test-app.conf").contains("wdogtest=true"));
        QVERIFY(loopEndsWithin(5000));
        const qint64 elapsed = clock.elapsed();
        // The loop ends about half a second after the call; the lower limit leaves 10 ms for an
        // early timer and the upper one allows for a slow machine.
        QVERIFY2(elapsed >= 490 && elapsed < 1500, qPrintable(QString::number(elapsed)));
    }

    void watchdogVerdictAtStart_data()
    {
        // marked says whether the test counts both as done and as passed after the start.
        QTest::addColumn<QByteArray>("cmdline");
        QTest::addColumn<bool>("marked");
        QTest::newRow("watchdog reset") << QByteArray("console=ttymxc0,115200 rootwait rw por=wdog\n") << true;
        QTest::newRow("power-on") << QByteArray("console=ttymxc0,115200 rootwait rw por=pwr\n") << false;
        // The comparison is case sensitive, so the upper-case spelling does not count.
        QTest::newRow("other case") << QByteArray("console=ttymxc0,115200 rootwait rw POR=WDOG\n") << false;
    }

    void watchdogVerdictAtStart()
    {
        QFETCH(QByteArray, cmdline);
        QFETCH(bool, marked);
        // Written before the monitor is constructed, because the verdict is formed at the start.
        write("/proc/cmdline", cmdline);
        SystemMonitor monitor;
        QCOMPARE(monitor.okTests().contains(QStringLiteral("wdog")), marked);
        QCOMPARE(monitor.testResults().contains(QStringLiteral("wdog")), marked);
    }

    // ---- Wi-Fi ----

    // At start the monitor takes wlan0 from the system's own services and joins the factory network; it
    // answers for the link through its own names.
    void joinsTheFactoryNetworkAtStart()
    {
        QCOMPARE(m_root->wifiState("associated"), std::string("1")); // held by the system's services
        // Counts the entries for one daemon in the emulator's run folder, whose names are the
        // daemon's name, a dot and a suffix.
        auto running = [this](const char *daemon) {
            return QDir(file("/.emulator/run")).entryList({QLatin1String(daemon) + QStringLiteral(".*")}).size();
        };
        {
            // This block ends the monitor's life before the last check, which needs its destructor
            // to have run.
            SystemMonitor monitor;
            QSignalSpy strengthChanged(&monitor, &SystemMonitor::wifiStrengthChanged);
            QSignalSpy logChanged(&monitor, &SystemMonitor::logChanged);
            QSignalSpy statsChanged(&monitor, &SystemMonitor::wifiStatsChanged);
            // The boot-time memory verdict is read between the take-over and the connection.
            const Calls made = without(calls(), QStringLiteral("/bin/dmesg"));
            // indexOf() gives -1 if the call is missing, so this is checked before it serves as a
            // start index.
            const int takeOver = made.indexOf({"/bin/systemctl", "stop", "dhcpcd"});
            QVERIFY(takeOver >= 0);
            // The five calls must follow each other directly: the services let go of the interface
            // before it is brought up, and leftover supplicants are killed last.
            QCOMPARE(made.mid(takeOver, 5), (Calls{{"/bin/systemctl", "stop", "dhcpcd"},
                                                   {"/bin/systemctl", "stop", "wpa_supplicant@wlan0"},
                                                   {"/sbin/ifconfig", "wlan0", "up"},
                                                   {"/sbin/iwconfig", "wlan0", "mode", "Managed"},
                                                   {"/usr/bin/killall", "wpa_supplicant"}}));
            // Network time comes after the connection.
            const auto timeService = std::find_if(made.begin(), made.end(), [](const QStringList &call) {
                return call.first() == QLatin1String("/usr/bin/timedatectl");
            });
            // takeOver + 4 is the index of the killall call. With the take-over at 0 to 4,
            // timedatectl may come at 5 at the earliest.
            QVERIFY(timeService - made.begin() > takeOver + 4);
            for (const char *unit : {"dhcpcd", "wpa_supplicant@wlan0"})
                QVERIFY2(!QFileInfo::exists(file(QStringLiteral("/.emulator/systemd/active/") + QLatin1String(unit))), unit);

            // The connection is made in the background after the constructor has returned, so the
            // link and everything that depends on it is waited for.
            QTRY_VERIFY_WITH_TIMEOUT(monitor.isWifiConnected(), 30000);
            QTRY_VERIFY(monitor.property("logOutput").toString().contains(QStringLiteral("CTRL-EVENT-CONNECTED")));
            QVERIFY(logChanged.count() > 0);
            QTRY_VERIFY(strengthChanged.count() > 0);
            QCOMPARE(monitor.property("wifiStrength").toInt(), -52);
            QCOMPARE(monitor.getMaxWifiStrength(), -52);
            // Invoked by name, which works only while readWifiStats is known to Qt's meta-object
            // system. It runs directly in this thread, so the signal can be counted on the next
            // line.
            QVERIFY(QMetaObject::invokeMethod(&monitor, "readWifiStats"));
            QCOMPARE(statsChanged.count(), 1);
            QVERIFY(monitor.property("wifiStats").toString().contains(QStringLiteral("ESSID:\"QX2931\"")));
            QCOMPARE(running("udhcpc"), 1);
        }
        // The DHCP client ends with the monitor.
        QCOMPARE(running("udhcpc"), 0);
    }

    // ---- Hand-over ----

    void handOver()
    {
        // Taken before the monitor's start replaces the file; the hand-over has to bring back
        // exactly this.
        const QByteArray originalTimeConfig = read(TimeConfig);
        // Two device trees: whichever the folder lists first is installed under the one fixed name.
        write("/.emulator/rootfs-p3/boot/nimbus-one-revc.dtb", "revc device tree\n");
        QVERIFY(QDir().mkpath(file("/lib/modules/4.14.78-nimbus")));
        // An outdated file already sits at the destination; the module comparison below shows that
        // the copy overwrites it.
        write("/lib/modules/4.14.78-nimbus/modules.dep", "stale\n");
        QDir rootfsBoot(file("/.emulator/rootfs-p3/boot"));
        // The unsorted order depends on the file system, so the test asks for it instead of
        // assuming which tree comes first.
        const QString firstDtb = rootfsBoot.entryList({QStringLiteral("*.dtb")}, QDir::NoFilter, QDir::Unsorted).first();

        SystemMonitor monitor;
        settle();
        QTimer::singleShot(0, &monitor, &SystemMonitor::disableOurselves);
        QVERIFY(loopEndsWithin(30000));

        // The ${...} parts must arrive unexpanded: the boot loader fills them in at each boot, for
        // example with the partition that is active then.
        const QString mmcargs = QStringLiteral(
            "setenv bootargs console=${console},${baudrate} systemd.crash_reboot=true "
            "root=/dev/mmcblk1p${active_partition} rootwait rw por=${por};");
        // The whole log since settle(), in order. The environment is zeroed before the two
        // variables are set, and no timedatectl call appears, so the hand-over restores the time
        // configuration without switching network time.
        QCOMPARE(calls(), (Calls{{"/bin/systemctl", "enable", "deskui"},
                                 {"/bin/systemctl", "enable", "update-engine"},
                                 {"/bin/systemctl", "enable", "dhcpcd"},
                                 {"/bin/systemctl", "disable", "noteva-test"},
                                 {"/bin/dd", "if=/dev/zero", "of=/var/lib/uboot/uboot.env", "count=1024"},
                                 {"/usr/sbin/fw_setenv", "mmcargs", mmcargs},
                                 {"/usr/sbin/fw_setenv", "upgrade_available", "0"},
                                 {"/bin/mkdir", "-p", "/mnt/mmcblk1p3"},
                                 {"/bin/mount", "/dev/mmcblk1p3", "/mnt/mmcblk1p3"},
                                 {"/bin/umount", "/mnt/mmcblk1p3"}}));

        // Time configuration restored, services handed back.
        QCOMPARE(read(TimeConfig), originalTimeConfig);
        QVERIFY(!QFileInfo::exists(file(TimeConfigBackup)));
        for (const char *unit : {"deskui", "update-engine", "dhcpcd"})
            QVERIFY2(QFileInfo::exists(file(QStringLiteral("/.emulator/systemd/enabled/") + QLatin1String(unit))), unit);
        QVERIFY(!QFileInfo::exists(file("/.emulator/systemd/enabled/noteva-test")));

        // Boot loader: splash, a zeroed environment and the two variables.
        QCOMPARE(read("/var/lib/uboot/splash.bmp"), read("/usr/share/noteva/splash.bmp"));
        QCOMPARE(countMessages(QStringLiteral("Copying new splash true")), 1);
        // dd uses blocks of 512 bytes unless told otherwise, so count=1024 makes 524288 zero
        // bytes.
        QCOMPARE(read("/var/lib/uboot/uboot.env"), QByteArray(1024 * 512, '\0'));
        const QByteArray env = read("/.emulator/fw_env");
        QVERIFY(env.contains("mmcargs=" + mmcargs.toUtf8() + '\n'));
        QVERIFY(env.contains("upgrade_available=0\n"));

        // Kernel, device tree and modules of the regular system.
        QCOMPARE(read("/boot/zImage"), read("/.emulator/rootfs-p3/boot/zImage-4.14.78-nimbus"));
        QCOMPARE(countMessages(QStringLiteral("Copying new kernel \"/mnt/mmcblk1p3/boot/zImage-4.14.78-nimbus\" true")), 1);
        QCOMPARE(read("/boot/nimbus-one.dtb"), read(QStringLiteral("/.emulator/rootfs-p3/boot/") + firstDtb));
        QCOMPARE(countMessages(QStringLiteral("Copying new device tree file \"/mnt/mmcblk1p3/boot/") + firstDtb +
                               QStringLiteral("\" true")),
                 1);
        for (const char *module : {"/lib/modules/4.14.78-nimbus/modules.dep",
                                   "/lib/modules/4.14.78-nimbus/kernel/drivers/net/wireless/brcmfmac.ko",
                                   "/lib/modules/4.14.78-nimbus/kernel/drivers/input/touchscreen/cyttsp5.ko"}) {
            QVERIFY2(QFileInfo::exists(file(module)), module);
            QCOMPARE(read(module), read(QStringLiteral("/.emulator/rootfs-p3") + QLatin1String(module)));
        }
        // Modules of the kernel that was running until now stay next to the new ones.
        QVERIFY(QFileInfo::exists(file("/lib/modules/4.1.15-nimbus/modules.dep")));
        QCOMPARE(countMessages(QStringLiteral("lib/module copy failed!")), 0);

        // The partition is unmounted again.
        QVERIFY(!QFileInfo(file("/mnt/mmcblk1p3")).isSymLink());
        QVERIFY(read("/.emulator/mounts").trimmed().isEmpty());
    }

    // Module installation leaves "build" and "source" links, dangling on the device: they are passed over and the
    // rest of the modules still arrives.
    void handOverPassesOverLinksInTheModuleTree()
    {
        const QString modules = file("/.emulator/rootfs-p3/lib/modules/4.14.78-nimbus");
        // The links must exist before the hand-over copies the tree; their targets are absolute
        // paths outside the emulated root.
        QVERIFY(QFile::link(QStringLiteral("/usr/src/linux-headers-4.14.78-nimbus"), modules + QStringLiteral("/build")));
        QVERIFY(QFile::link(QStringLiteral("/usr/src/linux-4.14.78"), modules + QStringLiteral("/source")));

        SystemMonitor monitor;
        settle();
        QTimer::singleShot(0, &monitor, &SystemMonitor::disableOurselves);
        QVERIFY(loopEndsWithin(30000));

        QCOMPARE(countMessages(QStringLiteral("lib/module copy failed!")), 0);
        QCOMPARE(countMessages(QStringLiteral("Not a plain file, passed over: \"/mnt/mmcblk1p3/lib/modules/4.14.78-nimbus/build\"")), 1);
        QCOMPARE(countMessages(QStringLiteral("Not a plain file, passed over: \"/mnt/mmcblk1p3/lib/modules/4.14.78-nimbus/source\"")), 1);
        for (const char *module : {"/lib/modules/4.14.78-nimbus/modules.dep",
                                   "/lib/modules/4.14.78-nimbus/kernel/drivers/input/touchscreen/cyttsp5.ko"})
            QCOMPARE(read(module), read(QStringLiteral("/.emulator/rootfs-p3") + QLatin1String(module)));
        // A link must not be carried over as a link either.
        QVERIFY(!QFileInfo(file("/lib/modules/4.14.78-nimbus/build")).isSymLink());
    }

    void handOverFailures_data()
    {
        QTest::addColumn<QString>("fault");
        // One fault for each stage: the destination of the modules, the partition as a whole, and
        // the kernel file.
        QTest::newRow("module folder cannot be made") << "module folder";
        QTest::newRow("mount fails") << "mount";
        QTest::newRow("kernel cannot be copied") << "kernel";
    }

    void handOverFailures()
    {
        QFETCH(QString, fault);
        const QByteArray kernel = read("/boot/zImage");
        const QByteArray deviceTree = read("/boot/nimbus-one.dtb");
        if (fault == QLatin1String("mount")) {
            // Without the folder that stands for the partition there is nothing the emulated mount
            // could attach.
            QVERIFY(QDir(file("/.emulator/rootfs-p3")).removeRecursively());
        } else if (fault == QLatin1String("module folder")) {
            write("/lib/modules/4.14.78-nimbus", "a file where the folder belongs\n");
        } else {
            // The only kernel on the partition cannot be read as a file.
            QVERIFY(QFile::remove(file("/.emulator/rootfs-p3/boot/zImage-4.14.78-nimbus")));
            // A folder under the kernel's name is still found by the search, but copying it fails.
            QVERIFY(QDir().mkpath(file("/.emulator/rootfs-p3/boot/zImage-4.14.78-nimbus")));
        }

        SystemMonitor monitor;
        settle();
        QTimer::singleShot(0, &monitor, &SystemMonitor::disableOurselves);
        QVERIFY(loopEndsWithin(30000));

        // Unmounting comes last in every row, even when the mount itself failed.
        QCOMPARE(calls().last(), (QStringList{"/bin/umount", "/mnt/mmcblk1p3"}));
        QCOMPARE(countMessages(QStringLiteral("lib/module copy failed!")), fault == QLatin1String("module folder") ? 1 : 0);
        // Only an absent partition has no device tree; in the other two rows that step still finds
        // one.
        QCOMPARE(countMessages(QStringLiteral("no dts files?")), fault == QLatin1String("mount") ? 1 : 0);
        // The obstacle is left as it was and not replaced to make room for the folder.
        if (fault == QLatin1String("module folder"))
            QCOMPARE(read("/lib/modules/4.14.78-nimbus"), QByteArray("a file where the folder belongs\n"));
        if (fault == QLatin1String("kernel"))
            QCOMPARE(countMessages(QStringLiteral("Copying new kernel \"/mnt/mmcblk1p3/boot/zImage-4.14.78-nimbus\" false")), 1);
        // Nothing (or nothing whole) to install: the present kernel stays bootable.
        if (fault != QLatin1String("module folder")) {
            QCOMPARE(read("/boot/zImage"), kernel);
            // No partial copy may be left under the temporary name.
            QVERIFY(!QFileInfo::exists(file("/boot/zImage.new")));
        }
        // Not checked for the kernel row, because the device tree on the partition is still
        // readable there and may be installed.
        if (fault == QLatin1String("mount"))
            QCOMPARE(read("/boot/nimbus-one.dtb"), deviceTree);
    }
};

// Runs the tests on a QCoreApplication, so no display is needed. The class is declared in a source
// file, which is why its moc output is included below.
QTEST_GUILESS_MAIN(TestSystemMonitorDevice)
#include "tst_systemmonitor_device.moc"
