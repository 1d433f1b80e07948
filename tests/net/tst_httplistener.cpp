// The log server's listener in a network namespace of the test's own: answers come from the listener's
// thread, a listener that goes away leaves no request behind, and it serves only on the address of its
// interface, from the moment the interface has one.
#include "net/httplistener.h"
#include "netfixture.h"

#include <QProcess>
#include <QSignalSpy>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <deque>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const quint16 Port = 80;

class EchoHandler : public RequestHandler
{
public:
    EchoHandler() : RequestHandler(nullptr) {}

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

// A connected socket with the request sent, from the given source address; -1 if the server is not there.
int sendRequest(const char *address, const QByteArray &request, const char *from = nullptr)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (from) {
        sockaddr_in source{};
        source.sin_family = AF_INET;
        source.sin_addr.s_addr = inet_addr(from);
        if (::bind(fd, reinterpret_cast<sockaddr *>(&source), sizeof source) != 0) {
            close(fd);
            return -1;
        }
    }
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

// Whether the server closed the connection (or reset it) within ms, while this thread's events run.
bool closedWithin(int fd, int ms)
{
    timeval wait{0, 20000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        char buffer[4096];
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK))
            return true;
        QCoreApplication::processEvents();
    }
    return false;
}

HttpListener::Config onLoopback()
{
    HttpListener::Config config;
    config.host = QHostAddress(QStringLiteral("127.0.0.1"));
    config.port = Port;
    return config;
}

const QByteArray PartialHeader = "GET /a HTTP/1.1\r\nHost: d\r\nX-a: ";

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

    // The library's complaints reach the log handler, which writes a client's repeats once per kind.
    void routesTheLibrarysMessagesThroughTheLog()
    {
        EchoHandler handler;
        HttpListener listener(onLoopback(), &handler);
        std::optional<MessageCapture> capture(std::in_place, &NetFixture::messages);
        const QByteArray reply = receiveAll(sendRequest("127.0.0.1", "GET /a HTTP/1.1\r\nHost: d\r\nNo colon here\r\n\r\n"));
        QTRY_VERIFY_WITH_TIMEOUT(!NetFixture::messages.filter(QStringLiteral("HTTP server: ")).isEmpty(), 2000);
        capture.reset();
        QVERIFY(reply.startsWith("HTTP/1.1 400 "));
        for (const QString &message : NetFixture::messages.filter(QStringLiteral("HTTP server: ")))
            QVERIFY2(!message.endsWith(QLatin1Char('\n')), qPrintable(message));
    }

    // A NUL does not end the path: "/powerlog.csv%00.txt" must not read as "/powerlog.csv".
    void handsOnTheWholePath()
    {
        EchoHandler handler;
        HttpListener listener(onLoopback(), &handler);
        const QByteArray reply = receiveAll(sendRequest("127.0.0.1", "GET /a%00b.txt?q HTTP/1.1\r\nHost: d\r\n"
                                                                     "Connection: close\r\n\r\n"));
        QVERIFY2(reply.endsWith(QByteArray("\r\n\r\nGET /a\0b.txt 127.0.0.1", 26)), reply.constData());
    }

    // However slowly it comes, a header has its time; then the connection is closed and its slot free.
    void closesAHeaderThatTakesTooLong()
    {
        EchoHandler handler;
        HttpListener::Config config = onLoopback();
        config.headerTimeoutSeconds = 1;
        HttpListener listener(config, &handler);
        const int slow = sendRequest("127.0.0.1", PartialHeader);
        QVERIFY(slow >= 0);
        QElapsedTimer since;
        since.start();
        bool closed = false;
        // A byte every 200 ms: never idle long enough for the idle time-out.
        while (!closed && since.elapsed() < 4000) {
            send(slow, "a", 1, MSG_NOSIGNAL);
            closed = closedWithin(slow, 200);
        }
        QVERIFY(closed);
        QVERIFY(since.elapsed() >= 900);
        close(slow);
        QVERIFY(receiveAll(sendRequest("127.0.0.1", "GET /x HTTP/1.1\r\nHost: d\r\nConnection: close\r\n\r\n"))
                    .endsWith("GET /x 127.0.0.1"));
        // Once a request is in, its header time is over: an answer may take as long as it takes.
        const int waiting = sendRequest("127.0.0.1", "GET /y HTTP/1.1\r\nHost: d\r\nConnection: close\r\n\r\n");
        QThread::msleep(1600);
        QVERIFY(receiveAll(waiting).endsWith("GET /y 127.0.0.1"));
    }

    // One client cannot take every slot: the others are left for another.
    void limitsTheConnectionsOfOneClient()
    {
        EchoHandler handler;
        HttpListener::Config config = onLoopback();
        config.connectionLimit = 8;
        HttpListener listener(config, &handler);
        QList<int> held;
        for (int i = 0; i < 4; ++i)
            held << sendRequest("127.0.0.1", PartialHeader, "127.0.0.1");
        QVERIFY(!held.contains(-1));
        for (int fd : held)
            QVERIFY(!closedWithin(fd, 100));
        const int fifth = sendRequest("127.0.0.1", PartialHeader, "127.0.0.1");
        QVERIFY(fifth < 0 || closedWithin(fifth, 2000));
        QVERIFY(receiveAll(sendRequest("127.0.0.1", "GET /x HTTP/1.1\r\nHost: d\r\nConnection: close\r\n\r\n",
                                       "127.0.0.2"))
                    .endsWith("GET /x 127.0.0.1"));
        for (int fd : held)
            close(fd);
        if (fifth >= 0)
            close(fifth);
    }

    // Under a descriptor limit that leaves nothing beyond the application's own, the server still takes a few
    // connections, and no more: never more than the process can hold.
    void keepsAFloorUnderASmallDescriptorLimit()
    {
        rlimit before{};
        QCOMPARE(getrlimit(RLIMIT_NOFILE, &before), 0);
        rlimit small = before;
        small.rlim_cur = 64;
        QCOMPARE(setrlimit(RLIMIT_NOFILE, &small), 0);
        EchoHandler handler;
        auto listener = std::make_unique<HttpListener>(onLoopback(), &handler);
        QList<int> held;
        // Four clients, four connections each: within what one client may hold.
        for (const char *from : {"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4"}) {
            for (int i = 0; i < 4; ++i)
                held << sendRequest("127.0.0.1", PartialHeader, from);
        }
        QVERIFY(!held.contains(-1));
        for (int fd : held)
            QVERIFY(!closedWithin(fd, 50));
        // Every slot taken: the next waits (or is turned away).
        const int next = sendRequest("127.0.0.1", "GET /x HTTP/1.1\r\nHost: d\r\nConnection: close\r\n\r\n",
                                     "127.0.0.5");
        QVERIFY(next >= 0);
        timeval wait{1, 0};
        setsockopt(next, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        QTest::qWait(300);
        char byte;
        QVERIFY(recv(next, &byte, 1, MSG_PEEK) <= 0);
        close(next);
        for (int fd : held)
            close(fd);
        listener.reset();
        QCOMPARE(setrlimit(RLIMIT_NOFILE, &before), 0);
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
        std::optional<MessageCapture> capture(std::in_place, &NetFixture::messages);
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
        capture.reset();
    }

    // The address changes while clients keep asking: serving stops and starts again, and the library is never
    // stopped with a connection still suspended (it would abort the program).
    void changesAddressWhileClientsAreServed()
    {
        EchoHandler handler;
        HttpListener::Config config;
        config.interfaceName = QStringLiteral("usb0");
        config.port = Port;
        QVERIFY(ip({"link", "add", "usb0", "type", "veth", "peer", "name", "host0"}));
        QVERIFY(ip({"link", "set", "usb0", "up"}));
        QVERIFY(ip({"link", "set", "host0", "up"}));
        QVERIFY(ip({"addr", "add", "10.11.99.1/24", "dev", "usb0"}));
        HttpListener listener(config, &handler);
        QVERIFY(listener.isListening());

        static const QByteArray ask = "GET /k HTTP/1.1\r\nHost: d\r\n\r\n";
        std::atomic<bool> done{false};
        std::atomic<int> answered{0};
        std::vector<std::thread> clients;
        for (int c = 0; c < 8; ++c) {
            clients.emplace_back([&] {
                // New requests all the time, never waiting for their answers; the oldest connections go (a few
                // per client: within the share one address may hold).
                std::deque<int> open;
                for (int n = 0; !done; ++n) {
                    // At whichever of the two addresses the device has now.
                    const int fd = sendRequest(n % 2 ? "10.11.99.1" : "10.11.98.1", ask);
                    if (fd < 0) {
                        QThread::msleep(1);
                        continue;
                    }
                    open.push_back(fd);
                    if (open.size() > 5) {
                        char buffer[4096];
                        if (recv(open.front(), buffer, sizeof buffer, MSG_DONTWAIT) > 0)
                            ++answered;
                        close(open.front());
                        open.pop_front();
                    }
                }
                for (int fd : open)
                    close(fd);
            });
        }
        // Requests are handed over all the time: each change finds some suspended, some on their way.
        // Each change moves the first address to the end: the server moves while both addresses stay, so
        // requests keep coming to the one it is leaving.
        QVERIFY(ip({"addr", "add", "10.11.98.1/24", "dev", "usb0"}));
        for (int change = 0; change < 8; ++change) {
            const QString leaving = change % 2 ? QStringLiteral("10.11.98.1") : QStringLiteral("10.11.99.1");
            const QString next = change % 2 ? QStringLiteral("10.11.99.1") : QStringLiteral("10.11.98.1");
            QTest::qWait(300);
            QVERIFY(ip({"addr", "del", leaving + "/24", "dev", "usb0"}));
            QVERIFY(ip({"addr", "add", leaving + "/24", "dev", "usb0"}));
            QTRY_COMPARE_WITH_TIMEOUT(listener.address(), QHostAddress(next), 5000);
        }
        done = true;
        for (std::thread &client : clients)
            client.join();
        QVERIFY(answered > 0);
        QVERIFY(ip({"link", "del", "usb0"}));
    }
};

int main(int argc, char *argv[])
{
    return NetFixture::run<TstHttpListener>(argc, argv);
}

#include "tst_httplistener.moc"
