#include "requesthandler.h"

#include "devroot_qt.h"
#include "powersupply.h"
#include "settings.h"
#include "systemmonitor.h"


namespace {

const char IndexTemplate[] = ":/html/index.tpl";
const char BatteryCapacity[] = "/sys/class/power_supply/bq27441/capacity";

// The names come from safe file names only: no quote, CR or LF can end the header value early.
QByteArray attachment(const QString &fileName)
{
    return "attachment; filename='" + fileName.toUtf8() + "'";
}

} // namespace

static PageTemplate indexPage()
{
    Q_INIT_RESOURCE(html);
    return PageTemplate::load(QLatin1String(IndexTemplate));
}

RequestHandler::RequestHandler(QObject *parent)
    : RequestHandler(SystemMonitor::instance(), parent)
{
}

RequestHandler::RequestHandler(SystemMonitor *monitor, QObject *parent)
    : QObject(parent)
    , m_monitor(monitor)
    , m_index(indexPage())
{
}

void RequestHandler::service(const HttpRequest &request, HttpResponse &response)
{
    if (request.path == "/")
        serveIndex(request, response);
    else if (request.path == "/powerlog.csv")
        servePowerLog(response);
    else if (request.path == "/batteryCharge")
        serveBatteryCharge(response);
    else if (request.path == "/record.json")
        serveRecord(response);
    else if (request.path.startsWith("/result-SN"))
        serveResults(request.path.mid(1), response);
}

void RequestHandler::serveIndex(const HttpRequest &request, HttpResponse &response)
{
    response.setHeader("Content-Type", "text/html; charset=ISO-8859-1");
    PageTemplate page = m_index;
    // The report holds what operators typed: it must stay text on the page.
    page.setVariable(QStringLiteral("logfile"), PageTemplate::htmlEscaped(m_monitor->getResults()));
    page.setVariable(QStringLiteral("logfilename"), PageTemplate::htmlEscaped(m_monitor->resultsFilename()));
    page.setVariable(QStringLiteral("serveraddress"), PageTemplate::htmlEscaped(request.serverAuthority));
    response.write(page.text().toLatin1(), true);
}

// The report's name follows the serial number: taken fresh, but only for a path that can be it (every report
// name starts so, and none is one of the fixed names), as it costs a read of the settings store.
void RequestHandler::serveResults(const QByteArray &requested, HttpResponse &response)
{
    const QString fileName = m_monitor->resultsFilename();
    // As bytes: text made from them would end at a NUL.
    if (requested != fileName.toUtf8())
        return;
    response.setHeader("Content-Type", "text/plain");
    response.setHeader("Content-Disposition", attachment(fileName));
    response.write(m_monitor->getResults().toUtf8(), true);
}

void RequestHandler::servePowerLog(HttpResponse &response)
{
    response.setHeader("Content-Type", "text/plain");
    const QByteArray serialNumber = m_monitor->getSetting(SystemMonitor::DeviceSN);
    response.setHeader("Content-Disposition",
                       attachment(QStringLiteral("powerlog-") + Settings::fileNameSafe(serialNumber)
                                  + QStringLiteral(".csv")));
    // Rows still buffered belong in the download.
    m_monitor->flushPowerLog();
    // Sent from the file: it grows all day, and clients may be many and slow.
    if (!response.writeFile(DeviceRoot::path(QLatin1String(PowerSupply::LogFile))))
        response.write("error", true);
}

void RequestHandler::serveRecord(HttpResponse &response)
{
    response.setHeader("Content-Type", "application/json");
    response.write(m_monitor->recordDocument(), true);
}

void RequestHandler::serveBatteryCharge(HttpResponse &response)
{
    response.setHeader("Content-Type", "text/plain");
    response.write(SystemMonitor::getFileContents(QLatin1String(BatteryCapacity)).toUtf8(), true);
}
