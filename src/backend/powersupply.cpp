#include "backend/powersupply.h"

#include "backend/devicefile.h"
#include "backend/operatortext.h"
#include "devroot_qt.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QFileInfo>
#include <QKeyEvent>
#include <QtNumeric>

#include <limits>
#include <utility>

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
// What the application was told to do then (see setEmptyBatteryHandler).
std::function<void()> emptyBatteryHandler;

QString gpioAttribute(const char *line, const char *attribute)
{
    return QStringLiteral("/sys/class/gpio/gpio%1/%2").arg(QLatin1String(line), QLatin1String(attribute));
}

// The power-supply class prints every value from a C int; capacity is a percentage.
std::optional<qint64> fuelGaugeNumber(const char *attribute, qint64 min = std::numeric_limits<int>::min(),
                                      qint64 max = std::numeric_limits<int>::max())
{
    return DeviceFile::toInteger(DeviceFile::read(QLatin1String(FuelGaugeDir), QLatin1String(attribute)), min, max);
}

std::optional<qint64> capacityPercent()
{
    return fuelGaugeNumber("capacity", 0, 100);
}

// The poll and the power log count a value that is no number as 0, as they count a missing gauge.
qint64 fuelGaugeValue(const char *attribute)
{
    return fuelGaugeNumber(attribute).value_or(0);
}

double orNaN(const std::optional<qint64> &value)
{
    return value ? double(*value) : qQNaN();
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
    // The gpio97 and gpio111 folders appear only after the export, so each export precedes the
    // access to its line. A failure just warns and the next step still runs, which lets a line
    // that was exported earlier get its direction.
    if (!DeviceFile::write(QLatin1String(GpioExport), QLatin1String(ChargingStatusLine)))
        qWarning() << "Failed to export charging status GPIO";
    if (!DeviceFile::write(gpioAttribute(ChargingStatusLine, "direction"), QStringLiteral("in")))
        qWarning() << "Failed to set direction of charging status GPIO";
    if (!DeviceFile::write(QLatin1String(GpioExport), QLatin1String(VbusControlLine)))
        qWarning() << "Failed to export vbus control GPIO";
    if (!DeviceFile::write(gpioAttribute(VbusControlLine, "direction"), QStringLiteral("out")))
        qWarning() << "Failed to set direction of vbus control GPIO";
    // Setting the direction to "out" starts the line low, which means VBUS off, so it is switched
    // on last.
    enableOtg();
}

void PowerSupply::startPolling()
{
    m_pollTimer.start();
}

void PowerSupply::recordStartCharge()
{
    m_startCharge = chargeNow();
}

bool PowerSupply::isCharging()
{
    // Whatever is not exactly "1", an empty text included, counts as not charging.
    return DeviceFile::read(gpioAttribute(ChargingStatusLine, "value")) == QLatin1String("1");
}

bool PowerSupply::isChargerPluggedIn()
{
    const QString online = DeviceFile::read(QLatin1String(ChargerOnline));
    return !online.isEmpty() && online.toInt() != 0;
}

QString PowerSupply::getChargingSource()
{
    // checkBattery maps the same four type names to translated sentences for the log, so a new
    // charger type has to be added in both places.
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

double PowerSupply::getBatteryPercentage()
{
    const std::optional<qint64> capacity = capacityPercent();
    // A discharged device on the aging test starts charging again.
    if (capacity && *capacity <= 4 && !m_charging)
        enableCharging();
    return orNaN(capacity);
}

double PowerSupply::getBatteryCapacity()
{
    return orNaN(capacityPercent());
}

double PowerSupply::getVoltage()
{
    const std::optional<qint64> microvolts = fuelGaugeNumber("voltage_now");
    if (!microvolts)
        return qQNaN();
    const qint64 millivolts = qAbs(*microvolts) / 1000;
    if (millivolts > 4000)
        qDebug() << "Disabling charging by vbus control";
    else if (millivolts <= 3850)
        qDebug() << "Enabling charging by vbus control";
    return double(millivolts);
}

double PowerSupply::getPowerUsage()
{
    const std::optional<qint64> now = chargeNow();
    if (!m_startCharge || !now)
        return qQNaN();
    return double(*m_startCharge / 1000 - *now / 1000);
}

std::optional<qint64> PowerSupply::chargeNow()
{
    return fuelGaugeNumber("charge_now");
}

QString PowerSupply::disableCharging()
{
    qDebug() << "Disabling charging";
    // The line is switched before the signals go out, so their receivers find the hardware already
    // in its new state.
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
    return operatorText("OK");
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
    // Changes only the flag and leaves the VBUS line as it is; use disableCharging or
    // enableCharging to switch the hardware.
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
    // In milliseconds. A running timer restarts with the new interval, and a stopped one keeps it
    // for startPolling.
    m_pollTimer.setInterval(interval);
}

void PowerSupply::flushPowerLog()
{
    m_powerLog.flush();
}

void PowerSupply::checkBattery()
{
    const uint capacity = uint(capacityPercent().value_or(0));
    if (capacity != m_batteryLeft) {
        m_batteryLeft = capacity;
        emit batteryChanged();
    }

    const bool charging = isCharging();
    if (charging != m_charging) {
        m_charging = charging;
        emit chargingChanged();
    }

    const QString type = DeviceFile::read(QLatin1String(ChargerType));
    QString source;
    if (type == QLatin1String("USB"))
        source = operatorText("Charging from USB port.");
    else if (type == QLatin1String("USB_DCP"))
        source = operatorText("Charging from USB adapter.");
    else if (type == QLatin1String("USB_CDP"))
        source = operatorText("Charging from PC charging USB port.");
    else if (type == QLatin1String("USB_ACA"))
        source = operatorText("Charging from USB accessory adapter.");
    else
        source = operatorText("Not charging");

    if (capacity < EmptyBatteryPercent && !m_charging && m_automaticPoweroff) {
        if (emptyBatteryHandler)
            emptyBatteryHandler();
        QCoreApplication::quit();
    }

    if (m_powerLog.isWritable())
        writePowerLogLine(capacity, source);
    else
        qWarning() << "power log file not open!";
}

void PowerSupply::setEmptyBatteryHandler(std::function<void()> handler)
{
    emptyBatteryHandler = std::move(handler);
}

void PowerSupply::writePowerLogLine(uint capacity, const QString &chargingSource)
{
    const qint64 current = fuelGaugeValue("current_now");
    const qint64 charge = fuelGaugeValue("charge_now");
    const qint64 voltage = fuelGaugeValue("voltage_now");

    QStringList columns;
    // The current changes its sign so that discharging is logged as positive: -152500 µA becomes
    // 152.5. Fields are joined without quoting, so no text in them may contain a comma.
    columns << QDateTime::currentDateTime().toString(QStringLiteral("dd.MM.yyyy hh:mm:ss")) << chargingSource
            << QString::number(-current / 1000.0) << QString::number(voltage / 1000.0) << QString::number(charge)
            << QString::number(capacity) << attributeColumn(FuelGaugeDir, "temp")
            << attributeColumn(FuelGaugeDir, "charge_full");
    // An unreadable register leaves an empty field, which keeps the later columns under their
    // headings.
    for (const char *name : FuelGaugeRegisters)
        columns << attributeColumn(FuelGaugeDebugDir, name);

    m_powerLog.write(columns.join(QLatin1Char(',')).toUtf8() + '\n');
    // Handed to the system after each line, so the file is current even if the application ends
    // abruptly.
    m_powerLog.flush();
}

void PowerSupply::openPowerLog()
{
    // Appending lets the log continue across restarts, and the size check keeps a second header
    // out of it. The file then stays open for the polls.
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
    // The type test must come first, because the cast is valid only for key events. This ending
    // ignores m_automaticPoweroff and the charging state.
    if (event->type() != QEvent::KeyPress || static_cast<QKeyEvent *>(event)->key() != Qt::Key_WakeUp)
        return false;
    qWarning() << "Battery fuel gauge think we're critically low, powering down";
    QCoreApplication::quit();
    return true;
}
