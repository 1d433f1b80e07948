/*
 * Pairs each request with at most one reply. request() remembers the transmit timestamp it sent
 * and starts waiting; take() runs a datagram through check(), and only one that passes ends the
 * waiting, has the RTC read and reaches NtpTimes. A dropped datagram leaves the waiting as it was,
 * so the real answer can still arrive after it.
 */
#include "net/ntpexchange.h"

#include <QDebug>
#include <QtEndian>

namespace {

// Below one millisecond of the fraction (2^32 / 1000 units): the noise never moves the time shown.
constexpr quint32 NoiseMask = (1u << 22) - 1;

constexpr int ServerMode = 4;
constexpr int LeapUnsynchronised = 3;
constexpr int MaxStratum = 15;

// The first byte packs leap indicator (2 bits), version (3) and mode (3): 0x24 gives leap 0 and
// mode 4. Without the uchar cast a byte of 0x80 or more could shift as a negative number.
int leapIndicator(const QByteArray &packet) { return uchar(packet[0]) >> 6; }
int mode(const QByteArray &packet) { return uchar(packet[0]) & 7; }
int stratum(const QByteArray &packet) { return uchar(packet[1]); }

quint64 timestampAt(const QByteArray &packet, int offset)
{
    return qFromBigEndian<quint64>(packet.constData() + offset);
}

// Why a reply was dropped, for the log.
QString dropText(NtpExchange::Drop drop, const QByteArray &packet)
{
    switch (drop) {
    case NtpExchange::Drop::None:
        break;
    case NtpExchange::Drop::NotServer:
        return QStringLiteral("not from a server (mode %1)").arg(mode(packet));
    case NtpExchange::Drop::NotOurRequest:
        return QStringLiteral("its originate time is not our last request's transmit time");
    case NtpExchange::Drop::AlreadyAnswered:
        return QStringLiteral("no request is waiting for an answer");
    case NtpExchange::Drop::Unsynchronised:
        return QStringLiteral("the server is not synchronised (leap indicator 3)");
    case NtpExchange::Drop::BadStratum:
        return QStringLiteral("stratum %1 is not 1..15").arg(stratum(packet));
    case NtpExchange::Drop::NoTransmitTime:
        return QStringLiteral("its transmit time is zero");
    }
    return QString();
}

} // namespace

QByteArray NtpExchange::request(qint64 unixMs, quint32 noise)
{
    // The noise cannot carry into the seconds: even at 999 ms the fraction is 4290672328, and
    // adding the largest noise, 4194303, stays below 2^32.
    m_lastTransmit = Ntp::timestampFromUnixMs(unixMs) + (noise & NoiseMask);
    m_awaiting = true;
    return Ntp::request(m_lastTransmit);
}

NtpExchange::Drop NtpExchange::check(const QByteArray &packet) const
{
    if (mode(packet) != ServerMode)
        return Drop::NotServer;
    if (timestampAt(packet, Ntp::OriginateOffset) != m_lastTransmit)
        return Drop::NotOurRequest;
    // A repeated reply still matches the last timestamp and is stopped here. So is a zero
    // originate time before the first request, when m_lastTransmit is still 0.
    if (!m_awaiting)
        return Drop::AlreadyAnswered;
    if (leapIndicator(packet) == LeapUnsynchronised)
        return Drop::Unsynchronised;
    if (stratum(packet) < 1 || stratum(packet) > MaxStratum)
        return Drop::BadStratum;
    if (timestampAt(packet, Ntp::TransmitOffset) == 0)
        return Drop::NoTransmitTime;
    return Drop::None;
}

std::optional<qint64> NtpExchange::take(const QByteArray &packet, const std::function<QDateTime()> &readRtc)
{
    // check() reads up to the packet's last byte without testing the size, so this must come
    // first.
    if (packet.size() < Ntp::PacketSize)
        return std::nullopt;
    const Drop drop = check(packet);
    if (drop != Drop::None) {
        // A stream of bad datagrams must not fill the log: each kind once.
        const unsigned bit = 1u << unsigned(drop);
        if (!(m_dropsSaid & bit)) {
            m_dropsSaid |= bit;
            qWarning().noquote() << "Reply dropped:" << dropText(drop, packet);
        }
        return std::nullopt;
    }
    m_awaiting = false;
    return m_times.takeReply(packet, readRtc());
}

void NtpExchange::clearShownTimes()
{
    m_times.internetTime = QDateTime();
    m_times.rtcTime = QDateTime();
}
