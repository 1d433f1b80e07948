/*
 * Converts between Unix milliseconds and NTP timestamps, builds the request packet and turns a
 * reply into clock readings. The first reply sets both references; later ones measure how far
 * server and RTC have each moved since then, and the difference is the drift.
 */
#include "net/ntptimes.h"

#include <QtEndian>

namespace {

// Milliseconds from 1900-01-01 (the NTP era) to 1970-01-01.
constexpr quint64 EraToUnixMs = 2208988800000ULL;

qint64 timestampAt(const QByteArray &packet, int offset)
{
    const auto *bytes = reinterpret_cast<const uchar *>(packet.constData()) + offset;
    return Ntp::unixMsFromTimestamp(qFromBigEndian<quint64>(bytes));
}

} // namespace

quint64 Ntp::timestampFromUnixMs(qint64 ms)
{
    // Unsigned, so that the seconds wrap into the 32-bit field as the era does.
    const quint64 sinceEra = quint64(ms) + EraToUnixMs;
    const quint64 seconds = quint32(sinceEra / 1000);
    // The remainder is below 1000, so the shift fits in 64 bits. For 1500 ms the seconds are
    // 2208988801 and the fraction is 2^31, half a second.
    const quint64 fraction = ((sinceEra % 1000) << 32) / 1000;
    return (seconds << 32) | fraction;
}

qint64 Ntp::unixMsFromTimestamp(quint64 timestamp)
{
    const quint64 seconds = timestamp >> 32;
    const quint64 fraction = timestamp & 0xffffffffULL;
    // The subtraction is signed because times before 1970 come out negative.
    return qint64(seconds * 1000 + ((fraction * 1000) >> 32)) - qint64(EraToUnixMs);
}

QByteArray Ntp::request(quint64 transmit)
{
    uchar packet[PacketSize] = {0x23}; // leap indicator 0, version 4, mode 3 (client); the rest 0
    qToBigEndian<quint64>(transmit, packet + Ntp::TransmitOffset);
    return QByteArray(reinterpret_cast<const char *>(packet), PacketSize);
}

std::optional<qint64> NtpTimes::takeReply(const QByteArray &packet, const QDateTime &rtcNow)
{
    if (packet.size() < Ntp::PacketSize)
        return std::nullopt;
    const qint64 t1 = timestampAt(packet, Ntp::OriginateOffset);
    const qint64 t2 = timestampAt(packet, Ntp::ReceiveOffset);
    const qint64 t3 = timestampAt(packet, Ntp::TransmitOffset);
    const qint64 t4 = rtcNow.toMSecsSinceEpoch();
    const QDateTime transmit = QDateTime::fromMSecsSinceEpoch(t3, Qt::UTC);

    qint64 serverElapsed = 0;
    if (serverReference.isValid())
        serverElapsed = t3 - serverReference.toMSecsSinceEpoch();
    else
        serverReference = transmit;

    if (rtcReference.isValid()) {
        // Positive when the RTC falls behind: 60000 ms on the server against 59000 on the RTC
        // gives 1000.
        drift = serverElapsed - (t4 - rtcReference.toMSecsSinceEpoch());
    } else {
        rtcReference = rtcNow;
        drift = serverElapsed;
    }

    rtcTime = rtcNow;
    internetTime = transmit;
    // With t1 = 1000, t2 = 1600, t3 = 1610 and t4 = 1210 this is (600 + 400) / 2 = 500.
    return ((t2 - t1) + (t3 - t4)) / 2;
}

QString NtpTimes::driftSeconds() const
{
    // 1234 ms gives "1", 40 ms gives "0.04" and 12000 ms gives "1e+01".
    return QString::number(double(drift) / 1000, 'g', 1);
}

QString NtpTimes::driftText() const
{
    return driftSeconds() + QLatin1String(" seconds");
}
