/*
 * Joins the factory network by writing a configuration file and running two child processes, and
 * judges the link by parsing what the wireless tools and the kernel print. Connecting only
 * launches the children; association and address come later, so the test polls for both before it
 * records a verdict. The children's output reaches a bounded log through their readyRead signals.
 * Signal readings collect in memory, and the figures computed from them go to the settings store,
 * from where they are served until a new run has its first sample.
 */
#include "backend/wifi.h"

#include "backend/devicefile.h"
#include "backend/operatortext.h"
#include "backend/settings.h"
#include "backend/settingsstore.h"
#include "backend/systemtool.h"
#include "backend/testrecord.h"
#include "backend/testresults.h"
#include "devroot_qt.h"

#include <QDebug>
#include <QFile>
#include <QPasswordDigestor>
#include <QRegularExpression>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <sys/stat.h>

namespace {

const char Interface[] = "wlan0";
const char SupplicantConfigFile[] = "/tmp/wifisettings";
const char IfConfig[] = "/sbin/ifconfig";
const char IwConfig[] = "/sbin/iwconfig";
const char KillAll[] = "/usr/bin/killall";
const char Supplicant[] = "/usr/sbin/wpa_supplicant";
const char DhcpClient[] = "/sbin/udhcpc";
const char WirelessStatistics[] = "/proc/net/wireless";
const int StopTimeoutMs = 1000;
const int LogLines = 50;
// Seconds a wait for the link lasts.
const int LinkWaitSeconds = 20;
const int MaxNetworkNameBytes = 32;
// A WPA key written out: 32 bytes as 64 hex digits.
const int KeyHexDigits = 64;

// The name needs quotes and at least one character: an interface without a network, which iwconfig
// shows as ESSID:off/any, does not match.
const QRegularExpression AssociatedNetwork(QStringLiteral("ESSID:\"([^\"]+)\""));
const QRegularExpression Ipv4Address(QStringLiteral("inet addr:(\\d+\\.\\d+\\.\\d+\\.\\d+) "));
// Takes the number with its unit, "-52 dBm" from "Signal level=-52 dBm"; only negative levels
// match.
const QRegularExpression SignalLevel(QStringLiteral("Signal level=(-\\d+ dBm)"));

// Reading empties the process's buffer, so a line is delivered once. Text that ends in a line
// break gives an empty last entry: "a\nb\n" becomes "a", "b" and "".
QStringList outputLines(QProcess &process)
{
    return QString::fromLocal8Bit(process.readAllStandardOutput()).split(QLatin1Char('\n'));
}

// The quoted form of the configuration has no escapes: a quote would end the text early and a control
// character (a line break above all) would start a new setting.
bool quotable(const QByteArray &text)
{
    // Compared as unsigned: where char is signed, the bytes of a UTF-8 letter such as 0xC3 would
    // be negative and pass for control characters.
    return std::none_of(text.cbegin(), text.cend(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f || c == '"';
    });
}

bool isKey(const QByteArray &pass)
{
    return pass.size() == KeyHexDigits && std::all_of(pass.cbegin(), pass.cend(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
}

QByteArray quoted(const QByteArray &text)
{
    return '"' + text + '"';
}

// Needs at least one sample, as minimum and average do: with none there is no element to
// dereference, and average would divide by zero. sampleStatistic checks this before it calls them.
int maximum(const QVector<int> &samples)
{
    return *std::max_element(samples.cbegin(), samples.cend());
}

int minimum(const QVector<int> &samples)
{
    return *std::min_element(samples.cbegin(), samples.cend());
}

int average(const QVector<int> &samples)
{
    // The division drops the fraction towards zero: samples of -50 and -53 sum to -103 and give
    // -51.
    return int(std::accumulate(samples.cbegin(), samples.cend(), qint64(0)) / samples.size());
}

} // namespace

Wifi::Wifi(TestResults &results, QObject *parent)
    : QObject(parent)
    , m_results(results)
{
    // While the supplicant runs the user interface re-reads the signal level once a second.
    m_wifiStrengthTimer.setInterval(1000);
    connect(&m_wifiStrengthTimer, &QTimer::timeout, this, &Wifi::wifiStrengthChanged);
    // The timer hangs on the process's own signals, so a supplicant that ends by itself stops the
    // refresh too, and one that fails to start never begins it.
    connect(&m_supplicant, &QProcess::started, &m_wifiStrengthTimer, QOverload<>::of(&QTimer::start));
    connect(&m_supplicant, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), &m_wifiStrengthTimer,
            &QTimer::stop);
    connect(&m_supplicant, &QProcess::readyRead, this, &Wifi::readSupplicant);
    connect(&m_dhcp, &QProcess::readyRead, this, &Wifi::readDhpc);
}

Wifi::~Wifi()
{
    // What the children still write has no reader once the log is gone.
    m_supplicant.disconnect();
    m_dhcp.disconnect();
    if (m_dhcp.state() != QProcess::NotRunning)
        SystemTool::stop(m_dhcp, StopTimeoutMs);
}

void Wifi::stopSystemNetworkServices()
{
    SystemTool::run(QStringLiteral("systemctl"), {QStringLiteral("stop"), QStringLiteral("dhcpcd")});
    SystemTool::run(QStringLiteral("systemctl"), {QStringLiteral("stop"), QStringLiteral("wpa_supplicant@wlan0")});
}

QString Wifi::connectWifi()
{
    // A list read as text is empty: an open network, or none, in place of the one meant.
    for (const char *key : {Settings::WifiEssid, Settings::WifiPassword}) {
        if (Settings::readsAsList(QLatin1String(key))) {
            qWarning() << "Not connecting to the factory network:" << key << "is a list";
            return operatorText("FAILED:") + QLatin1Char(' ') + Settings::listValueWarning(QLatin1String(key));
        }
    }
    const QString essid = QString::fromUtf8(Settings::value(QLatin1String(Settings::WifiEssid)));
    if (essid.isEmpty())
        return operatorText("FAILED: missing SSID");
    // 802.11 carries at most 32 bytes of name; the supplicant refuses the whole file for a longer one.
    if (essid.toLocal8Bit().size() > MaxNetworkNameBytes) {
        qWarning() << "Not connecting to the factory network: its name has" << essid.toLocal8Bit().size()
                   << "bytes, more than" << MaxNetworkNameBytes;
        return operatorText("FAILED: WiFi SSID longer than 32 bytes");
    }
    const QString passPhrase = QString::fromUtf8(Settings::value(QLatin1String(Settings::WifiPassword)));

    // Up to here nothing has been touched: a refused setting returns with a running supplicant and
    // DHCP client left as they were. From here on the old connection is given up, even if a later
    // step fails.
    SystemTool::stop(m_supplicant, StopTimeoutMs);
    qDebug() << "Killing the dhcp process" << &m_dhcp;
    SystemTool::stop(m_dhcp, StopTimeoutMs);

    const QString interface = QLatin1String(Interface);
    qDebug() << "Bringing interface up"
             << SystemTool::execute(QLatin1String(IfConfig), {interface, QStringLiteral("up")});
    qDebug() << "Setting wlan0 mode to managed:"
             << SystemTool::execute(QLatin1String(IwConfig), {interface, QStringLiteral("mode"), QStringLiteral("Managed")});

    // The file has to be in place before the supplicant starts, which is given its path with -c.
    if (!writeSupplicantConfiguration(supplicantConfiguration(essid, passPhrase))) {
        appendLog({QStringLiteral("Failed to create wifi settings file")});
        qWarning() << "Failed to open wifisettings file";
        return operatorText("FAILED: unable to write to disk");
    }

    // Also ends a supplicant that the system started.
    qDebug() << "Killing the wpa supplicant"
             << SystemTool::execute(QLatin1String(KillAll), {QStringLiteral("wpa_supplicant")});
    // start() does not wait for the program to do its work; what it prints arrives later through
    // readyRead.
    m_supplicant.start(DeviceRoot::program(QLatin1String(Supplicant)),
                       {QStringLiteral("-Dnl80211"), QStringLiteral("-i") + interface,
                        QStringLiteral("-c") + QLatin1String(SupplicantConfigFile)});

    qDebug() << "Killing the dhcp" << &m_dhcp;
    // A QProcess that is still running refuses another start, so a client that outlived the first
    // stop gets half a second to end by itself and is then stopped again.
    if (m_dhcp.state() != QProcess::NotRunning) {
        m_dhcp.waitForFinished(500);
        SystemTool::stop(m_dhcp, StopTimeoutMs);
    }
    qDebug() << "Starting the dhcp";
    // In the foreground, so that it ends with its process object.
    m_dhcp.start(DeviceRoot::program(QLatin1String(DhcpClient)), {QStringLiteral("-f"), QStringLiteral("-i"), interface});
    qDebug() << "DHCP started";
    return operatorText("OK");
}

void Wifi::disconnectWifi()
{
    // When the supplicant finishes, its signal also stops the once-a-second refresh of the signal
    // level.
    for (QProcess *process : {&m_supplicant, &m_dhcp}) {
        if (process->state() != QProcess::NotRunning)
            SystemTool::stop(*process, StopTimeoutMs);
    }
}

bool Wifi::isWifiConnected()
{
    const QString interface = QLatin1String(Interface);
    const QString wireless =
        QString::fromLocal8Bit(SystemTool::run(QLatin1String(IwConfig), {interface}, SystemTool::TimeoutMs));
    const QRegularExpressionMatch network = AssociatedNetwork.match(wireless);
    // Association comes first and the address after it, so without a network the second tool is
    // not run at all.
    if (!network.hasMatch()) {
        qDebug() << "No wifi match in" << wireless;
        return false;
    }
    qDebug() << "Wifi connected to:" << network.captured(1);

    const QString addresses =
        QString::fromLocal8Bit(SystemTool::run(QLatin1String(IfConfig), {interface}, SystemTool::TimeoutMs));
    const QRegularExpressionMatch address = Ipv4Address.match(addresses);
    // Associated but without an address counts as not connected: the DHCP client may still be
    // waiting for its lease.
    if (!address.hasMatch())
        return false;
    qDebug() << "Wifi address:" << address.captured(1);
    return true;
}

QString Wifi::getWifiStats()
{
    const QString wireless = QString::fromLocal8Bit(
        SystemTool::run(QLatin1String(IwConfig), {QLatin1String(Interface)}, SystemTool::TimeoutMs));
    // Name and level are taken from the same tool run, so they belong to the same moment; if
    // either is missing, neither is shown.
    const QRegularExpressionMatch network = AssociatedNetwork.match(wireless);
    const QRegularExpressionMatch signal = SignalLevel.match(wireless);
    if (!network.hasMatch() || !signal.hasMatch())
        return operatorText("Not connected");
    return operatorText("Access point:") + QLatin1Char(' ') + network.captured(1) + QLatin1Char('\n') +
           operatorText("WiFi strength:") + QLatin1Char(' ') + signal.captured(1);
}

void Wifi::readWifiStats()
{
    const QString stats =
        QString::fromLocal8Bit(SystemTool::run(QLatin1String(IwConfig), {QLatin1String(Interface)}, 1000));
    // The whole text is compared, so a change in one figure, such as the signal level, is enough
    // for the signal.
    if (stats == m_wifiStats)
        return;
    m_wifiStats = stats;
    emit wifiStatsChanged();
}

QString Wifi::testWifi()
{
    const QString connection = connectWifi();
    // The operator's text doubles as the status: anything but "OK" counts as a failure and is
    // handed on unchanged.
    if (connection != QLatin1String("OK")) {
        recordVerdict(false);
        return connection;
    }
    waitForLink();
    // The verdict is the link as it is once the wait is over.
    if (!isWifiConnected()) {
        recordVerdict(false);
        return operatorText("FAILED: Unable to establish connection");
    }
    // Reading the level also adds it to the samples behind the minimum, maximum and average.
    const int level = getWifiStrength();
    recordVerdict(true, {signalMeasurement(level)});
    return operatorText("WiFi OK") + QStringLiteral("\nWiFi Strength: ") + QString::number(level) +
           QStringLiteral("dB");
}

bool Wifi::waitForLink(const std::function<void()> &waiting)
{
    // A link that is already up returns without a sleep or a call of `waiting`. One that stays
    // down is checked 21 times, once here and once after each of 20 sleeps; the time the tools
    // take comes on top of the 20 seconds.
    bool connected = isWifiConnected();
    for (int sleeps = 0; !connected && sleeps < LinkWaitSeconds; ++sleeps) {
        if (waiting)
            waiting();
        QThread::sleep(1);
        if (waiting)
            waiting();
        connected = isWifiConnected();
    }
    return connected;
}

// The result text is stored empty, so a new verdict clears the signal figures of an earlier pass
// until recordSignalFigures sets them again. A failed store is not reported here; TestResults logs
// it and keeps it in stored().
void Wifi::recordVerdict(bool passed, const QJsonArray &measurements)
{
    if (passed)
        m_results.markOk(QLatin1String(TestName), QString(), measurements);
    else
        m_results.markFailed(QLatin1String(TestName), QString(), measurements);
}

void Wifi::recordSignalFigures()
{
    const QString test = QLatin1String(TestName);
    // After a failure, or before a first verdict, the result text is left alone.
    if (!m_results.okTests().contains(test))
        return;
    m_results.setResult(test, QStringLiteral("max: %1 dB, avg: %2 dB, min: %3 dB")
                                  .arg(getMaxWifiStrength())
                                  .arg(getAvgWifiStrength())
                                  .arg(getMinWifiStrength()));
}

QJsonObject Wifi::signalMeasurement(int level)
{
    return TestRecord::measurement(QStringLiteral("signal strength"), level, QStringLiteral("dB"));
}

int Wifi::getWifiStrength()
{
    QFile statistics(DeviceRoot::path(QLatin1String(WirelessStatistics)));
    if (!statistics.open(QIODevice::ReadOnly)) {
        qWarning() << "Unable to open /proc/net/wireless";
        return 0;
    }
    int level = 0;
    while (!statistics.atEnd()) {
        const QByteArray line = statistics.readLine();
        // From "wlan0: 0000 58. -52. -256 ..." the starred fields skip 0000 and 58. and level
        // becomes -52. Skipped fields do not count in the return value, so 1 means that the level
        // was read.
        if (std::sscanf(line.constData(), " wlan0: %*u %*f %d. %*d %*u %*u %*u %*u %*u %*u", &level) == 1)
            break;
        level = 0;
    }
    // 0 stands for no reading and must stay out of the samples: among -52 and -55 it would become
    // the maximum.
    if (level != 0)
        m_wifiStrengths.append(level);
    return level;
}

int Wifi::sampleStatistic(const char *key, int (*statistic)(const QVector<int> &))
{
    SettingsStore settings;
    // Samples live only as long as this object, so after a start the stored value answers until
    // the first reading. That reading then replaces the stored value and is not merged with it:
    // with -50 stored as maximum, a first sample of -55 makes it -55.
    if (m_wifiStrengths.isEmpty())
        return settings.value(QLatin1String(key), 0).toInt();
    const int value = statistic(m_wifiStrengths);
    // Every report asks; a value already stored is not written again.
    if (settings.value(QLatin1String(key)) != QVariant(value))
        settings.setValue(QLatin1String(key), value);
    return value;
}

int Wifi::getMaxWifiStrength()
{
    return sampleStatistic("wifimax", maximum);
}

int Wifi::getMinWifiStrength()
{
    return sampleStatistic("wifimin", minimum);
}

int Wifi::getAvgWifiStrength()
{
    return sampleStatistic("wifiavg", average);
}

QString Wifi::getLog() const
{
    return m_log.join(QLatin1Char('\n'));
}

void Wifi::appendLog(const QStringList &lines)
{
    for (const QString &line : lines) {
        // Room is made before the line is added: at 50 lines the oldest goes and the new one
        // brings the log back to 50.
        if (m_log.size() > LogLines - 1)
            m_log.removeFirst();
        m_log.append(line.trimmed());
    }
    emit logChanged();
}

void Wifi::readSupplicant()
{
    appendLog(outputLines(m_supplicant));
}

void Wifi::readDhpc()
{
    appendLog(outputLines(m_dhcp));
}

QByteArray Wifi::supplicantConfiguration(const QString &essid, const QString &passPhrase)
{
    const QByteArray name = essid.toLocal8Bit();
    const QByteArray pass = passPhrase.toLocal8Bit();
    QByteArray configuration = "network={\n";
    // The supplicant reads a quoted name as text and an unquoted one as hex digits, so a name like
    // a"b is written as 612262.
    configuration += "    ssid=" + (quotable(name) ? quoted(name) : name.toHex()) + '\n';
    // An empty pass phrase means an open network, for which the supplicant must be told to use no
    // key.
    if (pass.isEmpty()) {
        configuration += "    key_mgmt=NONE\n";
    } else {
        // The supplicant takes a quoted pass phrase of 8 to 63 bytes only, and names a refused one in its output;
        // 64 hex digits are the key itself, as the supplicant and 802.11 take them.
        const bool asText = quotable(pass) && pass.size() >= 8 && pass.size() <= 63;
        // The order of the cases is free of overlap: 64 digits are one byte too long for the
        // quoted form. The derivation is WPA's own, with the network name as salt, so it must use
        // the same bytes as the ssid line or the key will not fit the network. Its 32 bytes become
        // 64 hex digits, written without quotes, since in quotes they would be taken as a pass
        // phrase.
        const QByteArray key = asText       ? quoted(pass)
                               : isKey(pass) ? pass
                                            : QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha1, pass, name, 4096, 32)
                                                  .toHex();
        configuration += "    psk=" + key + '\n';
    }
    configuration += "}\n";
    return configuration;
}

bool Wifi::writeSupplicantConfiguration(const QByteArray &configuration)
{
    // Replaced whole: the supplicant never reads half a file, and nothing at the path is written through.
    return DeviceFile::replace(QLatin1String(SupplicantConfigFile), configuration, S_IRUSR | S_IWUSR) ==
           DeviceFile::Replaced;
}
