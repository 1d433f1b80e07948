// The log server's listener in a network namespace of the test's own: answers come from the listener's
// thread, a listener that goes away leaves no request behind, and it serves only on the address of its
// interface, from the moment the interface has one.
#include "httplistener.h"
#include "netfixture.h"

#include <QProcess>
#include <QSignalSpy>
#include <QThread>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const quint16 Port = 80;

class EchoHandler : public RequestHandler
{
public:
    EchoHandler() : RequestHandler(static_cast<SystemMonitor *>(nullptr)) {}

    void service(const HttpRequest &request, HttpResponse &response) override
    {
        threads << QThread::currentThread();
        if (request.path == "/none")
            return;
        response.setHeader("Content-Type", "text/plain");
        response.write(request.method + " " + request.path + " " + request.serverAuthority.toUtf8(), true);
    }

    QList<QThread *> threads;
};

bool ip(const QStringList &arguments)
{
    return QProcess::execute(QStringLiteral("ip"), arguments) == 0;
}

// A connected socket with the request sent; -1 if the server is not there.
int sendRequest(const char *address, const QByteArray &request)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(Port);
    to.sin_addr.s_addr = inet_addr(address);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0
        || send(fd, request.constData(), size_t(request.size()), 0) != request.size()) {
        close(fd);
        return -1;
    }
    return fd;
}

// Everything until the server closes, while this thread's events run (the answer is made by them).
QByteArray receiveAll(int fd)
{
    timeval wait{0, 20000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    QByteArray reply;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 5000) {
        char buffer[4096];
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n == 0)
            break;
        if (n > 0)
            reply.append(buffer, int(n));
        QCoreApplication::processEvents();
    }
    close(fd);
    return reply;
}

QByteArray withoutDate(QByteArray reply)
{
    const int start = reply.indexOf("\r\nDate: ");
    if (start >= 0)
        reply.remove(start, reply.indexOf("\r\n", start + 2) - start);
    return reply;
}

} // namespace

class TstHttpListener : public QObject
{
    Q_OBJECT

private slots:
    void init() { NetFixture::messages.clear(); }

    void answersOnItsOwnThread()
    {
        EchoHandler handler;
        HttpListener::Config config;
        config.host = QHostAddress(QStringLiteral("127.0.0.1"));
        config.port = Port;
        HttpListener listener(config, &handler);
        QVERIFY(listener.isListening());

        const QByteArray close = "Connection: close\r\n\r\n";
        QCOMPARE(withoutDate(receiveAll(sendRequest("127.0.0.1", "GET /a%20b?x=1 HTTP/1.1\r\nHost: d\r\n" + close))),
                 QByteArray("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/plain\r\n"
                            "Content-Length: 18\r\n\r\nGET /a b 127.0.0.1"));
        QCOMPARE(withoutDate(receiveAll(sendRequest("127.0.0.1", "GET /none HTTP/1.1\r\nHost: d\r\n" + close))),
                 QByteArray("HTTP/1.1 404 Not Found\r\nConnection: close\r\nContent-Length: 0\r\n\r\n"));
        QCOMPARE(handler.threads, (QList<QThread *>{QThread::currentThread(), QThread::currentThread()}));
    }

    void goingAwayLeavesNoRequestBehind()
    {
        EchoHandler handler;
        HttpListener::Config config;
        config.host = QHostAddress(QStringLiteral("127.0.0.1"));
        config.port = Port;
        auto listener = std::make_unique<HttpListener>(config, &handler);
        // Handed to this thread, whose events do not run before the listener is gone.
        const int waiting = sendRequest("127.0.0.1", "GET /a HTTP/1.1\r\nHost: d\r\n\r\n");
        QVERIFY(waiting >= 0);
        QThread::msleep(300);
        listener.reset();
        QCOMPARE(receiveAll(waiting), QByteArray());
        QCoreApplication::processEvents();
        QVERIFY(handler.threads.isEmpty());
        QCOMPARE(sendRequest("127.0.0.1", "GET /a HTTP/1.1\r\n\r\n"), -1);
    }

    void servesOnlyOnItsInterfaceOnceItHasAnAddress()
    {
        EchoHandler handler;
        HttpListener::Config config;
        config.interfaceName = QStringLiteral("usb0");
        config.port = Port;
        qInstallMessageHandler(NetFixture::collect);
        HttpListener listener(config, &handler);
        QSignalSpy changes(&listener, &HttpListener::listeningChanged);
        QVERIFY(!listener.isListening());
        QTest::qWait(2500);
        QVERIFY(ip({"link", "add", "usb0", "type", "veth", "peer", "name", "host0"}));
        QVERIFY(ip({"link", "set", "usb0", "up"}));
        QVERIFY(ip({"link", "set", "host0", "up"}));
        QVERIFY(!listener.isListening());
        // Brought up without an address, the interface is still not enough.
        QTest::qWait(2500);
        QVERIFY(!listener.isListening());
        QVERIFY(ip({"addr", "add", "10.11.99.1/24", "dev", "usb0"}));
        QVERIFY(changes.wait(5000));
        QCOMPARE(listener.address(), QHostAddress(QStringLiteral("10.11.99.1")));
        QCOMPARE(NetFixture::messages.filter(QStringLiteral("No IPv4 address on usb0")).size(), 1);

        QVERIFY(receiveAll(sendRequest("10.11.99.1", "GET /x HTTP/1.1\r\nHost: d\r\n\r\n"))
                    .endsWith("GET /x 10.11.99.1"));
        // Not on every address: loopback has no server.
        QCOMPARE(sendRequest("127.0.0.1", "GET /x HTTP/1.1\r\n\r\n"), -1);

        // A new address: served there, and no longer on the old one.
        QVERIFY(ip({"addr", "flush", "dev", "usb0"}));
        QVERIFY(ip({"addr", "add", "10.11.98.1/24", "dev", "usb0"}));
        QTRY_COMPARE_WITH_TIMEOUT(listener.address(), QHostAddress(QStringLiteral("10.11.98.1")), 5000);
        QVERIFY(receiveAll(sendRequest("10.11.98.1", "GET /y HTTP/1.1\r\nHost: d\r\n\r\n"))
                    .endsWith("GET /y 10.11.98.1"));
        QCOMPARE(sendRequest("10.11.99.1", "GET /x HTTP/1.1\r\n\r\n"), -1);

        QVERIFY(ip({"link", "del", "usb0"}));
        QTRY_VERIFY_WITH_TIMEOUT(!listener.isListening(), 5000);
        qInstallMessageHandler(nullptr);
    }
};

int main(int argc, char *argv[])
{
    return NetFixture::run<TstHttpListener>(argc, argv);
}

#include "tst_httplistener.moc"
