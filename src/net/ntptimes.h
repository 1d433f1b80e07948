// The SNTP packet and what a reply does to the client's clocks, apart from the socket: any datagram can be
// tried on it without a network or a hardware clock.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

namespace Ntp {

constexpr int PacketSize = 48;
constexpr quint16 Port = 123;
// Where the timestamps sit in a packet.
constexpr int OriginateOffset = 24;
constexpr int ReceiveOffset = 32;
constexpr int TransmitOffset = 40;

// Timestamps: 32 bits of seconds since 1900-01-01, then 32 bits of fraction of a second.
quint64 timestampFromUnixMs(qint64 ms);
qint64 unixMsFromTimestamp(quint64 timestamp);

// A client request (version 4, mode 3) carrying the given transmit timestamp.
QByteArray request(quint64 transmit);

} // namespace Ntp

// The server and RTC references (taken at the first reply and kept), the latest times and the drift of the
// RTC against the server since the references.
class NtpTimes
{
public:
    // Takes a reply with the RTC reading made after it arrived and returns the clock offset in milliseconds.
    // Only the originate, receive and transmit timestamps of the reply are looked at (whether it answers our
    // request is NtpExchange's to say); a packet shorter than Ntp::PacketSize is no reply and changes nothing.
    std::optional<qint64> takeReply(const QByteArray &packet, const QDateTime &rtcNow);

    // The drift in seconds to one significant digit, as a number and as the text the pages show.
    QString driftSeconds() const;
    QString driftText() const;

    QDateTime serverReference;
    QDateTime rtcReference;
    QDateTime internetTime;
    QDateTime rtcTime;
    qint64 drift = 0; // milliseconds
};
