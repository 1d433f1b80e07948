// The test application's backend as QML and the rest of the program see it: one object with every setting,
// verdict, measurement and device operation the pages use. It forwards to one unit per area (settings and
// results, power, clock, device parameters, hand-over, Wi-Fi, storage and memory, report), which do the work.
#ifndef SYSTEMMONITOR_H
#define SYSTEMMONITOR_H

#include "backend/deviceparameters.h"
#include "backend/powersupply.h"
#include "backend/settingsstore.h"
#include "backend/storageandmemory.h"
#include "backend/systemclock.h"
#include "backend/testreport.h"
#include "backend/testresults.h"
#include "backend/wifi.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>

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
    Q_PROPERTY(int wifiStrength READ getWifiStrength NOTIFY wifiStrengthChanged)
    Q_PROPERTY(QString badBlocksOutput READ badBlocksOutput NOTIFY badBlocksOutputChanged)
    Q_PROPERTY(QString cacheBenchOutput READ cacheBenchOutput NOTIFY cacheBenchOutputChanged)
    Q_PROPERTY(QString wacomVersion READ wacomVersion NOTIFY wacomVersionChanged)
    Q_PROPERTY(bool automaticPoweroff READ automaticPoweroff WRITE setAutomaticPoweroff NOTIFY autoPowerOffChanged)
    // Empty unless the device is set up wrongly; the settings page shows it.
    Q_PROPERTY(QString configurationWarning READ configurationWarning CONSTANT)
    // False while the verdicts as they are now could not be written to the settings store.
    Q_PROPERTY(bool resultsStored READ resultsStored NOTIFY resultsStoredChanged)

public:
    // The settings; the key of each is its name here, its default and kind are in Settings::definitions().
    enum Setting {
        // The report code reads some of these by literal key, such as "FtpHost", so renaming an
        // enumerator means changing the text there too.
        DeviceSN,
        PcbaSN,
        BatteryID,
        EpdID,
        WifiEssid,
        WifiPassword,
        // A host, or host and port with a colon between: "server:2121" gives port 2121 in the
        // report's upload URL, while a last part that is no number is ignored.
        FtpHost,
        // The folder on the server; the report's file name is appended, after a slash if the value
        // does not end in one.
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
    // Puts the enumerator names into the meta-object, where QMetaEnum can turn a value into its
    // name; it has to follow the enum it names.
    Q_ENUM(Setting)

    // The process-wide monitor, created on first use.
    static SystemMonitor *instance();

    // Public so tests can make monitors of their own; the application uses instance().
    explicit SystemMonitor(QObject *parent = nullptr);
    ~SystemMonitor() override;

    bool eventFilter(QObject *watched, QEvent *event) override;

    QString currentNetwork() const { return m_currentNetwork; }
    void setCurrentNetwork(const QString &network);
    QString wifiStats() const { return m_wifi.wifiStats(); }
    QStringList failedTests() const { return m_results.failedTests(); }
    void setFailedTests(const QStringList &tests) { m_results.setFailedTests(tests); }
    QStringList okTests() const { return m_results.okTests(); }
    void setOkTests(const QStringList &tests) { m_results.setOkTests(tests); }
    bool chargingDisabled() const { return m_power.chargingDisabled(); }
    void setChargingDisabled(bool disabled) { m_power.setChargingDisabled(disabled); }
    bool automaticPoweroff() const { return m_power.automaticPoweroff(); }
    void setAutomaticPoweroff(bool enabled) { m_power.setAutomaticPoweroff(enabled); }
    QStringMap testResults() const { return m_results.results(); }
    QString configurationWarning() const { return m_configurationWarning; }
    bool resultsStored() const { return m_results.stored(); }

    // Where the deployment defaults (network credentials, factory servers) are installed on the device.
    static constexpr const auto &DeploymentDefaultsFile = SettingsStore::DeploymentDefaultsFile;
    // The factory time server (a deployment value), for the time service and the NTP client.
    static QString timeServer() { return SystemClock::timeServer(); }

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
    void resultsStoredChanged();

public slots:
    // Settings and results
    bool hasSetting(SystemMonitor::Setting setting);
    QByteArray getSetting(SystemMonitor::Setting setting);
    void setSetting(SystemMonitor::Setting setting, const QString &value);
    void setListSetting(SystemMonitor::Setting setting, const QStringList &value);
    // True once the verdict is on disk. The measurements the page judged go into the test record: a list of
    // objects with name, value and unit, and the limits "low" and "high" it was judged against, where it has them.
    bool markOk(const QString &test, const QString &result = QString(), const QVariantList &measurements = {})
    {
        return m_results.markOk(test, result, TestRecord::measurements(measurements));
    }
    bool markFailed(const QString &test, const QString &result = QString(), const QVariantList &measurements = {})
    {
        return m_results.markFailed(test, result, TestRecord::measurements(measurements));
    }
    // The window shows a page (empty: the front page) in a sequence (empty: none) at a position (-1: none).
    void pageShown(const QString &page, const QString &sequence, int position)
    {
        m_results.record().pageShown(page, sequence, position);
    }
    // Another try at writing the verdicts after a failed store.
    bool storeResults() { return m_results.store(); }
    QString resultsFilename();
    void storeSerialNumbers();
    bool setEpdValues(const QString &value) { return m_parameters.setEpdValues(value); }

    // Files
    static QString getFileContents(const QString &filename);
    static QString getFileContents(const QString &filePath, const QString &attrName);
    static bool setFileContents(const QString &filename, const QString &contents);
    static bool setFileContentBytes(const QString &filename, const QByteArray &contents);

    // Battery, charger and USB power
    int batteryLeft() const { return m_power.batteryLeft(); }
    bool isCharging() { return m_power.isCharging(); }
    bool isChargerPluggedIn() { return m_power.isChargerPluggedIn(); }
    QString getChargingSource() { return m_power.getChargingSource(); }
    QString getFuelGaugeState() { return m_power.getFuelGaugeState(); }
    // NaN when the gauge gives no number: the pages say so rather than show one.
    double getBatteryPercentage() { return m_power.getBatteryPercentage(); }
    double getBatteryCapacity() { return m_power.getBatteryCapacity(); }
    double getVoltage() { return m_power.getVoltage(); }
    double getPowerUsage() { return m_power.getPowerUsage(); }
    QString disableCharging() { return m_power.disableCharging(); }
    QString enableCharging() { return m_power.enableCharging(); }
    void disableOtg() { m_power.disableOtg(); }
    void enableOtg() { m_power.enableOtg(); }
    void setPollInterval(int interval) { m_power.setPollInterval(interval); }
    void flushPowerLog() { m_power.flushPowerLog(); }

    // Wi-Fi
    QString connectWifi() { return m_wifi.connectWifi(); }
    void disconnectWifi() { m_wifi.disconnectWifi(); }
    bool isWifiConnected() { return m_wifi.isWifiConnected(); }
    QString getWifiStats() { return m_wifi.getWifiStats(); }
    QString testWifi() { return m_wifi.testWifi(); }
    int getWifiStrength() { return m_wifi.getWifiStrength(); }
    int getMaxWifiStrength() { return m_wifi.getMaxWifiStrength(); }
    int getMinWifiStrength() { return m_wifi.getMinWifiStrength(); }
    int getAvgWifiStrength() { return m_wifi.getAvgWifiStrength(); }
    // Backs the logOutput property: this is the Wi-Fi unit's log, not the test report that
    // writeLog() writes.
    QString getLog() const { return m_wifi.getLog(); }

    // Storage, memory and USB stick
    void startBadBlocks() { m_storage.startBadBlocks(); }
    void abortBadBlocks() { m_storage.abortBadBlocks(); }
    QString badBlocksOutput() { return m_storage.badBlocksOutput(); }
    void startCacheBench() { m_storage.startCacheBench(); }
    void abortCacheBench() { m_storage.abortCacheBench(); }
    QString cacheBenchOutput() { return m_storage.cacheBenchOutput(); }
    QString checkMemory() { return m_storage.checkMemory(); }
    bool checkForUsbDisk() { return m_storage.checkForUsbDisk(); }
    bool testUsbDisk() { return m_storage.testUsbDisk(); }

    // Device parameters and firmware
    double getVcom() { return m_parameters.getVcom(); }
    QString vcomText() { return m_parameters.vcomText(); }
    bool setVcom(double vcom) { return m_parameters.setVcom(vcom); }
    QString getTemperature();
    void setRtc(const QString &dateTimeString) { m_clock.setRtc(dateTimeString); }
    void enableNtp() { m_clock.enableNtp(); }
    void disableNtp() { m_clock.disableNtp(); }
    bool isNtpEnabled() { return m_clock.isNtpEnabled(); }
    QString getKernelVersion() { return m_parameters.getKernelVersion(); }
    QString cpuId() { return m_parameters.cpuId(); }
    QString cyttspVersion() { return m_parameters.cyttspVersion(); }
    QString wacomVersion() { return m_parameters.wacomVersion(); }
    void upgradeFirmware() { m_parameters.upgradeFirmware(); }
    double measureLowPowerUsage(bool infinite) { return m_parameters.measureLowPowerUsage(infinite); }
    void testWdog();

    // Test report and its upload
    QString getResults() { return m_report.getResults(); }
    // Returns only when the upload has ended or an earlier step has failed. Events are handled in
    // the meantime, so timers and other slots can run before it returns. After an upload attempt
    // the Wi-Fi is disconnected, even if it was up before the call.
    QString writeLog() { return m_report.writeLog(); }

    // Hand-over to the regular system
    void disableOurselves();

private slots:
    void checkBattery() { m_power.checkBattery(); }
    void readSupplicant() { m_wifi.readSupplicant(); }
    void readDhpc() { m_wifi.readDhpc(); }
    void readWifiStats() { m_wifi.readWifiStats(); }

private:
    static QString settingName(Setting setting);

    // Declared first because members are built in this order and destroyed in reverse: m_wifi,
    // m_storage and m_report are given a reference to it and must not be built before it or
    // outlive it.
    TestResults m_results;
    PowerSupply m_power;
    SystemClock m_clock;
    DeviceParameters m_parameters{m_power};
    Wifi m_wifi{m_results};
    StorageAndMemory m_storage{m_results};
    // Stays below the units it refers to; moved above m_wifi or m_parameters, it would be handed
    // objects not yet built.
    TestReport m_report{m_results, m_wifi, m_parameters};
    QString m_currentNetwork;
    QString m_configurationWarning;
};

#endif
