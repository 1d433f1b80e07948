// Storage and memory checks: the eMMC read scan and the memory benchmark, run in the background with their
// output condensed for the pages, the kernel's boot-time memory test, and the USB stick's write-and-read-back
// test. Verdicts go under "emmc" and "ddr".
#ifndef STORAGEANDMEMORY_H
#define STORAGEANDMEMORY_H

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <QStringList>

class TestResults;

class StorageAndMemory : public QObject
{
    Q_OBJECT

public:
    explicit StorageAndMemory(TestResults &results, QObject *parent = nullptr);
    // Aborts a scan or benchmark still running.
    ~StorageAndMemory() override;

    // One run of each kind at a time: a start while one runs is refused.
    void startBadBlocks();
    void abortBadBlocks();
    // The latest progress line while the scan runs, its verdict once it has ended; "-" before any output.
    QString badBlocksOutput();
    void startCacheBench();
    void abortCacheBench();
    // The latest output line while the benchmark runs, its verdict once it has ended; "-" before any output.
    QString cacheBenchOutput();

    // At start: the verdict of the kernel's boot-time memory test, which a benchmark never overturns.
    void readBootMemoryTest();
    QString checkMemory() const { return m_memtestResult; }

    bool checkForUsbDisk();
    // Writes a fresh random text to the first USB stick and reads it back across a remount. The test file stays
    // on the stick.
    bool testUsbDisk();

signals:
    void badBlocksOutputChanged();
    void cacheBenchOutputChanged();

private slots:
    void onBadBlocksReadyReadStd();
    void onBadBlocksReadyReadErr();
    void onBadBlocksFinished(int exitCode, QProcess::ExitStatus exitStatus);
    void onCacheBenchReadyRead();
    void onCacheBenchFinished(int exitCode, QProcess::ExitStatus exitStatus);

private:
    using FinishedSlot = void (StorageAndMemory::*)(int, QProcess::ExitStatus);
    QProcess *newRun(const char *program, const QStringList &arguments, FinishedSlot finished);
    void stopRun(QPointer<QProcess> process, const char *notRunning);
    void appendBadBlocksOutput(QProcess::ProcessChannel channel);
    QString condensedCacheBenchOutput();

    TestResults &m_results;
    QString m_memtestResult;
    QPointer<QProcess> m_badBlocks;
    QByteArray m_badBlocksOutput;
    QPointer<QProcess> m_cacheBench;
    QByteArray m_cacheBenchOutput;
    // Set when the benchmark's verdict replaced its output, so that reading it does not cut the verdict away.
    bool m_cacheBenchEnded = false;
};

#endif
