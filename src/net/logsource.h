// What the log server's routes serve, asked for afresh on each request: on the device the backend keeps it
// (MonitorLogSource), a test hands the handler a source of its own. A route with a new piece of data adds one
// method here.
#pragma once

#include <QByteArray>
#include <QString>

class LogSource
{
public:
    virtual ~LogSource() = default;

    // The test report as the operator reads it.
    virtual QString reportText() = 0;
    // The report's file name, as it is uploaded under.
    virtual QString reportFileName() = 0;
    // The device's serial number as stored: the power log's download is named after it.
    virtual QByteArray serialNumber() = 0;
    // The power log file, with every row still buffered written to it.
    virtual QString powerLogPath() = 0;
    // The fuel gauge's charge as its attribute reads.
    virtual QString batteryCharge() = 0;
    // The test record, every line's object in one JSON array.
    virtual QByteArray recordDocument() = 0;
};
