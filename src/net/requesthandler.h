// The routes of the log server: the report page, the report and the power log as downloads, the battery
// charge the page's script polls, and the test record for the line's tools. Runs on the GUI thread, with the
// backend. A route is a branch of service() and a serve function, its data one method of LogSource.
#pragma once

#include "net/httprequest.h"
#include "net/httpresponse.h"
#include "net/logsource.h"
#include "net/pagetemplate.h"

#include <QObject>

#include <memory>

class RequestHandler : public QObject
{
    Q_OBJECT

public:
    explicit RequestHandler(std::unique_ptr<LogSource> source, QObject *parent = nullptr);

    // Writes nothing for a path it does not serve.
    virtual void service(const HttpRequest &request, HttpResponse &response);

private:
    void serveIndex(const HttpRequest &request, HttpResponse &response);
    void serveResults(const QByteArray &requested, HttpResponse &response);
    void servePowerLog(HttpResponse &response);
    void serveBatteryCharge(HttpResponse &response);
    // The test record, every line's object in one array.
    void serveRecord(HttpResponse &response);

    std::unique_ptr<LogSource> m_source;
    // Read once; each answer fills a copy.
    PageTemplate m_index;
};
