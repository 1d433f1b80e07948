// The clocks of the clock and aging pages: the factory time server's (a minimal SNTP exchange once a second),
// the system's and the battery-backed RTC's, and how far the RTC drifts from the server while it runs. It
// never sets a clock.
#pragma once

#include "net/ntpexchange.h"

#include <QDateTime>
#include <QHostAddress>
#include <QObject>
#include <QTimer>
#include <QUdpSocket>

class NtpClient : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString drift READ drift NOTIFY driftChanged)
    Q_PROPERTY(QString internetTime READ internetTime NOTIFY internetTimeChanged)
    Q_PROPERTY(QString localTime READ localTime NOTIFY localTimeChanged)
    Q_PROPERTY(QString rtcTime READ rtcTime NOTIFY rtcTimeChanged)
    Q_PROPERTY(bool running READ running WRITE setRunning NOTIFY runningChanged)

public:
    explicit NtpClient(QObject *parent = nullptr);
    ~NtpClient() override;

    QString drift() const;
    QString internetTime() const;
    QString localTime() const;
    QString rtcTime() const;
    bool running() const { return m_running; }
    void setRunning(bool running);

    // The RTC's time (UTC), read just after its next second boundary: blocks for up to a second. Without a
    // usable RTC, the system time.
    static QDateTime getHwClock();

signals:
    void driftChanged();
    void internetTimeChanged();
    void runningChanged();
    void rtcTimeChanged();
    void localTimeChanged();

public slots:
    void doQuery();

private slots:
    void pollHw();
    void sendRequest();
    void initiateConnection();
    void onConnected();
    void onReadyRead();
    void onError(QAbstractSocket::SocketError error);
    void onDisconnected();

private:
    void onTimeout();
    void closeAfterBadDatagram();

    QHostAddress m_server;
    NtpExchange m_exchange;
    bool m_running = false;
    QTimer m_timeoutTimer;
    QTimer m_queryTimer;
    QTimer m_rtcPollTimer;
    QTimer m_clockTick;
    QUdpSocket m_socket;
};
