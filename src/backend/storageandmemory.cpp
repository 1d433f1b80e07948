#include "backend/storageandmemory.h"

#include "backend/operatortext.h"
#include "backend/systemtool.h"
#include "backend/testrecord.h"
#include "backend/testresults.h"
#include "devroot_qt.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QStringList>
#include <QUuid>

namespace {

const char BadBlocksProgram[] = "/sbin/badblocks";
const char CacheBenchProgram[] = "/usr/bin/cachebench";
const char KernelLogProgram[] = "/bin/dmesg";
const char MountProgram[] = "/bin/mount";
const char UnmountProgram[] = "/bin/umount";
const char DeviceDir[] = "/dev/";
const char MountPoint[] = "/mnt";
const char TestFile[] = "/mnt/testfile";
const char EmmcTest[] = "emmc";
const char MemoryTest[] = "ddr";
const int AbortGraceMs = 5000;
// The benchmark's output is cut to this many bytes a line on every read.
const int CacheBenchLineBytes = 60;
const char Backspace = '\b';

QStringList badBlocksArguments()
{
    // With -s and -v the tool reports its progress and a summary, which the pages show. Without a
    // write-mode option the scan only reads, so the contents of the eMMC stay. The -o option sends
    // the list of bad blocks to a file, keeping it out of the captured output.
    return {QStringLiteral("-s"), QStringLiteral("-v"), QStringLiteral("/dev/mmcblk1"), QStringLiteral("-o"),
            QStringLiteral("/tmp/badblocks.log")};
}

QStringList cacheBenchArguments()
{
    return {QStringLiteral("-rwbsp"), QStringLiteral("-x1"), QStringLiteral("-m24"), QStringLiteral("-d5"),
            QStringLiteral("-e2")};
}

// USB disks and their partitions as the kernel names them; device nodes are system entries.
QStringList usbDisks()
{
    // QDir leaves device nodes out unless QDir::System is given. The names come back sorted, so
    // "sda" stands before "sda1".
    return QDir(DeviceRoot::path(QLatin1String(DeviceDir))).entryList({QStringLiteral("sd*")}, QDir::System);
}

bool mount(const QByteArray &device)
{
    const QString program = QLatin1String(MountProgram);
    const QStringList arguments{QString::fromLocal8Bit(device), QLatin1String(MountPoint)};
    if (SystemTool::succeeds(program, arguments)) {
        qDebug() << "Mounted the device automatically";
        return true;
    }
    // The first attempt leaves the file system type to mount; this one names it, for a stick whose
    // type was not recognised.
    if (SystemTool::succeeds(program, arguments + QStringList{QStringLiteral("-t"), QStringLiteral("vfat")})) {
        qDebug() << "Mounted the device as vfat";
        return true;
    }
    return false;
}

bool unmount(const QByteArray &device)
{
    if (SystemTool::succeeds(QLatin1String(UnmountProgram), {QString::fromLocal8Bit(device)}))
        return true;
    qWarning() << "Failed to umount" << device;
    return false;
}

// A run's end as the verdict judges it: a normal exit with code 0. A crash has no exit code to give.
QJsonObject exitMeasurement(const char *program, int exitCode, QProcess::ExitStatus exitStatus)
{
    const QString name = QFileInfo(QLatin1String(program)).fileName() + QStringLiteral(" exit code");
    return TestRecord::measurement(name, exitStatus == QProcess::NormalExit ? QJsonValue(exitCode) : QJsonValue(),
                                   QString(), 0, 0);
}

} // namespace

StorageAndMemory::StorageAndMemory(TestResults &results, QObject *parent)
    : QObject(parent)
    , m_results(results)
{
}

StorageAndMemory::~StorageAndMemory()
{
    // Stopping a run can call its finished slot, which uses the output buffers and m_results. It
    // has to happen here, while the members still exist, and the TestResults object must outlive
    // this one.
    if (m_badBlocks)
        abortBadBlocks();
    if (m_cacheBench)
        abortCacheBench();
}

// ---- eMMC scan ----

void StorageAndMemory::startBadBlocks()
{
    // A second scan of the same device would only slow both and leave one unwatched.
    if (m_badBlocks) {
        qDebug() << "Bad blocks already running";
        return;
    }
    QProcess *process = newRun(BadBlocksProgram, badBlocksArguments(), &StorageAndMemory::onBadBlocksFinished);
    // Set before start(), because a failed start can be reported before start() returns, and the
    // finished slot records a verdict only while this pointer is set.
    m_badBlocks = process;
    connect(process, &QProcess::readyReadStandardError, this, &StorageAndMemory::onBadBlocksReadyReadErr);
    connect(process, &QProcess::readyReadStandardOutput, this, &StorageAndMemory::onBadBlocksReadyReadStd);
    process->start(QIODevice::ReadOnly);
}

void StorageAndMemory::abortBadBlocks()
{
    stopRun(m_badBlocks, "Can't abort bad blocks when not running");
}

void StorageAndMemory::onBadBlocksReadyReadStd()
{
    appendBadBlocksOutput(QProcess::StandardOutput);
}

void StorageAndMemory::onBadBlocksReadyReadErr()
{
    appendBadBlocksOutput(QProcess::StandardError);
}

void StorageAndMemory::appendBadBlocksOutput(QProcess::ProcessChannel channel)
{
    if (!m_badBlocks) {
        m_badBlocksOutput = "Not running";
        qWarning() << "No badblocks?";
        return;
    }
    // Both channels share one buffer in the order their signals arrive; badblocks writes its
    // progress to standard error.
    m_badBlocksOutput += channel == QProcess::StandardOutput ? m_badBlocks->readAllStandardOutput()
                                                             : m_badBlocks->readAllStandardError();
    emit badBlocksOutputChanged();
}

QString StorageAndMemory::badBlocksOutput()
{
    // The tool draws its progress over the previous line with backspaces: only the latest line is kept.
    if (m_badBlocksOutput.contains(Backspace)) {
        // "12% done", some backspaces and "15% done" split into two parts, of which the last is
        // the current state. Runs of backspaces give empty parts, which are skipped.
        const QStringList parts = QString::fromUtf8(m_badBlocksOutput).split(QLatin1Char(Backspace), Qt::SkipEmptyParts);
        if (!parts.isEmpty()) {
            const QString latest = parts.last().trimmed();
            // The backspace put back marks the end of the kept line: when "18% done" is appended
            // to "15% done\b", the next read splits them again and returns "18% done". Without it
            // the two would run together.
            m_badBlocksOutput = latest.toUtf8() + Backspace;
            return latest;
        }
        m_badBlocksOutput.clear();
    }
    const QString text = QString::fromUtf8(m_badBlocksOutput).trimmed();
    return text.isEmpty() ? QStringLiteral("-") : text;
}

void StorageAndMemory::onBadBlocksFinished(int exitCode, QProcess::ExitStatus exitStatus)
{
    qDebug() << "Badblocks done:" << exitCode << exitStatus;
    if (!m_badBlocks) {
        qWarning() << "No badblocks?";
        m_badBlocksOutput = "eMMC test FAILED";
        return;
    }
    // The scan has ended: from here on a new one may start.
    QProcess *process = m_badBlocks;
    m_badBlocks.clear();
    const QJsonArray judged{exitMeasurement(BadBlocksProgram, exitCode, exitStatus)};
    if (exitCode != 0 || exitStatus != QProcess::NormalExit) {
        m_results.markFailed(QLatin1String(EmmcTest), QString(), judged);
        m_badBlocksOutput = "eMMC test FAILED";
    } else {
        m_results.markOk(QLatin1String(EmmcTest), QString(), judged);
        QByteArray verdict = "eMMC OK\n";
        for (const QString &line : badBlocksOutput().split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            verdict += line.trimmed().toUtf8() + '\n';
        m_badBlocksOutput = verdict;
    }
    emit badBlocksOutputChanged();
    process->deleteLater();
}

// ---- Memory benchmark ----

void StorageAndMemory::startCacheBench()
{
    if (m_cacheBench) {
        qDebug() << "cache bench already running";
        return;
    }
    QProcess *process = newRun(CacheBenchProgram, cacheBenchArguments(), &StorageAndMemory::onCacheBenchFinished);
    m_cacheBench = process;
    // The buffer takes live output again, so cacheBenchOutput must go back to condensing it.
    m_cacheBenchEnded = false;
    // Error messages arrive together with the normal output, so the one read slot below covers
    // both.
    process->setProcessChannelMode(QProcess::MergedChannels);
    connect(process, &QProcess::readyReadStandardOutput, this, &StorageAndMemory::onCacheBenchReadyRead);
    qDebug() << "Starting" << QLatin1String(CacheBenchProgram) << process->arguments();
    process->start(QIODevice::ReadOnly);
}

void StorageAndMemory::abortCacheBench()
{
    stopRun(m_cacheBench, "Can't abort cache bench blocks when not running");
}

void StorageAndMemory::onCacheBenchReadyRead()
{
    if (!m_cacheBench) {
        qWarning() << "no cache bench";
        return;
    }
    m_cacheBenchOutput += m_cacheBench->readAllStandardOutput();
    emit cacheBenchOutputChanged();
}

QString StorageAndMemory::cacheBenchOutput()
{
    if (m_cacheBenchEnded) {
        const QString verdict = QString::fromLocal8Bit(m_cacheBenchOutput).trimmed();
        return verdict.isEmpty() ? QStringLiteral("-") : verdict;
    }
    return condensedCacheBenchOutput();
}

// Only the latest line is kept, and of that at most a screen line's worth.
QString StorageAndMemory::condensedCacheBenchOutput()
{
    if (m_cacheBenchOutput.count('\n') >= 2) {
        const QStringList lines = QString::fromLocal8Bit(m_cacheBenchOutput).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        m_cacheBenchOutput = lines.last().toLocal8Bit() + '\n';
    }
    // At most one newline is left at this point, so the limit is 60 bytes without one and 120 with
    // one. The right-hand end is kept because it is the newest.
    const int limit = (m_cacheBenchOutput.count('\n') + 1) * CacheBenchLineBytes;
    if (m_cacheBenchOutput.size() > limit)
        m_cacheBenchOutput = m_cacheBenchOutput.right(limit);
    qDebug() << m_cacheBenchOutput;
    // simplified() turns newlines and runs of blanks into single spaces, so callers get one line
    // whatever the buffer holds.
    const QString text = QString::fromLocal8Bit(m_cacheBenchOutput).simplified();
    return text.isEmpty() ? QStringLiteral("-") : text;
}

void StorageAndMemory::onCacheBenchFinished(int exitCode, QProcess::ExitStatus exitStatus)
{
    qDebug() << "cachebench done:" << exitCode << exitStatus;
    if (!m_cacheBench) {
        qWarning() << "No m_cacheBench?";
        m_cacheBenchOutput = "DDR test FAILED (not running)";
        m_cacheBenchEnded = true;
        return;
    }
    QProcess *process = m_cacheBench;
    const QJsonArray judged{exitMeasurement(CacheBenchProgram, exitCode, exitStatus)};
    if (exitCode != 0 || exitStatus != QProcess::NormalExit) {
        m_results.markFailed(QLatin1String(MemoryTest), QString(), judged);
        onCacheBenchReadyRead();
        m_cacheBenchOutput = "DDR test FAILED" + condensedCacheBenchOutput().toLocal8Bit();
    } else {
        // A failed boot-time memory test stands whatever the benchmark shows.
        if (!m_results.failedTests().contains(QLatin1String(MemoryTest)))
            m_results.markOk(QLatin1String(MemoryTest), QString(), judged);
        QByteArray verdict = "DDR OK\n";
        for (const QString &line : condensedCacheBenchOutput().split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            verdict += line.trimmed().toLocal8Bit() + '\n';
        m_cacheBenchOutput = verdict;
    }
    m_cacheBench.clear();
    m_cacheBenchEnded = true;
    emit cacheBenchOutputChanged();
    process->deleteLater();
}

// ---- Both runs ----

// Owned here, so that a run never outlives its area.
QProcess *StorageAndMemory::newRun(const char *program, const QStringList &arguments, FinishedSlot finished)
{
    auto *process = new QProcess(this);
    process->setProgram(DeviceRoot::program(QLatin1String(program)));
    process->setArguments(arguments);
    connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this, finished);
    // A program that cannot be started never finishes: it ends as a crash does, so the check fails and the
    // next start is not refused.
    connect(process, &QProcess::errorOccurred, this, [this, finished](QProcess::ProcessError error) {
        // Only a failed start is handled here. A crash is also followed by finished(), and
        // reacting to both would run the slot twice. The values -1 and CrashExit take the failure
        // branch of either slot.
        if (error == QProcess::FailedToStart)
            (this->*finished)(-1, QProcess::CrashExit);
    });
    return process;
}

// The finished slot records the failure; a process that ignores the request is killed.
void StorageAndMemory::stopRun(QPointer<QProcess> process, const char *notRunning)
{
    if (!process) {
        qDebug() << notRunning;
        return;
    }
    // The pointer was passed by value, so the finished slot can clear the member during the stop
    // without touching this copy.
    SystemTool::stop(*process, AbortGraceMs);
}

// ---- Boot-time memory test ----

void StorageAndMemory::readBootMemoryTest()
{
    const QByteArray kernelLog = SystemTool::run(QLatin1String(KernelLogProgram), {}, SystemTool::TimeoutMs);
    const bool tested = kernelLog.contains("early_memtest");
    const int badAddresses = kernelLog.count("bad mem addr");
    const QJsonArray judged{TestRecord::measurement(QStringLiteral("boot memory test ran"), tested, QString()),
                            TestRecord::measurement(QStringLiteral("bad memory addresses"), badAddresses, QString(),
                                                    std::nullopt, 0)};
    if (!tested) {
        // The kernel ran no memory test: nothing vouches for the memory.
        m_results.markFailed(QLatin1String(MemoryTest), QString(), judged);
        m_memtestResult = operatorText("FAIL: memtest not enabled");
    } else if (badAddresses > 0) {
        m_results.markFailed(QLatin1String(MemoryTest), QString(), judged);
        m_memtestResult = operatorText("FAIL: bad memory detected");
    } else {
        m_memtestResult = operatorText("OK");
        m_results.markOk(QLatin1String(MemoryTest), QString(), judged);
    }
}

// ---- USB stick ----

bool StorageAndMemory::checkForUsbDisk()
{
    return !usbDisks().isEmpty();
}

bool StorageAndMemory::testUsbDisk()
{
    const QStringList disks = usbDisks();
    if (disks.isEmpty())
        return false;
    // The stick's first partition where there is one; else whatever the kernel shows.
    QString name = disks.first();
    // Needed because the sorted list starts with the whole disk: with "sda" and "sda1" present,
    // the first entry would be "sda", which normally cannot be mounted when the stick is
    // partitioned.
    for (const char *preferred : {"sda1", "sdb1"}) {
        if (disks.contains(QLatin1String(preferred))) {
            name = QLatin1String(preferred);
            break;
        }
    }
    const QByteArray device = QByteArray(DeviceDir) + name.toLocal8Bit();

    if (!mount(device)) {
        qWarning() << "Failed to mount device";
        return false;
    }
    // A new value on each run, so that a test file left by an earlier run cannot pass for this
    // one.
    const QByteArray data = QUuid::createUuid().toByteArray();
    QFile file(DeviceRoot::path(QLatin1String(TestFile)));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        qWarning() << "Failed to open test file for writing";
        unmount(device);
        return false;
    }
    // The count of bytes written is not looked at; a short or failed write shows up as a mismatch
    // in the comparison after the remount.
    file.write(data);
    file.close();

    // Across a remount, so that what is read back comes from the stick and not from the page cache.
    if (!unmount(device)) {
        qWarning() << "Failed to unmount device again";
        return false;
    }
    if (!mount(device)) {
        qWarning() << "Failed to mount device again";
        return false;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning() << "Failed to open test file for reading";
        unmount(device);
        return false;
    }
    const bool same = file.readAll() == data;
    // Closed before the unmount, since an open file keeps the file system busy.
    file.close();
    if (!same)
        qWarning() << "Invalid data read from USB stick";
    // The comparison is done by now, so a failure here is logged by unmount() but does not change
    // the verdict.
    unmount(device);
    return same;
}
