// The storage and memory checks on an emulated device: the eMMC scan and the memory benchmark as real processes
// (the root's fake tools), the boot-time memory verdict, and the USB stick test. What the pages read, the
// verdicts, the call log and the stick's contents show what happened.
#include "backend/settingsstore.h"
#include "backend/storageandmemory.h"
#include "backend/systemmonitor.h"
#include "backend/testresults.h"
#include "emuroot.h"
#include "systemmonitor_testutil.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <sys/stat.h>

namespace {

using namespace SystemMonitorTestUtil;


// Loaded machines make the fake tools slow; every wait ends as soon as its condition holds.
const int RunTimeoutMs = 60000;

// The exact argument lists the call log has to show, program first. A test that compares the whole
// log with one of these also proves that no other tool was run.
const QStringList BadBlocksCall{"/sbin/badblocks", "-s", "-v", "/dev/mmcblk1", "-o", "/tmp/badblocks.log"};
const QStringList CacheBenchCall{"/usr/bin/cachebench", "-rwbsp", "-x1", "-m24", "-d5", "-e2"};

// One of the two background runs, as a page drives it.
struct Run {
    // The name holdTool() and releaseTool() take. The next field is the same tool's path on the
    // device, which opens its entries in the call log.
    const char *tool;
    const char *program;
    // The key under which the run's outcome appears among the passed or failed tests, and in the
    // stored list of failures.
    const char *test;
    // Member pointers let one test body drive either run. Both runs must therefore keep the same
    // signatures for start, abort, output and change signal.
    void (StorageAndMemory::*start)();
    void (StorageAndMemory::*abort)();
    QString (StorageAndMemory::*output)();
    void (StorageAndMemory::*changed)();
    // Log texts for a refused start and for an abort with nothing to stop. Tests count them to
    // tell a refusal from a silent no-op.
    const char *alreadyRunning;
    const char *notRunning;
    // How the output begins once the run has failed. It is compared as a prefix, since the
    // benchmark appends the last table row to it.
    const char *failed;
    // What the output shows once a held run has reached its hold.
    const char *held;
    // Logged as a run ends, before its verdict replaces the output.
    const char *done;
    // A pass after a failure counts: not for the memory, whose failures stand.
    bool passOverturnsFailure;
};

// The order matters: the scan is row 0 and the benchmark row 1. Some tests name Runs[0] or Runs[1]
// directly, and runs_data() hands out the same indices, so a swap would test the wrong tool.
const Run Runs[] = {
    {"badblocks", "/sbin/badblocks", "emmc", &StorageAndMemory::startBadBlocks, &StorageAndMemory::abortBadBlocks,
     &StorageAndMemory::badBlocksOutput, &StorageAndMemory::badBlocksOutputChanged, "Bad blocks already running",
     "Can't abort bad blocks when not running", "eMMC test FAILED", "50.00% done", "Badblocks done:", true},
    {"cachebench", "/usr/bin/cachebench", "ddr", &StorageAndMemory::startCacheBench, &StorageAndMemory::abortCacheBench,
     &StorageAndMemory::cacheBenchOutput, &StorageAndMemory::cacheBenchOutputChanged, "cache bench already running",
     "Can't abort cache bench blocks when not running", "DDR test FAILED", "16777216 ", "cachebench done:", false},
};

} // namespace

// QTest::addColumn() and QFETCH() pass values through the meta-type system, so enums used as test
// columns have to be declared to it, and outside any namespace.
Q_DECLARE_METATYPE(EmuRoot::UsbStick)
Q_DECLARE_METATYPE(EmuRoot::BootMemoryTest)

class TestStorageAndMemory : public QObject
{
    Q_OBJECT

    std::unique_ptr<EmuRoot> m_root;
    // The storage area is built on a reference to these results, so they have to outlive it.
    std::unique_ptr<TestResults> m_results;
    std::unique_ptr<StorageAndMemory> m_storage;

    // Turns a path on the device into the path of the same file under the emulated root on the
    // host.
    QString file(const std::string &devicePath) const { return QString::fromStdString(m_root->file(devicePath)); }
    Calls calls() const { return toolCalls(*m_root); }
    // Counts the starts of one program whatever its arguments were. Each entry is expected to hold
    // at least the program, as first() needs a non-empty list.
    int callsOf(const QString &program) const
    {
        int n = 0;
        for (const QStringList &call : calls())
            n += call.first() == program ? 1 : 0;
        return n;
    }
    // Reads a list from the settings file under the root by its path, so a test sees what was
    // stored and not only what the results object reports. A key that is absent gives an empty
    // list.
    QStringList storedList(const char *key) const
    {
        return QSettings(file("/home/root/.config/noteva/noteva-test-app.conf"), QSettings::IniFormat)
            .value(QLatin1String(key))
            .toStringList();
    }
    // The operator ->* is not forwarded by unique_ptr, hence the raw pointer from get().
    void start(const Run &run) { (m_storage.get()->*run.start)(); }
    void abort(const Run &run) { (m_storage.get()->*run.abort)(); }
    QString output(const Run &run) { return (m_storage.get()->*run.output)(); }
    // Starts a run and gives what a page bound to its output reads on every change, until the run has ended.
    QStringList runToEnd(const Run &run)
    {
        QStringList seen;
        // Ends logged by earlier runs of the same test stay in the messages, so the wait below
        // looks for one more than there were. With one aborted run logged before, it waits for the
        // second.
        const int ended = countMessages(QLatin1String(run.done));
        auto connection = connect(m_storage.get(), run.changed, this, [&] { seen << output(run); });
        start(run);
        // A timeout only warns and returns what was seen so far; the caller's own checks then
        // fail. Callers take the last entry as the verdict, so the final change must have been
        // signalled by the time this wait returns.
        if (!QTest::qWaitFor([&] { return countMessages(QLatin1String(run.done)) > ended; }, RunTimeoutMs))
            qWarning() << "no end within" << RunTimeoutMs << "ms";
        // The lambda writes to the local list by reference. Left connected, it would write to a
        // list that is gone as soon as a later run changes the output.
        disconnect(connection);
        return seen;
    }
    // Matches the headline of either passing verdict, "eMMC OK" or "DDR OK", by the line break
    // after it. The failure texts hold no such piece, and a run that signalled nothing counts as
    // not passed.
    bool ranToOk(const QStringList &seen) const { return !seen.isEmpty() && seen.last().contains(QLatin1String(" OK\n")); }
    bool reachesHold(const Run &run)
    {
        // Polls the output until the text of the hold point shows. From then on the process is
        // known to be running and not merely requested.
        return QTest::qWaitFor([&] { return output(run).contains(QLatin1String(run.held)); }, RunTimeoutMs);
    }

private slots:
    void initTestCase() { setUpApplication(); }

    void init()
    {
        // The order counts: the root comes first so that the settings are set up with it in place,
        // and the results must exist before the storage area that refers to them. Messages are
        // cleared last, so whatever the setup logs is not counted by a test.
        m_root = std::make_unique<EmuRoot>();
        SettingsStore::setUp();
        m_results = std::make_unique<TestResults>();
        m_storage = std::make_unique<StorageAndMemory>(*m_results);
        messages.clear();
    }

    void cleanup()
    {
        // Reverse order of init(). A storage area that goes with runs still held records them as
        // failures, so the results and the root must still be there at that moment.
        m_storage.reset();
        m_results.reset();
        m_root.reset();
    }

    // ---- eMMC scan ----

    // The page sees one progress line at a time, never the whole drawing; the end replaces it by the verdict.
    void badBlocksScan_data()
    {
        QTest::addColumn<int>("exitStatus");
        QTest::addColumn<QString>("verdict");
        // A pass keeps the tool's closing lines below the headline, while a failure shows the
        // headline alone.
        QTest::newRow("exit 0") << 0 << "eMMC OK\ndone\nPass completed, 0 bad blocks found. (0/0/0 errors)";
        QTest::newRow("exit 1") << 1 << "eMMC test FAILED";
    }

    void badBlocksScan()
    {
        QFETCH(int, exitStatus);
        QFETCH(QString, verdict);
        m_root->setBadBlocksResult(exitStatus);
        // The dash is what a page reads before the first run has written anything.
        QCOMPARE(m_storage->badBlocksOutput(), QStringLiteral("-"));

        const QStringList seen = runToEnd(Runs[0]);
        QVERIFY(!seen.isEmpty());
        QCOMPARE(seen.last(), verdict);
        QCOMPARE(m_storage->badBlocksOutput(), verdict);
        // The whole log is compared, so the scan must have started the tool once, with these
        // arguments, and run nothing else.
        QCOMPARE(calls(), Calls{BadBlocksCall});
        QCOMPARE(m_results->okTests().contains(QStringLiteral("emmc")), exitStatus == 0);
        QCOMPARE(m_results->failedTests().contains(QStringLiteral("emmc")), exitStatus != 0);
        // The failure has to reach the stored list as well as the object in memory.
        QCOMPARE(storedList("failedtests").contains(QStringLiteral("emmc")), exitStatus != 0);
        // The scan counts as passed or failed but leaves no result text under its key.
        QCOMPARE(m_results->results().value(QStringLiteral("emmc")), QString());
        QCOMPARE(countMessages(QStringLiteral("Badblocks done: %1 QProcess::NormalExit").arg(exitStatus)), 1);

        // A complete line such as "50.00% done, 0:07 elapsed. (0/0/0 errors)". The anchors at both
        // ends reject two drawings run together and a line cut short.
        const QRegularExpression progressLine(QStringLiteral("^ *\\d+\\.\\d\\d% done, 0:\\d\\d elapsed\\. \\(0/0/0 errors\\)$"));
        int progress = 0;
        // The last entry is the verdict, checked above, so only the texts shown during the run are
        // looked at here.
        for (const QString &text : seen.mid(0, seen.size() - 1)) {
            // The tool redraws its progress with backspaces. One of them in the text would mean
            // that raw output had reached the page.
            QVERIFY2(!text.contains(QLatin1Char('\b')), qPrintable(text));
            if (progressLine.match(text).hasMatch()) {
                ++progress;
                continue;
            }
            // Before the progress the tool's heading shows, after it only its closing lines: never the drawing.
            QVERIFY2(progress == 0 ? text.startsWith(QLatin1String("Checking")) : text.startsWith(QLatin1String("done")),
                     qPrintable(text));
        }
        // At least two progress lines, or the loop above could have passed without seeing the
        // display move.
        QVERIFY2(progress >= 2, qPrintable(seen.join(QLatin1Char('|'))));
    }

    // Bytes as the tool writes them, and what a page reads from them.
    void badBlocksCondensing_data()
    {
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<QString>("reads");
        // "12.50% done" has 11 characters and is followed by 11 backspaces, so the next text lands
        // exactly on top of it and only "25.00% done" is left to read.
        QTest::newRow("second line drawn over the first")
            << QByteArray("12.50% done" + QByteArray(11, '\b') + "25.00% done") << "25.00% done";
        // The backspaces come right after the text they are to erase, before anything replaces it.
        // The line must stay readable in that gap, without its leading blanks.
        QTest::newRow("line followed by its backspaces") << QByteArray("  0.00% done\b\b\b\b\b\b\b\b\b\b\b\b") << "0.00% done";
        // Nothing printable has arrived, so the page reads the same dash as before any output.
        QTest::newRow("only backspaces") << QByteArray("\b\b\b") << "-";
        QTest::newRow("no backspace") << QByteArray("  Checking blocks 0 to 16383\n") << "Checking blocks 0 to 16383";
        QTest::newRow("nothing") << QByteArray() << "-";
        // The letter ü takes two bytes, so this row checks the decoding too, along with trimming
        // at both ends after a leading backspace.
        QTest::newRow("UTF-8 text") << QByteArray("\b  Prüfung 5 %  ") << QStringLiteral("Prüfung 5 %");
    }

    void badBlocksCondensing()
    {
        QFETCH(QByteArray, output);
        QFETCH(QString, reads);
        // A stand-in scan that writes these bytes, then waits to be stopped.
        m_root->writeFile(".emulator/scan-output", output.toStdString());
        // The bytes go to the error stream, and the marker file is made only after they are all
        // written. With exec the sleep takes the shell's place, so stopping the started process
        // leaves no child behind.
        m_root->writeFile("/sbin/badblocks", "#!/bin/sh\ncat \"$NOTEVA_DEVICE_ROOT/.emulator/scan-output\" >&2\n"
                                             "touch \"$NOTEVA_DEVICE_ROOT/.emulator/scan-written\"\nexec sleep 60\n");
        // The script can only be started as a program if it has execute permission.
        QVERIFY(::chmod(m_root->file("/sbin/badblocks").c_str(), 0755) == 0);
        QSignalSpy changed(m_storage.get(), &StorageAndMemory::badBlocksOutputChanged);
        m_storage->startBadBlocks();
        QTRY_VERIFY_WITH_TIMEOUT(m_root->exists(".emulator/scan-written"), RunTimeoutMs);
        // Where a dash is expected, as for the row of backspaces, the comparison below would hold
        // before any byte had arrived. Waiting for a change first makes it look at the output.
        // With no bytes at all there is no change to wait for.
        if (!output.isEmpty())
            QTRY_VERIFY_WITH_TIMEOUT(changed.count() > 0, RunTimeoutMs);
        // Polled, as the bytes may arrive in more than one piece and the first reading may be
        // incomplete.
        QTRY_COMPARE_WITH_TIMEOUT(m_storage->badBlocksOutput(), reads, RunTimeoutMs);
        // Reading again gives the same: the kept line is all that is left.
        QCOMPARE(m_storage->badBlocksOutput(), reads);
        // The verdict is read on the next line without waiting, so the abort must have put it in
        // place by the time it returns.
        m_storage->abortBadBlocks();
        QCOMPARE(m_storage->badBlocksOutput(), QStringLiteral("eMMC test FAILED"));
    }

    // ---- Memory benchmark ----

    void cacheBench_data()
    {
        QTest::addColumn<int>("exitStatus");
        QTest::addColumn<QString>("verdictStart");
        QTest::newRow("exit 0") << 0 << "DDR OK\n16777216 ";
        // The failed headline runs straight into the table row, with no line break between them as
        // there is after "DDR OK".
        QTest::newRow("exit 1") << 1 << "DDR test FAILED16777216 ";
    }

    void cacheBench()
    {
        QFETCH(int, exitStatus);
        QFETCH(QString, verdictStart);
        m_root->setCacheBenchResult(exitStatus);
        QCOMPARE(m_storage->cacheBenchOutput(), QStringLiteral("-"));

        const QStringList seen = runToEnd(Runs[1]);
        QVERIFY(!seen.isEmpty());
        // The last line of the last table, white space collapsed.
        const QRegularExpression lastRow(QStringLiteral("^16777216 \\d+\\.\\d\\d \\d+\\.\\d\\d \\d+\\.\\d\\d$"));
        const QString verdict = m_storage->cacheBenchOutput();
        QVERIFY2(verdict.startsWith(verdictStart), qPrintable(verdict));
        // The headline is cut off by the position of the row in the expected start: 7 characters
        // for "DDR OK" and its line break, 15 for "DDR test FAILED". What remains must be the one
        // row and nothing after it.
        QVERIFY2(lastRow.match(verdict.mid(verdictStart.indexOf(QLatin1String("16777216")))).hasMatch(), qPrintable(verdict));
        QCOMPARE(seen.last(), verdict);
        QCOMPARE(calls(), Calls{CacheBenchCall});
        QCOMPARE(m_results->okTests().contains(QStringLiteral("ddr")), exitStatus == 0);
        QCOMPARE(m_results->failedTests().contains(QStringLiteral("ddr")), exitStatus != 0);
        QCOMPARE(countMessages(QStringLiteral("Starting \"/usr/bin/cachebench\" (\"-rwbsp\", \"-x1\", \"-m24\", \"-d5\", \"-e2\")")), 1);
        QCOMPARE(countMessages(QStringLiteral("cachebench done: %1 QProcess::NormalExit").arg(exitStatus)), 1);
        // While it ran, a page read one line at a time, cut to at most two screen lines' worth.
        for (const QString &text : seen.mid(0, seen.size() - 1))
            QVERIFY2(!text.contains(QLatin1Char('\n')) && text.size() <= 120, qPrintable(text));
    }

    // A benchmark that passes does not overturn a failed boot-time memory test; its page still shows "DDR OK".
    void bootMemoryTestStands_data()
    {
        QTest::addColumn<EmuRoot::BootMemoryTest>("memtest");
        QTest::addColumn<QString>("result");
        QTest::addColumn<bool>("ok");
        QTest::newRow("passed") << EmuRoot::BootMemoryTest::Passed << "OK" << true;
        QTest::newRow("bad memory") << EmuRoot::BootMemoryTest::Failed << "FAIL: bad memory detected" << false;
        // A memory test that was not run counts as a failure just as bad memory does; only the
        // text differs.
        QTest::newRow("not run") << EmuRoot::BootMemoryTest::NotRun << "FAIL: memtest not enabled" << false;
    }

    void bootMemoryTestStands()
    {
        QFETCH(EmuRoot::BootMemoryTest, memtest);
        QFETCH(QString, result);
        QFETCH(bool, ok);
        // The emulated boot state has to be set before it is read. The area built in init() has
        // not read it, which the single dmesg entry in the log below confirms.
        m_root->setBootMemoryTest(memtest);
        m_storage->readBootMemoryTest();
        QCOMPARE(m_storage->checkMemory(), result);
        // One call in all: reading the state runs dmesg, and checkMemory() answers without running
        // it again.
        QCOMPARE(calls(), Calls{QStringList{"/bin/dmesg"}});
        QCOMPARE(m_results->okTests().contains(QStringLiteral("ddr")), ok);
        QCOMPARE(m_results->failedTests().contains(QStringLiteral("ddr")), !ok);

        // This benchmark passes in every row, so any failure still recorded afterwards comes from
        // the boot-time test.
        runToEnd(Runs[1]);
        QVERIFY(m_storage->cacheBenchOutput().startsWith(QLatin1String("DDR OK\n")));
        QCOMPARE(m_results->okTests().contains(QStringLiteral("ddr")), ok);
        QCOMPARE(m_results->failedTests().contains(QStringLiteral("ddr")), !ok);
        QCOMPARE(storedList("failedtests").contains(QStringLiteral("ddr")), !ok);
        QCOMPARE(m_storage->checkMemory(), result);
    }

    // ---- Both runs: one at a time, aborts, programs that cannot start ----

    void runs_data()
    {
        // The column is an index into Runs. Qt looks for data under each test's own name, so the
        // tests that go over both runs have a small _data slot that forwards here.
        QTest::addColumn<int>("run");
        QTest::newRow("badblocks") << 0;
        QTest::newRow("cachebench") << 1;
    }

    // A second start while one runs is refused; an abort fails the test and frees the way for the next run. A
    // pass after that counts for the scan; a memory failure stands.
    void oneRunAtATimeAndAbort_data() { runs_data(); }
    void oneRunAtATimeAndAbort()
    {
        QFETCH(int, run);
        const Run &r = Runs[run];
        // Set before the start, so that the tool stops at its hold point and cannot finish before
        // the second start is tried.
        m_root->holdTool(r.tool);
        start(r);
        QVERIFY(reachesHold(r));
        start(r);
        QCOMPARE(countMessages(QLatin1String(r.alreadyRunning)), 1);
        // The refusal must also show in the call log: still one process, not a second one started
        // next to the first.
        QCOMPARE(callsOf(QLatin1String(r.program)), 1);

        QElapsedTimer clock;
        clock.start();
        abort(r);
        // An abort blocks until the run is over, and a page would freeze meanwhile. Five seconds
        // is the limit, far below the time a held tool could stay.
        QVERIFY(clock.elapsed() < 5000);
        QVERIFY2(output(r).startsWith(QLatin1String(r.failed)), qPrintable(output(r)));
        QVERIFY(m_results->failedTests().contains(QLatin1String(r.test)));
        // The first abort found a run to stop, so the message for an idle abort must not have
        // appeared yet.
        QCOMPARE(countMessages(QLatin1String(r.notRunning)), 0);

        // Nothing runs any more: a second abort changes nothing, a new start runs.
        abort(r);
        QCOMPARE(countMessages(QLatin1String(r.notRunning)), 1);
        // Without the release the next run would stop at its hold point too and never reach a
        // verdict.
        m_root->releaseTool(r.tool);
        const QStringList seen = runToEnd(r);
        QVERIFY2(ranToOk(seen), qPrintable(seen.join(QLatin1Char('|'))));
        // The aborted run and this one. The refused start in between adds nothing.
        QCOMPARE(callsOf(QLatin1String(r.program)), 2);
        // The scan ends up passed and no longer failed. The benchmark's failure from the abort
        // stays and its pass is not recorded, although its page shows OK.
        QCOMPARE(m_results->okTests().contains(QLatin1String(r.test)), r.passOverturnsFailure);
        QCOMPARE(m_results->failedTests().contains(QLatin1String(r.test)), !r.passOverturnsFailure);
    }

    void abortWithoutRunChangesNothing_data() { runs_data(); }
    void abortWithoutRunChangesNothing()
    {
        QFETCH(int, run);
        const Run &r = Runs[run];
        QSignalSpy changed(m_storage.get(), r.changed);
        abort(r);
        QCOMPARE(countMessages(QLatin1String(r.notRunning)), 1);
        // An idle abort must not signal a change, nor turn a test that was never run into a failed
        // one.
        QCOMPARE(changed.count(), 0);
        QCOMPARE(output(r), QStringLiteral("-"));
        QVERIFY(m_results->okTests().isEmpty() && m_results->failedTests().isEmpty());
    }

    // A program that cannot be started is a failed test, and the next start is not refused.
    void missingProgramFails_data() { runs_data(); }
    void missingProgramFails()
    {
        QFETCH(int, run);
        const Run &r = Runs[run];
        const std::string kept = m_root->file(".emulator/kept-tool");
        // The program is moved aside within the root and not deleted, so the same file can be put
        // back for the second half of the test.
        QVERIFY(::rename(m_root->file(r.program).c_str(), kept.c_str()) == 0);
        QSignalSpy changed(m_storage.get(), r.changed);
        start(r);
        // The failed start may be reported only after start() has returned, so the test waits for
        // the change before it reads the output.
        QTRY_VERIFY_WITH_TIMEOUT(changed.count() > 0, RunTimeoutMs);
        QVERIFY2(output(r).startsWith(QLatin1String(r.failed)), qPrintable(output(r)));
        QVERIFY(m_results->failedTests().contains(QLatin1String(r.test)));

        QVERIFY(::rename(kept.c_str(), m_root->file(r.program).c_str()) == 0);
        const QStringList seen = runToEnd(r);
        QVERIFY2(ranToOk(seen), qPrintable(seen.join(QLatin1Char('|'))));
        // A failed start must not leave the area believing that a run is in progress, or the start
        // after it would have been refused.
        QCOMPARE(countMessages(QLatin1String(r.alreadyRunning)), 0);
    }

    // An area that goes while runs are held ends them and records the failures.
    void destructionEndsRuns()
    {
        m_root->holdTool("badblocks");
        m_root->holdTool("cachebench");
        // Runs of different kinds do not exclude each other. Both are held at once here, so the
        // destructor has two processes to end.
        m_storage->startBadBlocks();
        m_storage->startCacheBench();
        QVERIFY(reachesHold(Runs[0]));
        QVERIFY(reachesHold(Runs[1]));
        m_storage.reset();
        // The ended scan is logged with exit status 1 and as a normal exit, not a crash. For the
        // benchmark only the fact that its end was logged is checked.
        QCOMPARE(countMessages(QStringLiteral("Badblocks done: 1 QProcess::NormalExit")), 1);
        QCOMPARE(countMessages(QStringLiteral("cachebench done:")), 1);
        // The results object is still alive, but the stored list is what a later start would find.
        // The scan's failure comes first in it.
        QCOMPARE(storedList("failedtests"), (QStringList{QStringLiteral("emmc"), QStringLiteral("ddr")}));
    }

    // ---- USB stick ----

    // The first partition of the first stick is tested; a lone whole-disk entry is used as it is.
    void usbPartitionChoice_data()
    {
        QTest::addColumn<QStringList>("nodes");
        QTest::addColumn<QString>("chosen");
        QTest::newRow("sda1 before sdb1") << QStringList{"sdb1", "sda1"} << "sda1";
        QTest::newRow("sdb1 alone") << QStringList{"sdb1"} << "sdb1";
        // With sda, sdb1 and sdc1 present, sdb1 is taken although sda sorts before it.
        QTest::newRow("sdb1 before other disks") << QStringList{"sda", "sdb1", "sdc1"} << "sdb1";
        QTest::newRow("whole disk only") << QStringList{"sdb"} << "sdb";
        // Neither sda1 nor sdb1 is there, so the first by name is taken, whatever the order of
        // insertion.
        QTest::newRow("first of the rest") << QStringList{"sdd1", "sdc"} << "sdc";
    }

    void usbPartitionChoice()
    {
        QFETCH(QStringList, nodes);
        QFETCH(QString, chosen);
        // With no stick both calls answer false, and the empty log shows that no mount was even
        // tried.
        QVERIFY(!m_storage->checkForUsbDisk());
        QVERIFY(!m_storage->testUsbDisk());
        QCOMPARE(calls(), Calls());
        for (const QString &node : nodes)
            m_root->insertUsbStick(node.toStdString());
        QVERIFY(m_storage->checkForUsbDisk());

        QVERIFY(m_storage->testUsbDisk());
        const QString device = QStringLiteral("/dev/") + chosen;
        // Two rounds: mount, write, unmount, then mount again, read, unmount. Without the unmount
        // in between, the data could come back from the system's cache and not from the stick.
        QCOMPARE(calls(), (Calls{{"/bin/mount", device, "/mnt"},
                                 {"/bin/umount", device},
                                 {"/bin/mount", device, "/mnt"},
                                 {"/bin/umount", device}}));
        const QString written = QString::fromStdString(m_root->usbStickFile(chosen.toStdString(), "testfile"));
        // The test data is the text of a UUID in braces. Only its shape can be checked, as the
        // value is not known beforehand.
        QVERIFY2(QRegularExpression(QStringLiteral("^\\{[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\}$"))
                     .match(written).hasMatch(),
                 qPrintable(written));
        QVERIFY(m_root->readFile(".emulator/mounts").empty());
        // Once for each round, and without a file system type in the call: the attempt with vfat
        // is only made after a plain mount fails.
        QCOMPARE(countMessages(QStringLiteral("Mounted the device automatically")), 2);
    }

    void usbTestFailures_data()
    {
        QTest::addColumn<EmuRoot::UsbStick>("stick");
        QTest::addColumn<QString>("oldTestFile");
        QTest::addColumn<QString>("failingTool");
        QTest::addColumn<bool>("passes");
        QTest::addColumn<QString>("warning");
        QTest::addColumn<Calls>("expectedCalls");
        const QString dev = QStringLiteral("/dev/sda1");
        // A plain mount that fails, followed by the second attempt with the type given.
        const Calls mountTwice{{"/bin/mount", dev, "/mnt"}, {"/bin/mount", dev, "/mnt", "-t", "vfat"}};
        const Calls fullRound{{"/bin/mount", dev, "/mnt"}, {"/bin/umount", dev}, {"/bin/mount", dev, "/mnt"}, {"/bin/umount", dev}};
        QTest::newRow("refuses to mount") << EmuRoot::UsbStick::RefusesToMount << QString() << QString() << false
                                          << "Failed to mount device" << mountTwice;
        // Each round starts again with the plain mount, so the full test makes six calls: two
        // mounts and an unmount, twice.
        QTest::newRow("mounts only as vfat") << EmuRoot::UsbStick::MountsOnlyAsVfat << QString() << QString() << true
                                             << "Mounted the device as vfat"
                                             << mountTwice + Calls{{"/bin/umount", dev}} + mountTwice + Calls{{"/bin/umount", dev}};
        // The write seems to succeed, but after the second mount the file is not there to be
        // opened.
        QTest::newRow("loses the data") << EmuRoot::UsbStick::LosesWrites << QString() << QString() << false
                                        << "Failed to open test file for reading" << fullRound;
        // Here an older test file can be opened and read, so only comparing the contents reveals
        // that the new data was lost.
        QTest::newRow("gives back old data") << EmuRoot::UsbStick::LosesWrites << "{an earlier test}" << QString()
                                             << false << "Invalid data read from USB stick" << fullRound;
        // Only the first two calls of the round are expected: once the unmount fails, the test
        // stops and does not mount again.
        QTest::newRow("cannot unmount") << EmuRoot::UsbStick::Mounts << QString() << "umount" << false
                                        << "Failed to unmount device again" << fullRound.mid(0, 2);
    }

    void usbTestFailures()
    {
        QFETCH(EmuRoot::UsbStick, stick);
        QFETCH(QString, oldTestFile);
        QFETCH(QString, failingTool);
        QFETCH(bool, passes);
        QFETCH(QString, warning);
        QFETCH(Calls, expectedCalls);
        std::map<std::string, std::string> files;
        // A null string means a stick without a test file.
        if (!oldTestFile.isNull())
            files["testfile"] = oldTestFile.toStdString();
        m_root->insertUsbStick("sda1", stick, files);
        if (!failingTool.isEmpty()) {
            QVERIFY(QDir().mkpath(file(".emulator/tool-exit")));
            // A file named after a tool gives the exit status its fake is to end with, here 1 for
            // a failure.
            m_root->writeFile(".emulator/tool-exit/" + failingTool.toStdString(), "1\n");
        }
        QCOMPARE(m_storage->testUsbDisk(), passes);
        QCOMPARE(calls(), expectedCalls);
        // The passing row logs its warning in both rounds, as vfat is needed each time. The
        // failing rows stop at their first warning.
        QCOMPARE(countMessages(warning), passes ? 2 : 1);
        if (failingTool.isEmpty())
            QVERIFY(m_root->readFile(".emulator/mounts").empty());
        else
            QCOMPARE(countMessages(QStringLiteral("Failed to umount \"/dev/sda1\"")), 1);
    }

    // A stick whose test file cannot be written: nothing stays mounted.
    void usbTestFileNotWritable()
    {
        m_root->insertUsbStick("sda1");
        // A directory under the test file's name makes opening it for writing fail, even for root,
        // whom file permissions would not stop.
        QVERIFY(QDir().mkpath(file(".emulator/media/sda1/testfile")));
        QVERIFY(!m_storage->testUsbDisk());
        QCOMPARE(countMessages(QStringLiteral("Failed to open test file for writing")), 1);
        // The failed write ends the test within the first round, but the unmount still has to
        // follow.
        QCOMPARE(calls(), (Calls{{"/bin/mount", "/dev/sda1", "/mnt"}, {"/bin/umount", "/dev/sda1"}}));
        QVERIFY(m_root->readFile(".emulator/mounts").empty());
    }

    // ---- Through the monitor ----

    // The monitor takes the boot-time verdict as it starts and forwards the runs to QML by their names.
    void monitorForwards()
    {
        m_storage.reset();
        // The monitor reads the state while it is being constructed, so the state has to be set
        // before that.
        m_root->setBootMemoryTest(EmuRoot::BootMemoryTest::Failed);
        auto monitor = std::make_unique<SystemMonitor>();
        QCOMPARE(monitor->checkMemory(), QStringLiteral("FAIL: bad memory detected"));
        QVERIFY(monitor->failedTests().contains(QStringLiteral("ddr")));

        QSignalSpy changed(monitor.get(), &SystemMonitor::cacheBenchOutputChanged);
        // Calling by name, as QML does, fails if the method is not exposed to the meta-object
        // system, which a direct call would not notice.
        QVERIFY(QMetaObject::invokeMethod(monitor.get(), "startCacheBench"));
        QTRY_VERIFY_WITH_TIMEOUT(monitor->property("cacheBenchOutput").toString().startsWith(QLatin1String("DDR OK\n")),
                                 RunTimeoutMs);
        // More than one change means that progress was forwarded as well, not just the final
        // verdict.
        QVERIFY(changed.count() > 1);
        QVERIFY(monitor->failedTests().contains(QStringLiteral("ddr")));

        QSignalSpy scanned(monitor.get(), &SystemMonitor::badBlocksOutputChanged);
        QVERIFY(QMetaObject::invokeMethod(monitor.get(), "startBadBlocks"));
        QTRY_VERIFY_WITH_TIMEOUT(monitor->property("badBlocksOutput").toString().startsWith(QLatin1String("eMMC OK\n")),
                                 RunTimeoutMs);
        QVERIFY(scanned.count() > 1);

        m_root->insertUsbStick("sda1");
        bool found = false, passed = false;
        QVERIFY(QMetaObject::invokeMethod(monitor.get(), "checkForUsbDisk", Q_RETURN_ARG(bool, found)));
        QVERIFY(QMetaObject::invokeMethod(monitor.get(), "testUsbDisk", Q_RETURN_ARG(bool, passed)));
        QVERIFY(found && passed);

        // Going away with nothing running says so for both kinds.
        messages.clear();
        // The destructor aborts both kinds of run whether or not one is active, which is why each
        // idle message is expected once.
        monitor.reset();
        QCOMPARE(countMessages(QStringLiteral("Can't abort bad blocks when not running")), 1);
        QCOMPARE(countMessages(QStringLiteral("Can't abort cache bench blocks when not running")), 1);
    }
};

// Provides an application object without a GUI: the process and signal handling needs an event
// loop, but no display.
QTEST_GUILESS_MAIN(TestStorageAndMemory)
#include "tst_storageandmemory.moc"
