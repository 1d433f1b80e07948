#include "systemmonitor.h"

#include "devicefile.h"
#include "handover.h"
#include "settings.h"

#include <QCoreApplication>
#include <QDebug>
#include <QMetaEnum>

SystemMonitor *SystemMonitor::instance()
{
    // Made on the first call, which therefore waits for the whole start sequence in the
    // constructor. The application object should exist by then, because the event filter is
    // installed only if it does.
    static SystemMonitor monitor;
    return &monitor;
}

SystemMonitor::SystemMonitor(QObject *parent)
    : QObject(parent)
{
    connect(&m_results, &TestResults::changed, this, &SystemMonitor::testsChanged);
    connect(&m_results, &TestResults::storedChanged, this, &SystemMonitor::resultsStoredChanged);
    connect(&m_power, &PowerSupply::batteryChanged, this, &SystemMonitor::batteryChanged);
    connect(&m_power, &PowerSupply::chargingChanged, this, &SystemMonitor::chargingChanged);
    connect(&m_power, &PowerSupply::chargingDisabledChanged, this, &SystemMonitor::chargingDisabledChanged);
    connect(&m_power, &PowerSupply::autoPowerOffChanged, this, &SystemMonitor::autoPowerOffChanged);
    connect(&m_clock, &SystemClock::ntpEnabledChanged, this, &SystemMonitor::ntpEnabledChanged);
    connect(&m_parameters, &DeviceParameters::wacomVersionChanged, this, &SystemMonitor::wacomVersionChanged);
    connect(&m_wifi, &Wifi::logChanged, this, &SystemMonitor::logChanged);
    connect(&m_wifi, &Wifi::wifiStatsChanged, this, &SystemMonitor::wifiStatsChanged);
    connect(&m_wifi, &Wifi::wifiStrengthChanged, this, &SystemMonitor::wifiStrengthChanged);
    connect(&m_storage, &StorageAndMemory::badBlocksOutputChanged, this, &SystemMonitor::badBlocksOutputChanged);
    connect(&m_storage, &StorageAndMemory::cacheBenchOutputChanged, this, &SystemMonitor::cacheBenchOutputChanged);
    connect(&m_report, &TestReport::wifiStrengthChanged, this, &SystemMonitor::wifiStrengthChanged);

    // Without the deployment defaults there is no Wi-Fi pass phrase, FTP server or time server: say so once.
    QStringList warnings;
    if (!SettingsStore::deploymentDefaultsReadable()) {
        warnings << tr("Deployment defaults missing: %1").arg(QLatin1String(DeploymentDefaultsFile));
        qWarning() << "DEPLOYMENT DEFAULTS MISSING:" << DeploymentDefaultsFile
                   << "is not readable; no Wi-Fi pass phrase, FTP server, FTP password or time server is set";
    }
    // A text setting written by hand with an unquoted comma would read as empty (an open network, no password).
    const QMetaEnum settings = QMetaEnum::fromType<Setting>();
    for (int i = 0; i < settings.keyCount(); ++i) {
        const QString key = QLatin1String(settings.key(i));
        if (settings.value(i) != CurrentTests && Settings::readsAsList(key)) {
            warnings << Settings::listValueWarning(key);
            qWarning() << "SETTING IS A LIST:" << key << "is not used; write its value in double quotes";
        }
    }
    m_configurationWarning = warnings.join(QLatin1Char('\n'));

    // The stored verdicts are read as m_results is made.
    m_parameters.logCommandLineAfterWatchdogTest();
    m_power.setupPowerLines();

    if (QCoreApplication::instance())
        QCoreApplication::instance()->installEventFilter(this);

    m_power.startPolling();
    Settings::readSerialNumbers();
    m_power.recordStartCharge();
    m_wifi.stopSystemNetworkServices();

    qDebug() << "Monitor initialized";
    m_storage.readBootMemoryTest();

    // Back from the watchdog test's reset.
    if (m_parameters.resetByWatchdog())
        m_results.markOk(QStringLiteral("wdog"), QString(),
                         {TestRecord::measurement(QStringLiteral("reset by watchdog"), true, QString())});

    // The factory network, whatever the outcome: the pages show it and the report upload needs it.
    m_wifi.connectWifi();
    m_clock.enableNtp();
    m_power.openPowerLog();
}

SystemMonitor::~SystemMonitor()
{
    // Stops both runs while all members still exist, since their finished slots write to m_results
    // and emit signals relayed by this object. With nothing running, each call only logs a
    // message.
    m_storage.abortBadBlocks();
    m_storage.abortCacheBench();
}

bool SystemMonitor::eventFilter(QObject *watched, QEvent *event)
{
    // When the battery handler returns true, the event goes no further and the base class is not
    // asked.
    return m_power.handleCriticalBatteryKey(event) || QObject::eventFilter(watched, event);
}

// ---- Settings and results ----

QString SystemMonitor::settingName(Setting setting)
{
    // The enumerator's spelling is the key, so renaming one cuts it off from its stored value and
    // its default. A number outside the enumeration gives an empty key.
    return QLatin1String(QMetaEnum::fromType<Setting>().valueToKey(setting));
}

bool SystemMonitor::hasSetting(Setting setting)
{
    // Asks the store without the defaults: a setting that has only a default can give false here
    // while getSetting still returns a value.
    return Settings::contains(settingName(setting));
}

QByteArray SystemMonitor::getSetting(Setting setting)
{
    return Settings::value(settingName(setting));
}

void SystemMonitor::setSetting(Setting setting, const QString &value)
{
    Settings::setValue(settingName(setting), value);
}

void SystemMonitor::setListSetting(Setting setting, const QStringList &value)
{
    Settings::setList(settingName(setting), value);
}

QString SystemMonitor::resultsFilename()
{
    return Settings::resultsFilename();
}

void SystemMonitor::storeSerialNumbers()
{
    Settings::storeSerialNumbers();
}

void SystemMonitor::setCurrentNetwork(const QString &network)
{
    // Setting the same name again emits nothing, which keeps a two-way binding from going round in
    // circles.
    if (network == m_currentNetwork)
        return;
    m_currentNetwork = network;
    emit currentNetworkChanged();
}

// ---- File helpers ----

QString SystemMonitor::getFileContents(const QString &filename)
{
    return DeviceFile::read(filename);
}

QString SystemMonitor::getFileContents(const QString &filePath, const QString &attrName)
{
    return DeviceFile::read(filePath, attrName);
}

bool SystemMonitor::setFileContents(const QString &filename, const QString &contents)
{
    return DeviceFile::write(filename, contents);
}

bool SystemMonitor::setFileContentBytes(const QString &filename, const QByteArray &contents)
{
    return DeviceFile::writeBytes(filename, contents);
}

// ---- Device parameters ----

QString SystemMonitor::getTemperature()
{
    // The signature is the message: the log shows which face operation read the panel.
    qDebug() << Q_FUNC_INFO;
    return m_parameters.getTemperature();
}

// ---- Hand-over to the regular system ----

void SystemMonitor::disableOurselves()
{
    HandOver::disableOurselves();
}
