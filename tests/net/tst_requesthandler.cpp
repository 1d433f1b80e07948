// The log server's routes as the operator's PC gets them (status, headers, body byte for byte; the listener
// adds only the length and the date), answered from a source of the test's own: no device, no network.
#include "net/httprequest.h"
#include "net/httpresponse.h"
#include "net/logsource.h"
#include "net/requesthandler.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The log server's data as a test sets it; what the handler asked for is recorded, in order.
class FakeSource : public LogSource
{
public:
    QString report;
    QString reportName;
    QByteArray serial;
    QString powerLog;
    // Appended to the power log when it is asked for, as the backend writes its buffered rows then.
    QByteArray bufferedRows;
    QString charge;
    QByteArray record;
    QStringList asked;

    QString reportText() override { return ask("report", report); }
    QString reportFileName() override { return ask("report name", reportName); }
    QByteArray serialNumber() override { return ask("serial number", serial); }
    QString powerLogPath() override
    {
        QFile log(powerLog);
        if (!bufferedRows.isEmpty() && log.open(QIODevice::Append))
            log.write(bufferedRows);
        bufferedRows.clear();
        return ask("power log", powerLog);
    }
    QString batteryCharge() override { return ask("charge", charge); }
    QByteArray recordDocument() override { return ask("record", record); }

private:
    template <typename T>
    T ask(const char *what, const T &value)
    {
        asked << QLatin1String(what);
        return value;
    }
};

// What an answer's body is on the wire: the written bytes, or the file as long as it was when answered.
QByteArray sentBody(HttpResponse &response)
{
    const int fd = response.takeFile();
    if (fd < 0)
        return response.body();
    QByteArray content(int(response.fileSize()), '\0');
    const ssize_t got = pread(fd, content.data(), size_t(content.size()), 0);
    close(fd);
    return got == content.size() ? content : QByteArray("(short read)");
}

// The status, every header in order and the body, laid out as on the wire.
QByteArray wire(HttpResponse &response)
{
    QByteArray text = QByteArray::number(response.status()) + "\r\n";
    for (const HttpResponse::Header &header : response.headers())
        text += header.first + ": " + header.second + "\r\n";
    return text + "\r\n" + sentBody(response);
}

QByteArray indexTemplate()
{
    QFile file(QStringLiteral(INDEX_TEMPLATE));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The page with its values put in as the PC must receive them (escaped, in ISO-8859-1).
QByteArray page(const QByteArray &report, const QByteArray &name, const QByteArray &authority)
{
    QByteArray text = indexTemplate();
    text.replace("{logfile}", report).replace("{logfilename}", name).replace("{serveraddress}", authority);
    return "200\r\nContent-Type: text/html; charset=ISO-8859-1\r\n\r\n" + text;
}

const QByteArray NotFound = "404\r\n\r\n";
const char RecordDocument[] = "[{\"test\":\"epd\",\"verdict\":\"pass\"}]";
const char PowerLogRows[] = "Timestamp,IsCharging,mA\n04.01.2027 09:00:00,Charging from USB adapter.,-152\n";
// What operators type and scan ends up in the report: markup, quotes, characters beyond ISO-8859-1.
const char Report[] = "Device SN:     A1\r\ntemperature, <b>41</b>&'\"\u00b0C: Pass\r\nnote: \u20ac 5\r\n";
const char ReportOnThePage[]
    = "Device SN:     A1\r\ntemperature, &lt;b&gt;41&lt;/b&gt;&amp;&#39;&quot;\xb0" "C: Pass\r\nnote: &#8364; 5\r\n";

} // namespace

class TstRequestHandler : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        QVERIFY(m_dir.isValid());
        auto source = std::make_unique<FakeSource>();
        m_source = source.get();
        m_source->report = QString::fromUtf8(Report);
        m_source->reportName = QStringLiteral("result-SNA1.txt");
        m_source->serial = "A1";
        m_source->powerLog = m_dir.filePath(QStringLiteral("powerlog.csv"));
        m_source->charge = QStringLiteral("87");
        m_source->record = RecordDocument;
        m_handler = std::make_unique<RequestHandler>(std::move(source));
        writePowerLog(PowerLogRows);
    }

    void cleanup()
    {
        m_handler.reset();
        QFile::remove(m_dir.filePath(QStringLiteral("powerlog.csv")));
        QDir(m_dir.filePath(QStringLiteral("powerlog.csv"))).removeRecursively();
    }

    void answersEachRoute_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("answer");
        QTest::newRow("page") << QByteArray("/") << page(ReportOnThePage, "result-SNA1.txt", "10.11.99.1");
        const QByteArray download = "200\r\nContent-Type: text/plain\r\nContent-Disposition: attachment; filename=";
        QTest::newRow("report") << QByteArray("/result-SNA1.txt") << download + "'result-SNA1.txt'\r\n\r\n" + Report;
        QTest::newRow("power log") << QByteArray("/powerlog.csv")
                                   << download + "'powerlog-A1.csv'\r\n\r\n" + PowerLogRows;
        QTest::newRow("charge") << QByteArray("/batteryCharge") << QByteArray("200\r\nContent-Type: text/plain\r\n\r\n87");
        QTest::newRow("record") << QByteArray("/record.json")
                                << QByteArray("200\r\nContent-Type: application/json\r\n\r\n") + RecordDocument;
        // Names differ from a route in case, by a slash or by a part before or after it.
        for (const char *path : {"", "//", "/index.html", "/index.tpl", "/html/index.tpl", "/favicon.ico",
                                 "/powerlog.CSV", "/Powerlog.csv", "/powerlog.csv/", "/powerlog", "/batterycharge",
                                 "/batteryCharge/", "/batteryChargeX", "/result-sna1.txt", "/result-SN", "/result-SN.txt",
                                 "/result-SNA1", "/result-SNA1.txt/", "/result-SNA1.txt.bak", "/result-SNA2.txt",
                                 "/result-SNA1.TXT", "/../result-SNA1.txt", "result-SNA1.txt", "/./result-SNA1.txt",
                                 "/record.JSON", "/record.json/", "/record", "/record.jsonl"})
            QTest::newRow(*path ? path : "empty") << QByteArray(path) << NotFound;
    }

    void answersEachRoute()
    {
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, answer);
        QCOMPARE(this->answer(path), answer);
    }

    void servesOnlyWholePaths_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<bool>("served");
        QTest::newRow("power log") << QByteArray("/powerlog.csv") << true;
        QTest::newRow("power log and a NUL") << QByteArray("/powerlog.csv\0.txt", 18) << false;
        QTest::newRow("report") << QByteArray("/result-SNA1.txt") << true;
        QTest::newRow("report and a NUL") << QByteArray("/result-SNA1.txt\0", 17) << false;
        QTest::newRow("page and a NUL") << QByteArray("/\0", 2) << false;
        QTest::newRow("charge and a NUL") << QByteArray("/batteryCharge\0x", 16) << false;
        QTest::newRow("record") << QByteArray("/record.json") << true;
        QTest::newRow("record and a NUL") << QByteArray("/record.json\0", 13) << false;
        QTest::newRow("record, another ending") << QByteArray("/record.jsonl") << false;
    }

    void servesOnlyWholePaths()
    {
        QFETCH(QByteArray, path);
        QFETCH(bool, served);
        HttpResponse response;
        m_handler->service(request(path), response);
        QCOMPARE(response.isWritten(), served);
    }

    // Clients send whatever method they like (a script's POST, curl's HEAD); the answer is the same.
    void answersEveryMethodAlike_data()
    {
        QTest::addColumn<QByteArray>("method");
        for (const char *method : {"HEAD", "POST", "PUT", "DELETE", "OPTIONS", "get", ""})
            QTest::newRow(*method ? method : "none") << QByteArray(method);
    }

    void answersEveryMethodAlike()
    {
        QFETCH(QByteArray, method);
        for (const QByteArray path : {"/", "/result-SNA1.txt", "/powerlog.csv", "/batteryCharge", "/x"})
            QCOMPARE(answer(path, method), answer(path));
    }

    // The address the page's script asks for the charge is the one the PC reached.
    void pageNamesTheServersAddress()
    {
        QCOMPARE(answer("/", "GET", QStringLiteral("127.0.0.1:8080")),
                 page(ReportOnThePage, "result-SNA1.txt", "127.0.0.1:8080"));
    }

    // Every answer is what the source holds at that moment, never what it held before.
    void answersWithTheSourceAsItIsNow()
    {
        QVERIFY(answer("/").contains(ReportOnThePage));
        m_source->report = QStringLiteral("Device SN:     B2\r\n");
        m_source->reportName = QStringLiteral("result-SNB2.txt");
        m_source->charge = QStringLiteral("42");
        QCOMPARE(answer("/"), page("Device SN:     B2\r\n", "result-SNB2.txt", "10.11.99.1"));
        QCOMPARE(answer("/result-SNA1.txt"), NotFound);
        QVERIFY(answer("/result-SNB2.txt").endsWith("\r\n\r\nDevice SN:     B2\r\n"));
        QVERIFY(answer("/batteryCharge").endsWith("\r\n\r\n42"));
        writePowerLog("Timestamp\n");
        QVERIFY(answer("/powerlog.csv").endsWith("\r\n\r\nTimestamp\n"));
    }

    // A report name holds the serial number as a safe name; the handler serves and names it as the source
    // gives it, in the page's link too.
    void servesTheReportUnderItsSafeName()
    {
        m_source->reportName = QStringLiteral("result-SNA1_27_3Cx_3E_26_22_C3_A9.txt");
        QCOMPARE(answer("/result-SNA1_27_3Cx_3E_26_22_C3_A9.txt"),
                 QByteArray("200\r\nContent-Type: text/plain\r\n"
                            "Content-Disposition: attachment; filename='result-SNA1_27_3Cx_3E_26_22_C3_A9.txt'\r\n\r\n")
                     + Report);
        QCOMPARE(answer(QByteArray("/result-SNA1'<x>&\"\xc3\xa9.txt")), NotFound);
        QVERIFY(answer("/").contains("<a href=\"/result-SNA1_27_3Cx_3E_26_22_C3_A9.txt\">Download results file "
                                     "'result-SNA1_27_3Cx_3E_26_22_C3_A9.txt'.</a>"));
    }

    // The serial number is typed or scanned: in the power log's name it can neither end the header early nor
    // name another folder.
    void namesThePowerLogSafely_data()
    {
        QTest::addColumn<QByteArray>("serial");
        QTest::addColumn<QByteArray>("name");
        QTest::newRow("plain") << QByteArray("A1-b2") << QByteArray("powerlog-A1-b2.csv");
        QTest::newRow("none") << QByteArray() << QByteArray("powerlog-.csv");
        QTest::newRow("markup and quotes") << QByteArray("A1'<x>&\"") << QByteArray("powerlog-A1_27_3Cx_3E_26_22.csv");
        QTest::newRow("header break") << QByteArray("A\r\nSet-Cookie: x") << QByteArray("powerlog-A_0D_0ASet-Cookie_3A_20x.csv");
        QTest::newRow("folder") << QByteArray("../x/_") << QByteArray("powerlog-_2E_2E_2Fx_2F_5F.csv");
        QTest::newRow("beyond ASCII") << QByteArray("\xc3\xa9") << QByteArray("powerlog-_C3_A9.csv");
    }

    void namesThePowerLogSafely()
    {
        QFETCH(QByteArray, serial);
        QFETCH(QByteArray, name);
        m_source->serial = serial;
        QCOMPARE(answer("/powerlog.csv"),
                 "200\r\nContent-Type: text/plain\r\nContent-Disposition: attachment; filename='" + name + "'\r\n\r\n"
                     + PowerLogRows);
    }

    // The rows the backend still buffers are in the download; what is appended after the answer is not.
    void sendsThePowerLogAsItIsWhenAsked()
    {
        m_source->bufferedRows = "04.01.2027 09:00:01,Charging from USB adapter.,-150\n";
        HttpResponse response;
        m_handler->service(request("/powerlog.csv"), response);
        QFile log(m_source->powerLog);
        QVERIFY(log.open(QIODevice::Append));
        log.write("04.01.2027 09:00:02,Charging from USB adapter.,-149\n");
        log.close();
        QCOMPARE(sentBody(response),
                 QByteArray(PowerLogRows) + "04.01.2027 09:00:01,Charging from USB adapter.,-150\n");
    }

    // A power log that cannot be sent says so, with the download's headers; a FIFO in its place never holds
    // the thread that answers.
    void saysWhenThePowerLogCannotBeSent_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("missing") << QStringLiteral("missing");
        QTest::newRow("folder") << QStringLiteral("folder");
        QTest::newRow("fifo") << QStringLiteral("fifo");
    }

    void saysWhenThePowerLogCannotBeSent()
    {
        QFETCH(QString, kind);
        const QString path = m_source->powerLog;
        QVERIFY(QFile::remove(path));
        if (kind == QLatin1String("folder"))
            QVERIFY(QDir().mkdir(path));
        if (kind == QLatin1String("fifo"))
            QCOMPARE(mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        QCOMPARE(answer("/powerlog.csv"), QByteArray("200\r\nContent-Type: text/plain\r\n"
                                                     "Content-Disposition: attachment; filename='powerlog-A1.csv'\r\n"
                                                     "\r\nerror"));
    }

    // The report's name costs a read of the settings store: asked for only by a path that can be it (and the
    // page, which shows it), never by the paths browsers try on their own or a burst of other routes.
    void asksForTheReportNameOnlyWhereItCanBeIt_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QStringList>("asked");
        const QStringList none;
        QTest::newRow("charge") << QByteArray("/batteryCharge") << QStringList{QStringLiteral("charge")};
        QTest::newRow("power log") << QByteArray("/powerlog.csv")
                                   << QStringList{QStringLiteral("serial number"), QStringLiteral("power log")};
        QTest::newRow("record") << QByteArray("/record.json") << QStringList{QStringLiteral("record")};
        QTest::newRow("favicon") << QByteArray("/favicon.ico") << none;
        QTest::newRow("other") << QByteArray("/result-S") << none;
        QTest::newRow("other report") << QByteArray("/result-SNB2.txt") << QStringList{QStringLiteral("report name")};
        QTest::newRow("report") << QByteArray("/result-SNA1.txt")
                                << QStringList{QStringLiteral("report name"), QStringLiteral("report")};
    }

    void asksForTheReportNameOnlyWhereItCanBeIt()
    {
        QFETCH(QByteArray, path);
        QFETCH(QStringList, asked);
        answer(path);
        m_source->asked.sort();
        asked.sort();
        QCOMPARE(m_source->asked, asked);
    }

private:
    static HttpRequest request(const QByteArray &path, const QByteArray &method = "GET",
                               const QString &authority = QStringLiteral("10.11.99.1"))
    {
        HttpRequest request;
        request.method = method;
        request.path = path;
        request.serverAuthority = authority;
        return request;
    }

    QByteArray answer(const QByteArray &path, const QByteArray &method = "GET",
                      const QString &authority = QStringLiteral("10.11.99.1"))
    {
        HttpResponse response;
        m_handler->service(request(path, method, authority), response);
        return wire(response);
    }

    void writePowerLog(const QByteArray &rows)
    {
        QFile log(m_source->powerLog);
        QVERIFY(log.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(log.write(rows), qint64(rows.size()));
    }

    QTemporaryDir m_dir;
    FakeSource *m_source = nullptr;
    std::unique_ptr<RequestHandler> m_handler;
};

QTEST_GUILESS_MAIN(TstRequestHandler)

#include "tst_requesthandler.moc"
