// The NTP client's side of the exchange: requests and the datagrams that come back, as the client takes them
// (which datagram answers which request, and what a taken one does to the clocks). The state carries over
// from input to input (references kept; garbage, replayed, forged and out-of-range replies mixed).
//
// An input is a list of steps, each a kind byte and its bytes:
//   0: a request: 8 bytes of the client's time (big-endian Unix ms), 4 bytes of noise;
//   1: a datagram answering the last request: a length byte, then that many bytes, whose originate time (if
//      the datagram reaches it) is set to the last request's transmit time, as the server it went to does;
//   2: a datagram as it is: a length byte, then the bytes;
//   3: the RTC moves on: 2 bytes, big-endian seconds.
// The client reads only the first 48 bytes of a datagram and closes on a shorter one.
#include "net/ntpexchange.h"

#include <QtEndian>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

NtpExchange exchange;
qint64 rtcSeconds = 1767225600; // 2026-01-01 00:00:00 UTC

// A millisecond in fraction units (2^32 / 1000), and one unit for the truncation back.
constexpr quint64 OneMsOfFraction = (1ULL << 32) / 1000 + 1;

// A broken expectation is a finding: say which, then stop as a crash does.
#define expect(condition)                                                                                   \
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
    expect(back <= timestamp && timestamp - back <= OneMsOfFraction);
}

bool sameTimes(const NtpTimes &a, const NtpTimes &b)
{
    return a.internetTime == b.internetTime && a.rtcTime == b.rtcTime && a.drift == b.drift
           && a.serverReference == b.serverReference && a.rtcReference == b.rtcReference;
}

void request(const uint8_t *bytes)
{
    const qint64 unixMs = qFromBigEndian<qint64>(bytes);
    const QByteArray sent = exchange.request(unixMs, qFromBigEndian<quint32>(bytes + 8));
    expect(sent.size() == Ntp::PacketSize && sent[0] == 0x23);
    expect(qFromBigEndian<quint64>(sent.constData() + 40) == exchange.lastTransmit());
    // The noise stays below the millisecond: the request carries the client's time.
    const quint64 time = Ntp::timestampFromUnixMs(unixMs);
    expect(exchange.lastTransmit() >= time && exchange.lastTransmit() - time < OneMsOfFraction);
    expect(exchange.awaitingReply());
}

void datagram(QByteArray bytes, bool answering)
{
    if (answering && bytes.size() >= 32) {
        uchar originate[8];
        qToBigEndian(exchange.lastTransmit(), originate);
        bytes.replace(24, 8, reinterpret_cast<const char *>(originate), 8);
    }
    const QByteArray packet = bytes.left(Ntp::PacketSize);

    const NtpTimes before = exchange.times();
    const bool awaiting = exchange.awaitingReply();
    const QDateTime rtcNow = QDateTime::fromSecsSinceEpoch(rtcSeconds, Qt::UTC);
    int rtcReadings = 0;
    const std::optional<qint64> offset = exchange.take(packet, [&] {
        ++rtcReadings;
        return rtcNow;
    });
    if (!offset) {
        // Dropped: no clock changed, and the RTC (which blocks) was not read.
        expect(rtcReadings == 0);
        expect(sameTimes(exchange.times(), before) && exchange.awaitingReply() == awaiting);
        expect(packet.size() < Ntp::PacketSize || exchange.check(packet) != NtpExchange::Drop::None);
        return;
    }

    // Taken: the one answer to the request that was waiting, from a synchronised server.
    const auto *data = reinterpret_cast<const uchar *>(packet.constData());
    expect(packet.size() == Ntp::PacketSize && rtcReadings == 1 && awaiting && !exchange.awaitingReply());
    expect(qFromBigEndian<quint64>(data + 24) == exchange.lastTransmit());
    expect((data[0] & 7) == 4 && (data[0] >> 6) != 3 && data[1] >= 1 && data[1] <= 15);
    const quint64 transmit = qFromBigEndian<quint64>(data + 40);
    expect(transmit != 0);
    expect(exchange.check(packet) == NtpExchange::Drop::AlreadyAnswered);

    checkConversion(transmit);
    checkConversion(qFromBigEndian<quint64>(data + 24));
    const NtpTimes &times = exchange.times();
    expect(times.internetTime.toMSecsSinceEpoch() == Ntp::unixMsFromTimestamp(transmit));
    expect(times.rtcTime == rtcNow && times.serverReference.isValid() && times.rtcReference.isValid());

    // What the pages show.
    expect(times.driftText().endsWith(QLatin1String(" seconds")));
    expect(!times.internetTime.toLocalTime().toString(QStringLiteral("HH:mm:ss.z")).isEmpty());
    expect(!times.rtcTime.toString(QStringLiteral("HH:mm:ss")).isEmpty());
}

// Warnings of dropped replies would drown libFuzzer's own output.
void quiet(QtMsgType, const QMessageLogContext &, const QString &) {}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    qInstallMessageHandler(quiet);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    size_t at = 0;
    while (at < size) {
        const uint8_t kind = data[at++] % 4;
        const size_t left = size - at;
        switch (kind) {
        case 0:
            if (left < 12)
                return 0;
            request(data + at);
            at += 12;
            break;
        case 1:
        case 2: {
            if (left < 1 || left - 1 < data[at])
                return 0;
            const size_t length = data[at++];
            datagram(QByteArray(reinterpret_cast<const char *>(data + at), int(length)), kind == 1);
            at += length;
            break;
        }
        case 3:
            if (left < 2)
                return 0;
            rtcSeconds += qFromBigEndian<quint16>(data + at);
            at += 2;
            break;
        }
    }
    return 0;
}
