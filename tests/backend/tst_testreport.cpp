// The test report on an emulated device and its upload to a real FTP server (pyftpdlib) that the test starts.
// The whole test runs in a network namespace of its own, so the server can take the FTP port of 127.0.0.1 and a
// stopped server's port is surely closed. Messages go through the application's own log handler; at the end
// "log.txt" and everything printed are searched for the FTP password. "tst_testreport slow" runs the cases that
// wait out the link's or the upload's full time.
#include "app/loghandler.h"
#include "backend/deviceparameters.h"
#include "backend/ftpupload.h"
#include "backend/powersupply.h"
#include "backend/settingsstore.h"
#include "backend/testrecord.h"
#include "backend/testreport.h"
#include "backend/testresults.h"
#include "backend/wifi.h"
#include "emuroot.h"
#include "streamcapture.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <QTest>

#include <cstring>
#include <memory>

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// URL-special characters, and a "%41" that must reach the server as it is.
const QString Password = QStringLiteral("Pa:ss@w/rd%41 #x");
// Given to the test server as its login and stored as the upload user, so the expected URLs carry
// "factory@" while the password stays out of them.
const QString User = QStringLiteral("factory");
// reportMessages() recognises the report unit's log lines by this path in their ending, so moving
// that source file means changing it here.
const char SourceFile[] = "src/backend/testreport.cpp";
// What writeLog() returns on success. The level is the one the emulated link has after setWifi()
// without a level, the same -52 that the "wifi" verdict's measurement holds.
const QString Upload = QStringLiteral("Upload OK\nWiFi Strength: -52dB");

// A file that cannot be opened reads as "<missing>", so it can't be taken for an empty file. Two
// missing files do compare equal, which a caller comparing two files has to rule out itself.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// A server script of the test's own, started with its arguments; it prints "port N" once it listens.
class ServerProcess
{
public:
    // Blocks until the script has named its port, has ended or 30 seconds are over. In the last
    // two cases the port stays 0, which is why the tests check port() > 0 before they go on.
    explicit ServerProcess(const QStringList &arguments)
    {
        m_process.start(QStringLiteral("/usr/bin/python3"), arguments);
        QElapsedTimer started;
        started.start();
        while (m_port == 0 && m_process.state() != QProcess::NotRunning && started.elapsed() < 30000) {
            // No event loop runs here, so this wait is what takes in the child's output and
            // notices its end. Its 100 ms limit lets the loop look at the state and the clock
            // again.
            if (!m_process.canReadLine()) {
                m_process.waitForReadyRead(100);
                continue;
            }
            // "port 2121" gives 2121: the first five characters are the word and its space. Lines
            // that start otherwise are passed over.
            const QByteArray line = m_process.readLine().trimmed();
            if (line.startsWith("port "))
                m_port = line.mid(5).toInt();
        }
    }
    ~ServerProcess() { stop(); }

    int port() const { return m_port; }
    // Kills the script and waits for its end, so the port has no listener any more once this
    // returns. The port number is kept, and a test can still name the stopped server's address.
    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.kill();
        m_process.waitForFinished();
    }
    // What the server printed after its port, once it has ended.
    QByteArray output()
    {
        // Waits up to five seconds for the script to end by itself. A total printed as its last
        // act would be missed by reading at once.
        m_process.waitForFinished(5000);
        return m_process.readAllStandardOutput();
    }
    // Hands out what has arrived and empties the buffer; a second call returns just what came
    // since.
    QByteArray errors() { return m_process.readAllStandardError(); }

private:
    QProcess m_process;
    int m_port = 0;
};

// A server that misbehaves before any command (rogueftpserver.py).
ServerProcess *rogueServer(const QStringList &mode)
{
    // The caller owns the result. The constructor has already waited for the port, so the server
    // can be used as soon as this returns.
    return new ServerProcess(QStringList{QStringLiteral(ROGUESERVER_SCRIPT)} + mode);
}

// The most this process has held since the last reset.
qint64 peakMemoryKiB()
{
    // The kernel's high-water mark of resident memory: "VmHWM:   5120 kB" gives 5120. It is -1
    // when the line isn't there.
    const QList<QByteArray> lines = readAll(QStringLiteral("/proc/self/status")).split('\n');
    for (const QByteArray &line : lines) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

// Writing 5 to clear_refs sets the kernel's high-water mark back to the memory held now. Without
// it an earlier, larger peak would hide the growth that a test wants to measure.
void resetPeakMemory()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

// pyftpdlib on 127.0.0.1: the user with the password and an anonymous user, both writing into one folder.
// `misbehaviour` adds ftpserver.py's options (--drop, --refuse COMMAND, ...).
class FtpServer
{
public:
    // Port 0 leaves the choice to the server, and port() then gives the one it printed. The
    // script's arguments go by position up to the password, so their order has to match
    // ftpserver.py.
    explicit FtpServer(int port = 0, const QStringList &misbehaviour = {})
        : m_server(QStringList{QStringLiteral(FTPSERVER_SCRIPT), m_folder.path(), User, Password,
                               QStringLiteral("--port"), QString::number(port)}
                   + misbehaviour)
    {
    }

    int port() const { return m_server.port(); }
    QString folder() const { return m_folder.path(); }
    void stop() { m_server.stop(); }
    // What the server logged: sessions, logins, transfers.
    QString log()
    {
        // Reading drains the process's buffer, so the text is gathered in m_log. A test can ask
        // for the log several times and still finds the early lines.
        m_log += QString::fromUtf8(m_server.errors());
        return m_log;
    }

private:
    // Has to stay before m_server: the server's arguments are built from this folder's path, and
    // on destruction the server is stopped before its folder is removed.
    QTemporaryDir m_folder;
    ServerProcess m_server;
    QString m_log;
};

// The password stored is the one the server knows. A case that needs another one overwrites the
// key after this call.
void storeUploadSettings(const QString &host, const QString &path, const QString &user)
{
    SettingsStore settings;
    settings.setValue(QStringLiteral("FtpHost"), host);
    settings.setValue(QStringLiteral("FtpPath"), path);
    settings.setValue(QStringLiteral("FtpUsername"), user);
    settings.setValue(QStringLiteral("FtpPassword"), Password);
}

// Writes all four numbers, so an ID left out is stored empty rather than kept from an earlier
// call. The report has no line for an empty EPD or battery ID.
void storeIdentity(const QString &deviceSn, const QString &epdId = QString(), const QString &batteryId = QString())
{
    SettingsStore settings;
    settings.setValue(QStringLiteral("DeviceSN"), deviceSn);
    settings.setValue(QStringLiteral("PcbaSN"), QStringLiteral("PCBA-0042"));
    settings.setValue(QStringLiteral("EpdID"), epdId);
    settings.setValue(QStringLiteral("BatteryID"), batteryId);
}

} // namespace

// What the quick and the slow cases share: an emulated device, the objects a report is made from,
// and the capture of everything logged and printed. The device and the objects are made anew for
// each test function, while the log handler and the two capture files last for the whole run.
class ReportCase : public QObject
{
    Q_OBJECT

public:
    // Everything logged and printed in this process since the first case.
    QString logFile() const { return m_workDir.filePath(QStringLiteral("log.txt")); }
    // Both stdout and stderr go into this one file.
    QString console() const { return m_workDir.filePath(QStringLiteral("console.txt")); }

protected:
    // Declared first and so destroyed last, after the log handler and the stream captures that
    // write into it. The log and the console text are gone with it, so they have to be read while
    // this object lives.
    QTemporaryDir m_workDir;
    std::unique_ptr<LogHandler> m_logHandler;
    std::unique_ptr<StreamCapture> m_stdout, m_stderr;
    std::unique_ptr<EmuRoot> m_root;
    // From here down each object may use the ones above it: the report is built from the results,
    // the Wi-Fi and the parameters, and the parameters from the power supply. Members are
    // destroyed from the bottom up, which keeps that order right.
    std::unique_ptr<TestResults> m_results;
    std::unique_ptr<PowerSupply> m_power;
    std::unique_ptr<DeviceParameters> m_parameters;
    std::unique_ptr<Wifi> m_wifi;
    std::unique_ptr<TestReport> m_report;
    // Sizes of the log and the console file when the current case began. The files grow over the
    // whole run, and these offsets separate one case's text from the earlier ones.
    qint64 m_logStart = 0;
    qint64 m_consoleStart = 0;

    // Turns a path as the device sees it into the path below the emulated root. The code under
    // test is given device paths; the test has to come through here to look at the same file.
    QString file(const QString &devicePath) const { return QString::fromStdString(m_root->file(devicePath.toStdString())); }
    // This test's messages from the report unit, as "log.txt" has them, without source and function.
    QStringList reportMessages() const
    {
        QStringList out;
        // Starts at the offset that init() noted, so earlier cases' messages stay out.
        const QList<QByteArray> lines = readAll(logFile()).mid(int(m_logStart)).split('\n');
        for (const QByteArray &line : lines) {
            const QString text = QString::fromUtf8(line);
            // A line ends with its source in brackets: "Debug: Creating upload
            // (src/backend/testreport.cpp..." becomes "Debug: Creating upload". Searching from the
            // end keeps brackets within a message whole, and lines from other units give -1 and
            // are dropped.
            const int source = text.lastIndexOf(QStringLiteral(" (") + QLatin1String(SourceFile));
            if (source > 0)
                out << text.left(source);
        }
        return out;
    }

    // Builds the objects in the order of their needs. A test that changes stored verdicts or the
    // link's state after init() calls it again, so that the objects start out from the new state.
    void makeAreas()
    {
        m_results = std::make_unique<TestResults>();
        m_power = std::make_unique<PowerSupply>();
        m_parameters = std::make_unique<DeviceParameters>(*m_power);
        m_wifi = std::make_unique<Wifi>(*m_results);
        m_report = std::make_unique<TestReport>(*m_results, *m_wifi, *m_parameters);
    }

    // A failed check in here returns from this helper and not from the test that called it; the
    // test is marked as failed but runs on.
    void verifyUploaded(const FtpServer &server, const QString &path)
    {
        const QByteArray report = readAll(file(TestReport::reportPath()));
        // Without this check a report missing on both sides would pass, as readAll() gives
        // "<missing>" for each.
        QVERIFY(report.startsWith("Model:"));
        QCOMPARE(readAll(server.folder() + path), report);
    }

    // The supplicant or DHCP client of this root that is running now.
    bool daemonsRunning() const
    {
        // Any file in the emulator's run folder counts as a running daemon; an empty or absent
        // folder means that none is left.
        return !QDir(file(QStringLiteral("/.emulator/run"))).entryList(QDir::Files).isEmpty();
    }

protected slots:
    void initTestCase()
    {
        // The directory is changed before the log handler is made, so that its "log.txt" lands in
        // the work folder, where logFile() looks for it.
        QVERIFY(QDir::setCurrent(m_workDir.path()));
        m_logHandler = std::make_unique<LogHandler>();
        QVERIFY(m_logHandler->isInstalled());
    }

    void init()
    {
        // Taken before anything of this case is logged or printed. A file that doesn't exist yet
        // has size 0, which suits the first case.
        m_logStart = QFileInfo(logFile()).size();
        m_consoleStart = QFileInfo(console()).size();
        // Append, as the text of all cases has to last until the password search at the end;
        // truncating would leave it the last case alone.
        m_stdout = std::make_unique<StreamCapture>(STDOUT_FILENO, console(), StreamCapture::Append);
        m_stderr = std::make_unique<StreamCapture>(STDERR_FILENO, console(), StreamCapture::Append);
        // The root comes first because the settings are stored below it. Identity and link are
        // then set before makeAreas(), so that the new objects find them in place.
        m_root = std::make_unique<EmuRoot>();
        SettingsStore::setUp();
        storeIdentity(QStringLiteral("NV2931-000123"));
        m_root->setWifi(true);
        makeAreas();
    }

    void cleanup()
    {
        // The report goes first, as it was made from the objects below, and the root goes after
        // them all. The streams are given back last: whatever the destructors print is still
        // captured, and the text of a failed case can then go to the real stdout.
        m_report.reset();
        m_wifi.reset();
        m_parameters.reset();
        m_power.reset();
        m_results.reset();
        m_root.reset();
        m_stderr.reset();
        m_stdout.reset();
        // What this case printed, where the failure report can be read.
        if (QTest::currentTestFailed())
            std::fputs(readAll(console()).mid(int(m_consoleStart)).constData(), stdout);
    }
};

// The cases that need no long wait. They run unless "slow" is the first argument.
class TestTestReport : public ReportCase
{
    Q_OBJECT

private slots:
    // ---- The report ----

    // No verdicts: the identity block, the separator and the overall result, in the narrowest column.
    void reportWithoutVerdicts()
    {
        storeIdentity(QStringLiteral("NV2931-000123"), QStringLiteral("EPD-ID-0000000000007"), QStringLiteral("BAT-77"));
        // The report's clock has whole seconds: one made at 12:00:05.9 says 12:00:05, which would
        // lie before an exact start time. One second of slack covers that.
        const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
        const QString report = m_report->getResults();
        const QDateTime after = QDateTime::currentDateTime();

        QStringList lines = report.split(QStringLiteral("\r\n"));
        // Splitting a text that ends with the separator leaves an empty last element; taking it
        // off also proves that the ending is there.
        QCOMPARE(lines.takeLast(), QString()); // every line ends with CR LF
        // Looks for a line feed without its carriage return, or the reverse, which the split above
        // would leave unnoticed inside a line.
        QVERIFY(!report.contains(QRegularExpression(QStringLiteral("[^\r]\n|\r[^\n]"))));
        // The clock line comes eighth, after the battery ID. Its value can't be known beforehand,
        // so it is taken out here and checked by its range below.
        const QString rtcLine = lines.takeAt(7);
        QCOMPARE(lines, (QStringList{
                            QStringLiteral("Model:          QX2931"),
                            QStringLiteral("Device SN:      NV2931-000123"),
                            QStringLiteral("PCBA SN:        PCBA-0042"),
                            QStringLiteral("CPU ID:         ") + m_parameters->cpuId(),
                            QStringLiteral("EPD ID:         EPD-ID-0000000000007"),
                            QStringLiteral("EPD VCOM:       -2.35V"),
                            QStringLiteral("Battery ID:     BAT-77"),
                            QStringLiteral("Wacom FW:       ") + m_parameters->wacomVersion(),
                            QStringLiteral("CTP FW:         ") + m_parameters->cyttspVersion(),
                            QString(),
                            QStringLiteral("Test result:    Pass"),
                        }));
        // "Model", the colon, nine spaces of padding, the separating space.
        QVERIFY(report.startsWith(QStringLiteral("Model:") + QString(9, QLatin1Char(' ')) + QStringLiteral(" QX2931\r\n")));
        QVERIFY(rtcLine.startsWith(QStringLiteral("RTC time:       ")));
        // The value starts at column 16: fifteen for the padded label and one for the separating
        // space.
        const QDateTime rtc = QDateTime::fromString(rtcLine.mid(16), QStringLiteral("HH:mm:ss dd.MM.yyyy"));
        QVERIFY2(rtc >= before && rtc <= after, qPrintable(rtcLine));
        // The expected lines above were built from these same getters, so an empty value would
        // have matched itself.
        QVERIFY(!m_parameters->cpuId().isEmpty() && !m_parameters->wacomVersion().isEmpty());
    }

    // Verdict lines and the value column they set; optional identity lines left out; a serial number with a
    // line break still gives one line.
    void reportLines_data()
    {
        QTest::addColumn<QString>("deviceSn");
        QTest::addColumn<QStringList>("failed");
        QTest::addColumn<QStringList>("passed");
        QTest::addColumn<QStringList>("texts"); // test, text, test, text, ...
        QTest::addColumn<int>("width");
        QTest::addColumn<QStringList>("expected"); // "label|value": identity lines that matter, then the verdicts
        // The width is the longest verdict's test name and text plus four: ", " between them, the
        // colon and one space of padding. Here "digitizer" (9) and its text (15) give 28. Failed
        // tests are listed before passed ones.
        QTest::newRow("failed and passed, with and without texts")
            << "SN1" << QStringList{"epd", "battery"} << QStringList{"touchscreen", "digitizer"}
            << QStringList{"epd", "ghosting", "digitizer", "12 of 12 points"} << 4 + 9 + 15
            << QStringList{"Model|QX2931", "Device SN|SN1", "", "epd, ghosting|Fail", "battery|Fail",
                           "touchscreen|Pass", "digitizer, 12 of 12 points|Pass", "Test result|Fail"};
        // Short labels leave the column at its least width of 15. Without a device serial number
        // its line is left out, and the PCBA number follows the model.
        QTest::newRow("passed only, no device serial number")
            << "" << QStringList{} << QStringList{"epd", "ddr"} << QStringList{} << 15
            << QStringList{"Model|QX2931", "PCBA SN|PCBA-0042", "", "epd|Pass", "ddr|Pass", "Test result|Pass"};
        // CR and LF each become one space, so two spaces stand before the "D". The slashes stay,
        // as this is the report's text and not a file name.
        QTest::newRow("serial number with a path and a line break")
            << "../AB/C\r\nD" << QStringList{"wdog"} << QStringList{} << QStringList{} << 15
            << QStringList{"Device SN|../AB/C  D", "", "wdog|Fail", "Test result|Fail"};
        // The line feed counts as the one space it becomes: 4 for the name, 10 for the text and 4
        // more make 18.
        QTest::newRow("result text with a line break")
            << "SN1" << QStringList{} << QStringList{"emmc"} << QStringList{"emmc", "bad\nblocks"} << 4 + 4 + 10
            << QStringList{"", "emmc, bad blocks|Pass", "Test result|Pass"};
    }

    void reportLines()
    {
        QFETCH(QString, deviceSn);
        QFETCH(QStringList, failed);
        QFETCH(QStringList, passed);
        QFETCH(QStringList, texts);
        QFETCH(int, width);
        QFETCH(QStringList, expected);
        storeIdentity(deviceSn);
        // Every test with a verdict gets an entry, empty at first; the pairs of the row then fill
        // in the ones that have a text.
        QStringMap results;
        for (const QString &test : failed + passed)
            results.insert(test, QString());
        for (int i = 0; i + 1 < texts.size(); i += 2)
            results.insert(texts.at(i), texts.at(i + 1));
        {
            // This store goes out of scope before makeAreas(), so the new TestResults starts from
            // verdicts that have been written.
            SettingsStore settings;
            settings.setValue(QStringLiteral("oktests"), passed);
            settings.setValue(QStringLiteral("failedtests"), failed);
            settings.setValue(QStringLiteral("testresults"), QVariant::fromValue(results));
        }
        makeAreas();
        QStringList lines;
        for (const QString &pair : qAsConst(expected)) {
            const QString label = pair.section(QLatin1Char('|'), 0, 0) + QLatin1Char(':');
            // Pads the label to the width and adds the separating space. "epd, ghosting:" has 14
            // characters, so at width 28 it gets 14 spaces and one more, and "Fail" starts at
            // column 29. An empty pair stands for the separator line.
            lines << (pair.isEmpty() ? QString() : label + QString(width - label.size(), QLatin1Char(' ')) + QLatin1Char(' ') + pair.section(QLatin1Char('|'), 1));
        }

        const QStringList report = m_report->getResults().split(QStringLiteral("\r\n"));
        // The first empty line divides identity and verdicts. The expected list needs its own
        // empty entry, even where no identity line is checked, because it is cut at the same
        // place.
        const int separator = report.indexOf(QString());
        // From the separator on, the order and the number of lines have to match exactly. The
        // empty string added at the end is what split() leaves after the last CR LF.
        QCOMPARE(report.mid(separator), lines.mid(lines.indexOf(QString())) << QString());
        for (const QString &line : lines.mid(0, lines.indexOf(QString())))
            QVERIFY2(report.contains(line), qPrintable(line));
        // Model, device number, PCBA number, CPU ID, VCOM, the two firmware versions and the clock
        // make eight; without the device number seven are left.
        QCOMPARE(separator, deviceSn.isEmpty() ? 7 : 8); // no EPD ID, no Battery ID
        QCOMPARE(report.filter(QStringLiteral("Device SN")).isEmpty(), deviceSn.isEmpty());
    }

    // With "wifi" passed, each report refreshes its result text from the samples and stores it.
    void wifiResultRefreshed()
    {
        m_results->markOk(QStringLiteral("epd"));
        m_results->markOk(QStringLiteral("wifi"), QStringLiteral("old"));
        m_root->setWifi(true, -50);
        // Each call takes one sample of the level set just before. Nothing has been sampled
        // earlier in this case, so the default level of init() doesn't enter the average.
        m_wifi->getWifiStrength();
        m_root->setWifi(true, -55);
        m_wifi->getWifiStrength();
        // The average of -50 and -55 is -52.5 and is cut to -52. The text "old" given with the
        // verdict has been replaced.
        QVERIFY(m_report->getResults().contains(QStringLiteral("\r\nwifi, max: -50 dB, avg: -52 dB, min: -55 dB:  Pass\r\n")));

        m_root->setWifi(true, -40);
        m_wifi->getWifiStrength();
        // The third sample is added to the first two: -145 / 3 is -48.3, shown as -48, with the
        // earlier minimum kept.
        QVERIFY(m_report->getResults().contains(QStringLiteral("\r\nwifi, max: -40 dB, avg: -48 dB, min: -55 dB:  Pass\r\n")));
        const QStringMap stored = SettingsStore().value(QStringLiteral("testresults")).value<QStringMap>();
        QCOMPARE(stored.value(QStringLiteral("wifi")), QStringLiteral("max: -40 dB, avg: -48 dB, min: -55 dB"));
        // Refreshing the text must neither move the verdict to another place nor enter it twice.
        QCOMPARE(m_results->okTests(), (QStringList{"epd", "wifi"}));

        // Nothing new: the next report leaves the settings file as it is (a write replaces the file).
        const QByteArray settingsPath = QFile::encodeName(SettingsStore().fileName());
        // A replaced file would have a new inode and a new time. The times are compared as well,
        // since a freed inode number can be given out again.
        struct stat before, after;
        QCOMPARE(::stat(settingsPath.constData(), &before), 0);
        QVERIFY(m_report->getResults().contains(QStringLiteral("\r\nwifi, max: -40 dB, avg: -48 dB, min: -55 dB:  Pass\r\n")));
        QCOMPARE(::stat(settingsPath.constData(), &after), 0);
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
        QCOMPARE(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

        // Failed: left as it is.
        m_results->markFailed(QStringLiteral("wifi"), QStringLiteral("no link"));
        // A failed verdict keeps its own text although samples are there. "wifi" (4) and "no link"
        // (7) plus 4 give exactly the least width of 15, hence two spaces after the colon.
        QVERIFY(m_report->getResults().contains(QStringLiteral("\r\nwifi, no link:  Fail\r\n")));
    }

    // ---- The upload ----

    void uploadReachesTheServer_data()
    {
        QTest::addColumn<QString>("host"); // "PORT" stands for the server's port
        QTest::addColumn<int>("serverPort");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("deviceSn");
        QTest::addColumn<QString>("uploaded");
        QTest::addColumn<QString>("login");
        // A serverPort of 0 takes a free port, which then replaces "PORT". The hyphen of the
        // serial number is kept in the file name.
        QTest::newRow("port in the host, path with slash") << "127.0.0.1:PORT" << 0 << "/E-BOOK Test log/" << User
            << "NV2931-000123" << "/E-BOOK Test log/result-SNNV2931-000123.txt" << User;
        QTest::newRow("path without slash") << "127.0.0.1:PORT" << 0 << "/logs" << User << "NV2931-000123"
            << "/logs/result-SNNV2931-000123.txt" << User;
        QTest::newRow("no user name") << "127.0.0.1:PORT" << 0 << "/logs/" << "" << "NV2931-000123"
            << "/logs/result-SNNV2931-000123.txt" << "anonymous";
        // With no port in the host the upload goes to 21, so the server has to listen there. It
        // can, because the network namespace belongs to this test alone.
        QTest::newRow("default port") << "127.0.0.1" << 21 << "/logs/" << User << "NV2931-000123"
            << "/logs/result-SNNV2931-000123.txt" << User;
        // A port that is no number falls back to 21 instead of making the settings invalid.
        QTest::newRow("port not a number") << "127.0.0.1:ftp" << 21 << "/logs/" << User << "NV2931-000123"
            << "/logs/result-SNNV2931-000123.txt" << User;
        // The file name has these characters as an underscore and their code in hex: "." is _2E,
        // "/" is _2F and the line feed is _0A. The number therefore can't name another folder or
        // break the FTP command.
        QTest::newRow("serial number with a path and a line break") << "127.0.0.1:PORT" << 0 << "/logs/" << User
            << "../AB/C\nD" << "/logs/result-SN_2E_2E_2FAB_2FC_0AD.txt" << User;
    }

    void uploadReachesTheServer()
    {
        QFETCH(QString, host);
        QFETCH(int, serverPort);
        QFETCH(QString, path);
        QFETCH(QString, user);
        QFETCH(QString, deviceSn);
        QFETCH(QString, uploaded);
        QFETCH(QString, login);
        FtpServer server(serverPort);
        QVERIFY2(server.port() > 0, qPrintable(server.log()));
        // mid(1) drops the leading slash, which makes the path relative to the server's folder.
        // The folder has to be there beforehand: an upload into a missing one fails.
        QVERIFY(QDir(server.folder()).mkpath(path.mid(1)));
        // replace() changes the row's own copy of the host; a row without "PORT" is stored as it
        // is.
        storeUploadSettings(host.replace(QStringLiteral("PORT"), QString::number(server.port())), path, user);
        storeIdentity(deviceSn);

        QCOMPARE(m_report->writeLog(), Upload);
        verifyUploaded(server, uploaded);
        // The report is the one file left in the device's /tmp. Hidden files are listed too, so a
        // temporary file left behind would show.
        QCOMPARE(QDir(file(QStringLiteral("/tmp"))).entryList(QDir::Files | QDir::Hidden),
                 QStringList{uploaded.mid(uploaded.lastIndexOf(QLatin1Char('/')) + 1)});
        QVERIFY2(server.log().contains(QStringLiteral("USER '%1' logged in").arg(login)), qPrintable(server.log()));
        QCOMPARE(m_results->okTests(), QStringList{"wifi"});
        // The report on disk was made before this verdict.
        QVERIFY(!readAll(file(TestReport::reportPath())).contains("wifi"));
    }

    // The link is down: the factory network is joined and waited for, the report and the test record
    // uploaded, the link dropped; every message in its order.
    void uploadJoinsTheNetworkFirst()
    {
        FtpServer server;
        QVERIFY(QDir(server.folder()).mkpath(QStringLiteral("logs")));
        storeUploadSettings(QStringLiteral("127.0.0.1:%1").arg(server.port()), QStringLiteral("/logs/"), User);
        // init() made the objects with the link up; they are made again so that they start from a
        // link that is down.
        m_root->setWifi(false);
        makeAreas();

        QCOMPARE(m_report->writeLog(), Upload);
        verifyUploaded(server, QStringLiteral("/logs/result-SNNV2931-000123.txt"));
        // writeLog() brought the link up for the upload, so afterwards both the link and the
        // programs that made it have to be gone.
        QVERIFY(!m_wifi->isWifiConnected());
        QVERIFY(!daemonsRunning());
        const QString url = QStringLiteral("ftp://factory@127.0.0.1:%1/logs/result-SNNV2931-000123.txt").arg(server.port());
        // The whole list is compared, so a further message of the report unit or a changed order
        // fails as well. The URLs are logged with the user name and without the password.
        QCOMPARE(reportMessages(), (QStringList{
                                       "Debug: Waiting for wifi to connect...",
                                       "Debug: Creating upload",
                                       "Debug: Uploading to URL QUrl(\"" + url + "\")",
                                       "Debug: Starting upload to \"" + url + "\"",
                                       "Debug: Starting upload to \"" + QString(url).replace(".txt", ".json") + "\"",
                                       "Debug: Disconnecting again",
                                   }));
    }

    // The test record goes up beside the report as the report's name with ".json": every line up to the
    // upload, one JSON document; the upload's own "wifi" verdict follows it, with the signal level.
    void recordGoesUpBesideTheReport()
    {
        FtpServer server;
        QVERIFY(QDir(server.folder()).mkpath(QStringLiteral("logs")));
        storeUploadSettings(QStringLiteral("127.0.0.1:%1").arg(server.port()), QStringLiteral("/logs"), User);
        // Gives the record a line before the upload, so the uploaded document can be checked to
        // hold real content, measurement included.
        m_results->markOk(QStringLiteral("epd"), QString(),
                          {TestRecord::measurement(QStringLiteral("average display update time"), 212, "ms")});

        QCOMPARE(m_report->writeLog(), Upload);
        verifyUploaded(server, QStringLiteral("/logs/result-SNNV2931-000123.txt"));
        const QJsonDocument uploaded =
            QJsonDocument::fromJson(readAll(server.folder() + QStringLiteral("/logs/result-SNNV2931-000123.json")));
        // A missing file fails here too, as "<missing>" doesn't parse as JSON.
        QVERIFY(uploaded.isArray());
        QJsonArray before = TestRecord::lines();
        QVERIFY(!before.isEmpty());
        // Takes the newest line out of the list: the verdict on the upload itself, which can't be
        // in a document sent before that verdict was given. What is left has to equal the uploaded
        // array.
        const QJsonObject upload = before.takeAt(before.size() - 1).toObject();
        QCOMPARE(uploaded.array(), before);
        QCOMPARE(before.last().toObject().value("test").toString(), QStringLiteral("epd"));
        QCOMPARE(upload.value("test").toString(), QStringLiteral("wifi"));
        QCOMPARE(upload.value("measurements").toArray(),
                 (QJsonArray{QJsonObject{{"name", "signal strength"}, {"value", -52}, {"unit", "dB"}}}));
        QVERIFY(!readAll(server.folder() + QStringLiteral("/logs/result-SNNV2931-000123.json")).contains(Password.toUtf8()));
    }

    // The report is there and the record refused: the report's text as ever, then the record's failure;
    // "wifi" passes, as the report is on the server.
    void recordUploadFailsOnItsOwn()
    {
        // This server takes the report and turns down any file ending in ".json", so the two
        // transfers come out differently within one call.
        FtpServer server(0, {"--refuse-store", ".json"});
        QVERIFY2(server.port() > 0, qPrintable(server.log()));
        storeUploadSettings(QStringLiteral("127.0.0.1:%1").arg(server.port()), QStringLiteral("/"), User);

        const QString url = QStringLiteral("ftp://factory@127.0.0.1:%1/result-SNNV2931-000123.json").arg(server.port());
        const QString reason = "Error while uploading " + url + ": Uploading file failed:\n.json files refused by this server.";
        QCOMPARE(m_report->writeLog(), Upload + "\nFailed to upload the test record:\n" + reason);
        verifyUploaded(server, QStringLiteral("/result-SNNV2931-000123.txt"));
        QCOMPARE(m_results->okTests(), QStringList{"wifi"});
        // Debug output shows a quoted string with its line feed as a backslash and an "n", so the
        // expected text is changed in the same way.
        QCOMPARE(reportMessages().filter(QStringLiteral("Warning:")),
                 QStringList{"Warning: Failed to upload the test record: \"" + QString(reason).replace("\n", "\\n") + '"'});
    }

    // The failure text with the network layer's reason, "wifi" failed, the report kept.
    void uploadFails_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("reason");
        QTest::newRow("wrong password") << "password" << "Logging in to 127.0.0.1 failed: authentication required";
        // Masking the password by search would cut a word out of the text, and tell the password.
        QTest::newRow("wrong password, a word of the text") << "word" << "Logging in to 127.0.0.1 failed: authentication required";
        // Needs a port on which surely nobody listens; port() still gives the stopped server's
        // number.
        QTest::newRow("server not running") << "stopped" << "Connecting to host failed:\nConnection refused to host 127.0.0.1";
        QTest::newRow("folder missing") << "folder" << "Error while uploading ftp://factory@127.0.0.1:PORT/missing/result-SNNV2931-000123.txt: Uploading file failed:\nNo such file or directory.";
    }

    void uploadFails()
    {
        QFETCH(QString, failure);
        QFETCH(QString, reason);
        FtpServer server;
        QVERIFY2(server.port() > 0, qPrintable(server.log()));
        // "/missing" isn't created on the server, whereas "/" is its root folder and exists in any
        // case.
        storeUploadSettings(QStringLiteral("127.0.0.1:%1").arg(server.port()),
                            failure == QLatin1String("folder") ? QStringLiteral("/missing") : QStringLiteral("/"), User);
        // The override comes after storeUploadSettings(), which would otherwise put the right
        // password back.
        if (failure == QLatin1String("password"))
            SettingsStore().setValue(QStringLiteral("FtpPassword"), QStringLiteral("wrong"));
        if (failure == QLatin1String("word"))
            SettingsStore().setValue(QStringLiteral("FtpPassword"), QStringLiteral("failed"));
        if (failure == QLatin1String("stopped"))
            server.stop();
        // With a pass stored first, the failed upload has to replace an earlier good verdict and
        // not just add a first one.
        m_results->markOk(QStringLiteral("wifi"));

        reason.replace(QStringLiteral("PORT"), QString::number(server.port()));
        QCOMPARE(m_report->writeLog(), QStringLiteral("Failed to upload:\n") + reason);
        QCOMPARE(m_results->failedTests(), QStringList{"wifi"});
        // The report is written before the upload is tried, so a failed upload leaves it on the
        // device.
        QVERIFY(readAll(file(TestReport::reportPath())).startsWith("Model:"));
        QCOMPARE(reportMessages().filter(QStringLiteral("Warning:")),
                 QStringList{"Warning: Failed to upload: \"" + QString(reason).replace(QLatin1Char('\n'), QStringLiteral("\\n")) + '"'});
    }

    // A server that refuses a step, or goes away, before it has the whole file: "wifi" fails with the server's
    // word; the link is dropped as after any upload.
    void misbehavingServer_data()
    {
        QTest::addColumn<QStringList>("misbehaviour");
        QTest::addColumn<QString>("reason"); // after "Error while uploading URL: "
        QTest::newRow("refuses TYPE") << QStringList{"--refuse", "TYPE"}
                                      << "Uploading file failed:\nTYPE refused by this server.";
        QTest::newRow("refuses CWD") << QStringList{"--refuse", "CWD"}
                                     << "Uploading file failed:\nCWD refused by this server.";
        QTest::newRow("refuses PASV and EPSV") << QStringList{"--refuse", "PASV"}
                                               << "Uploading file failed:\nPASV refused by this server.";
        QTest::newRow("refuses STOR") << QStringList{"--refuse", "STOR"}
                                      << "Uploading file failed:\nSTOR refused by this server.";
        // The server's word is cut to 200 characters. "STOR refused by this server. " takes 29 of
        // them, so 171 of the filling "x" are left.
        QTest::newRow("refuses STOR at length") << QStringList{"--refuse", "STOR", "--long"}
            << "Uploading file failed:\nSTOR refused by this server. " + QString(200 - 29, QLatin1Char('x'));
        // The transfer runs to its end and the server's last reply reports an error: sending all
        // the bytes is not yet success.
        QTest::newRow("takes the file, stores nothing") << QStringList{"--unconfirmed"}
            << "Uploading file failed:\nLocal error: nothing was stored.";
        QTest::newRow("resets mid-transfer") << QStringList{"--drop"} << "Connection closed";
    }

    void misbehavingServer()
    {
        QFETCH(QStringList, misbehaviour);
        QFETCH(QString, reason);
        FtpServer server(0, misbehaviour);
        QVERIFY2(server.port() > 0, qPrintable(server.log()));
        QVERIFY(QDir(server.folder()).mkpath(QStringLiteral("logs")));
        storeUploadSettings(QStringLiteral("127.0.0.1:%1").arg(server.port()), QStringLiteral("/logs/"), User);
        m_results->markOk(QStringLiteral("wifi"));
        QElapsedTimer timer;
        timer.start();

        const QString url = QStringLiteral("ftp://factory@127.0.0.1:%1/logs/result-SNNV2931-000123.txt").arg(server.port());
        QCOMPARE(m_report->writeLog(), "Failed to upload:\nError while uploading " + url + ": " + reason);
        // Shows that the failure came from the server's reply or the closed connection. An upload
        // that overlooked it would end with the stall timeout, with no other sign in the time than
        // its length.
        QVERIFY2(timer.elapsed() < FtpUpload::StallMs / 2, "a refusal or a reset is no stall");
        QCOMPARE(m_results->failedTests(), QStringList{"wifi"});
        // A part of the report may have arrived, or no file at all; the whole report must not be
        // there.
        QVERIFY(readAll(server.folder() + QStringLiteral("/logs/result-SNNV2931-000123.txt")) !=
                readAll(file(TestReport::reportPath())));
        // The link was already up before this upload, and it is dropped all the same.
        QVERIFY(reportMessages().contains(QStringLiteral("Debug: Disconnecting again")));
    }

    // A PASV reply that names another address: the report still goes to the server logged in to, and nothing
    // reaches the address named.
    void dataGoesToTheServerLoggedIn()
    {
        QTcpServer elsewhere;
        QVERIFY(elsewhere.listen(QHostAddress(QStringLiteral("127.0.0.2"))));
        FtpServer server(0, {"--pasv-address", "127.0.0.2", "--passive-port", QString::number(elsewhere.serverPort())});
        QVERIFY2(server.port() > 0, qPrintable(server.log()));
        storeUploadSettings(QStringLiteral("127.0.0.1:%1").arg(server.port()), QStringLiteral("/"), User);

        QCOMPARE(m_report->writeLog(), Upload);
        verifyUploaded(server, QStringLiteral("/result-SNNV2931-000123.txt"));
        // A wait of 0 ms looks once for a connection that is still in the kernel's queue. The next
        // check covers one that was accepted while writeLog() ran an event loop.
        QVERIFY(!elsewhere.waitForNewConnection(0));
        QVERIFY(!elsewhere.hasPendingConnections());
    }

    // A greeting that never ends: the upload stops reading it early, memory stays small.
    void endlessGreeting()
    {
        const qint64 greeting = 256 * 1024 * 1024;
        std::unique_ptr<ServerProcess> server(rogueServer({"greeting", QString::number(greeting)}));
        QVERIFY(server->port() > 0);
        storeUploadSettings(QStringLiteral("127.0.0.1:%1").arg(server->port()), QStringLiteral("/"), User);
        // The mark is reset right before the upload, so the growth measured below belongs to the
        // upload and not to the cases before it.
        resetPeakMemory();
        const qint64 before = peakMemoryKiB();

        const QString url = QStringLiteral("ftp://factory@127.0.0.1:%1/result-SNNV2931-000123.txt").arg(server->port());
        QCOMPARE(m_report->writeLog(), "Failed to upload:\nError while uploading " + url +
                                           ": The server sent more than 65536 bytes of replies");
        const qint64 grown = peakMemoryKiB() - before;
        // The limit of 32 MiB is an eighth of the 256 MiB greeting: keeping the whole greeting
        // would go far past it, while ordinary allocations fit in.
        QVERIFY2(grown < 32 * 1024, qPrintable(QString::number(grown) + " KiB"));
        // output() waits for the server to end. A total below the full greeting means that the
        // client closed the connection while the server was still sending.
        const QByteArray sent = server->output().trimmed();
        QVERIFY2(sent.startsWith("sent ") && sent.mid(5).toLongLong() < greeting, sent.constData());
        QCOMPARE(m_results->failedTests(), QStringList{"wifi"});
    }

    // A line break or NUL in a setting would end an FTP command and start another: nothing goes out.
    void commandBreakInSettings_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value"); // "PORT" stands for the server's port
        // Were the break to pass, DELE would run as a command of its own in the folder /logs,
        // where the test puts a file named "victim".
        QTest::newRow("FtpPath, CR LF") << "FtpPath" << "/logs\r\nDELE victim\r\n/";
        QTest::newRow("FtpUsername, LF") << "FtpUsername" << "factory\nDELE victim";
        QTest::newRow("FtpPassword, CR") << "FtpPassword" << Password + "\rDELE victim";
        QTest::newRow("FtpPassword, NUL") << "FtpPassword" << Password + QChar(0) + "x";
        QTest::newRow("FtpHost, LF") << "FtpHost" << "127.0.0.1\n:PORT";
    }

    void commandBreakInSettings()
    {
        QFETCH(QString, key);
        QFETCH(QString, value);
        FtpServer server;
        QVERIFY2(server.port() > 0, qPrintable(server.log()));
        QVERIFY(QDir(server.folder()).mkpath(QStringLiteral("logs")));
        // The bait for the commands hidden in the settings; it lies in the folder where they would
        // be carried out.
        QFile victim(server.folder() + QStringLiteral("/logs/victim"));
        QVERIFY(victim.open(QIODevice::WriteOnly) && victim.write("kept") == 4);
        victim.close();
        storeUploadSettings(QStringLiteral("127.0.0.1:%1").arg(server.port()), QStringLiteral("/logs/"), User);
        // Overwrites one of the four valid settings, so the failure can come from this key alone.
        SettingsStore().setValue(key, value.replace(QStringLiteral("PORT"), QString::number(server.port())));

        // The message names the setting and leaves out its value, which for FtpPassword would be
        // the password itself.
        QCOMPARE(m_report->writeLog(), "Invalid FTP settings\n" + key + " holds a line break or NUL");
        QCOMPARE(reportMessages().filter(QStringLiteral("Warning:")),
                 QStringList{"Warning: Upload url is invalid: " + key + " holds a line break or NUL"});
        // Stronger than a refused command: the server has not even seen a connection.
        QVERIFY2(!server.log().contains(QStringLiteral("session opened")), qPrintable(server.log()));
        QVERIFY(victim.exists());
        // Wrong settings say nothing about the radio, so "wifi" gets no verdict.
        QCOMPARE(m_results->failedTests(), QStringList{});
    }

    // Failures before the upload: nothing is sent, the link stays as it was.
    void failsBeforeUpload_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("warning");
        QTest::addColumn<bool>("wifiFailed");
        // The quotation marks in the expected warning are doubly escaped: once for this source,
        // once because debug output escapes the quotes inside a quoted string.
        QTest::newRow("host with a space") << "host" << "Invalid FTP settings"
            << "Warning: Upload url is invalid: \"Invalid hostname (contains invalid characters); source was \\\"ftp server\\\"" << false;
        QTest::newRow("port out of range") << "port" << "Invalid FTP settings"
            << "Warning: Upload url is invalid: \"Invalid port or port number out of range; source was \\\"70000\\\"" << false;
        // An empty warning means that the report unit may log none at all. This is the one case
        // here in which the network itself is at fault, so "wifi" fails.
        QTest::newRow("no network name") << "essid" << "Failed to connect wifi" << "" << true;
        QTest::newRow("report folder missing") << "folder" << "Failed to open logfile for writing"
            << "Warning: Failed to open logfile for writing" << false;
        QTest::newRow("report cannot replace a folder") << "rename" << "Failed to write logfile"
            << "Warning: Failed to write logfile" << false;
    }

    void failsBeforeUpload()
    {
        QFETCH(QString, setup);
        QFETCH(QString, text);
        QFETCH(QString, warning);
        QFETCH(bool, wifiFailed);
        // Apart from "host", all cases have a port that is out of range. That "essid", "folder"
        // and "rename" still give their own texts shows that these steps come before the check of
        // the URL.
        storeUploadSettings(setup == QLatin1String("host") ? QStringLiteral("ftp server")
                                                           : QStringLiteral("127.0.0.1:70000"),
                            QStringLiteral("/"), User);
        if (setup == QLatin1String("essid")) {
            SettingsStore().setValue(QStringLiteral("WifiEssid"), QString());
            m_root->setWifi(false);
        }
        // A plain file in the place of the folder makes the open fail for root as well. Taking
        // away permissions wouldn't, and this test runs as root.
        if (setup == QLatin1String("folder")) {
            QVERIFY(QDir(file(QStringLiteral("/tmp"))).removeRecursively());
            m_root->writeFile("/tmp", "a file where the folder was");
        }
        // A folder with something in it at the report's own path: a file can't be renamed over it,
        // so writing succeeds and the last step fails.
        if (setup == QLatin1String("rename"))
            QVERIFY(QDir(file(QStringLiteral("/tmp"))).mkpath(QStringLiteral("result-SNNV2931-000123.txt/x")));

        QCOMPARE(m_report->writeLog(), text);
        QCOMPARE(m_results->failedTests(), wifiFailed ? QStringList{"wifi"} : QStringList{});
        const QStringList warnings = reportMessages().filter(QStringLiteral("Warning:"));
        QCOMPARE(warnings.size(), warning.isEmpty() ? 0 : 1);
        if (!warning.isEmpty())
            QVERIFY2(warnings.first().startsWith(warning), qPrintable(warnings.first()));
        // A URL is found invalid after the report was written, so the report can still be read on
        // the device.
        if (setup == QLatin1String("host") || setup == QLatin1String("port"))
            QVERIFY(readAll(file(TestReport::reportPath())).startsWith("Model:"));
        // The temporary file of the failed replacement has to be gone. The folder in the report's
        // place isn't counted, as just files are listed.
        if (setup == QLatin1String("rename"))
            QCOMPARE(QDir(file(QStringLiteral("/tmp"))).entryList(QDir::Files | QDir::Hidden), QStringList{});
    }

    // A link, or another file, at the report's path is replaced; the link's target is left alone.
    void reportReplacesWhatWasThere()
    {
        const QString target = file(QStringLiteral("/home/root/target"));
        m_root->writeFile("/home/root/target", "kept\n");
        QVERIFY(QFile::link(target, file(TestReport::reportPath())));
        // An invalid host ends writeLog() once the report is written, so no server is needed here.
        storeUploadSettings(QStringLiteral("ftp server"), QStringLiteral("/"), User);

        QCOMPARE(m_report->writeLog(), QStringLiteral("Invalid FTP settings"));
        QCOMPARE(readAll(target), QByteArray("kept\n"));
        const QFileInfo report(file(TestReport::reportPath()));
        // isFile() follows links and would be true for one that leads to a file, so the link has
        // to be ruled out separately.
        QVERIFY(report.isFile() && !report.isSymLink());
        struct stat st;
        QCOMPARE(::stat(QFile::encodeName(report.filePath()).constData(), &st), 0);
        // The mask leaves out the file type and keeps the permission bits, the set-ID and sticky
        // bits included.
        QCOMPARE(st.st_mode & 07777, mode_t(0644));
        // The report as made now, but for its clock line.
        const QRegularExpression clock(QStringLiteral("RTC time:[^\r]*"));
        // The two reports are made at different moments, so their clock lines are removed before
        // they are compared. The expression stops at the carriage return and leaves the line's
        // ending in place.
        QCOMPARE(QString::fromUtf8(readAll(report.filePath())).remove(clock), m_report->getResults().remove(clock));
    }
};

// Waits out the full time for the link and for an upload that stalls.
class TestTestReportSlow : public ReportCase
{
    Q_OBJECT

private slots:
    void linkNeverComesUp()
    {
        m_root->setNoWifiNetwork();
        m_root->setWifi(false);
        makeAreas();
        // Empties the list of programs run so far; otherwise calls made while the objects were set
        // up would be counted.
        m_root->writeFile(".emulator/calls.log", "");
        QCOMPARE(m_report->writeLog(), QStringLiteral("FAILED: Unable to establish connection"));
        int checks = 0;
        for (const auto &argv : m_root->calls())
            checks += argv == std::vector<std::string>{"/sbin/iwconfig", "wlan0"} ? 1 : 0;
        // 22 in all: one finds the link down, the others are the polling. A change to the waiting
        // time or its interval shows up here.
        QCOMPARE(checks, 1 + 21); // before joining, then during the wait
        QCOMPARE(m_results->failedTests(), QStringList{"wifi"});
        QVERIFY(daemonsRunning()); // left joining
        QCOMPARE(reportMessages(), (QStringList{"Debug: Waiting for wifi to connect...",
                                                "Warning: FAILED: Unable to establish connection"}));
    }

    // A server that takes the connection and never says a word, or stops answering once logged in: the upload
    // gives up after its time. Were it to wait for ever (nothing else would end it), the test ends itself after
    // twice that time, saying why.
    void serverStopsAnswering_data()
    {
        QTest::addColumn<bool>("fromTheStart");
        QTest::newRow("accepts and never answers") << true;
        QTest::newRow("never answers CWD") << false;
    }

    void serverStopsAnswering()
    {
        QFETCH(bool, fromTheStart);
        std::unique_ptr<ServerProcess> rogue;
        std::unique_ptr<FtpServer> muted;
        // One of the two servers is made and the other pointer stays empty, so the port below is
        // read from the one that the row chose.
        if (fromTheStart)
            rogue.reset(rogueServer({"silent"}));
        else
            muted = std::make_unique<FtpServer>(0, QStringList{"--mute", "CWD"});
        const int port = fromTheStart ? rogue->port() : muted->port();
        QVERIFY(port > 0);
        storeUploadSettings(QStringLiteral("127.0.0.1:%1").arg(port), QStringLiteral("/"), User);
        QTimer guard;
        guard.setSingleShot(true);
        // Runs from the event loop inside writeLog(), which can't be left from here, so the
        // process is ended. The captures are dropped first to bring the message to the real
        // stdout, and it is flushed because _Exit() doesn't do that.
        QObject::connect(&guard, &QTimer::timeout, [this] {
            m_stdout.reset();
            m_stderr.reset();
            std::fputs("FAIL!  : serverStopsAnswering: the upload still waits after twice its stall time\n", stdout);
            std::fflush(stdout);
            std::_Exit(1);
        });
        // Twice the stall time: a working upload has given up long before, so the guard doesn't
        // fire in a good run.
        guard.start(2 * FtpUpload::StallMs);
        // The screen's timers keep running meanwhile.
        int ticks = 0;
        // Its slot can run just when events are handled during writeLog(), so the count shows
        // whether the program stayed responsive while it waited.
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, [&ticks] { ++ticks; });
        tick.start(1000);
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(m_report->writeLog(), QStringLiteral("Failed to upload:\nNo progress for 30 s"));
        QVERIFY(timer.elapsed() >= FtpUpload::StallMs);
        // One tick per second is due. Two may be missing, for the edges of the wait and for timer
        // delay: with a stall time of 30 s, 28 are enough.
        QVERIFY2(ticks >= FtpUpload::StallMs / 1000 - 2, qPrintable(QString::number(ticks)));
        QCOMPARE(m_results->failedTests(), QStringList{"wifi"});
        QVERIFY(readAll(file(TestReport::reportPath())).startsWith("Model:"));
    }
};

// Last: nothing of the password was logged or printed by any of the above.
class TestPasswordNowhere : public QObject
{
    Q_OBJECT

public:
    // main() fills these in after the other cases have run and before this class does.
    QString logFile, console;
    // Whether every test function ran (none chosen on the command line): then an upload was tried.
    bool wholeRun = true;

private slots:
    void passwordInNoMessage()
    {
        const QByteArray log = readAll(logFile);
        const QByteArray printed = readAll(console);
        // A run of chosen functions may hold no upload, and then there is nothing to search. In a
        // whole run the missing message is a failure, because finding no password in an empty log
        // would prove nothing.
        if (!wholeRun && !log.contains("Waiting for wifi to connect..."))
            QSKIP("No upload was tried in this run");
        QVERIFY2(log.contains("Waiting for wifi to connect..."), "no upload was logged");
        QVERIFY(printed.contains("Waiting for wifi to connect..."));
        // The password as it is and percent-encoded, then pieces from around its special
        // characters. The pieces catch a text in which it was cut, or encoded in part, and the
        // whole would not be found.
        for (const QByteArray &form : {Password.toUtf8(), QUrl::toPercentEncoding(Password), QByteArray("ss@w"),
                                       QByteArray("rd%41"), QByteArray("rd%2541")}) {
            QVERIFY2(!log.contains(form), form.constData());
            QVERIFY2(!printed.contains(form), form.constData());
        }
    }
};

namespace {

// A network of its own with loopback up: the test's servers and ports are nobody else's.
bool ownNetwork()
{
    // Needs root. It holds for the calling thread and what that thread starts later, so it comes
    // before the application object and the servers.
    if (::unshare(CLONE_NEWNET) != 0) {
        perror("unshare(CLONE_NEWNET) (the test runs as root)");
        return false;
    }
    // Nothing is sent over this socket; the interface requests below just need one to go through.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // Zeroed, so the name copied in below stays terminated.
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    // A new network namespace starts with loopback down. The flags are read first and IFF_UP is
    // added to them, so the others are kept; each step runs only if the one before it succeeded.
    const bool up = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &request) == 0 &&
                    (request.ifr_flags |= IFF_UP, ::ioctl(fd, SIOCSIFFLAGS, &request) == 0);
    if (fd >= 0)
        ::close(fd);
    if (!up)
        perror("loopback up");
    return up;
}

} // namespace

int main(int argc, char **argv)
{
    if (!ownNetwork())
        return 1;
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments();
    // "slow" counts as the first argument only. It is then removed, as QTest would take it for the
    // name of a test function.
    const bool slow = arguments.size() > 1 && arguments.at(1) == QLatin1String("slow");
    if (slow)
        arguments.removeAt(1);
    int failures = 0;
    TestPasswordNowhere nowhere;
    {
        // The log and the console file lie in this object's work folder, so the password search
        // has to run inside this block, before the folder is removed.
        std::unique_ptr<ReportCase> tests;
        if (slow)
            tests = std::make_unique<TestTestReportSlow>();
        else
            tests = std::make_unique<TestTestReport>();
        failures += QTest::qExec(tests.get(), arguments);
        nowhere.logFile = tests->logFile();
        nowhere.console = tests->console();
        // Just the program's name is left when neither functions nor options were given.
        nowhere.wholeRun = arguments.size() == 1;
        // Gets the program's name alone: function names chosen for the other class don't exist in
        // this one.
        failures += QTest::qExec(&nowhere, QStringList{arguments.first()});
    }
    // The failures of both classes added up, so the exit status is 0 when both have passed.
    return failures;
}

#include "tst_testreport.moc"
