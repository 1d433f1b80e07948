// The test application's backend: settings, verdicts, serial numbers and every hardware test the pages run.
#ifndef SYSTEMMONITOR_H
#define SYSTEMMONITOR_H

#include <QByteArray>
#include <QFile>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <vector>

// Result text per test name; stored as one settings value.
typedef QMap<QString, QString> QStringMap;

class SystemMonitor : public QObject
{
    Q_OBJECT

    Q_PROPERTY(int batteryLeft READ batteryLeft NOTIFY batteryChanged)
    Q_PROPERTY(bool charging READ isCharging NOTIFY chargingChanged)
    Q_PROPERTY(bool ntpEnabled READ isNtpEnabled NOTIFY ntpEnabledChanged)
    Q_PROPERTY(QString logOutput READ getLog NOTIFY logChanged)
    Q_PROPERTY(QString currentNetwork READ currentNetwork WRITE setCurrentNetwork NOTIFY currentNetworkChanged)
    Q_PROPERTY(QString wifiStats READ wifiStats NOTIFY wifiStatsChanged)
    Q_PROPERTY(QStringList failedTests READ failedTests WRITE setFailedTests NOTIFY testsChanged)
    Q_PROPERTY(QStringList okTests READ okTests WRITE setOkTests NOTIFY testsChanged)
    Q_PROPERTY(bool chargingDisabled READ chargingDisabled WRITE setChargingDisabled NOTIFY chargingDisabledChanged)
    Q_PROPERTY(QString wacomVersion READ wacomVersion NOTIFY wacomVersionChanged)
    Q_PROPERTY(bool automaticPoweroff READ automaticPoweroff WRITE setAutomaticPoweroff NOTIFY autoPowerOffChanged)

public:
    // The settings; the key of each is its name here.
    enum Setting {
        DeviceSN,
        PcbaSN,
        BatteryID,
        EpdID,
        WifiEssid,
        WifiPassword,
        FtpHost,
        FtpPath,
        FtpUsername,
        FtpPassword,
        CurrentTests,
        CurrentTestNum,
        MaintainMode,
        CurrentPage,
        BatTempMin,
        BatTempMax,
        TempTestTime,
        SocTempMin,
        SocTempMax,
        EpdAvgCurrentMin,
        EpdAvgCurrentMax,
        WifiAvgCurrentMin,
        WifiAvgCurrentMax,
        NormalAvgCurrentMin,
        NormalAvgCurrentMax,
        IdleAvgCurrentMin,
        IdleAvgCurrentMax
    };
    Q_ENUM(Setting)

    // The process-wide monitor, created on first use.
    static SystemMonitor *instance();

    // Public so tests can make monitors of their own; the application uses instance().
    explicit SystemMonitor(QObject *parent = nullptr);
    ~SystemMonitor() override;

    bool eventFilter(QObject *watched, QEvent *event) override;

    QString currentNetwork() const { return m_currentNetwork; }
    void setCurrentNetwork(const QString &network);
    QString wifiStats() const { return m_wifiStats; }
    QStringList failedTests() const { return m_failedTests; }
    void setFailedTests(const QStringList &tests);
    QStringList okTests() const { return m_okTests; }
    void setOkTests(const QStringList &tests);
    bool chargingDisabled() const { return m_chargingDisabled; }
    void setChargingDisabled(bool disabled);
    bool automaticPoweroff() const { return m_automaticPoweroff; }
    void setAutomaticPoweroff(bool enabled);
    QStringMap testResults() const { return m_testResults; }

    // Where the deployment defaults (network credentials, factory servers) are installed on the device.
    static const char DeploymentDefaultsFile[];
    // The factory time server (a deployment value), for the time service and the NTP client.
    static QString timeServer();

signals:
    void batteryChanged();
    void chargingChanged();
    void temperatureChanged();
    void voltageChanged();
    void logChanged();
    void currentNetworkChanged();
    void wifiStatsChanged();
    void testsChanged();
    void chargingDisabledChanged();
    void badBlocksOutputChanged();
    void cacheBenchOutputChanged();
    void wifiStrengthChanged();
    void ntpEnabledChanged();
    void wacomVersionChanged();
    void autoPowerOffChanged();

public slots:
    // Settings and results
    bool hasSetting(SystemMonitor::Setting setting);
    QByteArray getSetting(SystemMonitor::Setting setting);
    void setSetting(SystemMonitor::Setting setting, const QString &value);
    void setListSetting(SystemMonitor::Setting setting, const QStringList &value);
    void markOk(const QString &test, const QString &result = QString());
    void markFailed(const QString &test, const QString &result = QString());
    QString resultsFilename();
    void storeSerialNumbers();
    bool setEpdValues(const QString &value);

    // Files
    static QString getFileContents(const QString &filename);
    static QString getFileContents(const QString &filePath, const QString &attrName);
    static bool setFileContents(const QString &filename, const QString &contents);
    static bool setFileContentBytes(const QString &filename, const QByteArray &contents);

    // Battery, charger and USB power
    int batteryLeft() const { return int(m_batteryLeft); }
    bool isCharging();
    bool isChargerPluggedIn();
    QString getChargingSource();
    QString getFuelGaugeState();
    int getBatteryPercentage();
    int getVoltage();
    int getPowerUsage();
    QString disableCharging();
    QString enableCharging();
    void disableOtg();
    void enableOtg();
    void setPollInterval(int interval);
    void flushPowerLog();

    // Wi-Fi
    QString getLog() const;

    // Device parameters and firmware
    double getVcom();
    bool setVcom(double vcom);
    QString getTemperature();
    void setRtc(const QString &dateTimeString);
    void enableNtp();
    void disableNtp();
    bool isNtpEnabled();
    QString getKernelVersion();
    QString cpuId();
    QString cyttspVersion();
    QString wacomVersion();
    void upgradeFirmware();
    int measureLowPowerUsage(bool infinite);
    void testWdog();

    // Hand-over to the regular system
    void disableOurselves();

private slots:
    void checkBattery();

private:
    // The charging switch follows the VBUS line; callers set the line first. Both signals go every time.
    QString recordChargingSwitch(bool disabled);
    static QString settingName(Setting setting);
    void storeResults();
    void readSerialNumbers();
    void setupPowerLines();
    void openPowerLog();
    void writePowerLogLine(uint capacity, const QString &chargingSource);

    double m_batteryLeft = 100.0;
    QTimer m_pollTimer;
    bool m_charging = false;
    QStringList m_log;
    QString m_currentNetwork;
    QProcess *m_supplicant = nullptr;
    QProcess *m_dhcp = nullptr;
    QString m_wifiStats;
    int m_startCharge = 0;
    QStringList m_failedTests;
    QStringList m_okTests;
    bool m_chargingDisabled = false;
    QString m_memtestResult;
    QPointer<QProcess> m_badBlocks;
    QByteArray m_badBlocksOutput;
    QPointer<QProcess> m_cacheBench;
    QByteArray m_cacheBenchOutput;
    QTimer m_wifiStrengthTimer;
    bool m_automaticPoweroff = true;
    QStringMap m_testResults;
    QFile m_powerLog;
    std::vector<int> m_wifiStrengths;
};

#endif
