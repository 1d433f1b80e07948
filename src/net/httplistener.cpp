#include "net/httplistener.h"

#include "net/peermessages.h"

#include <QDebug>
#include <QMetaObject>
#include <QMutexLocker>
#include <QNetworkInterface>

#include <microhttpd.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const int InterfacePollMs = 2000;
const int HeaderCheckMs = 250;
// Descriptors left to the rest of the application (files, pipes of child processes, the display).
const rlim_t ReservedDescriptors = 256;
// A connection may hold a file besides its socket (the power log it is sending).
const rlim_t DescriptorsPerConnection = 2;
const unsigned MaxConnections = 1000;
const unsigned MinConnections = 16;
// Answers per turn of the event loop, so that drawing and input come in between under a burst.
const int AnswersPerTurn = 8;

using Clock = std::chrono::steady_clock;

QHostAddress firstIPv4Address(const QString &interfaceName)
{
    const QNetworkInterface interface = QNetworkInterface::interfaceFromName(interfaceName);
    for (const QNetworkAddressEntry &entry : interface.addressEntries()) {
        if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol)
            return entry.ip();
    }
    return QHostAddress();
}

// The path of a request line's target, percent-decoded whole: a "%00" stays in it, so no route matches a
// path that only begins like one.
QByteArray decodedPath(const char *target)
{
    QByteArray path(target);
    const int query = path.indexOf('?');
    if (query >= 0)
        path.truncate(query);
    return QByteArray::fromPercentEncoding(path);
}

} // namespace

// One TCP connection, from accept to close; the library's thread makes and deletes it.
struct HttpListener::Peer
{
    int fd;
    // The path of its request in progress: set and read on the library's thread only.
    QByteArray path;
    // Under m_peersLock: since when its next request's header is awaited, and whether it is in.
    Clock::time_point waitingSince;
    bool headerDone = false;
    bool shutDown = false;
};

// One request, from its first header to its completion. The library's thread owns it, except between
// handing it over and resuming its connection, when the listener's thread builds the answer.
struct HttpListener::Exchange
{
    MHD_Connection *connection;
    HttpRequest request;
    bool handed = false;
    MHD_Response *response = nullptr;
    unsigned status = 0;
};

struct HttpListenerCallbacks
{
    static HttpListener::Peer *peerOf(MHD_Connection *connection)
    {
        const MHD_ConnectionInfo *info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
        return info ? static_cast<HttpListener::Peer *>(info->socket_context) : nullptr;
    }

    static void connection(void *cls, MHD_Connection *connection, void **socketContext,
                           MHD_ConnectionNotificationCode code)
    {
        auto *listener = static_cast<HttpListener *>(cls);
        QMutexLocker locker(&listener->m_peersLock);
        if (code == MHD_CONNECTION_NOTIFY_STARTED) {
            const MHD_ConnectionInfo *info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
            auto *peer = new HttpListener::Peer{info ? info->connect_fd : -1, {}, Clock::now()};
            listener->m_peers.insert(peer);
            *socketContext = peer;
            return;
        }
        // Still open: the library closes the socket after this.
        auto *peer = static_cast<HttpListener::Peer *>(*socketContext);
        listener->m_peers.erase(peer);
        delete peer;
        *socketContext = nullptr;
    }

    static void *requestLine(void *, const char *target, MHD_Connection *connection)
    {
        if (HttpListener::Peer *peer = peerOf(connection))
            peer->path = decodedPath(target);
        return nullptr;
    }

    static MHD_Result access(void *cls, MHD_Connection *connection, const char *, const char *method,
                             const char *, const char *, size_t *uploadDataSize, void **state)
    {
        auto *listener = static_cast<HttpListener *>(cls);
        auto *exchange = static_cast<HttpListener::Exchange *>(*state);
        if (!exchange) {
            HttpListener::Peer *peer = peerOf(connection);
            exchange = new HttpListener::Exchange{connection, {}};
            if (peer) {
                exchange->request.path = peer->path;
                QMutexLocker locker(&listener->m_peersLock);
                peer->headerDone = true;
            }
            *state = exchange;
            return MHD_YES;
        }
        // No route takes a body: it is read and dropped, so it never piles up.
        if (*uploadDataSize) {
            *uploadDataSize = 0;
            return MHD_YES;
        }
        if (!exchange->handed) {
            exchange->handed = true;
            exchange->request.method = method;
            return listener->hand(exchange) ? MHD_YES : MHD_NO;
        }
        // Resumed: the answer is there, or the listener is going away.
        if (!exchange->response)
            return MHD_NO;
        const MHD_Result queued = MHD_queue_response(connection, exchange->status, exchange->response);
        MHD_destroy_response(exchange->response);
        exchange->response = nullptr;
        return queued;
    }

    static void completed(void *cls, MHD_Connection *connection, void **state, MHD_RequestTerminationCode)
    {
        auto *exchange = static_cast<HttpListener::Exchange *>(*state);
        if (exchange && exchange->response)
            MHD_destroy_response(exchange->response);
        delete exchange;
        *state = nullptr;
        // The next request on the connection has its own time for its header.
        if (HttpListener::Peer *peer = peerOf(connection)) {
            auto *listener = static_cast<HttpListener *>(cls);
            QMutexLocker locker(&listener->m_peersLock);
            peer->waitingSince = Clock::now();
            peer->headerDone = false;
        }
    }

    // What a client does wrong is the library's most frequent message: written once per kind, then counted.
    static void message(void *, const char *format, va_list arguments)
    {
        char text[512];
        std::vsnprintf(text, sizeof text, format, arguments);
        QByteArray line(text);
        while (line.endsWith('\n'))
            line.chop(1);
        PeerMessages::Scope scope(format);
        qWarning("HTTP server: %s", line.constData());
    }

    [[noreturn]] static void panic(void *, const char *file, unsigned int line, const char *reason)
    {
        qFatal("HTTP server library failed: %s (%s:%u)", reason ? reason : "", file ? file : "", line);
    }
};

HttpListener::HttpListener(const Config &config, RequestHandler *handler, QObject *parent)
    : QObject(parent)
    , m_config(config)
    , m_handler(handler)
{
    MHD_set_panic_func(&HttpListenerCallbacks::panic, nullptr);
    m_headerTimer.setInterval(HeaderCheckMs);
    connect(&m_headerTimer, &QTimer::timeout, this, &HttpListener::closeSlowHeaders);
    if (!m_config.host.isNull()) {
        start(m_config.host);
        return;
    }
    // Never every interface: the device is on the factory Wi-Fi as well.
    m_interfaceTimer.setInterval(InterfacePollMs);
    connect(&m_interfaceTimer, &QTimer::timeout, this, &HttpListener::checkInterface);
    m_interfaceTimer.start();
    checkInterface();
}

HttpListener::~HttpListener()
{
    stop();
}

void HttpListener::checkInterface()
{
    const QHostAddress address = firstIPv4Address(m_config.interfaceName);
    if (address == m_address && isListening())
        return;
    if (isListening()) {
        qWarning().noquote() << "Address of" << m_config.interfaceName
                             << "changed, the HTTP server stops serving on" << m_address.toString();
        stop();
    }
    if (address.isNull()) {
        if (!m_warnedNoAddress)
            qWarning().noquote() << "No IPv4 address on" << m_config.interfaceName
                                 << "- the HTTP server waits for one";
        m_warnedNoAddress = true;
        return;
    }
    m_warnedNoAddress = false;
    start(address);
}

unsigned HttpListener::connectionLimit() const
{
    if (m_config.connectionLimit)
        return m_config.connectionLimit;
    rlimit descriptors{};
    if (getrlimit(RLIMIT_NOFILE, &descriptors) != 0 || descriptors.rlim_cur == RLIM_INFINITY)
        return MaxConnections;
    if (descriptors.rlim_cur <= ReservedDescriptors + DescriptorsPerConnection * MinConnections)
        return MinConnections;
    return unsigned(
        qMin<rlim_t>((descriptors.rlim_cur - ReservedDescriptors) / DescriptorsPerConnection, MaxConnections));
}

unsigned HttpListener::perClientLimit() const
{
    if (m_config.perClientLimit)
        return m_config.perClientLimit;
    return qMax(1u, connectionLimit() / 2);
}

void HttpListener::start(const QHostAddress &address)
{
    sockaddr_in socketAddress{};
    socketAddress.sin_family = AF_INET;
    socketAddress.sin_port = htons(m_config.port);
    socketAddress.sin_addr.s_addr = htonl(address.toIPv4Address());

    // The library's own thread polls with epoll (no descriptor ceiling); answers come back by resuming.
    m_daemon = MHD_start_daemon(
        MHD_USE_EPOLL_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ITC | MHD_USE_ERROR_LOG, m_config.port,
        nullptr, nullptr, &HttpListenerCallbacks::access, this,
        MHD_OPTION_EXTERNAL_LOGGER, &HttpListenerCallbacks::message, nullptr,
        MHD_OPTION_SOCK_ADDR, &socketAddress,
        MHD_OPTION_CONNECTION_LIMIT, connectionLimit(),
        MHD_OPTION_PER_IP_CONNECTION_LIMIT, perClientLimit(),
        MHD_OPTION_CONNECTION_TIMEOUT, m_config.timeoutSeconds,
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, m_config.connectionMemoryLimit,
        MHD_OPTION_NOTIFY_CONNECTION, MHD_NotifyConnectionCallback(&HttpListenerCallbacks::connection), this,
        MHD_OPTION_URI_LOG_CALLBACK, &HttpListenerCallbacks::requestLine, this,
        MHD_OPTION_NOTIFY_COMPLETED, MHD_RequestCompletedCallback(&HttpListenerCallbacks::completed), this,
        MHD_OPTION_END);
    if (!m_daemon) {
        if (address != m_failedAddress)
            qWarning() << "HTTP server cannot listen on" << address.toString() << "port" << m_config.port;
        m_failedAddress = address;
        return;
    }
    m_failedAddress = QHostAddress();
    m_address = address;
    m_authority = address.toString();
    if (m_config.port != 80)
        m_authority += QLatin1Char(':') + QString::number(m_config.port);
    m_headerTimer.start();
    qDebug().noquote() << "HTTP server listens on" << m_authority;
    emit listeningChanged();
}

// The library aborts the process when it is stopped with a connection still suspended. So: no new
// connections, then, under the lock that suspending takes, resume every waiting one and let no other be
// suspended, then stop.
void HttpListener::stop()
{
    if (!m_daemon)
        return;
    m_headerTimer.stop();
    const MHD_socket listening = MHD_quiesce_daemon(m_daemon);
    {
        QMutexLocker locker(&m_handedLock);
        m_stopping = true;
        for (Exchange *exchange : m_handed)
            MHD_resume_connection(exchange->connection);
        m_handed.clear();
        m_answerPosted = false;
    }
    MHD_stop_daemon(m_daemon);
    if (listening != MHD_INVALID_SOCKET)
        ::close(listening);
    {
        QMutexLocker locker(&m_handedLock);
        m_stopping = false;
    }
    m_daemon = nullptr;
    m_address = QHostAddress();
    m_authority.clear();
    emit listeningChanged();
}

void HttpListener::closeSlowHeaders()
{
    const Clock::time_point overdue = Clock::now() - std::chrono::seconds(m_config.headerTimeoutSeconds);
    QMutexLocker locker(&m_peersLock);
    for (Peer *peer : m_peers) {
        if (peer->headerDone || peer->shutDown || peer->waitingSince > overdue || peer->fd < 0)
            continue;
        // The library sees the end of the stream and closes the connection itself; the descriptor stays
        // valid until it has told us so, under this lock.
        ::shutdown(peer->fd, SHUT_RDWR);
        peer->shutDown = true;
    }
}

bool HttpListener::hand(Exchange *exchange)
{
    bool post = false;
    {
        QMutexLocker locker(&m_handedLock);
        if (m_stopping)
            return false;
        // Suspended under the lock: this thread resumes it only after taking it from the queue.
        MHD_suspend_connection(exchange->connection);
        m_handed.push_back(exchange);
        post = !m_answerPosted;
        m_answerPosted = true;
    }
    if (post)
        QMetaObject::invokeMethod(this, &HttpListener::answerHanded, Qt::QueuedConnection);
    return true;
}

void HttpListener::answerHanded()
{
    for (int answered = 0; answered < AnswersPerTurn; ++answered) {
        Exchange *exchange = nullptr;
        {
            QMutexLocker locker(&m_handedLock);
            if (m_handed.empty()) {
                m_answerPosted = false;
                return;
            }
            exchange = m_handed.front();
            m_handed.pop_front();
        }
        answer(exchange);
    }
    QMetaObject::invokeMethod(this, &HttpListener::answerHanded, Qt::QueuedConnection);
}

void HttpListener::answer(Exchange *exchange)
{
    exchange->request.serverAuthority = m_authority;
    HttpResponse response;
    {
        // Whatever answering warns about, a client can make happen on every request.
        PeerMessages::Scope peer;
        m_handler->service(exchange->request, response);
    }

    exchange->status = response.status();
    MHD_Response *reply = nullptr;
    const int file = response.takeFile();
    if (file >= 0) {
        // The library reads the file as it sends and closes it with the response.
        reply = MHD_create_response_from_fd64(response.fileSize(), file);
        if (!reply)
            ::close(file);
    } else {
        const QByteArray &body = response.body();
        reply = MHD_create_response_from_buffer(size_t(body.size()), const_cast<char *>(body.constData()),
                                                MHD_RESPMEM_MUST_COPY);
    }
    if (reply && response.isWritten()) {
        for (const HttpResponse::Header &header : response.headers())
            MHD_add_response_header(reply, header.first.constData(), header.second.constData());
    }
    exchange->response = reply;
    MHD_resume_connection(exchange->connection);
}
