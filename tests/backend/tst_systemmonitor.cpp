// SystemMonitor on an emulated device: settings, verdicts, serial numbers, display identity, battery and power log.
#include "backend/powersupply.h"
#include "backend/settingsstore.h"
#include "backend/systemmonitor.h"
#include "emuroot.h"
#include "systemmonitor_testutil.h"

#include <QDateTime>
#include <QFile>
#include <QKeyEvent>
#include <QLocale>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <QElapsedTimer>
#include <QThread>

#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace SystemMonitorTestUtil;

// Most significant byte first, whatever the host's byte order: each shift brings one byte down and
// the cast to char keeps its low eight bits. be32(6) gives the bytes 00 00 00 06.
QByteArray be32(quint32 v)
{
    QByteArray b(4, '\0');
    b[0] = char(v >> 24);
    b[1] = char(v >> 16);
    b[2] = char(v >> 8);
    b[3] = char(v);
    return b;
}

// One value as QDataStream writes a QByteArray: a big-endian length, then the bytes. Null and
// empty differ here: a null array becomes the length 0xFFFFFFFF alone, an empty one the length 0.
// streamed("SN1") is 00 00 00 03 followed by the three letters.
QByteArray streamed(const QByteArray &value)
{
    return value.isNull() ? be32(0xFFFFFFFF) : be32(quint32(value.size())) + value;
}

// The length must stay 19: the epdValues rows cut it to 18 or add one character to reach the
// refused lengths 18 and 20.
const char ValidId[] = "ABCDEFGHIJ123456789"; // 19 characters

// What main keeps for its farewell picture, raised by the handler it gives the backend.
bool batteryEmpty = false;

} // namespace

// Qt Test runs the private slots in the order they are declared, with init() before and cleanup()
// after each function and each data row. A test therefore finds a fresh device root, but what the
// process itself remembers, such as a warning given once per run, carries over from earlier tests.
class TestSystemMonitor : public QObject
{
    Q_OBJECT

    std::unique_ptr<EmuRoot> m_root;

    // Turns a path as the device knows it into the place on the host where the emulated root keeps
    // that file. Tests that use QFile, QDir or stat directly have to go through here; the monitor
    // itself is given device paths.
    QString file(const char *devicePath) const { return QString::fromStdString(m_root->file(devicePath)); }
    // Goes through std::string by length, so NUL bytes in the content survive.
    void write(const char *devicePath, const QByteArray &bytes) const
    {
        m_root->writeFile(devicePath, bytes.toStdString());
    }
    QByteArray read(const char *devicePath) const { return QByteArray::fromStdString(m_root->readFile(devicePath)); }
    // Root may open anything, so a file is made unusable by putting a directory in its place.
    void breakFile(const char *devicePath) const
    {
        // The file has to go first: mkpath fails while a regular file has that name. A QVERIFY
        // that fails in a helper returns from the helper alone, so the calling test still runs on,
        // already marked as failed.
        QFile::remove(file(devicePath));
        QVERIFY(QDir().mkpath(file(devicePath)));
    }
    QString configDir() const { return file("/home/root/.config"); }
    QString settingsFile() const { return configDir() + QStringLiteral("/noteva/noteva-test-app.conf"); }
    // Dropping empty parts removes the piece after the final line break, so last() is the line
    // logged most recently and size() counts real lines, the header included.
    QStringList powerLogLines() const
    {
        return QString::fromUtf8(read("/home/root/powerlog.csv")).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    // Runs one battery check at once instead of waiting for the timer. The call goes by name
    // through the meta-object, so checkBattery must stay a slot or invokable under that name; a
    // renamed one shows up here at run time, not when compiling.
    static void poll(SystemMonitor &monitor) { QVERIFY(QMetaObject::invokeMethod(&monitor, "checkBattery")); }
    // The process's peak resident memory.
    static qint64 peakMemoryKiB()
    {
        // The kernel writes a line such as "VmHWM:     12345 kB". Cutting the six characters of
        // the label, trimming and taking the first word leaves 12345. The result is -1 if the file
        // can't be opened or has no such line.
        QFile status(QStringLiteral("/proc/self/status"));
        if (!status.open(QIODevice::ReadOnly))
            return -1;
        for (const QByteArray &line : status.readAll().split('\n'))
            if (line.startsWith("VmHWM:"))
                return line.mid(6).trimmed().split(' ').value(0).toLongLong();
        return -1;
    }

private slots:
    // Runs once, before the first init(). The handler belongs to the process and not to one
    // monitor, so a single registration serves the whole run, and init() lowers the flag it
    // raises.
    void initTestCase()
    {
        setUpApplication();
        PowerSupply::setEmptyBatteryHandler([] { batteryEmpty = true; });
    }

    void init()
    {
        // The root comes first because the settings file lies beneath it. The messages are cleared
        // after the set-up, so a test counts what its own monitors log, from their constructors
        // on.
        m_root = std::make_unique<EmuRoot>();
        SettingsStore::setUp();
        messages.clear();
        batteryEmpty = false;
    }

    // Runs after a failed test too. The monitors are locals of the test functions, so they are
    // gone before the root they read from is removed.
    void cleanup() { m_root.reset(); }

    // ---- Settings ----

    void defaults_data()
    {
        QTest::addColumn<SystemMonitor::Setting>("setting");
        QTest::addColumn<QString>("value");
        // This default does not depend on the deployment file:
        // missingDeploymentDefaultsGiveEmptyValues still reads it after removing that file, while
        // the Wi-Fi password and the FTP host come back empty.
        QTest::newRow("WifiEssid") << SystemMonitor::WifiEssid << "QX2931";
        QTest::newRow("WifiPassword") << SystemMonitor::WifiPassword << "QX2931QX2931";
        QTest::newRow("FtpHost") << SystemMonitor::FtpHost << "127.0.0.1";
        QTest::newRow("FtpPath") << SystemMonitor::FtpPath << "/E-BOOK Test log/";
        QTest::newRow("FtpUsername") << SystemMonitor::FtpUsername << "CIBU-noteva";
        QTest::newRow("FtpPassword") << SystemMonitor::FtpPassword << "Vortel#58q";
        QTest::newRow("BatTempMin") << SystemMonitor::BatTempMin << "19";
        QTest::newRow("BatTempMax") << SystemMonitor::BatTempMax << "25";
        QTest::newRow("TempTestTime") << SystemMonitor::TempTestTime << "5";
        QTest::newRow("SocTempMin") << SystemMonitor::SocTempMin << "19";
        QTest::newRow("SocTempMax") << SystemMonitor::SocTempMax << "25";
        QTest::newRow("EpdAvgCurrentMin") << SystemMonitor::EpdAvgCurrentMin << "410";
        QTest::newRow("EpdAvgCurrentMax") << SystemMonitor::EpdAvgCurrentMax << "545";
        QTest::newRow("WifiAvgCurrentMin") << SystemMonitor::WifiAvgCurrentMin << "180";
        QTest::newRow("WifiAvgCurrentMax") << SystemMonitor::WifiAvgCurrentMax << "260";
        QTest::newRow("NormalAvgCurrentMin") << SystemMonitor::NormalAvgCurrentMin << "410";
        QTest::newRow("NormalAvgCurrentMax") << SystemMonitor::NormalAvgCurrentMax << "510";
        QTest::newRow("IdleAvgCurrentMin") << SystemMonitor::IdleAvgCurrentMin << "100";
        QTest::newRow("IdleAvgCurrentMax") << SystemMonitor::IdleAvgCurrentMax << "200";
    }

    void defaults()
    {
        QFETCH(SystemMonitor::Setting, setting);
        QFETCH(QString, value);
        SystemMonitor monitor;
        // Drops what the constructor logged, so the two counts below speak for the reads alone.
        messages.clear();
        // A default is not a stored setting: hasSetting stays false although getSetting returns a
        // value for the same key.
        QVERIFY(!monitor.hasSetting(setting));
        QCOMPARE(QString::fromUtf8(monitor.getSetting(setting)), value);
        QCOMPARE(countMessages(QStringLiteral("No default value set for")), 0);
        QCOMPARE(countMessages(QStringLiteral("deployment defaults")), 0);
    }

    // The emulated device's defaults are the packaged ones with every server on loopback, so that nothing run on a
    // PC sends packets to the factory network's addresses.
    void deploymentDefaultsOfTheEmulatedDevice()
    {
        const QString packagedPath = QStringLiteral(NOTEVA_SOURCE_DIR "/src/defaults/defaults.ini");
        QSettings packaged(packagedPath, QSettings::IniFormat);
        QSettings emulated(file(SystemMonitor::DeploymentDefaultsFile), QSettings::IniFormat);
        // Compared before the values, so that a key present on one side alone fails here with both
        // lists shown, instead of passing unseen or turning up as an empty value in the loop.
        QCOMPARE(emulated.allKeys(), packaged.allKeys());
        for (const QString &key : packaged.allKeys()) {
            // Server keys are recognised by the end of their name. "defaults/NtpServer" ends in
            // "Server" and must be loopback on the emulated device; a key with another ending must
            // have the packaged value. A new server key needs one of these two endings to be held
            // to loopback.
            const bool server = key.endsWith(QLatin1String("Host")) || key.endsWith(QLatin1String("Server"));
            QCOMPARE(emulated.value(key).toString(), server ? QStringLiteral("127.0.0.1") : packaged.value(key).toString());
        }
        // Pins one packaged address. If the packaged file had loopback in it, the loop above would
        // be content with both files and say nothing about the difference.
        QCOMPARE(packaged.value(QStringLiteral("defaults/NtpServer")).toString(), QStringLiteral("192.168.100.10"));
    }

    // Reported once, loudly, at start (log and the settings page's warning); reads stay quiet.
    void missingDeploymentDefaultsGiveEmptyValues()
    {
        // Has to happen before the monitor is built, since the missing file is reported by the
        // constructor.
        QVERIFY(QFile::remove(file(SystemMonitor::DeploymentDefaultsFile)));
        SystemMonitor monitor;
        QCOMPARE(countMessages(QStringLiteral("DEPLOYMENT DEFAULTS MISSING: /etc/noteva-test/defaults.ini is not readable")), 1);
        QCOMPARE(monitor.configurationWarning(), QStringLiteral("Deployment defaults missing: /etc/noteva-test/defaults.ini"));
        messages.clear();
        QVERIFY(monitor.getSetting(SystemMonitor::FtpPassword).isEmpty());
        QVERIFY(monitor.getSetting(SystemMonitor::WifiPassword).isEmpty());
        QVERIFY(monitor.getSetting(SystemMonitor::FtpHost).isEmpty());
        // Three reads gave empty values and not one message: the single report at start stands for
        // all of them.
        QCOMPARE(messages.size(), 0);
        QCOMPARE(QString::fromUtf8(monitor.getSetting(SystemMonitor::WifiEssid)), QStringLiteral("QX2931"));
    }

    void presentDeploymentDefaultsGiveNoWarning()
    {
        // init() has emptied the messages and nothing clears them here, because the warning this
        // test rules out would come from this constructor.
        SystemMonitor monitor;
        QCOMPARE(countMessages(QStringLiteral("DEPLOYMENT DEFAULTS MISSING")), 0);
        QVERIFY(monitor.configurationWarning().isEmpty());
    }

    // A hand-written value with an unquoted comma reads as a list: named on the settings page and in the log,
    // wherever it is written; the one setting that is a list is not.
    void valuesThatReadAsListsAreNamed()
    {
        QString defaults = QString::fromUtf8(read(SystemMonitor::DeploymentDefaultsFile));
        // QSettings splits an unquoted value at its commas, so the edited line reads back as a
        // list of two strings. The replace works on the exact text of the emulated defaults; if
        // that line is worded differently there, nothing changes and the comparisons below fail.
        write(SystemMonitor::DeploymentDefaultsFile,
              defaults.replace(QStringLiteral("WifiPassword=\"QX2931QX2931\""), QStringLiteral("WifiPassword=QX2931,QX2931"))
                  .toUtf8());
        {
            // The block ends the store's life before the monitor starts, so both lists are already
            // stored when the constructor looks for them. FtpPath should be plain text and is
            // reported; CurrentTests is the setting that may be a list.
            SettingsStore settings;
            settings.setValue(QStringLiteral("FtpPath"), QStringList{QStringLiteral("/a"), QStringLiteral("b/")});
            settings.setValue(QStringLiteral("CurrentTests"), QStringList{QStringLiteral("epd"), QStringLiteral("wifi")});
        }
        SystemMonitor monitor;
        // One line per finding, the defaults file before the settings, each naming the place where
        // the value has to be quoted.
        QCOMPARE(monitor.configurationWarning(),
                 QStringLiteral("WifiPassword in /etc/noteva-test/defaults.ini is a list: quote it\n"
                                "FtpPath in the settings is a list: quote it"));
        QCOMPARE(countMessages(QStringLiteral("SETTING IS A LIST: \"WifiPassword\" is not used")), 1);
        // Two in all, for WifiPassword and FtpPath, which leaves none for CurrentTests.
        QCOMPARE(countMessages(QStringLiteral("SETTING IS A LIST:")), 2);
    }

    // Once per key and run, stored or not: the report and the log server read these on every request.
    void settingWithoutDefaultWarnsOncePerRun()
    {
        SystemMonitor monitor;
        messages.clear();
        // Read by nothing else in this process.
        for (int i = 0; i < 3; ++i)
            QVERIFY(monitor.getSetting(SystemMonitor::MaintainMode).isEmpty());
        // Three reads, one message. This works because no earlier test has used up this key's one
        // warning for the process.
        QCOMPARE(countMessages(QStringLiteral("No default value set for \"MaintainMode\"")), 1);

        QVERIFY(monitor.getSetting(SystemMonitor::DeviceSN).isEmpty());
        // From here the key has a value, and reading it must not bring a second warning.
        monitor.setSetting(SystemMonitor::DeviceSN, QStringLiteral("SN42"));
        QVERIFY(monitor.hasSetting(SystemMonitor::DeviceSN));
        QCOMPARE(monitor.getSetting(SystemMonitor::DeviceSN), QByteArray("SN42"));
        // "SN" is part of the fixed prefix "result-SN", so a serial number that itself begins with
        // SN gives the letters twice.
        QCOMPARE(monitor.resultsFilename(), QStringLiteral("result-SNSN42.txt"));
        // Earlier tests of this run may have had the warning already.
        QVERIFY(countMessages(QStringLiteral("No default value set for \"DeviceSN\"")) <= 1);
    }

    // A serial number is typed or scanned; the report's file name it gives must stay one safe name, and one
    // of its own: every byte but a letter, a digit or "-" is "_" and its two hexadecimal digits.
    void resultsFilenameIsOneSafeName_data()
    {
        QTest::addColumn<QString>("serial");
        QTest::addColumn<QString>("name");
        QTest::newRow("plain") << "NV2931-000123-abc" << "result-SNNV2931-000123-abc.txt";
        // The underscore is escaped as well, being the escape sign: "_" is byte 5F and "." is 2E,
        // so "A_b.7" becomes "A_5Fb_2E7". The hyphen stays.
        QTest::newRow("underscore and dot") << "SN42-A_b.7" << "result-SNSN42-A_5Fb_2E7.txt";
        QTest::newRow("space") << "AB 12" << "result-SNAB_2012.txt";
        // Together with the row before, this shows why names can't collide. Were "_" left alone, a
        // serial number typed as "AB_2012" would give the same name as "AB 12".
        QTest::newRow("underscore") << "AB_12" << "result-SNAB_5F12.txt";
        QTest::newRow("trailing dot") << "A." << "result-SNA_2E.txt";
        // With dots and slashes escaped, no directory separator is left, so the result stays a
        // single file name.
        QTest::newRow("path") << "../../home/root/x" << "result-SN_2E_2E_2F_2E_2E_2Fhome_2Froot_2Fx.txt";
        QTest::newRow("line break") << "A\nB\r" << "result-SNA_0AB_0D.txt";
        QTest::newRow("quote and space") << "A' B\"" << "result-SNA_27_20B_22.txt";
        // The percent sign is byte 25 and the "20" after it are ordinary digits, hence "_2520";
        // nothing is decoded on the way.
        QTest::newRow("percent") << "A%20" << "result-SNA_2520.txt";
        // The literal is split because a hexadecimal escape takes as many digits as follow, and
        // the "1" would be read as part of it. The letter is two bytes in UTF-8, C3 and 84, and
        // each is escaped by itself.
        QTest::newRow("not ascii") << QString::fromUtf8("\xc3\x84" "1") << "result-SN_C3_841.txt";
    }

    void resultsFilenameIsOneSafeName()
    {
        QFETCH(QString, serial);
        QFETCH(QString, name);
        SystemMonitor monitor;
        monitor.setSetting(SystemMonitor::DeviceSN, serial);
        QCOMPARE(monitor.resultsFilename(), name);
        QCOMPARE(monitor.getSetting(SystemMonitor::DeviceSN), serial.toUtf8()); // stored as typed
    }

    // A NUL would cut the value short where it is read: typed or read from the boot partition, it is refused
    // and the value before stays. One already in the settings file still gives a name of its own.
    void nulInSerialNumberIsRefused()
    {
        SystemMonitor monitor;
        monitor.setSetting(SystemMonitor::DeviceSN, QStringLiteral("AB"));
        messages.clear();
        monitor.setSetting(SystemMonitor::DeviceSN, QStringLiteral("AB") + QChar(0) + QStringLiteral("CD"));
        QCOMPARE(countMessages(QStringLiteral("Refused a NUL in \"DeviceSN\"")), 1);
        QCOMPARE(monitor.getSetting(SystemMonitor::DeviceSN), QByteArray("AB"));

        // The length 4 is given because the plain constructor would stop at the NUL. The block is
        // otherwise complete, so the refusal concerns one field and not the block: DeviceSN stays
        // "AB" while PcbaSN is taken over as "P9".
        write("/dev/mmcblk1boot1", streamed(QByteArray("SN\0X", 4)) + streamed("P9") + streamed("B9") + streamed("E9"));
        {
            messages.clear();
            // Reading the partition is part of the constructor, so a second monitor stands in for
            // a restart, and the messages are cleared just before it.
            SystemMonitor restarted;
            QCOMPARE(countMessages(QStringLiteral("Refused a NUL in \"DeviceSN\"")), 1);
            QCOMPARE(restarted.getSetting(SystemMonitor::DeviceSN), QByteArray("AB"));
            QCOMPARE(restarted.getSetting(SystemMonitor::PcbaSN), QByteArray("P9"));
        }

        // Writes past setSetting, which would refuse the NUL. The temporary QSettings saves the
        // value when it is destroyed at the end of the statement.
        QSettings(settingsFile(), QSettings::IniFormat)
            .setValue(QStringLiteral("DeviceSN"), QStringLiteral("AB") + QChar(0) + QStringLiteral("CD"));
        // The monitor was built long before this value was stored, so the name is made from what
        // is stored at the time of the call. The NUL becomes "_00" like any other byte that is not
        // a letter, digit or hyphen.
        QCOMPARE(monitor.resultsFilename(), QStringLiteral("result-SNAB_00CD.txt"));
    }

    void storedValuesAndLists()
    {
        SystemMonitor monitor;
        // Without a serial number the fixed parts of the name are all that is left.
        QCOMPARE(monitor.resultsFilename(), QStringLiteral("result-SN.txt"));
        monitor.setSetting(SystemMonitor::TempTestTime, QStringLiteral("7"));
        QCOMPARE(monitor.getSetting(SystemMonitor::TempTestTime), QByteArray("7"));
        const QStringList tests{QStringLiteral("epd"), QStringLiteral("touchscreen")};
        monitor.setListSetting(SystemMonitor::CurrentTests, tests);
        QVERIFY(countMessages(QStringLiteral("Setting \"CurrentTests\" to (\"epd\", \"touchscreen\")")) == 1);
        // Reads the values with plain QSettings instead of the monitor's getters, which checks the
        // keys and the format they are stored under as well.
        QSettings onDisk(settingsFile(), QSettings::IniFormat);
        QCOMPARE(onDisk.value(QStringLiteral("CurrentTests")).toStringList(), tests);
        QCOMPARE(onDisk.value(QStringLiteral("TempTestTime")).toString(), QStringLiteral("7"));
    }

    void settingsFileIsPrivateAndPasswordsStayOutOfTheLog()
    {
        // With no mask, a new file gets exactly the permissions its creator asks for, so the 0600
        // expected below can't come from the environment. The mask belongs to the whole process
        // and is put back after the two blocks.
        const mode_t oldMask = umask(0);
        {
            // A store left readable by an older build is tightened too.
            QDir().mkpath(configDir() + QStringLiteral("/noteva"));
            QFile old(settingsFile());
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("[General]\nTempTestTime=6\n");
            old.close();
            // These are Qt's flags, one hexadecimal digit each for owner, user, group and others,
            // not an octal mode. A 6 is read and write, so anyone may read and write this file.
            QVERIFY(old.setPermissions(QFileDevice::Permissions(0x6666)));

            SystemMonitor monitor;
            monitor.setSetting(SystemMonitor::WifiPassword, QStringLiteral("wifi-secret-1"));
            monitor.setSetting(SystemMonitor::FtpPassword, QStringLiteral("ftp-secret-2"));
            // The list setter logs its values too, so it needs the same care with passwords as the
            // plain one.
            monitor.setListSetting(SystemMonitor::FtpPassword, {QStringLiteral("ftp-secret-3")});
            // Stores plain text over the list again, so that the read below compares with a single
            // value.
            monitor.setSetting(SystemMonitor::FtpPassword, QStringLiteral("ftp-secret-2"));
            monitor.markOk(QStringLiteral("wifi"));
            QCOMPARE(monitor.getSetting(SystemMonitor::WifiPassword), QByteArray("wifi-secret-1"));
            QCOMPARE(monitor.getSetting(SystemMonitor::FtpPassword), QByteArray("ftp-secret-2"));
            // The value written by hand before the start is still there: the existing store was
            // kept, not replaced by a new one.
            QCOMPARE(monitor.getSetting(SystemMonitor::TempTestTime), QByteArray("6"));
        }
        {
            // The default pass words must not leak either.
            QVERIFY(QFile::remove(settingsFile()));
            SystemMonitor monitor;
            monitor.getSetting(SystemMonitor::WifiPassword);
            monitor.getSetting(SystemMonitor::FtpPassword);
            monitor.markFailed(QStringLiteral("wifi"));
        }
        umask(oldMask);

        struct stat st;
        QCOMPARE(::stat(QFile::encodeName(settingsFile()).constData(), &st), 0);
        // st_mode also holds the file type; the mask leaves the nine permission bits.
        QCOMPARE(st.st_mode & 0777, mode_t(0600));
        // Shows that setting a password is logged at all. Without this, the zero counts below
        // would also pass if the log were simply silent.
        QVERIFY(countMessages(QStringLiteral("Setting \"FtpPassword\" to")) > 0);
        for (const char *secret : {"wifi-secret-1", "ftp-secret-2", "ftp-secret-3", "QX2931QX2931", "Vortel#58q"})
            QCOMPARE(countMessages(QLatin1String(secret)), 0);
    }

    // ---- Verdicts ----

    // The boot-time memory verdict ("ddr") is the first of every start.
    void lastVerdictWinsAndIsStored()
    {
        // Declared outside the block so that it outlives the first monitor and can be compared
        // with what the restarted one loads.
        QStringMap expected;
        {
            SystemMonitor monitor;
            QSignalSpy changed(&monitor, &SystemMonitor::testsChanged);
            monitor.markFailed(QStringLiteral("epd"), QStringLiteral("blurred"));
            QCOMPARE(monitor.failedTests(), QStringList{QStringLiteral("epd")});
            QCOMPARE(monitor.testResults().value(QStringLiteral("epd")), QStringLiteral("blurred"));
            monitor.markOk(QStringLiteral("epd"));
            // Repeated on purpose: marking a test again must leave it in the list once, yet still
            // counts as a change for the signal.
            monitor.markOk(QStringLiteral("epd"));
            monitor.markOk(QStringLiteral("touchscreen"), QStringLiteral("12 points"));
            // Names are compared with their case, so "Touchscreen" is another test than
            // "touchscreen" and both keep their own verdict.
            monitor.markFailed(QStringLiteral("Touchscreen"));
            // Five marks, five signals, the repeated one included. The "ddr" verdict is not among
            // them, as the spy was attached after the constructor had given it.
            QCOMPARE(changed.count(), 5);
            QCOMPARE(monitor.okTests(), (QStringList{QStringLiteral("ddr"), QStringLiteral("epd"), QStringLiteral("touchscreen")}));
            QCOMPARE(monitor.failedTests(), QStringList{QStringLiteral("Touchscreen")});
            expected = {{QStringLiteral("ddr"), QString()},
                        {QStringLiteral("epd"), QString()},
                        {QStringLiteral("touchscreen"), QStringLiteral("12 points")},
                        {QStringLiteral("Touchscreen"), QString()}};
            QCOMPARE(monitor.testResults(), expected);
            // Logged by both marks of "epd": the first moved it out of the failed list, the second
            // found it passed already. The next mark adds "touchscreen" and so logs a longer list.
            QCOMPARE(countMessages(QStringLiteral("mark ok (\"ddr\", \"epd\") ()")), 2);

            // And the other way: a passed test that fails later leaves the passed list.
            monitor.markFailed(QStringLiteral("touchscreen"), QStringLiteral("3 dead points"));
            QCOMPARE(monitor.okTests(), (QStringList{QStringLiteral("ddr"), QStringLiteral("epd")}));
            QCOMPARE(monitor.failedTests(),
                     (QStringList{QStringLiteral("Touchscreen"), QStringLiteral("touchscreen")}));
            // The later verdict also replaces the result text, so "12 points" must be gone from
            // the map.
            expected[QStringLiteral("touchscreen")] = QStringLiteral("3 dead points");
            QCOMPARE(monitor.testResults(), expected);

            QSettings onDisk(settingsFile(), QSettings::IniFormat);
            QCOMPARE(onDisk.value(QStringLiteral("oktests")).toStringList(), monitor.okTests());
            QCOMPARE(onDisk.value(QStringLiteral("failedtests")).toStringList(), monitor.failedTests());
            QCOMPARE(onDisk.value(QStringLiteral("testresults")).value<QStringMap>(), expected);
        }
        SystemMonitor restarted;
        // The restart gives its own "ddr" verdict again, and the list still has it once and in
        // first place.
        QCOMPARE(restarted.okTests(), (QStringList{QStringLiteral("ddr"), QStringLiteral("epd")}));
        QCOMPARE(restarted.failedTests(), (QStringList{QStringLiteral("Touchscreen"), QStringLiteral("touchscreen")}));
        QCOMPARE(restarted.testResults(), expected);
    }

    void listPropertiesAreNotPersisted()
    {
        SystemMonitor monitor;
        // Only the boot-time memory verdict is on disk.
        const QStringList stored{QStringLiteral("ddr")};
        QCOMPARE(QSettings(settingsFile(), QSettings::IniFormat).value(QStringLiteral("oktests")).toStringList(), stored);
        QSignalSpy changed(&monitor, &SystemMonitor::testsChanged);
        // Setting the property changes the list in memory and tells its listeners, but unlike
        // markOk and markFailed it stores nothing.
        QVERIFY(monitor.setProperty("okTests", QStringList{QStringLiteral("keys")}));
        QVERIFY(monitor.setProperty("okTests", QStringList{QStringLiteral("keys")}));
        // The second setProperty passed an equal list and raised no signal, whereas a repeated
        // mark does.
        QCOMPARE(changed.count(), 1);
        // The same read as before the two changes: "keys" has not reached the settings file.
        QCOMPARE(QSettings(settingsFile(), QSettings::IniFormat).value(QStringLiteral("oktests")).toStringList(), stored);
    }

    // A process killed right after the verdict: the mark is on disk and the next start reads it.
    void markSurvivesKilledProcess()
    {
        // Starts the helper program on this test's device root and waits for its end. The checks
        // inside return from the lambda alone, so after a failure the test goes on to compare the
        // settings the child left.
        auto runChild = [this](const QStringList &arguments) {
            QProcess child;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            // Passed by environment variable, so that the child's settings file is the one the
            // monitors below read.
            env.insert(QStringLiteral("NOTEVA_DEVICE_ROOT"), QString::fromStdString(m_root->path()));
            child.setProcessEnvironment(env);
            child.start(QStringLiteral(MARKCHILD_PATH), arguments);
            QVERIFY(child.waitForFinished(20000));
            // CrashExit means the child was ended by a signal. It had no orderly exit in which
            // destructors could still save something, so what is on disk was written by the mark
            // itself.
            QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        };
        runChild({QStringLiteral("failed"), QStringLiteral("usb"), QStringLiteral("no stick")});
        {
            SystemMonitor monitor;
            QCOMPARE(monitor.failedTests(), QStringList{QStringLiteral("usb")});
            QCOMPARE(monitor.testResults().value(QStringLiteral("usb")), QStringLiteral("no stick"));
        }
        // The second child starts from the stored failure, so its verdict has to move "usb" from
        // the failed list to the passed one and replace the text, with the change again on disk
        // before the child dies.
        runChild({QStringLiteral("ok"), QStringLiteral("usb"), QStringLiteral("3 MB/s")});
        SystemMonitor monitor;
        QCOMPARE(monitor.okTests(), (QStringList{QStringLiteral("ddr"), QStringLiteral("usb")}));
        QVERIFY(monitor.failedTests().isEmpty());
        QCOMPARE(monitor.testResults().value(QStringLiteral("usb")), QStringLiteral("3 MB/s"));
    }

    // ---- Serial numbers on the boot partition ----

    void serialBlockBytes()
    {
        // The pattern makes untouched bytes recognisable, so the test can tell a block written in
        // place from a partition that was cut short or filled up.
        write("/dev/mmcblk1boot1", QByteArray(64, '\xAA'));
        SystemMonitor monitor;
        monitor.setSetting(SystemMonitor::DeviceSN, QStringLiteral("SN0001"));
        monitor.setSetting(SystemMonitor::PcbaSN, QStringLiteral("PCBA-77"));
        monitor.setSetting(SystemMonitor::EpdID, QStringLiteral("É1")); // UTF-8 on the partition
        monitor.storeSerialNumbers();

        // The order is DeviceSN, PcbaSN, BatteryID, EpdID. BatteryID was never set and is stored
        // as null, four bytes of FF. The sizes are 10 + 11 + 4 + 7 = 32 bytes, so the other half
        // of the 64 must keep its pattern.
        const QByteArray block = streamed("SN0001") + streamed("PCBA-77") + streamed(QByteArray()) +
                                 streamed(QByteArray("\xC3\x89" "1"));
        const QByteArray partition = read("/dev/mmcblk1boot1");
        QCOMPARE(partition.size(), 64);
        QCOMPARE(partition.left(block.size()), block);
        QCOMPARE(partition.mid(block.size()), QByteArray(64 - block.size(), '\xAA'));
        // The partition has been locked against writing again after the block was stored.
        QCOMPARE(read("/sys/block/mmcblk1boot1/force_ro"), QByteArray("1"));
    }

    void serialBlockWinsAtStart()
    {
        {
            SystemMonitor monitor;
            monitor.setSetting(SystemMonitor::DeviceSN, QStringLiteral("SN0001"));
            monitor.setSetting(SystemMonitor::PcbaSN, QStringLiteral("PCBA-77"));
            monitor.setSetting(SystemMonitor::BatteryID, QStringLiteral("BAT-3"));
            monitor.setSetting(SystemMonitor::EpdID, QStringLiteral("EPD-4"));
            monitor.storeSerialNumbers();
            // Edits after the store change the settings alone. The partition still has the values
            // from before, and the next start must prefer them both to a changed setting and to an
            // emptied one.
            monitor.setSetting(SystemMonitor::DeviceSN, QStringLiteral("edited"));
            monitor.setSetting(SystemMonitor::EpdID, QString());
        }
        messages.clear();
        SystemMonitor monitor;
        QCOMPARE(countMessages(QStringLiteral("Read from boot partition 2:")), 1);
        QCOMPARE(monitor.getSetting(SystemMonitor::DeviceSN), QByteArray("SN0001"));
        QCOMPARE(monitor.getSetting(SystemMonitor::PcbaSN), QByteArray("PCBA-77"));
        QCOMPARE(monitor.getSetting(SystemMonitor::BatteryID), QByteArray("BAT-3"));
        QCOMPARE(monitor.getSetting(SystemMonitor::EpdID), QByteArray("EPD-4"));
    }

    // Any one of the four values missing: the block is ignored as a whole.
    void incompleteSerialBlockIsIgnored_data()
    {
        QTest::addColumn<int>("field");
        QTest::addColumn<QByteArray>("value");
        // For the row names; the index is the field's place in the block.
        const char *const names[] = {"DeviceSN", "PcbaSN", "BatteryID", "EpdID"};
        for (int field = 0; field < 4; ++field)
            QTest::addRow("%s empty", names[field]) << field << QByteArray("");
        // Null instead of empty: the length field is 0xFFFFFFFF here and 0 in the rows above, and
        // either counts as missing.
        QTest::newRow("PcbaSN never set") << 1 << QByteArray();
    }

    void incompleteSerialBlockIsIgnored()
    {
        QFETCH(int, field);
        QFETCH(QByteArray, value);
        QList<QByteArray> values{"SN9", "P9", "B9", "E9"};
        values[field] = value;
        QByteArray block;
        for (const QByteArray &v : values)
            block += streamed(v);
        write("/dev/mmcblk1boot1", block);
        {
            // This start meets the incomplete block as well. The serial number is set afterwards,
            // so that the second start has a stored value it could wrongly overwrite.
            SystemMonitor monitor;
            monitor.setSetting(SystemMonitor::DeviceSN, QStringLiteral("kept"));
        }
        messages.clear();
        SystemMonitor monitor;
        QCOMPARE(countMessages(QStringLiteral("No serial numbers stored")), 1);
        QCOMPARE(monitor.getSetting(SystemMonitor::DeviceSN), QByteArray("kept"));
        // The fields that were present in the block must not be taken over one by one.
        for (auto setting : {SystemMonitor::PcbaSN, SystemMonitor::BatteryID, SystemMonitor::EpdID})
            QVERIFY(!monitor.hasSetting(setting));
    }

    void unusableBootPartition_data()
    {
        QTest::addColumn<QByteArray>("broken");
        QTest::addColumn<QString>("warning");
        QTest::addColumn<QByteArray>("forceRo");
        // The null array tells the test that force_ro is the broken file here and can't be
        // compared, so it checks that the partition kept its bytes instead.
        QTest::newRow("lock refused") << QByteArray("/sys/block/mmcblk1boot1/force_ro")
                                      << "Unable to unlock 2. boot partition" << QByteArray();
        // The unlocking comes before the opening, so when the opening fails the lock file already
        // reads "0".
        QTest::newRow("partition unopenable") << QByteArray("/dev/mmcblk1boot1")
                                              << "Unable to open 2. boot partition for writing" << QByteArray("0");
    }

    void unusableBootPartition()
    {
        QFETCH(QByteArray, broken);
        QFETCH(QString, warning);
        QFETCH(QByteArray, forceRo);
        // The partition says SN1 and the settings say SN2, so the value found after the next start
        // tells which of the two was used.
        write("/dev/mmcblk1boot1", streamed("SN1") + streamed("P1") + streamed("B1") + streamed("E1"));
        {
            SystemMonitor monitor;
            monitor.setSetting(SystemMonitor::DeviceSN, QStringLiteral("SN2"));
        }
        const QByteArray before = read("/dev/mmcblk1boot1");
        breakFile(broken.constData());
        SystemMonitor monitor;
        // An unreadable block at start leaves the settings as they were.
        const bool partitionBroken = broken == "/dev/mmcblk1boot1";
        QCOMPARE(monitor.getSetting(SystemMonitor::DeviceSN), QByteArray(partitionBroken ? "SN2" : "SN1"));
        monitor.setSetting(SystemMonitor::DeviceSN, QStringLiteral("SN3"));
        messages.clear();
        monitor.storeSerialNumbers();
        QCOMPARE(countMessages(warning), 1);
        // A failed store leaves the edited setting as it is.
        QCOMPARE(monitor.getSetting(SystemMonitor::DeviceSN), QByteArray("SN3"));
        if (!forceRo.isNull())
            QCOMPARE(read("/sys/block/mmcblk1boot1/force_ro"), forceRo);
        else
            QCOMPARE(read("/dev/mmcblk1boot1"), before);
    }

    // ---- Display identity and VCOM ----

    void epdValues_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("warning");
        QTest::addColumn<QByteArray>("vcom");
        const QString id = QLatin1String(ValidId);
        // The text is in volts and the controller's file takes microvolts: -2.35 becomes -2350000.
        QTest::newRow("typical") << id + " -2.35" << true << QString() << QByteArray("-2350000");
        // A run of spaces counts as one gap; the "three parts" row shows that a further word is
        // refused.
        QTest::newRow("two spaces") << id + "  -2.35" << true << QString() << QByteArray("-2350000");
        QTest::newRow("lower bound") << id + " -10.0" << true << QString() << QByteArray("-10000000");
        QTest::newRow("upper bound") << id + " -0.50" << true << QString() << QByteArray("-500000");
        QTest::newRow("no space") << id + "-2.35" << false << "no space in epd id" << QByteArray();
        QTest::newRow("three parts") << id + " -2.35 x" << false << "invalid number of spaces in id" << QByteArray();
        QTest::newRow("short id") << id.left(18) + " -2.35" << false << "Invalid length 18 for epd id"
                                  << QByteArray();
        QTest::newRow("long id") << id + "X -2.35" << false << "Invalid length 20 for epd id" << QByteArray();
        // -2.3 would be within the range, but the text must be five characters long. The same
        // holds for -2.350 with its six.
        QTest::newRow("short vcom") << id + " -2.3" << false << "Invalid length 4 for vcom" << QByteArray();
        QTest::newRow("long vcom") << id + " -2.350" << false << "Invalid length 6 for vcom" << QByteArray();
        QTest::newRow("comma") << id + " -2,35" << false << "vcom value is not a number \"-2,35\"" << QByteArray();
        QTest::newRow("above range") << id + " -0.49" << false << "invalid vcom value" << QByteArray();
        QTest::newRow("below range") << id + " -10.1" << false << "invalid vcom value" << QByteArray();
        QTest::newRow("positive") << id + " 02.35" << false << "invalid vcom value" << QByteArray();
        // The tabs bring "nan" to five characters, so it passes the length check, and as they are
        // not spaces the input still has two parts. NaN is neither below nor above a limit, so a
        // check that merely looks for values outside the range would let it through.
        QTest::newRow("not a number") << id + " \tnan\t" << false << "invalid vcom value" << QByteArray();
        // One tab and "-inf" are again five characters, so here the range has to refuse it.
        QTest::newRow("infinite") << id + " \t-inf" << false << "invalid vcom value" << QByteArray();
    }

    void epdValues()
    {
        QFETCH(QString, input);
        QFETCH(bool, accepted);
        QFETCH(QString, warning);
        QFETCH(QByteArray, vcom);
        const char *vcomFile = "/sys/bus/i2c/drivers/max17135/0-0048/max17135-pmic/vcom";
        // A marker no accepted value can equal, so a refused input that wrote to the controller
        // would be noticed.
        write(vcomFile, "untouched");
        SystemMonitor monitor;
        messages.clear();
        QCOMPARE(monitor.setEpdValues(input), accepted);
        QCOMPARE(read(vcomFile), accepted ? vcom : QByteArray("untouched"));
        // The identity is stored together with the voltage or not at all: a refused VCOM must not
        // leave the new id behind.
        QCOMPARE(monitor.hasSetting(SystemMonitor::EpdID), accepted);
        if (accepted)
            QCOMPARE(monitor.getSetting(SystemMonitor::EpdID), QByteArray(ValidId));
        else
            QCOMPARE(countMessages(warning), 1);
    }

    // Every VCOM text the entry accepts reaches the controller as exactly its microvolts.
    void everyFiveCharacterVcomIsWrittenExactly()
    {
        const char *vcomFile = "/sys/bus/i2c/drivers/max17135/0-0048/max17135-pmic/vcom";
        SystemMonitor monitor;
        // The one five-character text in range with a single decimal; the loop makes the others,
        // from -9.99 to -0.50.
        QStringList texts{QStringLiteral("-10.0")};
        for (int hundredths = 999; hundredths >= 50; --hundredths)
            texts << QStringLiteral("-%1.%2").arg(hundredths / 100).arg(hundredths % 100, 2, 10, QLatin1Char('0'));
        // 950 texts from the loop, 999 down to 50 hundredths, and -10.0.
        QCOMPARE(texts.size(), 951);
        // Deviations are collected instead of stopping at the first, so that a failure shows the
        // whole pattern of wrong values.
        QStringList wrong;
        for (const QString &text : texts) {
            QVERIFY(monitor.setVcom(QLocale::c().toDouble(text))); // as the entry converts it
            // Worked out in whole numbers, since many decimals have no exact double and a product
            // cut to an integer can be one microvolt off. "-2.35" without its point is -235, times
            // 10000 is -2350000. "-10.0" has one decimal, so -100 is multiplied by 100000.
            const QByteArray expected = QByteArray::number(qint64(QString(text).remove(QLatin1Char('.')).toLongLong())
                                                           * (text.size() - text.indexOf(QLatin1Char('.')) == 2 ? 100000 : 10000));
            if (read(vcomFile) != expected)
                wrong << text + QStringLiteral(" -> ") + QString::fromLatin1(read(vcomFile));
        }
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QStringLiteral(", "))));
    }

    void epdValuesWithUnwritableVcom()
    {
        breakFile("/sys/bus/i2c/drivers/max17135/0-0048/max17135-pmic/vcom");
        SystemMonitor monitor;
        QVERIFY(!monitor.setEpdValues(QLatin1String(ValidId) + QStringLiteral(" -2.35")));
        // One attempt, two messages: the first says that the file could not be opened, the second
        // that the voltage was not written.
        QCOMPARE(countMessages(QStringLiteral("Failed to open file to set vcom")), 1);
        QCOMPARE(countMessages(QStringLiteral("Failed to write vcom")), 1);
        // The input itself was valid, but the id is not stored when the voltage could not be set.
        QVERIFY(!monitor.hasSetting(SystemMonitor::EpdID));
    }

    // ---- File helpers ----

    void fileHelpers()
    {
        QVERIFY(QDir().mkpath(file("/sys/test")));
        write("/sys/test/attr", QByteArray(" 42 \n"));
        // The length is given so that the bytes after the NUL reach the file. Reading must end at
        // the NUL, as for a C string, and return "abc".
        write("/sys/test/nul", QByteArray("abc\0def\n", 8));
        QCOMPARE(SystemMonitor::getFileContents(QStringLiteral("/sys/test/attr")), QStringLiteral("42"));
        QCOMPARE(SystemMonitor::getFileContents(QStringLiteral("/sys/test/nul")), QStringLiteral("abc"));
        QCOMPARE(SystemMonitor::getFileContents(QStringLiteral("/sys/test"), QStringLiteral("attr")),
                 QStringLiteral("42"));
        // Directory and name are joined correctly with or without a slash at the end of the
        // directory.
        QCOMPARE(SystemMonitor::getFileContents(QStringLiteral("/sys/test/"), QStringLiteral("attr")),
                 QStringLiteral("42"));

        // Cleared because the next check wants exactly one message in total, not just one of a
        // certain kind.
        messages.clear();
        QCOMPARE(SystemMonitor::getFileContents(QStringLiteral("/sys/test/missing")), QString());
        QCOMPARE(messages.size(), 1);
        // Messages name the device's path, never where the emulator keeps it.
        QVERIFY(messages.first().startsWith(QStringLiteral("Unable to open file for reading: \"/sys/test/missing\"")));
        QVERIFY(!messages.first().contains(QString::fromStdString(m_root->path())));
        // The reason is the one QFile gives, a directory included.
        QCOMPARE(messages.first(),
                 QStringLiteral("Unable to open file for reading: \"/sys/test/missing\" \"No such file or directory\""));
        QCOMPARE(SystemMonitor::getFileContents(QStringLiteral("/sys/test")), QString());
        QCOMPARE(countMessages(
                     QStringLiteral("Unable to open file for reading: \"/sys/test\" \"file to open is a directory\"")),
                 1);
        // Longer than a page, which is all sysfs gives: that page.
        const QByteArray longText = QByteArray(10000, 'x') + "end";
        write("/sys/test/long", longText + "\n");
        // The end mark lies beyond the first 4096 characters and must not appear.
        QCOMPARE(SystemMonitor::getFileContents(QStringLiteral("/sys/test/long")), QString(4096, QLatin1Char('x')));

        QVERIFY(SystemMonitor::setFileContents(QStringLiteral("/sys/test/attr"), QStringLiteral("on")));
        QCOMPARE(read("/sys/test/attr"), QByteArray("on"));
        // An empty text counts as a failed write, so false here does not mean that the file could
        // not be opened.
        QVERIFY(!SystemMonitor::setFileContents(QStringLiteral("/sys/test/attr"), QString()));
        QCOMPARE(countMessages(QStringLiteral("Failed to write \"\" to \"/sys/test/attr\"")), 1);
        // The directory does not exist, so this fails at opening, with a different message from
        // the empty write above.
        QVERIFY(!SystemMonitor::setFileContents(QStringLiteral("/sys/none/attr"), QStringLiteral("x")));
        QCOMPARE(countMessages(QStringLiteral("Unable to open file for writing: \"/sys/none/attr\"")), 1);
        // Starts with a NUL, so the bytes have to be written by their length and not as text.
        QVERIFY(SystemMonitor::setFileContentBytes(QStringLiteral("/sys/test/bin"), QByteArray("\0\1\2", 3)));
        QCOMPARE(read("/sys/test/bin"), QByteArray("\0\1\2", 3));
        QCOMPARE(countMessages(QStringLiteral("Wrote 3 bytes to \"/sys/test/bin\"")), 1);
    }

    // ---- Battery, charger and USB power ----

    // An attribute that is a pipe gives what it holds at once: nothing, with or without a writer. A reader that
    // waited is let go after two seconds, so that the wait shows as time rather than as a test that hangs.
    void pipeAttributeDoesNotBlock()
    {
        const QByteArray fifo = QFile::encodeName(file("/sys/test/pipe"));
        QVERIFY(QDir().mkpath(file("/sys/test")));
        QFile::remove(file("/sys/test/pipe"));
        QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);
        for (const bool withWriter : {false, true}) {
            // On Linux, opening a pipe for reading and writing succeeds without another end and
            // makes this descriptor count as a writer. A reader that does not wait then finds no
            // data yet, while without a writer it finds the end of the file; both must give an
            // empty text.
            const int writer = withWriter ? ::open(fifo.constData(), O_RDWR | O_NONBLOCK) : -1;
            std::thread release([&] {
                QThread::msleep(2000);
                // Opening for writing without waiting succeeds only while someone has the pipe
                // open for reading. That wakes a reader stuck in its own open, and closing both
                // descriptors ends a stuck read. If the reader has long finished, the open fails
                // and there is nothing to close.
                const int late = ::open(fifo.constData(), O_WRONLY | O_NONBLOCK);
                if (late >= 0)
                    ::close(late);
                if (writer >= 0)
                    ::close(writer);
            });
            QElapsedTimer clock;
            clock.start();
            const QString text = SystemMonitor::getFileContents(QStringLiteral("/sys/test/pipe"));
            // Taken before the join, which lasts until the thread's two seconds are over.
            const qint64 ms = clock.elapsed();
            // Must come before the checks: they return on failure, and destroying a thread that
            // was not joined ends the program. The thread also uses the locals of this loop by
            // reference.
            release.join();
            QCOMPARE(text, QString());
            QVERIFY2(ms < 1000, qPrintable(QStringLiteral("with writer %1: read took %2 ms").arg(withWriter).arg(ms)));
        }
    }

    // A huge attribute costs one page: the settings page's label and the power log's columns read it every poll.
    void hugeAttributeKeepsMemoryBounded()
    {
        SystemMonitor monitor;
        // 16 MiB per file. Both are written before the peak is reset, so the test's own buffers
        // don't count.
        write("/sys/class/power_supply/bq27441-0/capacity", QByteArray(16 << 20, '7'));
        write("/sys/class/power_supply/bq27441-0/temp", QByteArray(16 << 20, '2'));
        // Peak memory from here on.
        QFile clear(QStringLiteral("/proc/self/clear_refs"));
        // On Linux, writing 5 to this file sets the peak back to the present use. Without it, a
        // larger peak from an earlier test would hide any growth here.
        QVERIFY(clear.open(QIODevice::WriteOnly) && clear.write("5") == 1);
        clear.close();
        const qint64 before = peakMemoryKiB();
        int label = 0;
        for (int i = 0; i < 3; ++i) {
            poll(monitor);
            label = SystemMonitor::getFileContents(QStringLiteral("/sys/class/power_supply/bq27441-0/capacity")).size();
        }
        const qint64 grown = peakMemoryKiB() - before;
        // The limit is 4 MiB, a quarter of one file, so reading either file whole even once goes
        // over it.
        QVERIFY2(grown < 4096, qPrintable(QStringLiteral("peak memory grew by %1 KiB").arg(grown)));
        QCOMPARE(label, 4096);
        // Two columns of a full page each would already reach this limit, so at most one such
        // column fits in the line.
        QVERIFY(powerLogLines().last().size() < 2 * 4096);
    }

    // Gauge numbers as the driver prints them, a C int: decimal, signed, in range, else the page is told there
    // is no number (NaN) rather than shown one.
    void gaugeNumbers_data()
    {
        QTest::addColumn<QByteArray>("option");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<double>("shown");
        // Stands for "no number" in the rows below and is tested with qIsNaN.
        const double none = qQNaN();
        QTest::newRow("capacity") << QByteArray("--capacity") << QByteArray("63\n") << 63.0;
        QTest::newRow("capacity, spaces") << QByteArray("--capacity") << QByteArray(" 100 \n") << 100.0;
        QTest::newRow("capacity below int") << QByteArray("--capacity") << QByteArray("-2147483649") << none;
        // This is 2^32 + 63: cut to 32 bits it would look like a believable 63 %.
        QTest::newRow("capacity above int") << QByteArray("--capacity") << QByteArray("4294967359") << none;
        QTest::newRow("capacity over 100 %") << QByteArray("--capacity") << QByteArray("101") << none;
        QTest::newRow("capacity negative") << QByteArray("--capacity") << QByteArray("-1") << none;
        QTest::newRow("capacity text") << QByteArray("--capacity") << QByteArray("abc") << none;
        QTest::newRow("capacity empty") << QByteArray("--capacity") << QByteArray("") << none;
        QTest::newRow("capacity two numbers") << QByteArray("--capacity") << QByteArray("6 3") << none;
        QTest::newRow("capacity hexadecimal") << QByteArray("--capacity") << QByteArray("0x3f") << none;
        // Microvolts become millivolts and the sign is dropped.
        QTest::newRow("voltage") << QByteArray("--voltage") << QByteArray("-3900000") << 3900.0;
        // The positive counterpart of the lowest int does not fit an int, so the sign must be
        // removed in a wider type. 2147483648 / 1000 is then cut to 2147483.
        QTest::newRow("voltage lowest int") << QByteArray("--voltage") << QByteArray("-2147483648") << 2147483.0;
        QTest::newRow("voltage lowest long") << QByteArray("--voltage") << QByteArray("-9223372036854775808") << none;
        QTest::newRow("voltage above int") << QByteArray("--voltage") << QByteArray("2147483648") << none;
        QTest::newRow("voltage exponent") << QByteArray("--voltage") << QByteArray("3.9e6") << none;
        QTest::newRow("voltage plus sign") << QByteArray("--voltage") << QByteArray("+3900000") << none;
        // The use is counted from the charge at the monitor's start: (3000000 - 2400000) / 1000 =
        // 600.
        QTest::newRow("charge drawn") << QByteArray("--charge") << QByteArray("2400000") << 600.0;
        QTest::newRow("charge lowest long") << QByteArray("--charge") << QByteArray("-9223372036854775808") << none;
        QTest::newRow("charge text") << QByteArray("--charge") << QByteArray("full") << none;
    }

    void gaugeNumbers()
    {
        QFETCH(QByteArray, option);
        QFETCH(QByteArray, text);
        QFETCH(double, shown);
        m_root->setChargingLine(true);
        // Set before the monitor is built, as the starting point for the --charge rows. The row's
        // own value follows after the constructor.
        m_root->setBattery({"--charge", "3000000"});
        SystemMonitor monitor;
        m_root->setBattery({option.toStdString(), text.toStdString()});
        double value = 0;
        if (option == "--capacity")
            value = monitor.getBatteryPercentage();
        else if (option == "--voltage")
            value = monitor.getVoltage();
        else
            value = monitor.getPowerUsage();
        // NaN is not equal to itself, so it gets a test of its own; the message shows the number
        // that came instead.
        if (qIsNaN(shown))
            QVERIFY2(qIsNaN(value), qPrintable(QString::number(value)));
        else
            QCOMPARE(value, shown);
    }

    void powerLinesAtStart_data()
    {
        QTest::addColumn<QByteArray>("broken");
        QTest::addColumn<QStringList>("warnings");
        QTest::newRow("healthy") << QByteArray() << QStringList();
        // Both lines are refused, each with its own message. Their direction files exist all the
        // same, so the directions are still set and checked below.
        QTest::newRow("export refused") << QByteArray("/sys/class/gpio/export")
                                        << QStringList{"Failed to export charging status GPIO",
                                                       "Failed to export vbus control GPIO"};
        QTest::newRow("vbus line missing") << QByteArray("/sys/class/gpio/gpio111/value")
                                           << QStringList{"FAiled to pull down vbus control"};
    }

    void powerLinesAtStart()
    {
        QFETCH(QByteArray, broken);
        QFETCH(QStringList, warnings);
        // The opposite of what is expected afterwards, so the checks pass only if the monitor has
        // written the directions and the value.
        write("/sys/class/gpio/gpio97/direction", "out");
        write("/sys/class/gpio/gpio111/direction", "in");
        write("/sys/class/gpio/gpio111/value", "0");
        if (!broken.isEmpty())
            breakFile(broken.constData());
        SystemMonitor monitor;
        QCOMPARE(read("/sys/class/gpio/gpio97/direction"), QByteArray("in"));
        QCOMPARE(read("/sys/class/gpio/gpio111/direction"), QByteArray("out"));
        // The line starts at "1", the state that enableCharging also leaves. It can't be compared
        // when its own file is the broken one.
        if (broken.isEmpty())
            QCOMPARE(read("/sys/class/gpio/gpio111/value"), QByteArray("1"));
        for (const QString &warning : warnings)
            QCOMPARE(countMessages(warning), 1);
        QCOMPARE(countMessages(QStringLiteral("Failed to set direction")), 0);
    }

    void emptyBatteryQuits_data()
    {
        QTest::addColumn<QByteArray>("capacity");
        QTest::addColumn<QByteArray>("charging");
        QTest::addColumn<bool>("autoPowerOff");
        QTest::addColumn<bool>("quits");
        QTest::newRow("4% discharging") << QByteArray("4") << QByteArray("0") << true << true;
        QTest::newRow("0% discharging") << QByteArray("0") << QByteArray("0") << true << true;
        // A null capacity makes the gauge unreadable. The poll takes that as 0 %, which is below
        // the limit, so the application ends.
        QTest::newRow("gauge unreadable") << QByteArray() << QByteArray("0") << true << true;
        // The limit itself is still enough: the battery counts as empty below 5 %.
        QTest::newRow("5% discharging") << QByteArray("5") << QByteArray("0") << true << false;
        QTest::newRow("4% charging") << QByteArray("4") << QByteArray("1") << true << false;
        QTest::newRow("4% auto power-off off") << QByteArray("4") << QByteArray("0") << false << false;
    }

    void emptyBatteryQuits()
    {
        QFETCH(QByteArray, capacity);
        QFETCH(QByteArray, charging);
        QFETCH(bool, autoPowerOff);
        QFETCH(bool, quits);
        if (capacity.isNull())
            m_root->setBattery({"--unreadable", "capacity"});
        else
            m_root->setBattery({"--capacity", capacity.toStdString()});
        m_root->setChargingLine(charging == "1");

        SystemMonitor monitor;
        monitor.setAutomaticPoweroff(autoPowerOff);
        monitor.setPollInterval(20);
        // Where the loop should end, five seconds are just an upper bound. Where it should go on,
        // the full 400 ms are waited, long enough for many polls at 20 ms.
        QCOMPARE(loopEndsWithin(quits ? 5000 : 400), quits);
        QCOMPARE(batteryEmpty, quits);
        QCOMPARE(monitor.batteryLeft(), capacity.toInt());
        // The poll that ended the application still logged its line.
        const QStringList lines = powerLogLines();
        QVERIFY(lines.size() >= 2);
        // Column 5, counted from 0, is the percentage. An unreadable gauge is logged as 0 there,
        // just as toInt gives 0 for the null capacity.
        QCOMPARE(lines.last().split(QLatin1Char(',')).value(5), QString::number(capacity.toInt()));
    }

    void powerLogHeaderOnce_data()
    {
        QTest::addColumn<QByteArray>("existing");
        QTest::addColumn<int>("headers");
        // Null means no file at all and empty means a file without content; both must get the
        // header.
        QTest::newRow("new") << QByteArray() << 1;
        QTest::newRow("empty") << QByteArray("") << 1;
        // A log that already has content is continued as it is, even though it lacks a header.
        QTest::newRow("earlier run") << QByteArray("01.01.2020 00:00:00,Not charging\n") << 0;
    }

    void powerLogHeaderOnce()
    {
        QFETCH(QByteArray, existing);
        QFETCH(int, headers);
        QFile::remove(file("/home/root/powerlog.csv"));
        if (!existing.isNull())
            write("/home/root/powerlog.csv", existing);
        // Two starts with one poll each, so that the second start meets the first one's log and
        // must not add a header again.
        for (int run = 0; run < 2; ++run) {
            SystemMonitor monitor;
            poll(monitor);
        }
        const QString header = QStringLiteral(
            "Timestamp,IsCharging,mA,mV,mAh,%,0.1C,charge_full,FullAvailableCap,FullChargeCapFiltered,"
            "FullChargeCapUnfiltered,MaxLoadCurrent,RemainingCapFiltered,RemainingCapUnfiltered,RemainingCapacity,"
            "StandbyCurrent,StateOfChargeUnfiltered,StateOfHealth,StateOfHealthStatus,DeltaVoltage");
        const QStringList lines = powerLogLines();
        QCOMPARE(lines.count(header), headers);
        if (headers)
            QCOMPARE(lines.first(), header);
        else
            QVERIFY(read("/home/root/powerlog.csv").startsWith(existing));
        // Two polls, the line that was there before if any, and the header if one is due. Each of
        // the three rows comes to three or fewer lines, so an extra header or a lost line shows.
        QCOMPARE(lines.size(), 2 + (existing.isEmpty() ? 0 : 1) + headers);
    }

    void powerLogLine()
    {
        m_root->setBattery({"--capacity", "63", "--current", "-123456", "--voltage", "3987000", "--charge", "2537000",
                            "--charge-full", "2985000"});
        // Only the first line counts: no sensor prints two, so the commands do not write them.
        write("/sys/class/power_supply/bq27441-0/temp", "251\nsecond line\n");
        // In the order of the log's columns. They are numbered 1 to 12 below, so a swapped or
        // missing column can be told from the numbers.
        const char *registers[] = {"FullAvailableCap", "FullChargeCapFiltered", "FullChargeCapUnfiltered",
                                   "MaxLoadCurrent", "RemainingCapFiltered", "RemainingCapUnfiltered",
                                   "RemainingCapacity", "StandbyCurrent", "StateOfChargeUnfiltered",
                                   "StateOfHealth", "StateOfHealthStatus", "DeltaVoltage"};
        std::vector<std::string> registerValues;
        int n = 1;
        for (const char *reg : registers)
            registerValues.insert(registerValues.end(), {"--register", reg + std::string("= ") + std::to_string(n++)});
        m_root->setBattery(registerValues);
        // The eighth register. Its column must stay empty between 7 and 9, so that the later ones
        // are not shifted.
        m_root->setBattery({"--unreadable", "StandbyCurrent"});
        m_root->setCharger({"adapter"});

        SystemMonitor monitor;
        messages.clear();
        poll(monitor);
        QCOMPARE(countMessages(QStringLiteral("Unable to open file: \"/sys/kernel/debug/bq27441/StandbyCurrent\"")), 1);

        const QByteArray log = read("/home/root/powerlog.csv");
        QVERIFY(log.endsWith('\n'));
        const QByteArray line = log.split('\n').value(1);
        // "dd.MM.yyyy hh:mm:ss" is 19 characters long; the rest of the line starts with the comma
        // after it.
        const QByteArray stamp = line.left(19);
        const QDateTime when = QDateTime::fromString(QString::fromLatin1(stamp), QStringLiteral("dd.MM.yyyy hh:mm:ss"));
        QVERIFY(when.isValid());
        // Five seconds are allowed between the logging and this comparison.
        QVERIFY(qAbs(when.secsTo(QDateTime::currentDateTime())) <= 5);
        // The current is turned round and scaled, -123456 to 123.456, and the voltage is scaled to
        // 3987. The charge, the temperature and the full charge appear as the gauge gives them.
        QCOMPARE(line.mid(19), QByteArray(",Charging from USB adapter.,123.456,3987,2537000,63,251,2985000,"
                                          "1,2,3,4,5,6,7,,9,10,11,12"));
    }

    void powerLogNumbers_data()
    {
        QTest::addColumn<QByteArray>("current");
        QTest::addColumn<QByteArray>("voltage");
        QTest::addColumn<QString>("columns");
        QTest::newRow("discharging") << QByteArray("-123456") << QByteArray("3987000") << "123.456,3987";
        // Current flowing into the battery is logged as negative: 245000 becomes -245. The voltage
        // keeps its fraction here, 4000.9, while getVoltage cuts it off.
        QTest::newRow("charging") << QByteArray("245000") << QByteArray("4000900") << "-245,4000.9";
        // Turning the sign of zero must not give "-0".
        QTest::newRow("idle") << QByteArray("0") << QByteArray("0") << "0,0";
        // Numbers are logged with six significant digits, so 1234567.89 changes to exponent form.
        QTest::newRow("exponent") << QByteArray("-1234567890") << QByteArray("1234567890") << "1.23457e+06,1.23457e+06";
        // The gauge prints a C int: beyond it is no reading, logged as a missing one.
        QTest::newRow("beyond an int") << QByteArray("-9223372036854775808") << QByteArray("12345678901") << "0,0";
        QTest::newRow("unreadable") << QByteArray() << QByteArray() << "0,0";
    }

    void powerLogNumbers()
    {
        QFETCH(QByteArray, current);
        QFETCH(QByteArray, voltage);
        QFETCH(QString, columns);
        SystemMonitor monitor;
        if (current.isNull()) {
            m_root->setBattery({"--unreadable", "current", "--unreadable", "voltage"});
        } else {
            m_root->setBattery({"--current", current.toStdString(), "--voltage", voltage.toStdString()});
        }
        poll(monitor);
        const QStringList fields = powerLogLines().last().split(QLatin1Char(','));
        // Columns 2 and 3, the current and the voltage.
        QCOMPARE(fields.mid(2, 2).join(QLatin1Char(',')), columns);
    }

    void chargingSource_data()
    {
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("logged");
        QTest::newRow("USB") << QByteArray("USB") << "PC USB" << "Charging from USB port.";
        QTest::newRow("USB_DCP") << QByteArray("USB_DCP") << "USB Adapter" << "Charging from USB adapter.";
        QTest::newRow("USB_CDP") << QByteArray("USB_CDP") << "PC Charging USB Port"
                                 << "Charging from PC charging USB port.";
        QTest::newRow("USB_ACA") << QByteArray("USB_ACA") << "USB Accessory Adapter"
                                 << "Charging from USB accessory adapter.";
        QTest::newRow("other") << QByteArray("Unknown") << "None" << "Not charging";
        // The type is compared with its case, so "usb" is no known charger.
        QTest::newRow("lower case") << QByteArray("usb") << "None" << "Not charging";
        QTest::newRow("unreadable") << QByteArray() << "None" << "Not charging";
    }

    void chargingSource()
    {
        QFETCH(QByteArray, type);
        QFETCH(QString, source);
        QFETCH(QString, logged);
        if (type.isNull())
            m_root->setCharger({"--unreadable", "type"});
        else
            m_root->setCharger({"--type", type.toStdString()});
        // The source depends on the charger type only, not on the charging line.
        m_root->setChargingLine(false);
        SystemMonitor monitor;
        QCOMPARE(monitor.getChargingSource(), source);
        poll(monitor);
        // The same charger type gives one text for the page and another for column 1 of the log.
        QCOMPARE(powerLogLines().last().split(QLatin1Char(',')).value(1), logged);
    }

    void chargerAndGaugeReadings()
    {
        m_root->setCharger({"--online", "1", "--charging", "yes"});
        m_root->setBattery({"--status", "Charging", "--charge", "2537999"});
        SystemMonitor monitor;
        QVERIFY(monitor.isChargerPluggedIn());
        QVERIFY(monitor.isCharging());
        QCOMPARE(monitor.getFuelGaugeState(), QStringLiteral("Charging"));
        m_root->setBattery({"--charge", "2400000"});
        // From 2537999 at the start to 2400000 now is 137999, which gives 137: the fraction is cut
        // off, not rounded.
        QCOMPARE(monitor.getPowerUsage(), 137);

        // The same monitor goes on with changed files, so the answers must come from reading them
        // again and not from the start.
        m_root->setCharger({"--online", "0", "--charging", "no"});
        QVERIFY(!monitor.isChargerPluggedIn());
        QVERIFY(!monitor.isCharging());

        // Unreadable switches read as off.
        m_root->setCharger({"--unreadable", "online", "--unreadable", "charging"});
        m_root->setBattery({"--unreadable", "capacity", "--unreadable", "voltage", "--unreadable", "charge"});
        QVERIFY(!monitor.isChargerPluggedIn());
        QVERIFY(!monitor.isCharging());
        // The gauge's figures are no numbers then, for the pages to say so.
        QVERIFY(qIsNaN(monitor.getVoltage()));
        QVERIFY(qIsNaN(monitor.getPowerUsage()));
        QVERIFY(qIsNaN(monitor.getBatteryPercentage()));
    }

    void lowBatteryRestartsCharging_data()
    {
        QTest::addColumn<QByteArray>("capacity");
        QTest::addColumn<QByteArray>("charging");
        QTest::addColumn<bool>("restarts");
        QTest::newRow("4% discharging") << QByteArray("4") << QByteArray("0") << true;
        QTest::newRow("5% discharging") << QByteArray("5") << QByteArray("0") << false;
        QTest::newRow("4% charging") << QByteArray("4") << QByteArray("1") << false;
    }

    void lowBatteryRestartsCharging()
    {
        QFETCH(QByteArray, capacity);
        QFETCH(QByteArray, charging);
        QFETCH(bool, restarts);
        // Well above the limit, so the poll below records the charging state without the level
        // itself playing a part.
        m_root->setBattery({"--capacity", "50"});
        m_root->setChargingLine(charging == "1");
        SystemMonitor monitor;
        poll(monitor); // the percentage check goes by the last poll's charging state
        monitor.disableCharging();
        m_root->setBattery({"--capacity", capacity.toStdString()});
        // This getter also acts: below 5 % on a battery that was not charging, it switches
        // charging on again. The two checks after it look at that effect, so they have to follow
        // the call.
        QCOMPARE(monitor.getBatteryPercentage(), capacity.toInt());
        QCOMPARE(monitor.chargingDisabled(), !restarts);
        QCOMPARE(read("/sys/class/gpio/gpio111/value"), QByteArray(restarts ? "1" : "0"));
    }

    void voltageThresholds_data()
    {
        QTest::addColumn<QByteArray>("microvolts");
        QTest::addColumn<int>("millivolts");
        QTest::addColumn<QString>("logged");
        QTest::newRow("3851 mV") << QByteArray("3851000") << 3851 << QString();
        // The fraction is cut before the comparison: 4000.9 counts as 4000, which is not yet above
        // the upper limit.
        QTest::newRow("4000.9 mV") << QByteArray("4000900") << 4000 << QString();
        QTest::newRow("4001 mV") << QByteArray("4001000") << 4001 << "Disabling charging by vbus control";
        QTest::newRow("3850 mV") << QByteArray("3850000") << 3850 << "Enabling charging by vbus control";
        // For the same reason 3850.9 counts as 3850 and still falls under the lower limit, which
        // includes 3850.
        QTest::newRow("3850.9 mV") << QByteArray("3850900") << 3850 << "Enabling charging by vbus control";
        QTest::newRow("negative sign") << QByteArray("-3900000") << 3900 << QString();
    }

    void voltageThresholds()
    {
        QFETCH(QByteArray, microvolts);
        QFETCH(int, millivolts);
        QFETCH(QString, logged);
        m_root->setBattery({"--voltage", microvolts.toStdString()});
        SystemMonitor monitor;
        messages.clear();
        QCOMPARE(monitor.getVoltage(), millivolts);
        // Both messages contain this text, so one count covers either of them and also shows that
        // neither appears between the limits.
        QCOMPARE(countMessages(QStringLiteral("charging by vbus control")), logged.isEmpty() ? 0 : 1);
        if (!logged.isEmpty())
            QCOMPARE(countMessages(logged), 1);
        QCOMPARE(read("/sys/class/gpio/gpio111/value"), QByteArray("1")); // switches nothing itself
    }

    void chargingSwitch()
    {
        SystemMonitor monitor;
        // What a handler of each signal finds on the VBUS line: the switch is made before it is announced.
        QStringList order;
        // Reads the line at the moment the signal is handled, so the recorded text shows what had
        // been written by then.
        auto vbus = [this] { return QString::fromLatin1(read("/sys/class/gpio/gpio111/value")); };
        connect(&monitor, &SystemMonitor::chargingDisabledChanged, [&] { order << "disabled " + vbus(); });
        connect(&monitor, &SystemMonitor::chargingChanged, [&] { order << "charging " + vbus(); });
        QCOMPARE(monitor.disableCharging(), QStringLiteral("OK"));
        QVERIFY(monitor.chargingDisabled());
        QCOMPARE(read("/sys/class/gpio/gpio111/value"), QByteArray("0"));
        QCOMPARE(monitor.enableCharging(), QStringLiteral("OK"));
        QVERIFY(!monitor.chargingDisabled());
        QCOMPARE(read("/sys/class/gpio/gpio111/value"), QByteArray("1"));
        // Each switch announces the disabled state first and the charging state second, and both
        // handlers already find the new value: 0 after disabling, 1 after enabling.
        QCOMPARE(order, (QStringList{"disabled 0", "charging 0", "disabled 1", "charging 1"}));

        // A failed switch is logged; the answer stays "OK".
        breakFile("/sys/class/gpio/gpio111/value");
        QCOMPARE(monitor.disableCharging(), QStringLiteral("OK"));
        QCOMPARE(countMessages(QStringLiteral("FAiled to pull up vbus control")), 1);
    }

    void criticalBatteryKey_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("quits");
        QTest::newRow("wake-up press") << int(QEvent::KeyPress) << int(Qt::Key_WakeUp) << true;
        QTest::newRow("wake-up release") << int(QEvent::KeyRelease) << int(Qt::Key_WakeUp) << false;
        QTest::newRow("power press") << int(QEvent::KeyPress) << int(Qt::Key_PowerOff) << false;
    }

    void criticalBatteryKey()
    {
        QFETCH(int, type);
        QFETCH(int, key);
        QFETCH(bool, quits);
        SystemMonitor monitor;
        // A minute between polls keeps the timer from ending the loop, so an end within the limit
        // is due to the key.
        monitor.setPollInterval(60000);
        QObject receiver;
        bool consumed = false;
        // Sent from within the running loop, because asking an event loop to quit has no effect
        // before it has started.
        QTimer::singleShot(0, [&] {
            QKeyEvent event(QEvent::Type(type), key, Qt::NoModifier);
            // sendEvent delivers at once and returns whether the event was handled. A plain
            // QObject does not handle keys, so true means that a filter on the way took it.
            consumed = QCoreApplication::sendEvent(&receiver, &event);
        });
        QCOMPARE(loopEndsWithin(quits ? 5000 : 300), quits);
        QCOMPARE(consumed, quits);
        // This way out does not go through the empty-battery handler, so the flag stays down even
        // when the application quits.
        QVERIFY(!batteryEmpty);
        QCOMPARE(countMessages(QStringLiteral("Battery fuel gauge think we're critically low, powering down")),
                 quits ? 1 : 0);
    }
};

// Builds a QCoreApplication, so the tests have an event loop but need no display. The moc file
// below is included because the class with Q_OBJECT is declared in this source file and not in a
// header.
QTEST_GUILESS_MAIN(TestSystemMonitor)
#include "tst_systemmonitor.moc"
