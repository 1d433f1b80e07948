// The NTP client on an emulated device against a scripted time server, where exact replies matter, and the
// hardware clock on the emulated /dev/rtc (its offset, its update interrupt, its failures).
#include "ntpclient.h"
#include "netfixture.h"

#include <QDateTime>
#include <QSignalSpy>
#include <QUdpSocket>
#include <QtEndian>
#include <QtTest>

using namespace NetFixture;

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
    bool waitForRequests(int count, int ms = 5000)
    {
        return QTest::qWaitFor([&] { return requests.size() >= count; }, ms);
    }
    // To the client's latest port: it takes a new one on every reconnection.
    void send(const QByteArray &datagram)
    {
        m_socket.writeDatagram(datagram, QHostAddress::LocalHost, requests.constLast().port);
    }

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
    void burstSharesOneRtcReading();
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
    m_root->clearFaults();
    m_root->setRtcHalted(false);
    m_root->setRtcOffset(m_rtcOffset);
    m_root->writeFile("/dev/rtc", "");
    messages.clear();
    qInstallMessageHandler(collect);
}

void TestNtpClient::cleanup()
{
    qInstallMessageHandler(nullptr);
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
        const QDateTime rtc = waitForSecondStart();
        const qint64 transmitMs = rtc.toMSecsSinceEpoch() + msPastRtc;
        m_lastTransmit = timestamp(transmitMs / 1000, quint32((quint64(transmitMs % 1000) << 32) / 1000));
        m_lastOriginate = qFromBigEndian<quint64>(server.requests.constLast().data.constData() + 40);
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
    QByteArray datagram = reply(0, timestamp(1000, 0), timestamp(86400 * 365, 0));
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

void TestNtpClient::burstSharesOneRtcReading()
{
    ScriptedServer server;
    QVERIFY(server.isBound());
    NtpClient client;
    startWithFirstReply(client, server);

    // Replies that came together are taken with one RTC reading (each reading blocks for up to a second).
    QStringList readings;
    connect(&client, &NtpClient::driftChanged, this, [&] { readings << client.rtcTime(); });
    for (int i = 0; i < 4; ++i)
        server.send(reply(0, 0, timestamp(QDateTime::currentSecsSinceEpoch() + i, 0)));
    QTRY_COMPARE(readings.size(), 4);
    QCOMPARE(readings.count(readings.constFirst()), 4);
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
