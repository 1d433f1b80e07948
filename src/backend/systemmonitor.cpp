#include "systemmonitor.h"

#include "application.h"
#include "devroot_qt.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLocale>
#include <QMetaEnum>
#include <QSettings>
#include <QThread>
#include <QTimer>

#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

const char SystemMonitor::DeploymentDefaultsFile[] = "/etc/noteva-test/defaults.ini";

namespace {

const char BootPartition[] = "/dev/mmcblk1boot1";
const char BootPartitionLock[] = "/sys/block/mmcblk1boot1/force_ro";

const char FuelGaugeDir[] = "/sys/class/power_supply/bq27441-0/";
const char FuelGaugeDebugDir[] = "/sys/kernel/debug/bq27441/";
const char ChargerOnline[] = "/sys/class/power_supply/imx_usb_charger/online";
const char ChargerType[] = "/sys/class/power_supply/imx_usb_charger/type";
const char GpioExport[] = "/sys/class/gpio/export";
const char ChargingStatusLine[] = "97";
const char VbusControlLine[] = "111";
const char PowerLogFile[] = "/home/root/powerlog.csv";
const char PowerLogHeader[] =
    "Timestamp,IsCharging,mA,mV,mAh,%,0.1C,charge_full,FullAvailableCap,FullChargeCapFiltered,"
    "FullChargeCapUnfiltered,MaxLoadCurrent,RemainingCapFiltered,RemainingCapUnfiltered,RemainingCapacity,"
    "StandbyCurrent,StateOfChargeUnfiltered,StateOfHealth,StateOfHealthStatus,DeltaVoltage\n";
const char *const FuelGaugeRegisters[] = {
    "FullAvailableCap", "FullChargeCapFiltered", "FullChargeCapUnfiltered", "MaxLoadCurrent",
    "RemainingCapFiltered", "RemainingCapUnfiltered", "RemainingCapacity", "StandbyCurrent",
    "StateOfChargeUnfiltered", "StateOfHealth", "StateOfHealthStatus", "DeltaVoltage"};
// Capacity below this ends the application when not charging.
const uint EmptyBatteryPercent = 5;

const char VcomFile[] = "/sys/bus/i2c/drivers/max17135/0-0048/max17135-pmic/vcom";
const char PanelTemperatureFile[] = "/sys/bus/i2c/drivers/max17135/0-0048/max17135-sns/temp2_input";
const char CpuIdFiles[][32] = {"/sys/fsl_otp/HW_OCOTP_CFG0", "/sys/fsl_otp/HW_OCOTP_CFG1"};
const char TouchVersionFile[] = "/sys/bus/i2c/devices/2-0024/ic_ver";
const char PenVersionFile[] = "/sys/bus/i2c/devices/1-0009/input/input0/id/version";
const char TouchUpgradeSwitch[] = "/sys/bus/i2c/devices/2-0024/manual_upgrade";
const char TouchFirmwareLoading[] = "/sys/bus/i2c/devices/2-0024/firmware/cyttsp5_fw_manual_upgrade/loading";
const char TouchFirmwareData[] = "/sys/bus/i2c/devices/2-0024/firmware/cyttsp5_fw_manual_upgrade/data";
const char TouchFirmwareImage[] = ":/TSG6XL.EINK.10.3inch.v0004.bin";
const char PenFirmwareImage[] = "/lib/firmware/W9013_0734.hex";
const char SuspendTestDelay[] = "/sys/module/suspend/parameters/pm_test_delay";
const char SuspendTestMode[] = "/sys/power/pm_test";
const char SuspendTrigger[] = "/sys/power/state";
const char TimeConfig[] = "/etc/systemd/timesyncd.conf";
const char TimeConfigBackup[] = "/etc/systemd/timesyncd.conf.backup";
const char HwClock[] = "/sbin/hwclock";
const char TimeDateCtl[] = "/usr/bin/timedatectl";
const int ToolTimeoutMs = 30000;

const char OtherRootDevice[] = "/dev/mmcblk1p3";
const char OtherRootMount[] = "/mnt/mmcblk1p3";
const char OtherRootBoot[] = "/mnt/mmcblk1p3/boot/";
const char BootSplash[] = "/var/lib/uboot/splash.bmp";
const char RegularSplash[] = "/usr/share/noteva/splash.bmp";
const char BootEnvironment[] = "/var/lib/uboot/uboot.env";
const char InstalledKernel[] = "/boot/zImage";
const char InstalledDeviceTree[] = "/boot/nimbus-one.dtb";
const char BootArguments[] = "setenv bootargs console=${console},${baudrate} systemd.crash_reboot=true "
                             "root=/dev/mmcblk1p${active_partition} rootwait rw por=${por};";

// Runs a system tool and returns its standard output; the exit code is not looked at.
QByteArray runTool(const QString &program, const QStringList &arguments, int timeoutMs = -1)
{
    QProcess process;
    process.start(DeviceRoot::program(program), arguments);
    if (!process.waitForStarted()) {
        qWarning() << "Failed to start" << program;
        return QByteArray();
    }
    process.waitForFinished(timeoutMs);
    return process.readAllStandardOutput();
}

// Writes the system clock to the hardware clock in the background.
void startClockSync()
{
    if (!QProcess::startDetached(DeviceRoot::program(QLatin1String(HwClock)), {QStringLiteral("-w")}))
        qWarning() << "Failed to start" << HwClock;
}

// A number as C's strtol reads it with base 0: "0x" hexadecimal, a leading 0 octal, else decimal.
long cInteger(const QString &text)
{
    const QByteArray bytes = text.toLatin1();
    return std::strtol(bytes.constData(), nullptr, 0);
}

bool copyRecursively(const QString &source, const QString &destination, bool overwrite)
{
    const QDir sourceDir(source);
    const QDir destinationDir(destination);
    for (const QString &name : sourceDir.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Unsorted)) {
        const QString target = destinationDir.filePath(name);
        if (QFileInfo::exists(target) || QFileInfo(target).isSymLink()) {
            if (!overwrite)
                continue;
            if (!QFile::remove(target))
                return false;
        }
        if (!QFile::copy(sourceDir.filePath(name), target))
            return false;
    }
    for (const QString &name : sourceDir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Unsorted)) {
        const QString target = destinationDir.filePath(name);
        if (!QDir().mkpath(target))
            return false;
        if (!copyRecursively(sourceDir.filePath(name), target, overwrite))
            return false;
    }
    return true;
}

// The first entry of the other root's boot folder matching the pattern, as a device path.
QString firstBootFile(const QString &pattern)
{
    const QDir boot(DeviceRoot::path(QLatin1String(OtherRootBoot)));
    for (const QFileInfo &entry : boot.entryInfoList({pattern}, QDir::NoFilter, QDir::Unsorted)) {
        if (!entry.absoluteFilePath().isEmpty())
            return QLatin1String(OtherRootBoot) + entry.fileName();
    }
    return QString();
}

// Replaces an installed file by one from the other root; true when the copy worked.
bool installFile(const QString &source, const char *destination)
{
    QFile::remove(DeviceRoot::path(QLatin1String(destination)));
    return QFile::copy(DeviceRoot::path(source), DeviceRoot::path(QLatin1String(destination)));
}

QString gpioAttribute(const char *line, const char *attribute)
{
    return QStringLiteral("/sys/class/gpio/gpio%1/%2").arg(QLatin1String(line), QLatin1String(attribute));
}

QString joinPath(const QString &dir, const QString &name)
{
    return dir.endsWith(QLatin1Char('/')) ? dir + name : dir + QLatin1Char('/') + name;
}

// First line of an attribute, for the power log's register columns.
QByteArray getLineFromFile(const QString &dir, const QString &name)
{
    const QString filename = joinPath(dir, name);
    QFile file(DeviceRoot::path(filename));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        qWarning() << "Unable to open file:" << filename;
        return QByteArray();
    }
    return file.readLine().trimmed();
}

qint64 fuelGaugeValue(const char *attribute)
{
    return SystemMonitor::getFileContents(QLatin1String(FuelGaugeDir), QLatin1String(attribute)).toLongLong();
}

// The store holds the Wi-Fi pass phrase and the FTP password, so its file is made private before the settings
// library writes it (the library keeps the permissions of an existing file when it replaces it).
class PrivateSettings : public QSettings
{
public:
    PrivateSettings()
    {
        const QString path = fileName();
        QDir().mkpath(QFileInfo(path).absolutePath());
        const QByteArray native = QFile::encodeName(path);
        const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR);
        if (fd >= 0)
            ::close(fd);
        ::chmod(native.constData(), S_IRUSR | S_IWUSR);
    }
};

// Defaults that belong to the deployment rather than to the program.
QVariant deploymentDefault(const QString &key)
{
    const QString path = DeviceRoot::path(QLatin1String(SystemMonitor::DeploymentDefaultsFile));
    if (!QFileInfo(path).isReadable()) {
        qWarning() << "Unable to read deployment defaults" << SystemMonitor::DeploymentDefaultsFile;
        return QVariant();
    }
    return QSettings(path, QSettings::IniFormat).value(QStringLiteral("defaults/") + key);
}

QVariant defaultValue(SystemMonitor::Setting setting, const QString &key)
{
    switch (setting) {
    case SystemMonitor::WifiEssid:
        return QStringLiteral("QX2931");
    case SystemMonitor::FtpPath:
        return QStringLiteral("/E-BOOK Test log/");
    case SystemMonitor::FtpUsername:
        return QStringLiteral("CIBU-noteva");
    case SystemMonitor::WifiPassword:
    case SystemMonitor::FtpHost:
    case SystemMonitor::FtpPassword:
        return deploymentDefault(key);
    case SystemMonitor::BatTempMin:
    case SystemMonitor::SocTempMin:
        return QStringLiteral("19");
    case SystemMonitor::BatTempMax:
    case SystemMonitor::SocTempMax:
        return QStringLiteral("25");
    case SystemMonitor::TempTestTime:
        return QStringLiteral("5");
    case SystemMonitor::EpdAvgCurrentMin:
    case SystemMonitor::NormalAvgCurrentMin:
        return QStringLiteral("410");
    case SystemMonitor::EpdAvgCurrentMax:
        return QStringLiteral("545");
    case SystemMonitor::WifiAvgCurrentMin:
        return QStringLiteral("180");
    case SystemMonitor::WifiAvgCurrentMax:
        return QStringLiteral("260");
    case SystemMonitor::NormalAvgCurrentMax:
        return QStringLiteral("510");
    case SystemMonitor::IdleAvgCurrentMin:
        return QStringLiteral("100");
    case SystemMonitor::IdleAvgCurrentMax:
        return QStringLiteral("200");
    default:
        return QVariant();
    }
}

bool isSecret(SystemMonitor::Setting setting)
{
    return setting == SystemMonitor::WifiPassword || setting == SystemMonitor::FtpPassword;
}

} // namespace

QString SystemMonitor::timeServer()
{
    return deploymentDefault(QStringLiteral("NtpServer")).toString();
}

SystemMonitor *SystemMonitor::instance()
{
    static SystemMonitor monitor;
    return &monitor;
}

SystemMonitor::SystemMonitor(QObject *parent)
    : QObject(parent)
    , m_supplicant(new QProcess(this))
    , m_dhcp(new QProcess(this))
    , m_powerLog(DeviceRoot::path(QLatin1String(PowerLogFile)))
{
    qRegisterMetaType<QStringMap>("QStringMap");
    qRegisterMetaTypeStreamOperators<QStringMap>("QStringMap");

    {
        PrivateSettings settings;
        if (settings.value(QStringLiteral("wdogtest"), false).toBool())
            qDebug() << "kernel command line:" << getFileContents(QStringLiteral("/proc/cmdline"));
        m_failedTests = settings.value(QStringLiteral("failedtests")).toStringList();
        m_okTests = settings.value(QStringLiteral("oktests")).toStringList();
        m_testResults = settings.value(QStringLiteral("testresults")).value<QStringMap>();
    }

    setupPowerLines();

    if (QCoreApplication::instance())
        QCoreApplication::instance()->installEventFilter(this);

    m_wifiStrengthTimer.setInterval(1000);
    m_pollTimer.setInterval(1000);
    connect(&m_pollTimer, &QTimer::timeout, this, &SystemMonitor::checkBattery);
    m_pollTimer.start();

    readSerialNumbers();

    m_startCharge = int(fuelGaugeValue("charge_now") / 1000);

    qDebug() << "Monitor initialized";

    // Back from the watchdog test's reset.
    if (getFileContents(QStringLiteral("/proc/cmdline")).contains(QLatin1String("por=wdog")))
        markOk(QStringLiteral("wdog"));

    enableNtp();

    openPowerLog();
}

SystemMonitor::~SystemMonitor()
{
    if (m_dhcp->state() != QProcess::NotRunning) {
        m_dhcp->terminate();
        if (!m_dhcp->waitForFinished(1000))
            m_dhcp->kill();
    }
}

// ---- Settings and results ----

QString SystemMonitor::settingName(Setting setting)
{
    return QLatin1String(QMetaEnum::fromType<Setting>().valueToKey(setting));
}

bool SystemMonitor::hasSetting(Setting setting)
{
    PrivateSettings settings;
    return settings.contains(settingName(setting));
}

QByteArray SystemMonitor::getSetting(Setting setting)
{
    const QString key = settingName(setting);
    const QVariant fallback = defaultValue(setting, key);
    if (!fallback.isValid())
        qWarning() << "No default value set for" << key;
    PrivateSettings settings;
    return settings.value(key, fallback).toByteArray();
}

void SystemMonitor::setSetting(Setting setting, const QString &value)
{
    const QString key = settingName(setting);
    if (isSecret(setting))
        qDebug() << "Setting" << key << "to";
    else
        qDebug() << "Setting" << key << "to" << value;
    PrivateSettings settings;
    settings.setValue(key, value);
}

void SystemMonitor::setListSetting(Setting setting, const QStringList &value)
{
    const QString key = settingName(setting);
    if (isSecret(setting))
        qDebug() << "Setting" << key << "to";
    else
        qDebug() << "Setting" << key << "to" << value;
    PrivateSettings settings;
    settings.setValue(key, value);
}

void SystemMonitor::markOk(const QString &test, const QString &result)
{
    m_failedTests.removeAll(test);
    if (!m_okTests.contains(test))
        m_okTests.append(test);
    emit testsChanged();
    qDebug() << "mark ok" << m_okTests << m_failedTests;
    m_testResults[test] = result;
    storeResults();
}

void SystemMonitor::markFailed(const QString &test, const QString &result)
{
    m_okTests.removeAll(test);
    if (!m_failedTests.contains(test))
        m_failedTests.append(test);
    emit testsChanged();
    qDebug() << "mark failed" << m_okTests << m_failedTests;
    m_testResults[test] = result;
    storeResults();
}

// On disk before returning: the operator may pull the battery right after a verdict.
void SystemMonitor::storeResults()
{
    PrivateSettings settings;
    settings.setValue(QStringLiteral("oktests"), m_okTests);
    settings.setValue(QStringLiteral("failedtests"), m_failedTests);
    settings.setValue(QStringLiteral("testresults"), QVariant::fromValue(m_testResults));
    settings.sync();
}

void SystemMonitor::setCurrentNetwork(const QString &network)
{
    if (network == m_currentNetwork)
        return;
    m_currentNetwork = network;
    emit currentNetworkChanged();
}

void SystemMonitor::setFailedTests(const QStringList &tests)
{
    if (tests == m_failedTests)
        return;
    m_failedTests = tests;
    emit testsChanged();
}

void SystemMonitor::setOkTests(const QStringList &tests)
{
    if (tests == m_okTests)
        return;
    m_okTests = tests;
    emit testsChanged();
}

void SystemMonitor::setChargingDisabled(bool disabled)
{
    if (disabled == m_chargingDisabled)
        return;
    m_chargingDisabled = disabled;
    emit chargingDisabledChanged();
}

void SystemMonitor::setAutomaticPoweroff(bool enabled)
{
    if (enabled == m_automaticPoweroff)
        return;
    m_automaticPoweroff = enabled;
    emit autoPowerOffChanged();
}

QString SystemMonitor::resultsFilename()
{
    return QStringLiteral("result-SN") + QString::fromUtf8(getSetting(DeviceSN)) + QStringLiteral(".txt");
}

// ---- Serial numbers on the second eMMC boot partition ----

void SystemMonitor::storeSerialNumbers()
{
    if (!setFileContents(QLatin1String(BootPartitionLock), QStringLiteral("0"))) {
        qWarning() << "Unable to unlock 2. boot partition";
        return;
    }
    QFile partition(DeviceRoot::path(QLatin1String(BootPartition)));
    if (!partition.open(QIODevice::ReadWrite)) {
        qWarning() << "Unable to open 2. boot partition for writing";
        return;
    }
    {
        QDataStream stream(&partition);
        stream << getSetting(DeviceSN) << getSetting(PcbaSN) << getSetting(BatteryID) << getSetting(EpdID);
    }
    partition.close();
    setFileContents(QLatin1String(BootPartitionLock), QStringLiteral("1"));
}

void SystemMonitor::readSerialNumbers()
{
    QFile partition(DeviceRoot::path(QLatin1String(BootPartition)));
    if (!partition.open(QIODevice::ReadOnly)) {
        qWarning() << "Unable to open 2. boot partition for writing";
        return;
    }
    QByteArray deviceSn, pcbaSn, batteryId, epdId;
    QDataStream stream(&partition);
    stream >> deviceSn >> pcbaSn >> batteryId >> epdId;
    if (deviceSn.isEmpty() || pcbaSn.isEmpty() || batteryId.isEmpty() || epdId.isEmpty()) {
        qWarning() << "No serial numbers stored" << deviceSn << pcbaSn << batteryId << epdId;
        return;
    }
    qDebug() << "Read from boot partition 2:" << deviceSn << pcbaSn << batteryId << epdId;
    setSetting(DeviceSN, QString::fromUtf8(deviceSn));
    setSetting(PcbaSN, QString::fromUtf8(pcbaSn));
    setSetting(BatteryID, QString::fromUtf8(batteryId));
    setSetting(EpdID, QString::fromUtf8(epdId));
}

// ---- Display identity and VCOM ----

bool SystemMonitor::setEpdValues(const QString &value)
{
    if (!value.contains(QLatin1Char(' '))) {
        qWarning() << "no space in epd id";
        return false;
    }
    const QStringList parts = value.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (parts.size() != 2) {
        qWarning() << "invalid number of spaces in id";
        return false;
    }
    const QString &epdId = parts.at(0);
    const QString &vcomText = parts.at(1);
    if (epdId.length() != 19) {
        qWarning() << "Invalid length" << epdId.length() << "for epd id";
        return false;
    }
    if (vcomText.length() != 5) {
        qWarning() << "Invalid length" << vcomText.length() << "for vcom";
        return false;
    }
    bool ok = false;
    const double vcom = QLocale::c().toDouble(vcomText, &ok);
    if (!ok) {
        qWarning() << "vcom value is not a number" << vcomText;
        return false;
    }
    if (vcom < -10.0 || vcom > -0.5) {
        qWarning() << "invalid vcom value";
        return false;
    }
    qDebug() << "Setting vcom to" << vcom;
    if (!setVcom(vcom)) {
        qWarning() << "Failed to write vcom";
        return false;
    }
    setSetting(EpdID, epdId);
    return true;
}

double SystemMonitor::getVcom()
{
    return getFileContents(QLatin1String(VcomFile)).toDouble() / 1000000.0;
}

bool SystemMonitor::setVcom(double vcom)
{
    // Truncated toward zero: the controller takes whole microvolts.
    const qint64 microvolts = qint64(vcom * 1000000.0);
    qDebug() << "Setting VCOM to" << microvolts;
    QFile file(DeviceRoot::path(QLatin1String(VcomFile)));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        qWarning() << "Failed to open file to set vcom";
        return false;
    }
    const QByteArray text = QByteArray::number(microvolts);
    return file.write(text) == text.size() && file.flush();
}

// ---- File helpers ----

QString SystemMonitor::getFileContents(const QString &filename)
{
    QFile file(DeviceRoot::path(filename));
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning() << "Unable to open file for reading:" << filename << file.errorString();
        return QString();
    }
    // fromUtf8 stops at the first NUL, which some attributes carry.
    return QString::fromUtf8(file.readAll().trimmed());
}

QString SystemMonitor::getFileContents(const QString &filePath, const QString &attrName)
{
    return getFileContents(joinPath(filePath, attrName));
}

bool SystemMonitor::setFileContents(const QString &filename, const QString &contents)
{
    QFile file(DeviceRoot::path(filename));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        qWarning() << "Unable to open file for writing:" << filename;
        return false;
    }
    const QByteArray bytes = contents.toUtf8();
    const qint64 written = file.write(bytes);
    if (written <= 0 || !file.flush()) {
        qWarning() << "Failed to write" << contents << "to" << filename;
        return false;
    }
    qDebug() << "Wrote" << contents << "to" << filename;
    return true;
}

bool SystemMonitor::setFileContentBytes(const QString &filename, const QByteArray &contents)
{
    QFile file(DeviceRoot::path(filename));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        qWarning() << "Unable to open file for writing:" << filename;
        return false;
    }
    const qint64 written = file.write(contents);
    if (written <= 0 || !file.flush()) {
        qWarning() << "Failed to write" << contents.size() << "bytes to" << filename;
        return false;
    }
    qDebug() << "Wrote" << written << "bytes to" << filename;
    return true;
}

// ---- Battery, charger and USB power ----

void SystemMonitor::setupPowerLines()
{
    if (!setFileContents(QLatin1String(GpioExport), QLatin1String(ChargingStatusLine)))
        qWarning() << "Failed to export charging status GPIO";
    if (!setFileContents(gpioAttribute(ChargingStatusLine, "direction"), QStringLiteral("in")))
        qWarning() << "Failed to set direction of charging status GPIO";
    if (!setFileContents(QLatin1String(GpioExport), QLatin1String(VbusControlLine)))
        qWarning() << "Failed to export vbus control GPIO";
    if (!setFileContents(gpioAttribute(VbusControlLine, "direction"), QStringLiteral("out")))
        qWarning() << "Failed to set direction of vbus control GPIO";
    enableOtg();
}

bool SystemMonitor::isCharging()
{
    return getFileContents(gpioAttribute(ChargingStatusLine, "value")) == QLatin1String("1");
}

bool SystemMonitor::isChargerPluggedIn()
{
    const QString online = getFileContents(QLatin1String(ChargerOnline));
    return !online.isEmpty() && online.toInt() != 0;
}

QString SystemMonitor::getChargingSource()
{
    const QString type = getFileContents(QLatin1String(ChargerType));
    if (type == QLatin1String("USB"))
        return QStringLiteral("PC USB");
    if (type == QLatin1String("USB_DCP"))
        return QStringLiteral("USB Adapter");
    if (type == QLatin1String("USB_CDP"))
        return QStringLiteral("PC Charging USB Port");
    if (type == QLatin1String("USB_ACA"))
        return QStringLiteral("USB Accessory Adapter");
    return QStringLiteral("None");
}

QString SystemMonitor::getFuelGaugeState()
{
    return getFileContents(QLatin1String(FuelGaugeDir), QStringLiteral("status"));
}

int SystemMonitor::getBatteryPercentage()
{
    const int capacity = int(fuelGaugeValue("capacity"));
    // A discharged device on the aging test starts charging again.
    if (capacity <= 4 && !m_charging)
        enableCharging();
    return capacity;
}

int SystemMonitor::getVoltage()
{
    const int millivolts = int(qAbs(fuelGaugeValue("voltage_now")) / 1000);
    if (millivolts > 4000)
        qDebug() << "Disabling charging by vbus control";
    else if (millivolts <= 3850)
        qDebug() << "Enabling charging by vbus control";
    return millivolts;
}

int SystemMonitor::getPowerUsage()
{
    return m_startCharge - int(fuelGaugeValue("charge_now") / 1000);
}

QString SystemMonitor::disableCharging()
{
    qDebug() << "Disabling charging";
    disableOtg();
    return recordChargingSwitch(true);
}

QString SystemMonitor::enableCharging()
{
    qDebug() << "Enabling charging";
    enableOtg();
    return recordChargingSwitch(false);
}

QString SystemMonitor::recordChargingSwitch(bool disabled)
{
    m_chargingDisabled = disabled;
    emit chargingDisabledChanged();
    emit chargingChanged();
    return tr("OK");
}

void SystemMonitor::disableOtg()
{
    qDebug() << "Disabling otg";
    if (!setFileContents(gpioAttribute(VbusControlLine, "value"), QStringLiteral("0")))
        qWarning() << "FAiled to pull up vbus control";
}

void SystemMonitor::enableOtg()
{
    qDebug() << "Enabling otg";
    if (!setFileContents(gpioAttribute(VbusControlLine, "value"), QStringLiteral("1")))
        qWarning() << "FAiled to pull down vbus control";
}

void SystemMonitor::setPollInterval(int interval)
{
    m_pollTimer.setInterval(interval);
}

void SystemMonitor::flushPowerLog()
{
    m_powerLog.flush();
}

void SystemMonitor::checkBattery()
{
    const uint capacity = getFileContents(QLatin1String(FuelGaugeDir), QStringLiteral("capacity")).toUInt();
    if (capacity != m_batteryLeft) {
        m_batteryLeft = capacity;
        emit batteryChanged();
    }

    const bool charging = isCharging();
    if (charging != m_charging) {
        m_charging = charging;
        emit chargingChanged();
    }

    const QString type = getFileContents(QLatin1String(ChargerType));
    QString source;
    if (type == QLatin1String("USB"))
        source = tr("Charging from USB port.");
    else if (type == QLatin1String("USB_DCP"))
        source = tr("Charging from USB adapter.");
    else if (type == QLatin1String("USB_CDP"))
        source = tr("Charging from PC charging USB port.");
    else if (type == QLatin1String("USB_ACA"))
        source = tr("Charging from USB accessory adapter.");
    else
        source = tr("Not charging");

    if (capacity < EmptyBatteryPercent && !m_charging && m_automaticPoweroff) {
        batteryEmpty = true;
        QCoreApplication::quit();
    }

    if (m_powerLog.isWritable())
        writePowerLogLine(capacity, source);
    else
        qWarning() << "power log file not open!";
}

void SystemMonitor::writePowerLogLine(uint capacity, const QString &chargingSource)
{
    const qint64 current = fuelGaugeValue("current_now");
    const qint64 charge = fuelGaugeValue("charge_now");
    const qint64 voltage = fuelGaugeValue("voltage_now");

    QStringList columns;
    columns << QDateTime::currentDateTime().toString(QStringLiteral("dd.MM.yyyy hh:mm:ss")) << chargingSource
            << QString::number(-current / 1000.0) << QString::number(voltage / 1000.0) << QString::number(charge)
            << QString::number(capacity)
            << QString::fromLocal8Bit(getLineFromFile(QLatin1String(FuelGaugeDir), QStringLiteral("temp")))
            << QString::fromLocal8Bit(getLineFromFile(QLatin1String(FuelGaugeDir), QStringLiteral("charge_full")));
    for (const char *name : FuelGaugeRegisters)
        columns << QString::fromLocal8Bit(getLineFromFile(QLatin1String(FuelGaugeDebugDir), QLatin1String(name)));

    m_powerLog.write(columns.join(QLatin1Char(',')).toUtf8() + '\n');
    m_powerLog.flush();
}

void SystemMonitor::openPowerLog()
{
    const QFileInfo info(m_powerLog.fileName());
    const bool hasContent = info.exists() && info.size() > 0;
    if (!m_powerLog.open(QIODevice::WriteOnly | QIODevice::Append)) {
        qWarning() << "Failed to open power log file";
        return;
    }
    if (!hasContent) {
        m_powerLog.write(PowerLogHeader);
        m_powerLog.flush();
    }
}

bool SystemMonitor::eventFilter(QObject *watched, QEvent *event)
{
    // The fuel gauge raises its critical-battery interrupt as this key.
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == Qt::Key_WakeUp) {
        qWarning() << "Battery fuel gauge think we're critically low, powering down";
        QCoreApplication::quit();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

// ---- Wi-Fi ----

QString SystemMonitor::getLog() const
{
    return m_log.join(QLatin1Char('\n'));
}

// ---- Device parameters and firmware ----

QString SystemMonitor::getTemperature()
{
    qDebug() << Q_FUNC_INFO;
    return getFileContents(QLatin1String(PanelTemperatureFile));
}

void SystemMonitor::setRtc(const QString &dateTimeString)
{
    const QDateTime moment = QDateTime::fromString(dateTimeString, QStringLiteral("HH:mm:ss-yyyy.MM.dd"));
    qDebug() << "Setting RTC to" << moment << QLocale::system().toString(moment, QLocale::LongFormat);
    if (!moment.isValid())
        return;
    runTool(QStringLiteral("/bin/date"), {QStringLiteral("-s"), moment.toString(QStringLiteral("yyyy.MM.dd-HH:mm:ss"))});
    qDebug() << QDateTime::currentDateTime() << moment;
    runTool(QLatin1String(HwClock), {QStringLiteral("-w")});
}

void SystemMonitor::enableNtp()
{
    if (!QFileInfo::exists(DeviceRoot::path(QLatin1String(TimeConfigBackup)))) {
        // First start on this device: keep the system's configuration for the hand-over.
        qDebug() << "Taking backup of timesyncd config";
        QFile::copy(DeviceRoot::path(QLatin1String(TimeConfig)), DeviceRoot::path(QLatin1String(TimeConfigBackup)));
        disableNtp();
        setFileContents(QLatin1String(TimeConfig), QStringLiteral("[Time]\nNTP=") + timeServer() + QLatin1Char('\n'));
        runTool(QStringLiteral("systemctl"), {QStringLiteral("restart"), QStringLiteral("systemd-timesyncd")});
    } else if (isNtpEnabled()) {
        qDebug() << "NTP already enabled";
        return;
    }
    runTool(QLatin1String(TimeDateCtl), {QStringLiteral("set-ntp"), QStringLiteral("true")});
    startClockSync();
    emit ntpEnabledChanged();
}

void SystemMonitor::disableNtp()
{
    runTool(QLatin1String(TimeDateCtl), {QStringLiteral("set-ntp"), QStringLiteral("false")});
    startClockSync();
    emit ntpEnabledChanged();
}

bool SystemMonitor::isNtpEnabled()
{
    return runTool(QLatin1String(TimeDateCtl), {QStringLiteral("status")}, ToolTimeoutMs)
        .contains("Network time on: yes");
}

QString SystemMonitor::getKernelVersion()
{
    return QString::fromLocal8Bit(runTool(QStringLiteral("/bin/uname"), {QStringLiteral("-sr")}, ToolTimeoutMs))
        .trimmed();
}

QString SystemMonitor::cpuId()
{
    QString id;
    for (const char *word : CpuIdFiles)
        id += getFileContents(QLatin1String(word)).remove(QStringLiteral("0x"));
    return id;
}

QString SystemMonitor::cyttspVersion()
{
    const QStringList lines = getFileContents(QLatin1String(TouchVersionFile)).split(QLatin1Char('\n'));
    if (lines.size() < 4)
        return QStringLiteral("Unknown");
    // Lines 1, 2 and 4: firmware major and minor version, configuration version.
    auto value = [&lines](int index) { return cInteger(lines.at(index).split(QLatin1Char(' ')).last()); };
    return QStringLiteral("%1.%2 config %3").arg(value(0)).arg(value(1)).arg(value(3));
}

QString SystemMonitor::wacomVersion()
{
    return getFileContents(QLatin1String(PenVersionFile));
}

void SystemMonitor::upgradeFirmware()
{
    QFile image{QLatin1String(TouchFirmwareImage)};
    if (image.open(QIODevice::ReadOnly)) {
        // The kernel's firmware loader needs time between the steps.
        setFileContents(QLatin1String(TouchUpgradeSwitch), QStringLiteral("1"));
        QThread::sleep(1);
        setFileContents(QLatin1String(TouchFirmwareLoading), QStringLiteral("1"));
        QThread::sleep(1);
        setFileContentBytes(QLatin1String(TouchFirmwareData), image.readAll());
        QThread::sleep(1);
        setFileContents(QLatin1String(TouchFirmwareLoading), QStringLiteral("0"));
    } else {
        qWarning() << "Failed to load touchscreen fw";
    }
    runTool(QStringLiteral("wacom_flash"), {QLatin1String(PenFirmwareImage), QStringLiteral("0"), QStringLiteral("i2c-1")});
    emit wacomVersionChanged();
}

int SystemMonitor::measureLowPowerUsage(bool infinite)
{
    // The charger would mask what the device draws.
    disableCharging();
    const int before = int(fuelGaugeValue("charge_now"));
    if (!infinite) {
        qDebug() << "Setting pm_test delay to 30s";
        setFileContents(QLatin1String(SuspendTestDelay), QStringLiteral("30\n"));
        qDebug() << "Setting pm_test to 'core'";
        setFileContents(QLatin1String(SuspendTestMode), QStringLiteral("core\n"));
    }
    qDebug() << "Initializing suspend-to-ram...";
    // Returns once the device has resumed.
    setFileContents(QLatin1String(SuspendTrigger), QStringLiteral("mem\n"));
    if (!infinite) {
        qDebug() << "Woken up again";
        setFileContents(QLatin1String(SuspendTestMode), QStringLiteral("none\n"));
    }
    const int after = int(fuelGaugeValue("charge_now"));
    enableCharging();
    return before - after;
}

void SystemMonitor::testWdog()
{
    PrivateSettings settings;
    settings.setValue(QStringLiteral("wdogtest"), true);
    settings.sync();
    QTimer::singleShot(500, QCoreApplication::instance(), &QCoreApplication::quit);
}

// ---- Hand-over to the regular system ----

void SystemMonitor::disableOurselves()
{
    const QString systemctl = QStringLiteral("systemctl");
    const QString mount = QLatin1String(OtherRootMount);

    QFile::remove(DeviceRoot::path(QLatin1String(TimeConfig)));
    QFile::rename(DeviceRoot::path(QLatin1String(TimeConfigBackup)), DeviceRoot::path(QLatin1String(TimeConfig)));

    runTool(systemctl, {QStringLiteral("enable"), QStringLiteral("deskui")});
    runTool(systemctl, {QStringLiteral("enable"), QStringLiteral("update-engine")});
    runTool(systemctl, {QStringLiteral("enable"), QStringLiteral("dhcpcd")});
    runTool(systemctl, {QStringLiteral("disable"), QStringLiteral("noteva-test")});

    qDebug() << "Copying new splash" << installFile(QLatin1String(RegularSplash), BootSplash);

    QFile::remove(DeviceRoot::path(QLatin1String(BootEnvironment)));
    runTool(QStringLiteral("dd"), {QStringLiteral("if=/dev/zero"), QStringLiteral("of=") + QLatin1String(BootEnvironment),
                                   QStringLiteral("count=1024")});
    runTool(QStringLiteral("fw_setenv"), {QStringLiteral("mmcargs"), QLatin1String(BootArguments)});
    runTool(QStringLiteral("fw_setenv"), {QStringLiteral("upgrade_available"), QStringLiteral("0")});

    runTool(QStringLiteral("mkdir"), {QStringLiteral("-p"), mount});
    runTool(QStringLiteral("mount"), {QLatin1String(OtherRootDevice), mount});

    const QString kernel = firstBootFile(QStringLiteral("zImage*"));
    if (!kernel.isEmpty())
        qDebug() << "Copying new kernel" << kernel << installFile(kernel, InstalledKernel);

    const QString deviceTree = firstBootFile(QStringLiteral("*.dtb"));
    if (deviceTree.isEmpty())
        qWarning() << "no dts files?";
    else
        qDebug() << "Copying new device tree file" << deviceTree << installFile(deviceTree, InstalledDeviceTree);

    if (!copyRecursively(DeviceRoot::path(mount + QStringLiteral("/lib/modules")),
                         DeviceRoot::path(QStringLiteral("/lib/modules")), true))
        qDebug() << "lib/module copy failed!";

    runTool(QStringLiteral("umount"), {mount});

    QCoreApplication::quit();
}
