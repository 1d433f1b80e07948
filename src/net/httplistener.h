// The log server's listener: libmicrohttpd does the protocol work on its own thread; every complete request
// is answered by the RequestHandler on the thread that owns the listener (the GUI thread), since the
// backend it reads is not thread-safe.
#pragma once

#include "net/requesthandler.h"

#include <QHostAddress>
#include <QMutex>
#include <QObject>
#include <QTimer>

#include <cstddef>
#include <deque>
#include <unordered_set>

struct MHD_Daemon;
struct MHD_Connection;

class HttpListener : public QObject
{
    Q_OBJECT

public:
    struct Config
    {
        // Serve on this interface's IPv4 address, from the moment it has one.
        QString interfaceName;
        // Or exactly on this address, when it is set.
        QHostAddress host;
        quint16 port = 80;
        // 0: as many as the process's descriptor limit leaves room for.
        unsigned connectionLimit = 0;
        // Connections from one address at once; 0: half the connection limit, so no client holds every slot.
        unsigned perClientLimit = 0;
        // An idle or stalled connection is closed after this long.
        unsigned timeoutSeconds = 10;
        // A request's line and headers must be in within this long of the connection's start or the previous
        // answer, however slowly they trickle in.
        unsigned headerTimeoutSeconds = 10;
        // Per connection, for the request line and headers; a larger request gets an error status.
        size_t connectionMemoryLimit = 16 * 1024;
    };

    // Starts serving at once when the address is there; otherwise when it appears.
    HttpListener(const Config &config, RequestHandler *handler, QObject *parent = nullptr);
    // Stops serving; unanswered requests get no answer.
    ~HttpListener() override;

    bool isListening() const { return m_daemon != nullptr; }
    QHostAddress address() const { return m_address; }

signals:
    void listeningChanged();

private:
    struct Exchange;
    struct Peer;

    void checkInterface();
    void start(const QHostAddress &address);
    void stop();
    unsigned connectionLimit() const;
    unsigned perClientLimit() const;
    // Closes the connections whose request header is overdue.
    void closeSlowHeaders();

    // Called on the library's thread. False when the listener is stopping: the request gets no answer.
    bool hand(Exchange *exchange);
    // On this object's thread: answers a batch of handed requests.
    void answerHanded();
    void answer(Exchange *exchange);

    friend struct HttpListenerCallbacks;

    Config m_config;
    RequestHandler *m_handler;
    QTimer m_interfaceTimer;
    MHD_Daemon *m_daemon = nullptr;
    QHostAddress m_address;
    QString m_authority;
    bool m_warnedNoAddress = false;
    QHostAddress m_failedAddress;

    QMutex m_handedLock;
    std::deque<Exchange *> m_handed;
    bool m_answerPosted = false;
    bool m_stopping = false;

    QTimer m_headerTimer;
    QMutex m_peersLock;
    std::unordered_set<Peer *> m_peers;
};
