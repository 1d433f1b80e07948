#include "powersupply.h"

#include "application.h"
#include "devicefile.h"
#include "devroot_qt.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QFileInfo>
#include <QKeyEvent>

namespace {

const char FuelGaugeDir[] = "/sys/class/power_supply/bq27441-0/";
const char FuelGaugeDebugDir[] = "/sys/kernel/debug/bq27441/";
const char ChargerOnline[] = "/sys/class/power_supply/imx_usb_charger/online";
const char ChargerType[] = "/sys/class/power_supply/imx_usb_charger/type";
const char GpioExport[] = "/sys/class/gpio/export";
const char ChargingStatusLine[] = "97";
const char VbusControlLine[] = "111";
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

QString gpioAttribute(const char *line, const char *attribute)
{
    return QStringLiteral("/sys/class/gpio/gpio%1/%2").arg(QLatin1String(line), QLatin1String(attribute));
}

qint64 fuelGaugeValue(const char *attribute)
{
    return DeviceFile::read(QLatin1String(FuelGaugeDir), QLatin1String(attribute)).toLongLong();
}

// A power log column: the first line of an attribute, empty when it is unreadable.
QString attributeColumn(const char *dir, const char *name)
{
    return QString::fromLocal8Bit(DeviceFile::readFirstLine(QLatin1String(dir), QLatin1String(name)));
}

} // namespace

PowerSupply::PowerSupply(QObject *parent)
    : QObject(parent)
    , m_powerLog(DeviceRoot::path(QLatin1String(LogFile)))
{
    m_pollTimer.setInterval(1000);
    connect(&m_pollTimer, &QTimer::timeout, this, &PowerSupply::checkBattery);
}

void PowerSupply::setupPowerLines()
{
    if (!DeviceFile::write(QLatin1String(GpioExport), QLatin1String(ChargingStatusLine)))
        qWarning() << "Failed to export charging status GPIO";
    if (!DeviceFile::write(gpioAttribute(ChargingStatusLine, "direction"), QStringLiteral("in")))
        qWarning() << "Failed to set direction of charging status GPIO";
    if (!DeviceFile::write(QLatin1String(GpioExport), QLatin1String(VbusControlLine)))
        qWarning() << "Failed to export vbus control GPIO";
    if (!DeviceFile::write(gpioAttribute(VbusControlLine, "direction"), QStringLiteral("out")))
        qWarning() << "Failed to set direction of vbus control GPIO";
    enableOtg();
}

void PowerSupply::startPolling()
{
    m_pollTimer.start();
}

void PowerSupply::recordStartCharge()
{
    m_startCharge = int(fuelGaugeValue("charge_now") / 1000);
}

bool PowerSupply::isCharging()
{
    return DeviceFile::read(gpioAttribute(ChargingStatusLine, "value")) == QLatin1String("1");
}

bool PowerSupply::isChargerPluggedIn()
{
    const QString online = DeviceFile::read(QLatin1String(ChargerOnline));
    return !online.isEmpty() && online.toInt() != 0;
}

QString PowerSupply::getChargingSource()
{
    const QString type = DeviceFile::read(QLatin1String(ChargerType));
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

QString PowerSupply::getFuelGaugeState()
{
    return DeviceFile::read(QLatin1String(FuelGaugeDir), QStringLiteral("status"));
}

int PowerSupply::getBatteryPercentage()
{
    const int capacity = int(fuelGaugeValue("capacity"));
    // A discharged device on the aging test starts charging again.
    if (capacity <= 4 && !m_charging)
        enableCharging();
    return capacity;
}

int PowerSupply::getVoltage()
{
    const int millivolts = int(qAbs(fuelGaugeValue("voltage_now")) / 1000);
    if (millivolts > 4000)
        qDebug() << "Disabling charging by vbus control";
    else if (millivolts <= 3850)
        qDebug() << "Enabling charging by vbus control";
    return millivolts;
}

int PowerSupply::getPowerUsage()
{
    return m_startCharge - int(fuelGaugeValue("charge_now") / 1000);
}

qint64 PowerSupply::chargeNow()
{
    return fuelGaugeValue("charge_now");
}

QString PowerSupply::disableCharging()
{
    qDebug() << "Disabling charging";
    disableOtg();
    return recordChargingSwitch(true);
}

QString PowerSupply::enableCharging()
{
    qDebug() << "Enabling charging";
    enableOtg();
    return recordChargingSwitch(false);
}

QString PowerSupply::recordChargingSwitch(bool disabled)
{
    m_chargingDisabled = disabled;
    emit chargingDisabledChanged();
    emit chargingChanged();
    return QCoreApplication::translate("SystemMonitor", "OK");
}

void PowerSupply::disableOtg()
{
    qDebug() << "Disabling otg";
    if (!DeviceFile::write(gpioAttribute(VbusControlLine, "value"), QStringLiteral("0")))
        qWarning() << "FAiled to pull up vbus control";
}

void PowerSupply::enableOtg()
{
    qDebug() << "Enabling otg";
    if (!DeviceFile::write(gpioAttribute(VbusControlLine, "value"), QStringLiteral("1")))
        qWarning() << "FAiled to pull down vbus control";
}

void PowerSupply::setChargingDisabled(bool disabled)
{
    if (disabled == m_chargingDisabled)
        return;
    m_chargingDisabled = disabled;
    emit chargingDisabledChanged();
}

void PowerSupply::setAutomaticPoweroff(bool enabled)
{
    if (enabled == m_automaticPoweroff)
        return;
    m_automaticPoweroff = enabled;
    emit autoPowerOffChanged();
}

void PowerSupply::setPollInterval(int interval)
{
    m_pollTimer.setInterval(interval);
}

void PowerSupply::flushPowerLog()
{
    m_powerLog.flush();
}

void PowerSupply::checkBattery()
{
    const uint capacity = DeviceFile::read(QLatin1String(FuelGaugeDir), QStringLiteral("capacity")).toUInt();
    if (capacity != m_batteryLeft) {
        m_batteryLeft = capacity;
        emit batteryChanged();
    }

    const bool charging = isCharging();
    if (charging != m_charging) {
        m_charging = charging;
        emit chargingChanged();
    }

    // Operator texts keep the translation context of the backend's face.
    const QString type = DeviceFile::read(QLatin1String(ChargerType));
    QString source;
    if (type == QLatin1String("USB"))
        source = QCoreApplication::translate("SystemMonitor", "Charging from USB port.");
    else if (type == QLatin1String("USB_DCP"))
        source = QCoreApplication::translate("SystemMonitor", "Charging from USB adapter.");
    else if (type == QLatin1String("USB_CDP"))
        source = QCoreApplication::translate("SystemMonitor", "Charging from PC charging USB port.");
    else if (type == QLatin1String("USB_ACA"))
        source = QCoreApplication::translate("SystemMonitor", "Charging from USB accessory adapter.");
    else
        source = QCoreApplication::translate("SystemMonitor", "Not charging");

    if (capacity < EmptyBatteryPercent && !m_charging && m_automaticPoweroff) {
        batteryEmpty = true;
        QCoreApplication::quit();
    }

    if (m_powerLog.isWritable())
        writePowerLogLine(capacity, source);
    else
        qWarning() << "power log file not open!";
}

void PowerSupply::writePowerLogLine(uint capacity, const QString &chargingSource)
{
    const qint64 current = fuelGaugeValue("current_now");
    const qint64 charge = fuelGaugeValue("charge_now");
    const qint64 voltage = fuelGaugeValue("voltage_now");

    QStringList columns;
    columns << QDateTime::currentDateTime().toString(QStringLiteral("dd.MM.yyyy hh:mm:ss")) << chargingSource
            << QString::number(-current / 1000.0) << QString::number(voltage / 1000.0) << QString::number(charge)
            << QString::number(capacity) << attributeColumn(FuelGaugeDir, "temp")
            << attributeColumn(FuelGaugeDir, "charge_full");
    for (const char *name : FuelGaugeRegisters)
        columns << attributeColumn(FuelGaugeDebugDir, name);

    m_powerLog.write(columns.join(QLatin1Char(',')).toUtf8() + '\n');
    m_powerLog.flush();
}

void PowerSupply::openPowerLog()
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

bool PowerSupply::handleCriticalBatteryKey(QEvent *event)
{
    if (event->type() != QEvent::KeyPress || static_cast<QKeyEvent *>(event)->key() != Qt::Key_WakeUp)
        return false;
    qWarning() << "Battery fuel gauge think we're critically low, powering down";
    QCoreApplication::quit();
    return true;
}
