#include "net/requesthandler.h"

#include "backend/settings.h"

namespace {

const char IndexTemplate[] = ":/html/index.tpl";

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

RequestHandler::RequestHandler(std::unique_ptr<LogSource> source, QObject *parent)
    : QObject(parent)
    , m_source(std::move(source))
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
    page.setVariable(QStringLiteral("logfile"), PageTemplate::htmlEscaped(m_source->reportText()));
    page.setVariable(QStringLiteral("logfilename"), PageTemplate::htmlEscaped(m_source->reportFileName()));
    page.setVariable(QStringLiteral("serveraddress"), PageTemplate::htmlEscaped(request.serverAuthority));
    response.write(page.text().toLatin1(), true);
}

// The report's name follows the serial number: taken fresh, but only for a path that can be it (every report
// name starts so, and none is one of the fixed names), as it costs a read of the settings store.
void RequestHandler::serveResults(const QByteArray &requested, HttpResponse &response)
{
    const QString fileName = m_source->reportFileName();
    // As bytes: text made from them would end at a NUL.
    if (requested != fileName.toUtf8())
        return;
    response.setHeader("Content-Type", "text/plain");
    response.setHeader("Content-Disposition", attachment(fileName));
    response.write(m_source->reportText().toUtf8(), true);
}

void RequestHandler::servePowerLog(HttpResponse &response)
{
    response.setHeader("Content-Type", "text/plain");
    response.setHeader("Content-Disposition",
                       attachment(QStringLiteral("powerlog-") + Settings::fileNameSafe(m_source->serialNumber())
                                  + QStringLiteral(".csv")));
    // Sent from the file: it grows all day, and clients may be many and slow.
    if (!response.writeFile(m_source->powerLogPath()))
        response.write("error", true);
}

void RequestHandler::serveRecord(HttpResponse &response)
{
    response.setHeader("Content-Type", "application/json");
    response.write(m_source->recordDocument(), true);
}

void RequestHandler::serveBatteryCharge(HttpResponse &response)
{
    response.setHeader("Content-Type", "text/plain");
    response.write(m_source->batteryCharge().toUtf8(), true);
}
