/*
 * Answers each question with a fresh call into the backend and keeps no copy, so two requests can
 * see different data. The monitor is borrowed: it must outlive this object.
 */
#include "net/monitorlogsource.h"

#include "backend/powersupply.h"
#include "backend/systemmonitor.h"
#include "backend/testrecord.h"
#include "devroot_qt.h"

namespace {

const char BatteryCapacity[] = "/sys/class/power_supply/bq27441/capacity";

} // namespace

QString MonitorLogSource::reportText()
{
    return m_monitor->getResults();
}

// Taken fresh: the name follows the serial number.
QString MonitorLogSource::reportFileName()
{
    return m_monitor->resultsFilename();
}

QByteArray MonitorLogSource::serialNumber()
{
    return m_monitor->getSetting(SystemMonitor::DeviceSN);
}

QString MonitorLogSource::powerLogPath()
{
    // Rows still buffered belong in the download.
    m_monitor->flushPowerLog();
    // The flush comes first because the caller gets only a path and reads the file later.
    return DeviceRoot::path(QLatin1String(PowerSupply::LogFile));
}

QString MonitorLogSource::batteryCharge()
{
    return SystemMonitor::getFileContents(QLatin1String(BatteryCapacity));
}

QByteArray MonitorLogSource::recordDocument()
{
    // Comes from TestRecord directly; the monitor plays no part.
    return TestRecord::document();
}
