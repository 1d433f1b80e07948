// The log server's source on an emulated device, answered by the real backend: what the operator typed stays
// text on the page, the names and the charge come from the device as it is now, and the power log is sent
// from its file.
#include "backend/settingsstore.h"
#include "backend/systemmonitor.h"
#include "emuroot.h"
#include "net/httplistener.h"
#include "net/monitorlogsource.h"
#include "net/requesthandler.h"
#include "netfixture.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSettings>
#include <QtTest>

#include <memory>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

QByteArray body(RequestHandler &handler, const QByteArray &path)
{
    HttpRequest request;
    request.method = "GET";
    request.path = path;
    request.serverAuthority = QStringLiteral("10.11.99.1");
    HttpResponse response;
    handler.service(request, response);
    return response.body();
}

qint64 residentKib()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QRegularExpressionMatch match
        = QRegularExpression(QStringLiteral("VmRSS:\\s+(\\d+) kB")).match(QString::fromLatin1(status.readAll()));
    return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}

} // namespace

class TstMonitorLogSource : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        m_root = std::make_unique<EmuRoot>();
        SettingsStore::setUp();
    }

    void cleanup() { m_root.reset(); }

    // The report holds what operators typed and scanned; on the page it is text, never markup.
    void showsTheReportAsTextOnThePage()
    {
        SystemMonitor monitor;
        monitor.setSetting(SystemMonitor::DeviceSN, QStringLiteral("A1'<x>&\"\xe9"));
        RequestHandler handler(std::make_unique<MonitorLogSource>(&monitor));
        const QByteArray page = body(handler, "/");
        QVERIFY2(QRegularExpression(QStringLiteral("\nDevice SN: +A1&#39;&lt;x&gt;&amp;&quot;\xe9\r\n"))
                     .match(QString::fromLatin1(page))
                     .hasMatch(),
                 page.constData());
        QVERIFY(!page.contains("<x>"));
        QVERIFY(page.contains("<a href=\"/result-SNA1_27_3Cx_3E_26_22_C3_A9.txt\">Download results file 'result-SNA1_27_3Cx_3E_26_22_C3_A9.txt'.</a>"));
        // The report itself, as a download, is the text as typed.
        QVERIFY(body(handler, "/result-SNA1_27_3Cx_3E_26_22_C3_A9.txt").contains("A1'<x>&\"\xc3\xa9\r\n"));
    }

    // Each piece as the device holds it at the moment it is asked for.
    void readsTheDeviceAsItIsNow()
    {
        SystemMonitor monitor;
        MonitorLogSource source(&monitor);
        m_root->setBattery({"--capacity", "87"});
        QCOMPARE(source.batteryCharge(), QStringLiteral("87"));
        m_root->setBattery({"--capacity", "42"});
        QCOMPARE(source.batteryCharge(), QStringLiteral("42"));

        monitor.setSetting(SystemMonitor::DeviceSN, QStringLiteral("A1"));
        QCOMPARE(source.serialNumber(), QByteArray("A1"));
        QCOMPARE(source.reportFileName(), QStringLiteral("result-SNA1.txt"));
        monitor.setSetting(SystemMonitor::DeviceSN, QStringLiteral("B2/'"));
        QCOMPARE(source.serialNumber(), QByteArray("B2/'"));
        QCOMPARE(source.reportFileName(), QStringLiteral("result-SNB2_2F_27.txt"));
        QVERIFY2(QRegularExpression(QStringLiteral("^Device SN: +B2/'\r$"), QRegularExpression::MultilineOption)
                     .match(source.reportText())
                     .hasMatch(),
                 qPrintable(source.reportText()));

        QCOMPARE(source.powerLogPath(), QString::fromStdString(m_root->file("/home/root/powerlog.csv")));
    }

    // The test record for the line's tools: every verdict's line, the latest last, as one JSON document.
    void servesTheRecordAsOneDocument()
    {
        SystemMonitor monitor;
        monitor.markOk(QStringLiteral("epd"), QString(),
                       {QVariantMap{{"name", "average display update time"}, {"value", 212}, {"unit", "ms"}}});
        MonitorLogSource source(&monitor);
        const QJsonDocument document = QJsonDocument::fromJson(source.recordDocument());
        QVERIFY(document.isArray());
        const QJsonObject last = document.array().last().toObject();
        QCOMPARE(last.value("test").toString(), QStringLiteral("epd"));
        QCOMPARE(last.value("measurements").toArray().first().toObject().value("value").toInt(), 212);
    }

    // Clients that ask for a big power log and never read it cost no copy of it each.
    void sendsThePowerLogFromItsFile()
    {
        const int clients = 50;
        const int logBytes = 8 << 20;
        QByteArray log;
        log.reserve(logBytes);
        while (log.size() < logBytes)
            log += "2027-01-04 09:00:00,1,4012,-152,87,25.0,26.0\n";
        m_root->writeFile("/home/root/powerlog.csv", log.toStdString());
        log.clear();
        log.squeeze();

        SystemMonitor monitor;
        RequestHandler handler(std::make_unique<MonitorLogSource>(&monitor));
        HttpListener::Config config;
        config.host = QHostAddress(QStringLiteral("127.0.0.1"));
        config.port = 80;
        HttpListener listener(config, &handler);
        QVERIFY(listener.isListening());

        QTest::qWait(200);
        const qint64 before = residentKib();
        QList<int> sockets;
        for (int i = 0; i < clients; ++i) {
            const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const int small = 4096;
            setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(80);
            to.sin_addr.s_addr = inet_addr("127.0.0.1");
            QCOMPARE(::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to), 0);
            const QByteArray request = "GET /powerlog.csv HTTP/1.1\r\nHost: d\r\n\r\n";
            QCOMPARE(send(fd, request.constData(), size_t(request.size()), 0), ssize_t(request.size()));
            sockets << fd;
        }
        // Every one answered and sending as far as its client lets it.
        QTest::qWait(1500);
        const qint64 grown = residentKib() - before;
        // One answer read whole would be 8 MiB; fifty of them 400 MiB.
        QVERIFY2(grown < 32 * 1024, qPrintable(QStringLiteral("grew by %1 KiB").arg(grown)));

        // What a client does read is the file.
        char head[64] = {};
        QVERIFY(recv(sockets.first(), head, sizeof head - 1, 0) > 0);
        QVERIFY2(QByteArray(head).startsWith("HTTP/1.1 200 OK\r\n"), head);
        for (int fd : sockets)
            close(fd);
    }

private:
    std::unique_ptr<EmuRoot> m_root;
};

int main(int argc, char *argv[])
{
    return NetFixture::run<TstMonitorLogSource>(argc, argv);
}

#include "tst_monitorlogsource.moc"
