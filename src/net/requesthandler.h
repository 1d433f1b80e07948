// The routes of the log server: the report page, the report and the power log as downloads, the battery
// charge the page's script polls, and the test record for the line's tools. Runs on the GUI thread, with the
// backend.
#pragma once

#include "httprequest.h"
#include "httpresponse.h"
#include "pagetemplate.h"

#include <QObject>

class SystemMonitor;

class RequestHandler : public QObject
{
    Q_OBJECT

public:
    explicit RequestHandler(QObject *parent = nullptr);
    // Tests answer from a monitor of their own.
    explicit RequestHandler(SystemMonitor *monitor, QObject *parent = nullptr);

    // Writes nothing for a path it does not serve.
    virtual void service(const HttpRequest &request, HttpResponse &response);

private:
    void serveIndex(const HttpRequest &request, HttpResponse &response);
    void serveResults(const QByteArray &requested, HttpResponse &response);
    void servePowerLog(HttpResponse &response);
    void serveBatteryCharge(HttpResponse &response);
    // The test record, every line's object in one array.
    void serveRecord(HttpResponse &response);

    SystemMonitor *m_monitor;
    // Read once; each answer fills a copy.
    PageTemplate m_index;
};
