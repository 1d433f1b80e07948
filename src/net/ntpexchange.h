// The client's side of the SNTP exchange, apart from the socket: the request it sent last and which datagram
// may answer it. A reply is taken only when it answers that request (its originate time is the request's
// transmit time), comes from a synchronised server and is the first answer; anything else is dropped and
// changes no clock.
#pragma once

#include "net/ntptimes.h"

#include <QByteArray>
#include <QDateTime>

#include <functional>
#include <optional>

class NtpExchange
{
public:
    enum class Drop {
        None,
        NotServer,
        NotOurRequest,
        AlreadyAnswered,
        Unsynchronised,
        BadStratum,
        NoTransmitTime,
    };

    // The next request, carrying the given time with random bits below the millisecond, so that only the
    // server it went to can know the originate time a reply must carry.
    QByteArray request(qint64 unixMs, quint32 noise);

    // Why a datagram of at least Ntp::PacketSize bytes is no answer to the last request (Drop::None: it is).
    Drop check(const QByteArray &packet) const;

    // Takes an answer that check() lets through, with the RTC read only then (a reading blocks for up to a
    // second); returns the clock offset in milliseconds. Anything else is said in the log, once per kind, and
    // gives nothing.
    std::optional<qint64> take(const QByteArray &packet, const std::function<QDateTime()> &readRtc);

    const NtpTimes &times() const { return m_times; }
    // Stopping the client clears the times the pages show; the references stay.
    void clearShownTimes();
    void showRtcTime(const QDateTime &rtc) { m_times.rtcTime = rtc; }
    quint64 lastTransmit() const { return m_lastTransmit; }
    bool awaitingReply() const { return m_awaiting; }

private:
    NtpTimes m_times;
    quint64 m_lastTransmit = 0;
    bool m_awaiting = false;
    unsigned m_dropsSaid = 0; // one bit per kind of drop already in the log
};
