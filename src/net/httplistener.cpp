#include "httplistener.h"

#include <QDebug>
#include <QMetaObject>
#include <QMutexLocker>
#include <QNetworkInterface>

#include <microhttpd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>

namespace {

const int InterfacePollMs = 2000;
// Descriptors left to the rest of the application (files, pipes of child processes, the display).
const rlim_t ReservedDescriptors = 256;
const unsigned MaxConnections = 1000;
const unsigned MinConnections = 16;
// Answers per turn of the event loop, so that drawing and input come in between under a burst.
const int AnswersPerTurn = 8;

QHostAddress firstIPv4Address(const QString &interfaceName)
{
    const QNetworkInterface interface = QNetworkInterface::interfaceFromName(interfaceName);
    for (const QNetworkAddressEntry &entry : interface.addressEntries()) {
        if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol)
            return entry.ip();
    }
    return QHostAddress();
}

} // namespace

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
    static MHD_Result access(void *cls, MHD_Connection *connection, const char *url, const char *method,
                             const char *, const char *, size_t *uploadDataSize, void **state)
    {
        auto *listener = static_cast<HttpListener *>(cls);
        auto *exchange = static_cast<HttpListener::Exchange *>(*state);
        if (!exchange) {
            *state = new HttpListener::Exchange{connection, {}};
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
            exchange->request.path = url;
            listener->hand(exchange);
            return MHD_YES;
        }
        // Resumed: the answer is there, or the listener is going away.
        if (!exchange->response)
            return MHD_NO;
        const MHD_Result queued = MHD_queue_response(connection, exchange->status, exchange->response);
        MHD_destroy_response(exchange->response);
        exchange->response = nullptr;
        return queued;
    }

    static void completed(void *, MHD_Connection *, void **state, MHD_RequestTerminationCode)
    {
        delete static_cast<HttpListener::Exchange *>(*state);
        *state = nullptr;
    }
};

HttpListener::HttpListener(const Config &config, RequestHandler *handler, QObject *parent)
    : QObject(parent)
    , m_config(config)
    , m_handler(handler)
{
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
    if (descriptors.rlim_cur <= ReservedDescriptors + MinConnections)
        return MinConnections;
    return unsigned(qMin<rlim_t>(descriptors.rlim_cur - ReservedDescriptors, MaxConnections));
}

void HttpListener::start(const QHostAddress &address)
{
    sockaddr_in socketAddress{};
    socketAddress.sin_family = AF_INET;
    socketAddress.sin_port = htons(m_config.port);
    socketAddress.sin_addr.s_addr = htonl(address.toIPv4Address());

    // The library's own thread polls with epoll (no descriptor ceiling); answers come back by resuming.
    m_daemon = MHD_start_daemon(
        MHD_USE_EPOLL_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ERROR_LOG, m_config.port, nullptr,
        nullptr, &HttpListenerCallbacks::access, this,
        MHD_OPTION_SOCK_ADDR, &socketAddress,
        MHD_OPTION_CONNECTION_LIMIT, connectionLimit(),
        MHD_OPTION_CONNECTION_TIMEOUT, m_config.timeoutSeconds,
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, m_config.connectionMemoryLimit,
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
    qDebug().noquote() << "HTTP server listens on" << m_authority;
    emit listeningChanged();
}

void HttpListener::stop()
{
    if (!m_daemon)
        return;
    {
        // A suspended connection must be resumed before the library can stop; without an answer it closes.
        QMutexLocker locker(&m_handedLock);
        for (Exchange *exchange : m_handed)
            MHD_resume_connection(exchange->connection);
        m_handed.clear();
    }
    MHD_stop_daemon(m_daemon);
    m_daemon = nullptr;
    m_address = QHostAddress();
    m_authority.clear();
    emit listeningChanged();
}

void HttpListener::hand(Exchange *exchange)
{
    bool post = false;
    {
        QMutexLocker locker(&m_handedLock);
        // Suspended under the lock: this thread resumes it only after taking it from the queue.
        MHD_suspend_connection(exchange->connection);
        m_handed.push_back(exchange);
        post = !m_answerPosted;
        m_answerPosted = true;
    }
    if (post)
        QMetaObject::invokeMethod(this, &HttpListener::answerHanded, Qt::QueuedConnection);
}

void HttpListener::answerHanded()
{
    std::deque<Exchange *> batch;
    bool more = false;
    {
        QMutexLocker locker(&m_handedLock);
        const size_t count = qMin(m_handed.size(), size_t(AnswersPerTurn));
        batch.assign(m_handed.begin(), m_handed.begin() + count);
        m_handed.erase(m_handed.begin(), m_handed.begin() + count);
        more = !m_handed.empty();
        m_answerPosted = more;
    }
    for (Exchange *exchange : batch)
        answer(exchange);
    if (more)
        QMetaObject::invokeMethod(this, &HttpListener::answerHanded, Qt::QueuedConnection);
}

void HttpListener::answer(Exchange *exchange)
{
    exchange->request.serverAuthority = m_authority;
    HttpResponse response;
    m_handler->service(exchange->request, response);

    // A path without a route gets an empty "not found".
    exchange->status = response.isWritten() ? MHD_HTTP_OK : MHD_HTTP_NOT_FOUND;
    const QByteArray &body = response.body();
    MHD_Response *reply = MHD_create_response_from_buffer(size_t(body.size()), const_cast<char *>(body.constData()),
                                                          MHD_RESPMEM_MUST_COPY);
    if (reply && response.isWritten()) {
        for (const HttpResponse::Header &header : response.headers())
            MHD_add_response_header(reply, header.first.constData(), header.second.constData());
    }
    exchange->response = reply;
    MHD_resume_connection(exchange->connection);
}
