// The log server's routes on an emulated device, answered by the real backend: what the operator typed stays
// text on the page, a path is one path however it ends, the power log is sent from its file, and the test record
// is one JSON document.
#include "emuroot.h"
#include "httplistener.h"
#include "netfixture.h"
#include "requesthandler.h"
#include "systemmonitor.h"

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

QByteArray body(RequestHandler &handler, const QByteArray &path, bool *written = nullptr)
{
    HttpRequest request;
    request.method = "GET";
    request.path = path;
    request.serverAuthority = QStringLiteral("10.11.99.1");
    HttpResponse response;
    handler.service(request, response);
    if (written)
        *written = response.isWritten();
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

class TstRequestHandler : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("noteva"));
        QCoreApplication::setApplicationName(QStringLiteral("noteva-test-app"));
    }

    void init()
    {
        m_root = std::make_unique<EmuRoot>();
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           QString::fromStdString(m_root->file("/home/root/.config")));
    }

    void cleanup() { m_root.reset(); }

    // The report holds what operators typed and scanned; on the page it is text, never markup.
    void showsTheReportAsTextOnThePage()
    {
        SystemMonitor monitor;
        monitor.setSetting(SystemMonitor::DeviceSN, QStringLiteral("A1'<x>&\"\xe9"));
        RequestHandler handler(&monitor);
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

    // The test record for the line's tools: every verdict's line, the latest last, as one JSON document.
    void servesTheRecordAsOneDocument()
    {
        SystemMonitor monitor;
        monitor.markOk(QStringLiteral("epd"), QString(),
                       {QVariantMap{{"name", "average display update time"}, {"value", 212}, {"unit", "ms"}}});
        RequestHandler handler(&monitor);
        HttpRequest request;
        request.method = "GET";
        request.path = "/record.json";
        HttpResponse response;
        handler.service(request, response);
        QVERIFY(response.isComplete());
        QCOMPARE(response.headers(), (QList<HttpResponse::Header>{{"Content-Type", "application/json"}}));
        const QJsonDocument document = QJsonDocument::fromJson(response.body());
        QVERIFY(document.isArray());
        const QJsonObject last = document.array().last().toObject();
        QCOMPARE(last.value("test").toString(), QStringLiteral("epd"));
        QCOMPARE(last.value("measurements").toArray().first().toObject().value("value").toInt(), 212);
    }

    void servesOnlyWholePaths()
    {
        QFETCH(QByteArray, path);
        QFETCH(bool, served);
        SystemMonitor monitor;
        monitor.setSetting(SystemMonitor::DeviceSN, QStringLiteral("A1"));
        RequestHandler handler(&monitor);
        bool written = false;
        body(handler, path, &written);
        QCOMPARE(written, served);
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
        RequestHandler handler(&monitor);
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
    return NetFixture::run<TstRequestHandler>(argc, argv);
}

#include "tst_requesthandler.moc"
