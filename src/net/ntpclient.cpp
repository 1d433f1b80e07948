#include "net/ntpclient.h"

#include "backend/systemclock.h"
#include "devroot_qt.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/rtc.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

const char RtcDevice[] = "/dev/rtc";

// A healthy RTC interrupts at its next second boundary; one whose oscillator stopped never does, and the
// caller (the GUI thread) must not wait for it longer than that second.
constexpr int UpdateInterruptWaitMs = 1000;

constexpr int TimeoutMs = 10000;
constexpr int QueryIntervalMs = 1000;
constexpr int RtcPollIntervalMs = 1000;
constexpr int ClockTickMs = 1000;

// Datagrams read in one turn of the event loop: a stream of them must leave the pages their turns.
constexpr int MaxDatagramsPerTurn = 8;

bool waitForUpdateInterrupt(int fd)
{
    // The wait starts afresh when a signal interrupts it. The read comes only after poll reports
    // one ready descriptor, since after a timeout it would block.
    pollfd request{fd, POLLIN, 0};
    int ready;
    do {
        ready = ::poll(&request, 1, UpdateInterruptWaitMs);
    } while (ready < 0 && errno == EINTR);
    quint32 interrupt = 0;
    return ready == 1 && ::read(fd, &interrupt, sizeof interrupt) == ssize_t(sizeof interrupt);
}

QHostAddress timeServerAddress()
{
    const QString value = SystemClock::timeServer();
    QHostAddress address;
    // A host name fails to parse and an IPv6 address fails the protocol test; both give a null
    // address. This runs once, when the client is constructed.
    if (!address.setAddress(value) || address.protocol() != QAbstractSocket::IPv4Protocol) {
        qWarning() << "Time server is not an IPv4 address:" << value;
        return QHostAddress();
    }
    return address;
}

} // namespace

NtpClient::NtpClient(QObject *parent)
    : QObject(parent)
    , m_server(timeServerAddress())
{
    connect(&m_socket, &QUdpSocket::connected, this, &NtpClient::onConnected);
    connect(&m_socket, &QUdpSocket::readyRead, this, &NtpClient::onReadyRead);
    connect(&m_socket, &QUdpSocket::disconnected, this, &NtpClient::onDisconnected);
    connect(&m_socket, &QUdpSocket::errorOccurred, this, &NtpClient::onError);
    // The internet time text also tells whether the socket is connected.
    connect(&m_socket, &QUdpSocket::stateChanged, this, &NtpClient::internetTimeChanged);
    connect(&m_timeoutTimer, &QTimer::timeout, this, &NtpClient::onTimeout);
    connect(&m_queryTimer, &QTimer::timeout, this, &NtpClient::doQuery);
    connect(&m_rtcPollTimer, &QTimer::timeout, this, &NtpClient::pollHw);
    connect(&m_clockTick, &QTimer::timeout, this, &NtpClient::localTimeChanged);

    m_timeoutTimer.setInterval(TimeoutMs);
    m_queryTimer.setInterval(QueryIntervalMs);
    // Single shot, so a new query is scheduled by the outcome of the last one and not at a fixed
    // rate.
    m_queryTimer.setSingleShot(true);
    m_rtcPollTimer.setInterval(RtcPollIntervalMs);
    m_clockTick.setInterval(ClockTickMs);
}

NtpClient::~NtpClient()
{
    // The socket goes before the object's base: its last signals must not reach the half-destroyed client.
    disconnect(&m_socket, nullptr, this, nullptr);
}

QString NtpClient::drift() const
{
    return m_exchange.times().driftText();
}

QString NtpClient::internetTime() const
{
    const NtpTimes &times = m_exchange.times();
    if (!times.internetTime.isValid())
        return QCoreApplication::translate("NtpClient", "Fetching time...");
    if (m_socket.state() != QAbstractSocket::UnconnectedState)
        return times.internetTime.toLocalTime().toString(QStringLiteral("HH:mm:ss.z"));
    if (m_socket.error() != QAbstractSocket::UnknownSocketError)
        return QCoreApplication::translate("NtpClient", "Error connecting, trying again...");
    return QCoreApplication::translate("NtpClient", "Disconnected");
}

QString NtpClient::localTime() const
{
    return QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss"));
}

QString NtpClient::rtcTime() const
{
    return m_exchange.times().rtcTime.toString(QStringLiteral("HH:mm:ss"));
}

void NtpClient::setRunning(bool running)
{
    if (running == m_running)
        return;
    m_running = running;
    if (running) {
        m_clockTick.start();
        doQuery();
    } else {
        m_rtcPollTimer.stop();
        m_clockTick.stop();
    }
    m_exchange.clearShownTimes();
    // The pages show the cleared times ("Fetching time...") rather than the last ones.
    emit internetTimeChanged();
    emit rtcTimeChanged();
}

void NtpClient::doQuery()
{
    // A direct call to this slot replaces the pending tick, which would otherwise cause a second
    // query soon after.
    m_queryTimer.stop();
    if (!m_running)
        return;
    switch (m_socket.state()) {
    case QAbstractSocket::UnconnectedState:
        initiateConnection();
        break;
    case QAbstractSocket::ConnectedState:
        sendRequest();
        break;
    // While the socket is still connecting or closing there is nothing to do; its signals or the
    // timeout carry on from there.
    default:
        break;
    }
}

void NtpClient::pollHw()
{
    m_exchange.showRtcTime(getHwClock());
    emit rtcTimeChanged();
}

void NtpClient::sendRequest()
{
    if (!m_running)
        return;
    m_socket.write(m_exchange.request(QDateTime::currentMSecsSinceEpoch(), QRandomGenerator::global()->generate()));
    m_timeoutTimer.start();
}

void NtpClient::initiateConnection()
{
    qDebug() << "Connecting..." << m_socket.state();
    if (m_socket.state() != QAbstractSocket::UnconnectedState) {
        qWarning() << "not unconnected" << m_socket.state();
        return;
    }
    m_socket.connectToHost(m_server, Ntp::Port, QIODevice::ReadWrite);
    m_timeoutTimer.start();
}

void NtpClient::onConnected()
{
    m_timeoutTimer.stop();
    m_queryTimer.stop();
    // From here the replies bring the RTC readings.
    m_rtcPollTimer.stop();
    sendRequest();
}

void NtpClient::onReadyRead()
{
    // The rest waits for the next turn (the socket says readyRead again while datagrams are pending).
    for (int i = 0; i < MaxDatagramsPerTurn && m_socket.hasPendingDatagrams(); ++i) {
        const qint64 available = m_socket.bytesAvailable();
        if (available < Ntp::PacketSize) {
            qWarning() << "Not enough bytes" << available << Ntp::PacketSize;
            closeAfterBadDatagram();
            return;
        }
        const QByteArray packet = m_socket.read(Ntp::PacketSize);
        if (packet.size() < Ntp::PacketSize) {
            closeAfterBadDatagram();
            qWarning() << "Didn't read enough bytes";
            return;
        }
        const std::optional<qint64> offset = m_exchange.take(packet, &NtpClient::getHwClock);
        if (!offset)
            continue;
        // Only an answer to our request counts as the server answering: a stream of other datagrams must not
        // hold off the time-out or the next query.
        m_timeoutTimer.stop();
        m_queryTimer.start();
        // The reply brought an RTC reading; polling the RTC as well would block twice a second.
        m_rtcPollTimer.stop();
        emit internetTimeChanged();
        emit rtcTimeChanged();
        qDebug() << "transmit time:" << m_exchange.times().internetTime;
        qDebug() << "Clock offset:" << *offset;
        emit driftChanged();
        qDebug().noquote() << "clock drift" << m_exchange.times().driftSeconds();
    }
}

void NtpClient::closeAfterBadDatagram()
{
    // As after a reply: the next query follows a second later, on a new connection.
    m_timeoutTimer.stop();
    m_queryTimer.start();
    m_socket.close();
}

void NtpClient::onTimeout()
{
    qWarning() << "Timeout..." << m_running << m_socket.state();
    // An unfinished connection is tried again. On an established one the reply is missing: closing
    // it leads through onDisconnected to a new connection a second later.
    if (m_running && m_socket.state() != QAbstractSocket::ConnectedState)
        initiateConnection();
    else
        m_socket.close();
}

void NtpClient::onError(QAbstractSocket::SocketError error)
{
    qWarning() << "error" << int(error) << m_socket.errorString() << m_running;
    // Starting an active timer begins its second again, so several errors in a row lead to one
    // retry.
    m_queryTimer.start();
    if (!m_rtcPollTimer.isActive() && m_running)
        m_rtcPollTimer.start();
}

void NtpClient::onDisconnected()
{
    qWarning() << "Disconnected";
    if (!m_running)
        return;
    qWarning() << "Disconnected and running";
    // A timer that already runs is left alone, because starting it again would push back the retry
    // that onError or onReadyRead has scheduled.
    if (!m_queryTimer.isActive()) {
        qWarning() << "Disconnected and running, starting poll timer";
        m_queryTimer.start();
    }
    if (!m_rtcPollTimer.isActive())
        m_rtcPollTimer.start();
}

QDateTime NtpClient::getHwClock()
{
    const QByteArray path = QFile::encodeName(DeviceRoot::path(QLatin1String(RtcDevice)));
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        qWarning() << "Failed to open /dev/rtc";
        return QDateTime::currentDateTime();
    }
    // With update interrupts on, the descriptor becomes readable when the RTC's second changes.
    if (::ioctl(fd, RTC_UIE_ON, 0) < 0) {
        qWarning() << "Failed to turn on update interrupt" << std::strerror(errno);
        ::close(fd);
        return QDateTime::currentDateTime();
    }
    // Read just after the second turned, so the reading is as exact as the RTC's whole seconds allow.
    if (!waitForUpdateInterrupt(fd))
        qWarning() << "Failed to read for blocking for rising edge";
    // If no interrupt came, the time is still read, merely without the alignment to the second.
    rtc_time reading{};
    if (::ioctl(fd, RTC_RD_TIME, &reading) < 0) {
        qWarning() << "Failed to read rtc" << std::strerror(errno);
        ::close(fd);
        return QDateTime::currentDateTime();
    }
    if (::ioctl(fd, RTC_UIE_OFF, 0) < 0)
        qWarning() << "Failed to disable update interrupt" << std::strerror(errno);
    ::close(fd);
    // The driver counts years from 1900 and months from 0: tm_year 124 with tm_mon 0 is January
    // 2024.
    return QDateTime(QDate(reading.tm_year + 1900, reading.tm_mon + 1, reading.tm_mday),
                     QTime(reading.tm_hour, reading.tm_min, reading.tm_sec, 0), Qt::UTC);
}
