// The log server's source on the device: the backend's report, settings, power log and fuel gauge.
#pragma once

#include "net/logsource.h"

class SystemMonitor;

class MonitorLogSource : public LogSource
{
public:
    explicit MonitorLogSource(SystemMonitor *monitor) : m_monitor(monitor) {}

    QString reportText() override;
    QString reportFileName() override;
    QByteArray serialNumber() override;
    QString powerLogPath() override;
    QString batteryCharge() override;
    QByteArray recordDocument() override;

private:
    SystemMonitor *m_monitor;
};
