// The NTP client itself, as the time server's datagrams reach it: a real NtpClient on a loopback of the
// process's own (a network namespace made at start), this target as its time server. Each input starts
// with a fresh request; then come datagrams, each a length byte, a flags byte and that many bytes. Flag 1
// puts the request's transmit time into the datagram's originate time (as the server it went to does), so
// that replies get past the first check. The client reads as it does on the device: at most a few
// datagrams per turn of the event loop, short ones close the socket, only the one answer per request is
// taken.
#include "net/ntpclient.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QtEndian>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

QCoreApplication *app;
QTemporaryDir *root;
QUdpSocket *server;
NtpClient *client;
QByteArray lastRequest;
quint16 clientPort = 0;
int replies = 0;

#define expect(condition)                                                                                  \
    do {                                                                                                   \
        if (!(condition)) {                                                                                \
            std::fprintf(stderr, "ntp_client_fuzz.cpp:%d: %s\n", __LINE__, #condition);                   \
            std::abort();                                                                                  \
        }                                                                                                  \
    } while (false)

// Servers and client meet on a loopback of this process's own, never on the host's network.
bool enterOwnNetwork()
{
    if (unshare(CLONE_NEWNET) != 0 && unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
        std::perror("unshare");
        return false;
    }
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::strcpy(request.ifr_name, "lo");
    const bool up = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &request) == 0
                    && (request.ifr_flags |= IFF_UP, ioctl(fd, SIOCSIFFLAGS, &request) == 0);
    if (fd >= 0)
        close(fd);
    return up;
}

// Datagrams still waiting in the client's socket, as the kernel counts their bytes.
long clientQueue()
{
    QFile table(QStringLiteral("/proc/net/udp"));
    if (!table.open(QIODevice::ReadOnly))
        return 0;
    const QString port = QStringLiteral(":%1").arg(clientPort, 4, 16, QLatin1Char('0')).toUpper();
    for (const QByteArray &line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 4 && fields[1].endsWith(port.toLatin1()))
            return fields[4].split(':').value(1).toLong(nullptr, 16);
    }
    return 0;
}

// Runs the event loop until the client asked the server again (it may first have to reconnect).
void freshRequest()
{
    const QByteArray before = lastRequest;
    client->doQuery();
    for (int turn = 0; turn < 20000 && lastRequest == before; ++turn)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    expect(lastRequest != before);
}

void quiet(QtMsgType, const QMessageLogContext &, const QString &) {}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    // Before any thread exists: a namespace entered later would hold only the calling thread.
    if (!enterOwnNetwork())
        std::abort();
    qInstallMessageHandler(quiet);
    app = new QCoreApplication(*argc, *argv);
    // A device whose time server is on our loopback, without an RTC: the system time stands in for it.
    root = new QTemporaryDir;
    expect(root->isValid() && QDir(root->path()).mkpath(QStringLiteral("etc/noteva-test")));
    QFile defaults(root->filePath(QStringLiteral("etc/noteva-test/defaults.ini")));
    expect(defaults.open(QIODevice::WriteOnly) && defaults.write("[defaults]\nNtpServer=127.0.0.1\n") > 0);
    defaults.close();
    qputenv("NOTEVA_DEVICE_ROOT", QFile::encodeName(root->path()));

    server = new QUdpSocket;
    expect(server->bind(QHostAddress::LocalHost, 123));
    QObject::connect(server, &QUdpSocket::readyRead, [] {
        while (server->hasPendingDatagrams()) {
            QByteArray data(int(server->pendingDatagramSize()), '\0');
            server->readDatagram(data.data(), data.size(), nullptr, &clientPort);
            lastRequest = data;
        }
    });
    client = new NtpClient;
    QObject::connect(client, &NtpClient::driftChanged, [] { ++replies; });
    client->setRunning(true);
    for (int turn = 0; turn < 20000 && lastRequest.isEmpty(); ++turn)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    expect(lastRequest.size() == 48);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    freshRequest();
    replies = 0;
    for (size_t at = 0; at + 2 <= size;) {
        const size_t length = qMin<size_t>(data[at], size - at - 2);
        const bool answering = data[at + 1] & 1;
        QByteArray datagram(reinterpret_cast<const char *>(data + at + 2), int(length));
        at += 2 + length;
        if (answering && datagram.size() >= 32)
            datagram.replace(24, 8, lastRequest.mid(40, 8));
        server->writeDatagram(datagram, QHostAddress::LocalHost, clientPort);
    }
    // Until the client has read every datagram, and a turn more for what they set off.
    for (int turn = 0; turn < 100000 && clientQueue() > 0; ++turn)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    // One request, at most one answer taken.
    expect(replies <= 1);
    return 0;
}
