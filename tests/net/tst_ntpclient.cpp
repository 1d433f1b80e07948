// The NTP client on an emulated device against a scripted time server, where exact replies matter, and the
// hardware clock on the emulated /dev/rtc (its offset, its update interrupt, its failures).
#include "net/ntpclient.h"
#include "netfixture.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QUdpSocket>
#include <QtEndian>
#include <QtTest>

#include <atomic>
#include <dlfcn.h>
#include <thread>
#include <time.h>

using namespace NetFixture;

namespace {

// How far the test moved the monotonic clock on: Qt's timers run on it, so a time-out of ten seconds is tried
// without waiting ten seconds.
std::atomic<qint64> monotonicAheadNs{0};

void moveMonotonicClockOn(int ms)
{
    monotonicAheadNs += qint64(ms) * 1000000;
}

} // namespace

// The process's clock_gettime (the C library's, moved on for the monotonic clocks).
extern "C" int clock_gettime(clockid_t clock, timespec *time)
{
    using Real = int (*)(clockid_t, timespec *);
    static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "clock_gettime"));
    const int result = real(clock, time);
    if (result == 0 && (clock == CLOCK_MONOTONIC || clock == CLOCK_MONOTONIC_COARSE || clock == CLOCK_BOOTTIME)) {
        const qint64 ns = qint64(time->tv_sec) * 1000000000 + time->tv_nsec + monotonicAheadNs;
        time->tv_sec = time_t(ns / 1000000000);
        time->tv_nsec = long(ns % 1000000000);
    }
    return result;
}

namespace {

constexpr qint64 EraToUnixSeconds = 2208988800LL;

quint64 timestamp(qint64 unixSeconds, quint32 fraction)
{
    return (quint64(unixSeconds + EraToUnixSeconds) << 32) | fraction;
}

qint64 unixMs(quint64 timestamp)
{
    return (qint64(timestamp >> 32) - EraToUnixSeconds) * 1000 + qint64(((timestamp & 0xffffffffu) * 1000) >> 32);
}

// A server's reply: originate, receive and transmit timestamps, the rest as a stratum 10 server fills it.
QByteArray reply(quint64 originate, quint64 receive, quint64 transmit)
{
    uchar packet[48] = {0x24, 10}; // version 4, mode 4 (server), stratum 10
    qToBigEndian(originate, packet + 24);
    qToBigEndian(receive, packet + 32);
    qToBigEndian(transmit, packet + 40);
    return QByteArray(reinterpret_cast<const char *>(packet), sizeof packet);
}

// The transmit time of a request: what its answer carries as originate time.
quint64 originateOf(const QByteArray &request)
{
    return qFromBigEndian<quint64>(request.constData() + 40);
}

// The test as the time server at 127.0.0.1:123: it keeps the client's requests and sends what it is told.
class ScriptedServer
{
public:
    struct Request {
        QByteArray data;
        quint16 port;
    };

    ScriptedServer()
    {
        m_bound = m_socket.bind(QHostAddress::LocalHost, 123);
        QObject::connect(&m_socket, &QUdpSocket::readyRead, [this] {
            while (m_socket.hasPendingDatagrams()) {
                QByteArray data(int(m_socket.pendingDatagramSize()), '\0');
                quint16 port = 0;
                m_socket.readDatagram(data.data(), data.size(), nullptr, &port);
                requests.append({data, port});
            }
        });
    }
    bool isBound() const { return m_bound; }
    bool waitForRequests(int count, int ms = 5000) const
    {
        return QTest::qWaitFor([&] { return requests.size() >= count; }, ms);
    }
    // To the client's latest port: it takes a new one on every reconnection.
    void send(const QByteArray &datagram)
    {
        m_socket.writeDatagram(datagram, QHostAddress::LocalHost, requests.constLast().port);
    }
    int descriptor() const { return int(m_socket.socketDescriptor()); }

    QList<Request> requests;

private:
    QUdpSocket m_socket;
    bool m_bound = false;
};

} // namespace

class TestNtpClient : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void hwClockReadsTheRtcAfterItsSecondTurns();
    void hwClockFailures_data();
    void hwClockFailures();
    void requestAndRunningSwitch();
    void repliesGiveTimeAndDrift();
    void datagramSizes_data();
    void datagramSizes();
    void repliesThatAnswerNoRequest_data();
    void repliesThatAnswerNoRequest();
    void datagramStreamLeavesTheEventLoopItsTurns();
    void unansweredRequestTimesOutAfterTenSeconds();
    void socketErrorQueriesAgainASecondLater();
    void serverMustBeAnIPv4Address();

private:
    // The client's RTC reading after a reply sent now: the host's next second plus the RTC's offset.
    QDateTime waitForSecondStart();
    // Sends a reply whose transmit time is msPastRtc after the RTC reading it will meet, until a reply meets
    // the predicted reading (a stalled machine can make the client read a second later); returns that reading.
    QDateTime replyPastRtc(NtpClient &client, ScriptedServer &server, qint64 msPastRtc);
    // A running client with its first reply (transmit time 500 ms past the RTC reading) taken.
    void startWithFirstReply(NtpClient &client, ScriptedServer &server);
    bool seen(const QString &message) const { return messages.contains(message); }

    std::unique_ptr<EmuRoot> m_root;
    std::optional<MessageCapture> m_capture;
    int m_answered = 0; // requests up to the one answered last
    quint64 m_lastOriginate = 0;
    quint64 m_lastTransmit = 0;
    const long m_rtcOffset = -5 * 3600 + 7;
};

void TestNtpClient::initTestCase()
{
    m_root = deviceWithTimeServer("127.0.0.1", m_rtcOffset);
}

// One device for all: each test starts with a healthy RTC.
void TestNtpClient::init()
{
    m_answered = 0;
    m_root->clearFaults();
    m_root->setRtcHalted(false);
    m_root->setRtcOffset(m_rtcOffset);
    m_root->writeFile("/dev/rtc", "");
    messages.clear();
    m_capture.emplace(&messages);
}

void TestNtpClient::cleanup()
{
    m_capture.reset();
}

QDateTime TestNtpClient::waitForSecondStart()
{
    // Early in a second, so the client's read of the RTC waits for the one boundary predicted. The client's
    // last reading ended just after a boundary, so mostly there is no wait.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (now % 1000 > 200)
        QTest::qWait(int(1000 - now % 1000) + 20);
    return QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch() + 1 + m_rtcOffset, Qt::UTC);
}

QDateTime TestNtpClient::replyPastRtc(NtpClient &client, ScriptedServer &server, qint64 msPastRtc)
{
    QSignalSpy drift(&client, &NtpClient::driftChanged);
    for (int attempt = 0; attempt < 5; ++attempt) {
        // A request of its own: the client takes one answer per request.
        if (!server.waitForRequests(m_answered + 1, 3000))
            return QDateTime();
        const QDateTime rtc = waitForSecondStart();
        const qint64 transmitMs = rtc.toMSecsSinceEpoch() + msPastRtc;
        m_lastTransmit = timestamp(transmitMs / 1000, quint32((quint64(transmitMs % 1000) << 32) / 1000));
        m_lastOriginate = originateOf(server.requests.constLast().data);
        m_answered = server.requests.size();
        server.send(reply(m_lastOriginate, m_lastTransmit, m_lastTransmit));
        if (!drift.wait(3000))
            return QDateTime();
        if (client.rtcTime() == rtc.toString(QStringLiteral("HH:mm:ss")))
            return rtc;
        drift.clear();
    }
    return QDateTime();
}

void TestNtpClient::startWithFirstReply(NtpClient &client, ScriptedServer &server)
{
    client.setRunning(true);
    QVERIFY(server.waitForRequests(1));
    QVERIFY(replyPastRtc(client, server, 500).isValid());
    QCOMPARE(client.drift(), QStringLiteral("0 seconds"));
}

void TestNtpClient::hwClockReadsTheRtcAfterItsSecondTurns()
{
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    const QDateTime rtc = NtpClient::getHwClock();
    const qint64 after = QDateTime::currentSecsSinceEpoch();

    QCOMPARE(rtc.timeSpec(), Qt::UTC);
    QCOMPARE(rtc.time().msec(), 0);
    // Read right after the boundary it waited for: the host's second then, plus the offset.
    QVERIFY(after > before);
    QCOMPARE(rtc.toSecsSinceEpoch(), after + m_rtcOffset);
    QVERIFY(messages.isEmpty());
}

enum class RtcTrouble { NoDevice, InterruptOnFails, Halted, ReadTimeFails, InterruptOffFails };
Q_DECLARE_METATYPE(RtcTrouble)

void TestNtpClient::hwClockFailures_data()
{
    QTest::addColumn<RtcTrouble>("trouble");
    QTest::addColumn<QString>("warning");
    QTest::addColumn<bool>("rtcRead");

    QTest::newRow("no device") << RtcTrouble::NoDevice << "Failed to open /dev/rtc" << false;
    QTest::newRow("interrupt on fails") << RtcTrouble::InterruptOnFails
                                        << "Failed to turn on update interrupt Input/output error" << false;
    // A stopped oscillator never interrupts: the wait ends after a second and the time is read anyway.
    QTest::newRow("halted") << RtcTrouble::Halted << "Failed to read for blocking for rising edge" << true;
    QTest::newRow("read time fails") << RtcTrouble::ReadTimeFails << "Failed to read rtc Input/output error"
                                     << false;
    QTest::newRow("interrupt off fails") << RtcTrouble::InterruptOffFails
                                         << "Failed to disable update interrupt Input/output error" << true;
}

void TestNtpClient::hwClockFailures()
{
    QFETCH(RtcTrouble, trouble);
    QFETCH(QString, warning);
    QFETCH(bool, rtcRead);

    switch (trouble) {
    case RtcTrouble::NoDevice:
        QCOMPARE(::unlink(m_root->file("/dev/rtc").c_str()), 0);
        break;
    case RtcTrouble::InterruptOnFails:
        m_root->injectFault("dev/rtc", "RTC_UIE_ON", EIO);
        break;
    case RtcTrouble::Halted:
        m_root->setRtcHalted(true);
        break;
    case RtcTrouble::ReadTimeFails:
        m_root->injectFault("dev/rtc", "RTC_RD_TIME", EIO);
        break;
    case RtcTrouble::InterruptOffFails:
        m_root->injectFault("dev/rtc", "RTC_UIE_OFF", EIO);
        break;
    }

    const QDateTime before = QDateTime::currentDateTimeUtc();
    const QDateTime clock = NtpClient::getHwClock();
    const QDateTime after = QDateTime::currentDateTimeUtc();

    QCOMPARE(messages, QStringList{warning});
    // The RTC's reading, or the system time standing in for it.
    const qint64 shift = rtcRead ? m_rtcOffset : 0;
    QVERIFY2(clock.secsTo(before.addSecs(shift)) <= 1 && after.addSecs(shift).secsTo(clock) <= 0,
             qPrintable(clock.toString(Qt::ISODateWithMs)));
    QVERIFY(before.msecsTo(after) < 3000);
}

void TestNtpClient::requestAndRunningSwitch()
{
    ScriptedServer server;
    QVERIFY(server.isBound());
    NtpClient client;
    QSignalSpy ticks(&client, &NtpClient::localTimeChanged);
    QCOMPARE(client.internetTime(), QStringLiteral("Fetching time..."));

    client.setRunning(true);
    client.setRunning(true);
    QVERIFY(client.running());
    QVERIFY(server.waitForRequests(1));
    QTest::qWait(500);
    QCOMPARE(server.requests.size(), 1);

    // 48 bytes: leap 0, version 4, client mode, everything zero but the client's time in the transmit field.
    const QByteArray request = server.requests.constFirst().data;
    QCOMPARE(request.size(), 48);
    QCOMPARE(request.left(40), QByteArray(1, '\x23') + QByteArray(39, '\0'));
    const qint64 sent = unixMs(qFromBigEndian<quint64>(request.constData() + 40));
    QVERIFY(qAbs(sent - QDateTime::currentMSecsSinceEpoch()) < 2000);

    QVERIFY(replyPastRtc(client, server, 500).isValid());
    QVERIFY(client.internetTime().endsWith(QLatin1String(".5")));
    QVERIFY(!client.rtcTime().isEmpty());
    QTRY_VERIFY(!ticks.isEmpty());

    QSignalSpy internetTime(&client, &NtpClient::internetTimeChanged);
    QSignalSpy rtcTime(&client, &NtpClient::rtcTimeChanged);
    client.setRunning(false);
    QCOMPARE(client.internetTime(), QStringLiteral("Fetching time..."));
    QCOMPARE(client.rtcTime(), QString());
    QVERIFY(!internetTime.isEmpty());
    QVERIFY(!rtcTime.isEmpty());

    // The query due a second after the reply finds the client stopped; the clock stops ticking.
    const int requests = server.requests.size();
    ticks.clear();
    QTest::qWait(1500);
    QCOMPARE(server.requests.size(), requests);
    QCOMPARE(ticks.size(), 0);
}

void TestNtpClient::repliesGiveTimeAndDrift()
{
    ScriptedServer server;
    QVERIFY(server.isBound());
    NtpClient client;
    client.setRunning(true);
    QVERIFY(server.waitForRequests(1));

    // First reply: an hour and half a second behind the RTC. The fraction 2^31 is 500 ms past the second;
    // the drift starts at 0.
    const qint64 first = -3600 * 1000 + 500;
    const QDateTime rtc = replyPastRtc(client, server, first);
    QVERIFY(rtc.isValid());
    QCOMPARE(quint32(m_lastTransmit), 0x80000000u);
    const qint64 t3 = rtc.toMSecsSinceEpoch() + first;
    QCOMPARE(client.internetTime(), QDateTime::fromMSecsSinceEpoch(t3).toString(QStringLiteral("HH:mm:ss.z")));
    QVERIFY(client.internetTime().endsWith(QLatin1String(".5")));
    QCOMPARE(client.rtcTime(), rtc.toString(QStringLiteral("HH:mm:ss")));
    QCOMPARE(client.drift(), QStringLiteral("0 seconds"));
    // ((T2 - T1) + (T3 - T4)) / 2, with T2 = T3 and T1 the request's own time.
    const qint64 offset = ((t3 - unixMs(m_lastOriginate)) + (t3 - rtc.toMSecsSinceEpoch())) / 2;
    QVERIFY2(seen(QStringLiteral("Clock offset: %1").arg(offset)), qPrintable(messages.join('\n')));

    // The drift is how much more time the server saw pass than the RTC did.
    const struct {
        qint64 driftMs;
        const char *text;
    } drifts[] = {{1500, "2 seconds"}, {12000, "1e+01 seconds"}, {-1500, "-2 seconds"}, {400, "0.4 seconds"}};
    for (const auto &row : drifts) {
        QVERIFY(replyPastRtc(client, server, first + row.driftMs).isValid());
        QCOMPARE(client.drift(), QLatin1String(row.text));
        QVERIFY(seen(QStringLiteral("clock drift ") + QString::fromLatin1(row.text).section(' ', 0, 0)));
    }
}

void TestNtpClient::datagramSizes_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("taken");
    QTest::newRow("47 bytes") << 47 << false;
    QTest::newRow("empty") << 0 << false;
    // A reply with an extension or key after the 48 bytes: the 48 bytes are the reply.
    QTest::newRow("68 bytes") << 68 << true;
}

void TestNtpClient::datagramSizes()
{
    QFETCH(int, size);
    QFETCH(bool, taken);

    ScriptedServer server;
    QVERIFY(server.isBound());
    NtpClient client;
    startWithFirstReply(client, server);
    const QString internetTime = client.internetTime();
    const QString rtcTime = client.rtcTime();
    const QString drift = client.drift();
    QVERIFY(server.waitForRequests(2));

    QSignalSpy driftChanged(&client, &NtpClient::driftChanged);
    messages.clear();
    QByteArray datagram = reply(originateOf(server.requests.constLast().data), timestamp(1000, 0),
                                timestamp(86400 * 365, 0));
    datagram.resize(size);
    server.send(datagram);
    if (taken) {
        QVERIFY(driftChanged.wait(3000));
        QCOMPARE(client.internetTime(), QDateTime::fromSecsSinceEpoch(86400 * 365).toString("HH:mm:ss.z"));
        return;
    }

    // Closed at once, no time changed; the next query reconnects and the old time shows again.
    QTRY_VERIFY(seen(QStringLiteral("Disconnected")));
    QCOMPARE(messages.constFirst(), QStringLiteral("Not enough bytes %1 48").arg(size));
    QCOMPARE(client.internetTime(), QStringLiteral("Disconnected"));
    QCOMPARE(client.rtcTime(), rtcTime);
    QCOMPARE(client.drift(), drift);
    QCOMPARE(driftChanged.size(), 0);
    const quint16 oldPort = server.requests.constLast().port;
    QTRY_VERIFY_WITH_TIMEOUT(server.requests.constLast().port != oldPort, 3000);
    QCOMPARE(client.internetTime(), internetTime);
}

// What a reply must be to be taken: the answer to our last request (its originate time exactly our transmit
// time), from a server, synchronised, stratum 1..15, with a transmit time, and the first answer to it. A dropped
// one changes no clock and leaves the request to its real answer; the log says why, once per kind.
enum class Forged { OriginateOff, OriginateZero, ClientMode, BroadcastMode, Leap3, Stratum0, Stratum16,
                    TransmitZero, Leap1, Stratum1, Stratum15 };
Q_DECLARE_METATYPE(Forged)

void TestNtpClient::repliesThatAnswerNoRequest_data()
{
    QTest::addColumn<Forged>("forged");
    QTest::addColumn<QString>("dropped"); // empty: taken

    QTest::newRow("originate one fraction unit off") << Forged::OriginateOff
        << "Reply dropped: its originate time is not our last request's transmit time";
    QTest::newRow("originate zero (no request behind it)") << Forged::OriginateZero
        << "Reply dropped: its originate time is not our last request's transmit time";
    QTest::newRow("client mode") << Forged::ClientMode << "Reply dropped: not from a server (mode 3)";
    QTest::newRow("broadcast mode") << Forged::BroadcastMode << "Reply dropped: not from a server (mode 5)";
    QTest::newRow("leap indicator 3") << Forged::Leap3
        << "Reply dropped: the server is not synchronised (leap indicator 3)";
    QTest::newRow("stratum 0 (kiss of death)") << Forged::Stratum0 << "Reply dropped: stratum 0 is not 1..15";
    QTest::newRow("stratum 16") << Forged::Stratum16 << "Reply dropped: stratum 16 is not 1..15";
    QTest::newRow("transmit time zero") << Forged::TransmitZero << "Reply dropped: its transmit time is zero";
    QTest::newRow("leap indicator 1") << Forged::Leap1 << QString();
    QTest::newRow("stratum 1") << Forged::Stratum1 << QString();
    QTest::newRow("stratum 15") << Forged::Stratum15 << QString();
}

void TestNtpClient::repliesThatAnswerNoRequest()
{
    QFETCH(Forged, forged);
    QFETCH(QString, dropped);

    ScriptedServer server;
    QVERIFY(server.isBound());
    NtpClient client;
    client.setRunning(true);
    QVERIFY(server.waitForRequests(1));
    const quint64 originate = originateOf(server.requests.constLast().data);

    // A year from the real answer's time, so the time shown tells which one was taken.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const quint64 realTime = timestamp(now, 0);
    const quint64 forgedTime = timestamp(now - 86400 * 365, 0x40000000);
    QByteArray datagram = reply(originate, forgedTime, forgedTime);
    switch (forged) {
    case Forged::OriginateOff:
        datagram = reply(originate + 1, forgedTime, forgedTime);
        break;
    case Forged::OriginateZero:
        datagram = reply(0, forgedTime, forgedTime);
        break;
    case Forged::ClientMode:
        datagram[0] = 0x23;
        break;
    case Forged::BroadcastMode:
        datagram[0] = 0x25;
        break;
    case Forged::Leap3:
        datagram[0] = char(0xe4);
        break;
    case Forged::Leap1:
        datagram[0] = 0x64;
        break;
    case Forged::Stratum0:
        datagram[1] = 0;
        break;
    case Forged::Stratum16:
        datagram[1] = 16;
        break;
    case Forged::Stratum1:
        datagram[1] = 1;
        break;
    case Forged::Stratum15:
        datagram[1] = 15;
        break;
    case Forged::TransmitZero:
        datagram = reply(originate, forgedTime, 0);
        break;
    }

    QSignalSpy driftChanged(&client, &NtpClient::driftChanged);
    messages.clear();
    server.send(datagram);
    server.send(datagram);
    server.send(reply(originate, realTime, realTime));
    QVERIFY(driftChanged.wait(3000));
    QTest::qWait(200);

    // One answer per request, whichever came first; the other two are dropped and said once.
    QCOMPARE(driftChanged.size(), 1);
    const quint64 shown = dropped.isEmpty() ? forgedTime : realTime;
    QCOMPARE(client.internetTime(),
             QDateTime::fromMSecsSinceEpoch(unixMs(shown)).toString(QStringLiteral("HH:mm:ss.z")));
    const QStringList drops = messages.filter(QStringLiteral("Reply dropped"));
    QCOMPARE(drops, QStringList{dropped.isEmpty() ? QStringLiteral("Reply dropped: no request is waiting for an answer")
                                                  : dropped});
}

// A stream of datagrams from the server's address (forged answers, at the speed of the loopback) leaves the
// event loop its turns, and the client still takes the real answer afterwards.
void TestNtpClient::datagramStreamLeavesTheEventLoopItsTurns()
{
    ScriptedServer server;
    QVERIFY(server.isBound());
    NtpClient client;
    client.setRunning(true);
    QVERIFY(server.waitForRequests(1));
    const quint16 clientPort = server.requests.constLast().port;
    const quint64 originate = originateOf(server.requests.constLast().data);

    std::atomic<bool> streaming{true};
    std::atomic<long> sent{0};
    std::thread stream([&] {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(clientPort);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const qint64 t = timestamp(QDateTime::currentSecsSinceEpoch(), 0);
        for (quint64 i = 0; streaming; ++i) {
            const QByteArray forged = reply(originate + 1 + i, t, t);
            if (::sendto(server.descriptor(), forged.constData(), forged.size(), 0,
                         reinterpret_cast<const sockaddr *>(&to), sizeof to) == forged.size())
                ++sent;
        }
    });
    QElapsedTimer elapsed;
    elapsed.start();
    int ticks = 0;
    QTimer tick;
    connect(&tick, &QTimer::timeout, this, [&] { ++ticks; });
    tick.start(20);
    while (elapsed.elapsed() < 1500)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    tick.stop();
    streaming = false;
    stream.join();

    QVERIFY2(ticks >= 10, qPrintable(QStringLiteral("%1 ticks in 1.5 s, %2 datagrams").arg(ticks).arg(sent)));
    QCOMPARE(messages.filter(QStringLiteral("Reply dropped")),
             QStringList{QStringLiteral("Reply dropped: its originate time is not our last request's transmit time")});
    QSignalSpy driftChanged(&client, &NtpClient::driftChanged);
    const quint64 realTime = timestamp(QDateTime::currentSecsSinceEpoch(), 0);
    // The stream may have left the socket's buffer full, where the kernel drops what comes next: the answer
    // goes again until the client has read its way to it (it takes the first, as the answer to its request).
    for (int i = 0; i < 50 && driftChanged.isEmpty(); ++i) {
        server.send(reply(originate, realTime, realTime));
        driftChanged.wait(100);
    }
    QCOMPARE(driftChanged.size(), 1);
}

// No answer: the socket is closed after ten seconds, not before; the next query follows a second later.
void TestNtpClient::unansweredRequestTimesOutAfterTenSeconds()
{
    ScriptedServer server;
    QVERIFY(server.isBound());
    NtpClient client;
    client.setRunning(true);
    QVERIFY(server.waitForRequests(1));
    messages.clear();

    moveMonotonicClockOn(9000);
    QTest::qWait(200);
    QVERIFY2(messages.filter(QStringLiteral("Timeout")).isEmpty(), qPrintable(messages.join('\n')));
    QCOMPARE(server.requests.size(), 1);

    moveMonotonicClockOn(1000);
    QTRY_VERIFY(seen(QStringLiteral("Timeout... true QAbstractSocket::ConnectedState")));
    QTRY_VERIFY(seen(QStringLiteral("Disconnected")));
    QCOMPARE(client.internetTime(), QStringLiteral("Fetching time..."));
    moveMonotonicClockOn(1000);
    QVERIFY(server.waitForRequests(2));
    QVERIFY(server.requests.constLast().port != server.requests.constFirst().port);
}

// A connection that fails is tried again a second later, not only when the ten-second time-out ends.
void TestNtpClient::socketErrorQueriesAgainASecondLater()
{
    // No route to the server: every connection fails at once.
    m_root->writeFile("/etc/noteva-test/defaults.ini", "[defaults]\nNtpServer=192.0.2.1\n");
    NtpClient client;
    m_root->writeFile("/etc/noteva-test/defaults.ini", "[defaults]\nNtpServer=127.0.0.1\n");
    const QRegularExpression error(QStringLiteral("^error \\d+ .* true$"));
    client.setRunning(true);
    QTRY_COMPARE(messages.filter(error).size(), 1);
    for (int attempt = 2; attempt <= 4; ++attempt) {
        moveMonotonicClockOn(1000);
        QTRY_COMPARE_WITH_TIMEOUT(messages.filter(error).size(), attempt, 500);
    }
    QVERIFY2(messages.filter(QStringLiteral("Timeout")).isEmpty(), qPrintable(messages.join('\n')));
}

void TestNtpClient::serverMustBeAnIPv4Address()
{
    m_root->writeFile("/etc/noteva-test/defaults.ini", "[defaults]\nNtpServer=ntp.factory\n");
    NtpClient client;
    m_root->writeFile("/etc/noteva-test/defaults.ini", "[defaults]\nNtpServer=127.0.0.1\n");
    QCOMPARE(messages, QStringList{QStringLiteral("Time server is not an IPv4 address: \"ntp.factory\"")});

    // Every attempt fails, is logged, and is tried again.
    client.setRunning(true);
    QTRY_COMPARE(messages.filter(QRegularExpression(QStringLiteral("^error \\d+ .* true$"))).size(), 2);
    QCOMPARE(client.internetTime(), QStringLiteral("Fetching time..."));
}

int main(int argc, char *argv[])
{
    return NetFixture::run<TestNtpClient>(argc, argv);
}

#include "tst_ntpclient.moc"
