// Wi-Fi: the factory network (settings WifiEssid and WifiPassword) joined on wlan0 by our own wpa_supplicant
// and DHCP client, after the system's own network services have been stopped; the connection log of their
// output; the link as the wireless tools show it; signal samples with their minimum, maximum and average; and
// the Wi-Fi test. Tool runs block the caller, as every backend operation does.
#ifndef WIFI_H
#define WIFI_H

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVector>

#include <functional>

class TestResults;

class Wifi : public QObject
{
    Q_OBJECT

public:
    // The Wi-Fi test's verdict, which the report's upload gives as well.
    static constexpr char TestName[] = "wifi";

    explicit Wifi(TestResults &results, QObject *parent = nullptr);
    // The DHCP client is ended with us; the supplicant goes with its process object.
    ~Wifi() override;

    // At start: the system's DHCP client and supplicant leave wlan0 to us.
    void stopSystemNetworkServices();

    // (Re)starts the supplicant and the DHCP client for the factory network: "OK" once both are started (the
    // link comes up later, see isWifiConnected), else a failure text. Both texts are the operator's.
    QString connectWifi();
    void disconnectWifi();
    // Associated with a network and holding an IPv4 address.
    bool isWifiConnected();
    // "Access point: NAME\nWiFi strength: -52 dBm", or "Not connected".
    QString getWifiStats();
    // The wireless tool's whole report, refreshed by readWifiStats (wifiStatsChanged when it changed).
    QString wifiStats() const { return m_wifiStats; }
    void readWifiStats();
    // Connects and waits up to 20 s for the link; the verdict is recorded and the text says it.
    QString testWifi();
    // Checks the link and, while it is down, up to 20 times: waits a second and checks again. `waiting` runs
    // before and after each second (a caller keeps its screen updated); true when the link is up.
    bool waitForLink(const std::function<void()> &waiting = {});
    // The Wi-Fi test's verdict, stored.
    void recordVerdict(bool passed, const QJsonArray &measurements = {});
    // A passed Wi-Fi test's result text becomes the signal figures so far: "max: -50 dB, avg: -52 dB, min: -55 dB".
    void recordSignalFigures();

    // Signal level in dB from the kernel's statistics, 0 when there is none; every other reading is a sample.
    int getWifiStrength();
    // A signal level as the test record keeps it beside a Wi-Fi verdict.
    static QJsonObject signalMeasurement(int level);
    // Over the samples so far, also stored; with none yet, the value stored last (0 when none was).
    int getMaxWifiStrength();
    int getMinWifiStrength();
    int getAvgWifiStrength();

    // The latest lines of the supplicant and the DHCP client, at most 50, one logChanged per batch.
    QString getLog() const;
    void appendLog(const QStringList &lines);
    // What the supplicant and the DHCP client have written since the last read goes to the log.
    void readSupplicant();
    void readDhpc();

    // The supplicant configuration for a network. A name or pass phrase that the quoted form cannot carry
    // (quotes, control characters, a pass phrase of other than 8 to 63 bytes) is written as hex digits, the
    // pass phrase as the key WPA derives from it, so no text can add a line or a setting; 64 hex digits are
    // the key itself. connectWifi refuses a name over 32 bytes and a name or pass phrase that is a list.
    static QByteArray supplicantConfiguration(const QString &essid, const QString &passPhrase);

signals:
    void logChanged();
    void wifiStatsChanged();
    void wifiStrengthChanged();

private:
    // Private to its owner whatever was at the path before; false when it could not be written whole.
    static bool writeSupplicantConfiguration(const QByteArray &configuration);
    // One of the stored statistics: computed from the samples and stored, or the stored one.
    int sampleStatistic(const char *key, int (*statistic)(const QVector<int> &));

    TestResults &m_results;
    QProcess m_supplicant;
    QProcess m_dhcp;
    QTimer m_wifiStrengthTimer;
    QStringList m_log;
    QString m_wifiStats;
    QVector<int> m_wifiStrengths;
};

#endif
