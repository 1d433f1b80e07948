// The Wi-Fi area on an emulated device: what the tools were asked (the call log), the supplicant configuration
// as written and as the real wpa_supplicant reads it, the link as the fake tools show it, the connection log,
// the signal samples and the Wi-Fi test. "tst_wifi slow" runs the test that waits out the link's full time.
#include "backend/settingsstore.h"
#include "backend/testresults.h"
#include "backend/wifi.h"
#include "emuroot.h"
#include "systemmonitor_testutil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace SystemMonitorTestUtil;


// A path on the device, so file() or read() has to map it into the emulated root. The supplicant's
// expected -c argument in connectJoinsTheFactoryNetwork spells the same path out and has to change
// with it.
const char ConfigFile[] = "/tmp/wifisettings";
// Compared byte for byte, indentation and last line break included. It is what connectWifi()
// writes when a test stores no name or pass phrase of its own.
const char FactoryConfig[] = "network={\n    ssid=\"QX2931\"\n    psk=\"QX2931QX2931\"\n}\n";
// Waits for the fake daemons, which look at the link once a second.
const int LinkTimeoutMs = 30000;

// The network block as the real wpa_supplicant reads a file: run with keys shown (-K) in its debug output,
// on an interface that does not exist, in a network namespace of its own so it sees none of the host's.
struct SupplicantReading {
    // Stays false when the program did not run, so a caller that needs a parsed file fails and can
    // show the output field as the reason.
    bool parsed = false;
    int networks = 0;
    // Bytes rather than text: the name is compared with the UTF-8 form of what was stored,
    // whatever characters it holds.
    QByteArray ssid;
    QByteArray passPhrase; // a quoted pass phrase
    // Hex digits as text, 64 of them without spaces and in lower case, as the debug output prints
    // them.
    QByteArray key;        // a key given as hex digits
    bool open = false;     // key_mgmt=NONE
    // Everything the program printed, or why it did not run.
    QString output;
};

// The bytes of a "NAME - hexdump_ascii(len=N):" dump: N bytes, 16 a line, at fixed columns.
QByteArray dumpedBytes(const QStringList &lines, int header, int length)
{
    QByteArray bytes;
    // Starts on the line after the header and ends at the given length or at the last line of
    // output, whichever comes first. A length of 20 takes 16 bytes from the first line and 4 from
    // the second; a length of 0 reads nothing.
    for (int line = header + 1; bytes.size() < length && line < lines.size(); ++line) {
        // Each byte takes two hex digits and a space after five leading characters: column 0 is
        // read at offset 5, column 15 at offset 50. The ASCII rendering further right is not
        // looked at.
        for (int column = 0; column < 16 && bytes.size() < length; ++column)
            bytes.append(char(lines.at(line).mid(5 + 3 * column, 2).toInt(nullptr, 16)));
    }
    return bytes;
}

// Goes through the debug output once and picks out the lines that tell how the file was
// understood. A later network block would overwrite the name and key of an earlier one, which is
// why the blocks are counted too.
SupplicantReading readWithRealSupplicant(const QString &file)
{
    SupplicantReading reading;
    QProcess supplicant;
    // Both output channels in one text, so a message is found whichever channel it was printed on.
    supplicant.setProcessChannelMode(QProcess::MergedChannels);
    supplicant.start(QStringLiteral("/usr/bin/unshare"),
                     {QStringLiteral("-n"), QStringLiteral("/usr/sbin/wpa_supplicant"), QStringLiteral("-dd"),
                      QStringLiteral("-K"), QStringLiteral("-c"), file, QStringLiteral("-i"),
                      QStringLiteral("noteva-none0"), QStringLiteral("-D"), QStringLiteral("nl80211")});
    // The exit code is not consulted: the interface does not exist, so a failing exit says nothing
    // about the file. Only a program that did not start, crashed or took more than 20 seconds
    // counts as not run.
    if (!supplicant.waitForFinished(20000) || supplicant.exitStatus() != QProcess::NormalExit) {
        reading.output = QStringLiteral("wpa_supplicant (Debian wpasupplicant, scripts/setup) did not run: ") +
                         supplicant.errorString();
        return reading;
    }
    reading.output = QString::fromUtf8(supplicant.readAll());
    const QStringList lines = reading.output.split(QLatin1Char('\n'));
    // Anchored at both ends, so only a line that is nothing but the dump's header matches. The
    // first group tells the name from the pass phrase, the second gives the number of bytes for
    // dumpedBytes().
    const QRegularExpression dump(QStringLiteral("^(ssid|PSK \\(ASCII passphrase\\)) - hexdump_ascii\\(len=(\\d+)\\):$"));
    const QRegularExpression key(QStringLiteral("^PSK - hexdump\\(len=32\\): ([0-9a-f ]+)$"));
    // Both halves are needed. Without the first, a run that ended before it reached the file would
    // lack the error message as well and look like success.
    reading.parsed = reading.output.contains(QStringLiteral("Reading configuration file")) &&
                     !reading.output.contains(QStringLiteral("Failed to read or parse configuration"));
    for (int i = 0; i < lines.size(); ++i) {
        const QString &line = lines.at(i);
        reading.networks += line.contains(QStringLiteral("start of a new network block")) ? 1 : 0;
        // Once seen it stays set for the rest of the output. The whole line has to be equal, so a
        // value with further bits set is not taken for an open network.
        reading.open = reading.open || line == QLatin1String("key_mgmt: 0x4");
        if (const QRegularExpressionMatch m = dump.match(line); m.hasMatch()) {
            const QByteArray bytes = dumpedBytes(lines, i, m.captured(2).toInt());
            (m.captured(1) == QLatin1String("ssid") ? reading.ssid : reading.passPhrase) = bytes;
        } else if (const QRegularExpressionMatch k = key.match(line); k.hasMatch()) {
            // The dump separates the bytes with spaces; taking them out leaves digits that compare
            // directly with those in the configuration file.
            reading.key = k.captured(1).remove(QLatin1Char(' ')).toLatin1();
        }
    }
    return reading;
}

// An empty pass phrase is stored as such and means an open network; an empty name is stored too
// and does not fall back to the factory's. connectWifi() reads the store on each call, so this
// works before or after the Wifi object is made.
void storeCredentials(const QString &essid, const QString &passPhrase)
{
    // Straight into the store: nothing about the pass phrase reaches the captured messages.
    SettingsStore settings;
    settings.setValue(QStringLiteral("WifiEssid"), essid);
    settings.setValue(QStringLiteral("WifiPassword"), passPhrase);
}

// A test case on a fresh emulated device, messages captured.
class WifiCase : public QObject
{
    Q_OBJECT

protected:
    // Made anew for each test by init(). The store and the verdicts live in its files, so it has
    // to outlast m_results.
    std::unique_ptr<EmuRoot> m_root;
    // Each Wifi under test is given a reference to this. They are locals of the test functions and
    // so are gone before cleanup() resets it.
    std::unique_ptr<TestResults> m_results;

    QString file(const char *devicePath) const { return QString::fromStdString(m_root->file(devicePath)); }
    QByteArray read(const char *devicePath) const { return QByteArray::fromStdString(m_root->readFile(devicePath)); }
    // Empties the log of tool calls, so that calls() afterwards returns only what the step under
    // test ran.
    void clearCalls() const { m_root->writeFile(".emulator/calls.log", ""); }
    Calls calls() const { return toolCalls(*m_root); }
    // Fake daemons of this root that are running now.
    int running(const QString &name) const
    {
        // A fake daemon is represented by a file named after the tool, a dot and a suffix, so
        // counting the matching files counts the daemons. A folder that does not exist yet gives
        // 0.
        return QDir(file("/.emulator/run")).entryList({name + QStringLiteral(".*")}, QDir::Files).size();
    }

protected slots:
    // Qt Test calls this once per class, before the first init(), so what it sets up is shared by
    // all the test functions.
    void initTestCase()
    {
        setUpApplication();
    }

    // Runs before each test function and before each row of its data, so no row sees the files,
    // verdicts or messages of another. The order matters: the root first, then the store inside
    // it, then the verdicts read from that store.
    void init()
    {
        m_root = std::make_unique<EmuRoot>();
        SettingsStore::setUp();
        // The system's own services have let go of the link; the factory network is in range.
        m_root->setWifi(false);
        m_results = std::make_unique<TestResults>();
        // Last, so that the exact message counts in the tests do not include anything said during
        // the set-up.
        messages.clear();
    }

    // Qt Test calls this after a failed test as well. It takes things down in the reverse order of
    // init(), the verdicts before the files they are kept in.
    void cleanup()
    {
        m_results.reset();
        m_root.reset();
    }
};

} // namespace

// The tests that run by default. A slot whose name ends in _data supplies the rows for the slot
// without that ending. Unless a test stores credentials, connectWifi() uses the factory network
// from the deployment defaults.
class TestWifi : public WifiCase
{
    Q_OBJECT

private slots:
    // ---- Connecting ----

    void connectJoinsTheFactoryNetwork()
    {
        // Unlike any network name or tool output, so finding it in a message or in the log at the
        // end of the test can only mean that the pass phrase was written there.
        const QString passPhrase = QStringLiteral("s3cret-Phrase");
        m_root->setWifiNetwork("QX2931", passPhrase.toStdString());
        storeCredentials(QStringLiteral("QX2931"), passPhrase);
        // After the preparations and before the Wifi object exists, so the list checked below
        // covers everything that object runs.
        clearCalls();
        Wifi wifi(*m_results);
        QSignalSpy logChanged(&wifi, &Wifi::logChanged);

        QCOMPARE(wifi.connectWifi(), QStringLiteral("OK"));
        // "OK" means only that the daemons were started. The link comes up later, so it is polled,
        // with events handled between the checks.
        QTRY_VERIFY_WITH_TIMEOUT(wifi.isWifiConnected(), LinkTimeoutMs);

        // Besides the link checks' queries; both daemons start at once, their order in the log is theirs.
        Calls made = calls();
        // The number of these queries depends on how often the link was polled. Only the exact
        // two-word calls are removed, so "ifconfig wlan0 up" and "iwconfig wlan0 mode Managed"
        // stay in the list.
        made.removeAll({"/sbin/iwconfig", "wlan0"});
        made.removeAll({"/sbin/ifconfig", "wlan0"});
        // Three preparing steps in a fixed order, then the two daemons in either order.
        QCOMPARE(made.size(), 5);
        QCOMPARE(made.mid(0, 3), (Calls{{"/sbin/ifconfig", "wlan0", "up"},
                                        {"/sbin/iwconfig", "wlan0", "mode", "Managed"},
                                        {"/usr/bin/killall", "wpa_supplicant"}}));
        const Calls daemons = made.mid(3);
        QVERIFY(daemons.contains({"/usr/sbin/wpa_supplicant", "-Dnl80211", "-iwlan0", "-c/tmp/wifisettings"}));
        QVERIFY(daemons.contains({"/sbin/udhcpc", "-f", "-i", "wlan0"}));

        // At least once, since each poll of the link says this again. The steps of connectWifi()
        // itself, checked next, are said exactly once.
        QVERIFY(countMessages(QStringLiteral("Wifi connected to: \"QX2931\"")) >= 1);
        QVERIFY(countMessages(QStringLiteral("Wifi address: \"192.168.1.57\"")) >= 1);
        QCOMPARE(countMessages(QStringLiteral("Bringing interface up 0")), 1);
        QCOMPARE(countMessages(QStringLiteral("Setting wlan0 mode to managed: 0")), 1);
        // Nothing of ours ran before: killall found no supplicant.
        QCOMPARE(countMessages(QStringLiteral("Killing the wpa supplicant 1")), 1);

        // The log has what both daemons said, one line per entry.
        QTRY_VERIFY(wifi.getLog().contains(QStringLiteral("udhcpc: lease of 192.168.1.57 obtained, lease time 86400")));
        // Split first, so the entry has to be a whole line of its own and not part of a longer
        // one.
        QVERIFY(wifi.getLog().split(QLatin1Char('\n')).contains(
            QStringLiteral("wlan0: CTRL-EVENT-CONNECTED - Connection to f8:1a:67:3c:5d:2e completed [id=0 id_str=]")));
        // Both daemons write at their own pace, so the number of changes depends on timing and
        // only a lower bound holds.
        QVERIFY(logChanged.count() >= 2);

        for (const QString &message : qAsConst(messages))
            QVERIFY2(!message.contains(passPhrase), qPrintable(message));
        QVERIFY(!wifi.getLog().contains(passPhrase));
    }

    // Reconnecting replaces both daemons; the signal level is announced once a second only while the
    // supplicant runs.
    void reconnectAndDisconnect()
    {
        Wifi wifi(*m_results);
        QSignalSpy strengthChanged(&wifi, &Wifi::wifiStrengthChanged);
        QCOMPARE(wifi.connectWifi(), QStringLiteral("OK"));
        QTRY_VERIFY_WITH_TIMEOUT(wifi.isWifiConnected(), LinkTimeoutMs);
        // Connecting again with no disconnect between: the daemons of the first call have to be
        // gone in the end, leaving one of each.
        QCOMPARE(wifi.connectWifi(), QStringLiteral("OK"));
        QTRY_VERIFY_WITH_TIMEOUT(wifi.isWifiConnected(), LinkTimeoutMs);
        QTRY_COMPARE(running(QStringLiteral("wpa_supplicant")), 1);
        QTRY_COMPARE(running(QStringLiteral("udhcpc")), 1);
        // Two announcements at one a second fit into 3 seconds with some room for a slow machine.
        QTRY_VERIFY_WITH_TIMEOUT(strengthChanged.count() >= 2, 3000);

        wifi.disconnectWifi();
        // Compared at once rather than polled: disconnectWifi() may return only when both daemons
        // have ended.
        QCOMPARE(running(QStringLiteral("wpa_supplicant")), 0);
        QCOMPARE(running(QStringLiteral("udhcpc")), 0);
        QVERIFY(!wifi.isWifiConnected());
        // Announcements already queued are delivered before the spy is cleared, so they are not
        // counted as coming after the disconnect.
        QCoreApplication::processEvents();
        strengthChanged.clear();
        // Longer than the one-second interval, so a timer still running would be caught at least
        // once.
        QTest::qWait(1300);
        QCOMPARE(strengthChanged.count(), 0);
    }

    void missingNetworkNameLeavesTheLinkAlone()
    {
        Wifi wifi(*m_results);
        QCOMPARE(wifi.connectWifi(), QStringLiteral("OK"));
        QTRY_VERIFY_WITH_TIMEOUT(wifi.isWifiConnected(), LinkTimeoutMs);
        // The pass phrase is a valid one, so the empty name is the only reason left to refuse.
        storeCredentials(QString(), QStringLiteral("QX2931QX2931"));
        clearCalls();

        QCOMPARE(wifi.connectWifi(), QStringLiteral("FAILED: missing SSID"));
        // The refusal comes before the first tool is run, so the daemon and the configuration of
        // the earlier connection are still in place.
        QCOMPARE(calls(), Calls());
        QCOMPARE(running(QStringLiteral("wpa_supplicant")), 1);
        QCOMPARE(read(ConfigFile), QByteArray(FactoryConfig));
    }

    // Refused before anything is stopped or written, with the reason: a name 802.11 cannot carry, and a name
    // or pass phrase written by hand with an unquoted comma, which reads as a list and as text is empty (an open
    // network in place of the factory's).
    void refusedConfigurationLeavesTheLinkAlone_data()
    {
        // An empty essid tells the test to store a list as the name. A defaultsLine takes the
        // place of the pass phrase line in the deployment defaults.
        QTest::addColumn<QString>("essid");
        QTest::addColumn<QString>("defaultsLine");
        QTest::addColumn<QString>("said");
        const QString tooLong = QStringLiteral("FAILED: WiFi SSID longer than 32 bytes");
        QTest::newRow("33-byte name") << QString(33, QLatin1Char('N')) << QString() << tooLong;
        // U+2615 takes three bytes in UTF-8, so 11 characters make 33 bytes, one over the limit.
        // Counting characters would let this name through.
        QTest::newRow("33 bytes of UTF-8 in 11 characters") << QString(11, QChar(0x2615)) << QString() << tooLong;
        QTest::newRow("pass phrase with a comma, deployment defaults")
            << "QX2931" << "WifiPassword=QX2931,QX2931"
            << "FAILED: WifiPassword in /etc/noteva-test/defaults.ini is a list: quote it";
        QTest::newRow("name with a comma, settings") << "" << QString()
            << "FAILED: WifiEssid in the settings is a list: quote it";
    }

    void refusedConfigurationLeavesTheLinkAlone()
    {
        QFETCH(QString, essid);
        QFETCH(QString, defaultsLine);
        QFETCH(QString, said);
        Wifi wifi(*m_results);
        QCOMPARE(wifi.connectWifi(), QStringLiteral("OK"));
        QTRY_VERIFY_WITH_TIMEOUT(wifi.isWifiConnected(), LinkTimeoutMs);
        SettingsStore settings;
        // Without a pass phrase in the settings the lookup goes on to the deployment defaults,
        // where one of the rows puts its list.
        settings.remove(QStringLiteral("WifiPassword"));
        // A list of two is stored the way an unquoted comma in a hand-written file reads back:
        // "Lab" and "7" rather than one text.
        if (essid.isEmpty())
            settings.setValue(QStringLiteral("WifiEssid"), QStringList{QStringLiteral("Lab"), QStringLiteral("7")});
        else
            settings.setValue(QStringLiteral("WifiEssid"), essid);
        // The settings object is still alive when connectWifi() reads the store, so its changes
        // are written out here instead of being left until it goes.
        settings.sync();
        if (!defaultsLine.isEmpty()) {
            // Only the one line changes and the other defaults stay. The replacement does nothing
            // if the text is not found exactly, so it has to follow the wording of the defaults
            // file.
            const QByteArray defaults = read(SettingsStore::DeploymentDefaultsFile);
            m_root->writeFile(SettingsStore::DeploymentDefaultsFile,
                              QString::fromUtf8(defaults).replace(QStringLiteral("WifiPassword=\"QX2931QX2931\""),
                                                                  defaultsLine).toStdString());
        }
        clearCalls();

        QCOMPARE(wifi.connectWifi(), said);
        QCOMPARE(calls(), Calls());
        QCOMPARE(running(QStringLiteral("wpa_supplicant")), 1);
        QCOMPARE(read(ConfigFile), QByteArray(FactoryConfig));
        QCOMPARE(countMessages(QStringLiteral("Not connecting to the factory network:")), 1);
    }

    void unwritableConfigurationFile()
    {
        // A plain file in place of the folder makes creating the configuration fail for every
        // user. Taking away write permission would not stop a test run as root.
        QVERIFY(QDir(file("/tmp")).removeRecursively());
        m_root->writeFile("/tmp", "a file where the folder was");
        Wifi wifi(*m_results);
        QSignalSpy logChanged(&wifi, &Wifi::logChanged);
        clearCalls();

        QCOMPARE(wifi.connectWifi(), QStringLiteral("FAILED: unable to write to disk"));
        QCOMPARE(wifi.getLog(), QStringLiteral("Failed to create wifi settings file"));
        QCOMPARE(logChanged.count(), 1);
        QCOMPARE(countMessages(QStringLiteral("Failed to open wifisettings file")), 1);
        // The interface is brought up before the file is written, so those two calls are made. A
        // running supplicant is stopped only after the write, so killall and the daemons are
        // missing.
        QCOMPARE(calls(), (Calls{{"/sbin/ifconfig", "wlan0", "up"}, {"/sbin/iwconfig", "wlan0", "mode", "Managed"}}));
    }

    // ---- The supplicant configuration ----

    // What is at the path already is replaced, never written through: the file is ours and private.
    void configurationReplacesWhatWasThere_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("readable file") << "file";
        QTest::newRow("link to a file") << "link";
        QTest::newRow("dangling link") << "dangling";
    }

    void configurationReplacesWhatWasThere()
    {
        QFETCH(QString, kind);
        const QString path = file(ConfigFile);
        const QString target = file("/home/root/target");
        if (kind == QLatin1String("file")) {
            m_root->writeFile(ConfigFile, "old\n");
            QVERIFY(QFile::setPermissions(path, QFileDevice::Permissions(0x6666)));
        } else {
            // In the dangling case the target is not created, so the link points at nothing and
            // writing through it would create the target.
            if (kind == QLatin1String("link"))
                m_root->writeFile("/home/root/target", "kept\n");
            QVERIFY(QFile::link(target, path));
        }
        Wifi wifi(*m_results);
        QCOMPARE(wifi.connectWifi(), QStringLiteral("OK"));

        // lstat looks at the path itself. stat would follow a link that was left in place and
        // report on its target.
        struct stat st;
        QCOMPARE(::lstat(QFile::encodeName(path).constData(), &st), 0);
        QVERIFY(S_ISREG(st.st_mode));
        // The mask includes the special bits, so the mode has to be exactly read and write for the
        // owner, whatever the file there before allowed.
        QCOMPARE(st.st_mode & 07777, mode_t(0600));
        QCOMPARE(st.st_uid, ::geteuid());
        QCOMPARE(read(ConfigFile), QByteArray(FactoryConfig));
        // A linked file keeps its content and a dangling link's target is not created; either
        // would show that the write went through the link.
        if (kind == QLatin1String("link"))
            QCOMPARE(read("/home/root/target"), QByteArray("kept\n"));
        else
            QVERIFY(!QFileInfo::exists(target));
        // No temporary file is left beside it.
        QCOMPARE(QDir(file("/tmp")).entryList(QDir::Files | QDir::Hidden), QStringList{"wifisettings"});
    }

    // The file as written, and as the real supplicant reads it: one network, the very name, and the pass
    // phrase itself or the key WPA derives from it. Keys below are PBKDF2-SHA1(pass phrase, name, 4096, 32).
    void configurationAsTheSupplicantReadsIt_data()
    {
        QTest::addColumn<QString>("essid");
        QTest::addColumn<QString>("passPhrase");
        QTest::addColumn<QByteArray>("expected");
        // Puts a whole file together from a name already quoted or in hex and the line that
        // follows it, either psk or key_mgmt.
        const auto config = [](const char *ssid, const char *last) {
            return QByteArray("network={\n    ssid=") + ssid + "\n    " + last + "\n}\n";
        };
        QTest::newRow("plain") << "QX2931" << "QX2931QX2931" << QByteArray(FactoryConfig);
        // An empty pass phrase gives key_mgmt=NONE and no psk line at all.
        QTest::newRow("open network") << "Lab" << "" << config("\"Lab\"", "key_mgmt=NONE");
        // Leading and trailing spaces belong to the name and the pass phrase and must not be
        // trimmed.
        QTest::newRow("spaces") << " Lab 7 " << " pass phrase " << config("\" Lab 7 \"", "psk=\" pass phrase \"");
        QTest::newRow("UTF-8") << "Café ☕" << "pässwört#1" << config("\"Café ☕\"", "psk=\"pässwört#1\"");
        // Backslashes are written singly: within plain quotes the supplicant does not treat them
        // as escapes. Doubling them would give another name and another pass phrase.
        QTest::newRow("backslashes") << "a\\b\\" << "\\pass\\word\\" << config("\"a\\b\\\"", "psk=\"\\pass\\word\\\"");
        QTest::newRow("32-byte name") << QString(32, QLatin1Char('N')) << "12345678"
                                      << config("\"NNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNN\"", "psk=\"12345678\"");
        // 63 characters is the longest pass phrase that can be written in quotes; the row with 64
        // goes over to a key.
        QTest::newRow("63 characters") << "QX2931" << QString(63, QLatin1Char('p'))
                                       << config("\"QX2931\"", qPrintable("psk=\"" + QString(63, QLatin1Char('p')) + "\""));
        // A quote inside the value moves it to the unquoted form: Lab "7" becomes the bytes 4c 61
        // 62 20 22 37 22, and the pass phrase is replaced by the key derived from it.
        QTest::newRow("quotes") << "Lab \"7\"" << "pa\"ss word" << config("4c616220223722",
            "psk=f8d5bb9aea039275f9e6c46c68e8b913a3ce744df712959d3a7afde8d995baca");
        // Written as it stands, the second half would become a line of its own in the file and ask
        // for an open network. The derived key contains no line break.
        QTest::newRow("line break") << "Lab" << "pass\nkey_mgmt=NONE" << config("\"Lab\"",
            "psk=bb70bbf0b5ebddf87ecb42587384ee72403c30fcc3da6b61c34e6109358c4913");
        // A control character sends the name to hex as well: a, tab, b are 61 09 62.
        QTest::newRow("tab in name") << "a\tb" << "" << config("610962", "key_mgmt=NONE");
        QTest::newRow("line break in name") << "Lab\"\n    key_mgmt=NONE" << "12345678" << config(
            "4c6162220a202020206b65795f6d676d743d4e4f4e45",
            "psk=\"12345678\"");
        // One character under the minimum of 8, which the supplicant refuses in quotes, so the key
        // is derived instead.
        QTest::newRow("7 characters") << "QX2931" << "short7!" << config("\"QX2931\"",
            "psk=629c8ced02b32e783e4caa148838babd25bc0d5f4738e376c294ac2e62a239ca");
        QTest::newRow("64 characters") << "QX2931" << QString(64, QLatin1Char('x')) << config("\"QX2931\"",
            "psk=1667b1df2cc7e0bb8ed8c08339ce4220d3edc3ea85548b47bf04f53a6bbaa1ef");
        // 64 hex digits are the key itself, in either case.
        QTest::newRow("64 hex digits") << "QX2931"
            << "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef" << config("\"QX2931\"",
            "psk=0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");
        // The digits keep their case in the file. The supplicant prints them in lower case, so the
        // test lowers the expected key before comparing.
        QTest::newRow("64 hex digits, upper case") << "QX2931"
            << "00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF" << config("\"QX2931\"",
            "psk=00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF");
        // One digit short of a key, so it is an ordinary pass phrase of 63 characters and is
        // quoted.
        QTest::newRow("63 hex digits") << "QX2931"
            << "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcde" << config("\"QX2931\"",
            "psk=\"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcde\"");
    }

    void configurationAsTheSupplicantReadsIt()
    {
        QFETCH(QString, essid);
        QFETCH(QString, passPhrase);
        QFETCH(QByteArray, expected);
        storeCredentials(essid, passPhrase);
        Wifi wifi(*m_results);
        QCOMPARE(wifi.connectWifi(), QStringLiteral("OK"));
        // The exact bytes first, then what the supplicant makes of them: the first check fixes the
        // format, the second shows that the format means what was stored.
        QCOMPARE(read(ConfigFile), expected);

        const SupplicantReading reading = readWithRealSupplicant(file(ConfigFile));
        QVERIFY2(reading.parsed, qPrintable(reading.output));
        QCOMPARE(reading.networks, 1);
        QCOMPARE(reading.ssid, essid.toUtf8());
        const QByteArray pass = passPhrase.toUtf8();
        // The 64 characters after "psk=", which are the key when it is written without quotes. The
        // other two cases do not use this value.
        const QByteArray written = expected.mid(expected.indexOf("psk=") + 4, 64);
        // Three outcomes: no pass phrase must read as open with neither phrase nor key, a quoted
        // one must come back unchanged, and the rest must give the expected key.
        if (pass.isEmpty())
            QVERIFY(reading.open && reading.passPhrase.isEmpty() && reading.key.isEmpty());
        else if (expected.contains("psk=\""))
            QCOMPARE(reading.passPhrase, pass);
        else
            QCOMPARE(reading.key, written.toLower());
    }

    // The check above can fail: a file that does not parse is seen as such.
    void brokenConfigurationIsRefusedBySupplicant()
    {
        // Five characters in quotes are below the minimum of 8, which is why short pass phrases
        // are written as a key.
        m_root->writeFile(ConfigFile, "network={\n    ssid=\"a\"\n    psk=\"short\"\n}\n");
        QVERIFY(!readWithRealSupplicant(file(ConfigFile)).parsed);
        // The line break ends the line before the closing quote, which is why such names are
        // written in hex.
        m_root->writeFile(ConfigFile, "network={\n    ssid=\"a\nb\"\n    key_mgmt=NONE\n}\n");
        QVERIFY(!readWithRealSupplicant(file(ConfigFile)).parsed);
    }

    // The daemons join with either form of name and key; a wrong key or no network leaves the link down.
    void supplicantJoinsWithEitherForm_data()
    {
        // The first two columns are what the device has stored, the third is what the network
        // accepts, and the last is what the supplicant's log must say.
        QTest::addColumn<QString>("essid");
        QTest::addColumn<QString>("passPhrase");
        QTest::addColumn<QString>("networkPassPhrase");
        QTest::addColumn<QString>("said");
        QTest::newRow("quoted") << "QX2931" << "QX2931QX2931" << "QX2931QX2931" << "CTRL-EVENT-CONNECTED";
        QTest::newRow("hex name and key") << "Lab \"7\"" << "pa\"ss word" << "pa\"ss word" << "CTRL-EVENT-CONNECTED";
        QTest::newRow("open") << "Lab \"7\"" << "" << "" << "CTRL-EVENT-CONNECTED";
        // One character short of the network's pass phrase, yet still long enough to be written in
        // quotes.
        QTest::newRow("wrong key") << "QX2931" << "QX2931QX293" << "QX2931QX2931" << "reason=WRONG_KEY";
        QTest::newRow("open, network is not") << "QX2931" << "" << "QX2931QX2931" << "reason=WRONG_KEY";
        QTest::newRow("other network") << "QX2932" << "QX2931QX2931" << "QX2931QX2931" << "CTRL-EVENT-NETWORK-NOT-FOUND";
    }

    void supplicantJoinsWithEitherForm()
    {
        QFETCH(QString, essid);
        QFETCH(QString, passPhrase);
        QFETCH(QString, networkPassPhrase);
        QFETCH(QString, said);
        const bool joins = said == QLatin1String("CTRL-EVENT-CONNECTED");
        // In the failing rows the network in range stays QX2931, so the name QX2932 finds nothing
        // and a wrong pass phrase meets the network it was meant for.
        m_root->setWifiNetwork(joins ? essid.toStdString() : "QX2931", networkPassPhrase.toStdString());
        storeCredentials(essid, passPhrase);
        Wifi wifi(*m_results);
        QCOMPARE(wifi.connectWifi(), QStringLiteral("OK"));
        // Waiting for the log line first makes the failing rows meaningful: the link is checked
        // after the supplicant has given its answer, not before it has tried.
        QTRY_VERIFY_WITH_TIMEOUT(wifi.getLog().contains(said), LinkTimeoutMs);
        if (joins)
            QTRY_VERIFY_WITH_TIMEOUT(wifi.isWifiConnected(), LinkTimeoutMs);
        else
            QVERIFY(!wifi.isWifiConnected());
    }

    // ---- The link ----

    void connectionCheck_data()
    {
        QTest::addColumn<bool>("associated");
        QTest::addColumn<QString>("ipv4");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<QString>("said");
        QTest::newRow("associated with an address") << true << "10.1.2.3" << true << "Wifi address: \"10.1.2.3\"";
        // The message shows that the association was seen, so the missing address alone makes the
        // answer false.
        QTest::newRow("associated without address") << true << "" << false << "Wifi connected to: \"QX2931\"";
        // An address left on the interface does not count without an association.
        QTest::newRow("not associated (ESSID:off/any)") << false << "10.1.2.3" << false << "No wifi match in";
    }

    void connectionCheck()
    {
        QFETCH(bool, associated);
        QFETCH(QString, ipv4);
        QFETCH(bool, connected);
        QFETCH(QString, said);
        m_root->setWifi(associated);
        m_root->setWifiState({"ipv4=" + ipv4.toStdString()});
        Wifi wifi(*m_results);
        QCOMPARE(wifi.isWifiConnected(), connected);
        QCOMPARE(countMessages(said), 1);
    }

    void statistics()
    {
        Wifi wifi(*m_results);
        // init() leaves the link down, so this is the answer before any network is joined.
        QCOMPARE(wifi.getWifiStats(), QStringLiteral("Not connected"));
        m_root->setWifi(true, -61);
        QCOMPARE(wifi.getWifiStats(), QStringLiteral("Access point: QX2931\nWiFi strength: -61 dBm"));

        QSignalSpy statsChanged(&wifi, &Wifi::wifiStatsChanged);
        // The second reading finds the same text, so two readings give one signal. The signal
        // follows a change, not a reading.
        wifi.readWifiStats();
        wifi.readWifiStats();
        QCOMPARE(statsChanged.count(), 1);
        QVERIFY(wifi.wifiStats().startsWith(QStringLiteral("wlan0     IEEE 802.11  ESSID:\"QX2931\"")));
        m_root->setWifi(false);
        wifi.readWifiStats();
        QCOMPARE(statsChanged.count(), 2);
        QVERIFY(wifi.wifiStats().contains(QStringLiteral("ESSID:off/any")));
    }

    // ---- Connection log ----

    void connectionLogKeepsTheLatestFiftyLines()
    {
        Wifi wifi(*m_results);
        QSignalSpy logChanged(&wifi, &Wifi::logChanged);
        QStringList first;
        for (int i = 1; i <= 49; ++i)
            first << QStringLiteral("line %1").arg(i);
        // A batch of 49 lines gives one signal, not one for each line.
        wifi.appendLog(first);
        QCOMPARE(logChanged.count(), 1);
        // Spaces and tabs around a line are trimmed, and an empty line is kept and takes up one of
        // the fifty places.
        wifi.appendLog({QStringLiteral("  line 50 \t"), QString(), QStringLiteral("line 52")});
        QCOMPARE(logChanged.count(), 2);

        QStringList expected = first.mid(2);
        expected << QStringLiteral("line 50") << QString() << QStringLiteral("line 52");
        QCOMPARE(expected.size(), 50);
        QCOMPARE(wifi.getLog(), expected.join(QLatin1Char('\n')));
    }

    // ---- Signal samples ----

    void signalSamples()
    {
        {
            // In a scope of its own and before any sample is taken: with neither samples nor
            // stored figures the answers are 0.
            Wifi fresh(*m_results);
            QCOMPARE(fresh.getMaxWifiStrength(), 0);
            QCOMPARE(fresh.getAvgWifiStrength(), 0);
        }
        Wifi wifi(*m_results);
        m_root->setWifi(true, -50);
        QCOMPARE(wifi.getWifiStrength(), -50);
        m_root->setWifi(false); // level 0: no sample
        QCOMPARE(wifi.getWifiStrength(), 0);
        m_root->setWifi(true, -53);
        QCOMPARE(wifi.getWifiStrength(), -53);
        // A missing file also reads as 0, is reported once, and adds no sample.
        QVERIFY(QFile::remove(file("/proc/net/wireless")));
        QCOMPARE(wifi.getWifiStrength(), 0);
        QCOMPARE(countMessages(QStringLiteral("Unable to open /proc/net/wireless")), 1);

        // Levels are negative, so the maximum is the one nearest to zero. Had either 0 been taken
        // as a sample, the maximum would be 0 and the average would shift.
        QCOMPARE(wifi.getMaxWifiStrength(), -50);
        QCOMPARE(wifi.getMinWifiStrength(), -53);
        QCOMPARE(wifi.getAvgWifiStrength(), -51); // -51.5, toward zero

        // A later start has no samples yet and answers with the stored figures.
        SettingsStore settings;
        QCOMPARE(settings.value(QStringLiteral("wifimax")).toInt(), -50);
        QCOMPARE(settings.value(QStringLiteral("wifimin")).toInt(), -53);
        QCOMPARE(settings.value(QStringLiteral("wifiavg")).toInt(), -51);
        // A second object on the same store stands in for the next start: its figures can come
        // only from what the first one stored.
        Wifi restarted(*m_results);
        QCOMPARE(restarted.getMaxWifiStrength(), -50);
        QCOMPARE(restarted.getMinWifiStrength(), -53);
        QCOMPARE(restarted.getAvgWifiStrength(), -51);
    }

    // The average is cut toward zero, never rounded, and stored as such.
    void averageIsTruncated_data()
    {
        QTest::addColumn<QVector<int>>("levels");
        QTest::addColumn<int>("average");
        // The sum is -152 over 3 samples. Rounding would give -51; cutting gives -50.
        QTest::newRow("-50.67") << QVector<int>{-50, -51, -51} << -50;
        QTest::newRow("-40.75") << QVector<int>{-40, -41, -41, -41} << -40;
        QTest::newRow("-60.5") << QVector<int>{-60, -61} << -60;
        // The sum is -281 over 4 samples. Rounding down would give -71, so this row tells cutting
        // toward zero from that.
        QTest::newRow("-70.25") << QVector<int>{-70, -70, -70, -71} << -70;
        QTest::newRow("one sample") << QVector<int>{-33} << -33;
    }

    void averageIsTruncated()
    {
        QFETCH(QVector<int>, levels);
        QFETCH(int, average);
        Wifi wifi(*m_results);
        for (const int level : levels) {
            m_root->setWifi(true, level);
            // Each call adds one sample, so the level is read exactly once per entry; a further
            // call would change the average.
            QCOMPARE(wifi.getWifiStrength(), level);
        }
        QCOMPARE(wifi.getAvgWifiStrength(), average);
        QCOMPARE(SettingsStore().value(QStringLiteral("wifiavg")).toInt(), average);
    }

    // ---- The Wi-Fi test ----

    void wifiTestPasses()
    {
        Wifi wifi(*m_results);
        // The link is down at the start, so testWifi() has to connect by itself before it can
        // measure.
        QCOMPARE(wifi.testWifi(), QStringLiteral("WiFi OK\nWiFi Strength: -52dB"));
        QCOMPARE(m_results->okTests(), QStringList{QStringLiteral("wifi")});
        QCOMPARE(wifi.getAvgWifiStrength(), -52);
    }

    void wifiTestWithoutNetworkName()
    {
        storeCredentials(QString(), QString());
        // An earlier pass with a detail has to give way to the failure: the area moves to the
        // failed list and the old detail is gone.
        m_results->markOk(QStringLiteral("wifi"), QStringLiteral("earlier"));
        Wifi wifi(*m_results);
        QCOMPARE(wifi.testWifi(), QStringLiteral("FAILED: missing SSID"));
        QCOMPARE(m_results->failedTests(), QStringList{QStringLiteral("wifi")});
        QCOMPARE(m_results->results().value(QStringLiteral("wifi")), QString());
    }

    // A caller's screen keeps updating on both sides of each second waited, and the wait ends at the first
    // check that finds the link; here it comes up during the first second.
    void waitForLinkEndsWhenTheLinkComesUp()
    {
        Wifi wifi(*m_results);
        clearCalls();
        int updates = 0;
        // One check finds no link, the first update brings it up, a second passes, the second
        // update follows, and the next check finds the link. That makes two updates and two
        // queries.
        const bool linked = wifi.waitForLink([&] {
            if (++updates == 1)
                m_root->setWifi(true);
        });
        QVERIFY(linked);
        QCOMPARE(updates, 2);
        QCOMPARE(calls().count({"/sbin/iwconfig", "wlan0"}), 2);
    }
};

// Waits out the Wi-Fi test's full time for the link: 20 s.
class TestWifiSlow : public WifiCase
{
    Q_OBJECT

private slots:
    void wifiTestOnALinkThatNeverComesUp()
    {
        // With no network in range connecting can still begin, but the link does not come up, so
        // the test waits its full time.
        m_root->setNoWifiNetwork();
        Wifi wifi(*m_results);
        clearCalls();
        QCOMPARE(wifi.testWifi(), QStringLiteral("FAILED: Unable to establish connection"));
        // Counts the bare queries only, not the call that sets the mode. The number is tied to the
        // length of the wait and to one check per second, so a change to either changes it.
        QCOMPARE(calls().count({"/sbin/iwconfig", "wlan0"}), 22);
        QCOMPARE(m_results->failedTests(), QStringList{QStringLiteral("wifi")});
        QVERIFY(m_results->okTests().isEmpty());
    }
};

int main(int argc, char **argv)
{
    // The processes, timers and polling in the tests need an application object, so it exists
    // before either test class.
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments();
    if (arguments.size() > 1 && arguments.at(1) == QLatin1String("slow")) {
        // Taken out before the rest is passed on, since Qt Test would read it as the name of a
        // test function. It is recognised only as the first argument.
        arguments.removeAt(1);
        TestWifiSlow slow;
        return QTest::qExec(&slow, arguments);
    }
    TestWifi fast;
    // The remaining arguments go to Qt Test, so single test functions can be chosen by name in
    // either set.
    return QTest::qExec(&fast, arguments);
}

#include "tst_wifi.moc"
