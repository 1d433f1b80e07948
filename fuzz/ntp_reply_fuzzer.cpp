// The NTP client's reply handling: every input is one datagram from the time server, taken on the same client
// state as the ones before it (references kept; garbage, replayed and out-of-range replies mixed). An input
// is the RTC reading (4 bytes, big-endian seconds since 1970, as the driver's whole seconds) followed by the
// datagram; the client takes the first 48 bytes of a datagram and closes on a shorter one.
#include "ntptimes.h"

#include <QtEndian>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

NtpTimes times;

// A millisecond in fraction units (2^32 / 1000), and one unit for the truncation back.
constexpr quint64 OneMsOfFraction = (1ULL << 32) / 1000 + 1;

// A broken expectation is a finding: say which, then stop as a crash does.
#define check(condition)                                                                                   \
    do {                                                                                                   \
        if (!(condition)) {                                                                                \
            std::fprintf(stderr, "ntp_reply_fuzzer.cpp:%d: %s\n", __LINE__, #condition);                   \
            std::abort();                                                                                  \
        }                                                                                                  \
    } while (false)

// Milliseconds and back keep the seconds and lose no more than a millisecond of the fraction.
void checkConversion(quint64 timestamp)
{
    const quint64 back = Ntp::timestampFromUnixMs(Ntp::unixMsFromTimestamp(timestamp));
    check(back <= timestamp && timestamp - back <= OneMsOfFraction);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 4)
        return 0;
    const QDateTime rtcNow = QDateTime::fromSecsSinceEpoch(qFromBigEndian<quint32>(data), Qt::UTC);
    const auto *datagram = reinterpret_cast<const char *>(data + 4);
    const QByteArray packet = QByteArray::fromRawData(datagram, int(qMin<size_t>(size - 4, Ntp::PacketSize)));

    const NtpTimes before = times;
    const std::optional<qint64> offset = times.takeReply(packet, rtcNow);
    if (!offset) {
        check(packet.size() < Ntp::PacketSize);
        check(times.internetTime == before.internetTime && times.rtcTime == before.rtcTime
              && times.drift == before.drift && times.serverReference == before.serverReference);
        return 0;
    }

    const quint64 transmit = qFromBigEndian<quint64>(datagram + 40);
    checkConversion(transmit);
    checkConversion(qFromBigEndian<quint64>(datagram + 24));
    check(times.internetTime.toMSecsSinceEpoch() == Ntp::unixMsFromTimestamp(transmit));
    check(times.rtcTime == rtcNow && times.serverReference.isValid() && times.rtcReference.isValid());

    // What the pages show.
    check(times.driftText().endsWith(QLatin1String(" seconds")));
    check(!times.internetTime.toLocalTime().toString(QStringLiteral("HH:mm:ss.z")).isEmpty());
    check(!times.rtcTime.toString(QStringLiteral("HH:mm:ss")).isEmpty());
    return 0;
}
