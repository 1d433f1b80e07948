// The NTP client against a real time server: chronyd, started by the test in its own network namespace.
// Each outage waits out the client's 10-second timeout.
#include "net/ntpclient.h"
#include "netfixture.h"

#include <QElapsedTimer>
#include <QFile>
#include <QNetworkDatagram>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QtTest>

using namespace NetFixture;

namespace {

// The server's own address in the namespace (a documentation address, routed nowhere else).
constexpr char ServerAddress[] = "192.0.2.1";

// chronyd serving its own clock at the server address, port 123, run from a temporary folder: no control socket, no drift or
// RTC files, and never a hand on the clock (-x).
class Chronyd
{
public:
    Chronyd()
    {
        QFile config(m_dir.filePath(QStringLiteral("chrony.conf")));
        m_ok = m_dir.isValid() && config.open(QIODevice::WriteOnly)
               && config.write(QStringLiteral("local stratum 10\n"
                                              "allow %2\n"
                                              "port 123\n"
                                              "cmdport 0\n"
                                              "bindcmdaddress /\n"
                                              "pidfile %1/chronyd.pid\n")
                                   .arg(m_dir.path(), QLatin1String(ServerAddress))
                                   .toUtf8())
                      > 0;
        m_process.setStandardErrorFile(m_dir.filePath(QStringLiteral("chronyd.log")), QIODevice::Append);
    }
    ~Chronyd() { stop(); }

    // Started once it answers.
    bool start()
    {
        m_process.start(QStringLiteral(CHRONYD_PATH),
                        {QStringLiteral("-x"), QStringLiteral("-d"), QStringLiteral("-u"), QStringLiteral("root"),
                         QStringLiteral("-f"), m_dir.filePath(QStringLiteral("chrony.conf"))});
        if (!m_ok || !m_process.waitForStarted()) {
            qInfo() << "chronyd did not start:" << m_process.errorString();
            return false;
        }
        // Unconnected, so that refusals before chronyd listens do not end the wait.
        QUdpSocket probe;
        QByteArray request(48, '\0');
        request[0] = char(0x23);
        for (int attempt = 0; attempt < 50; ++attempt) {
            probe.writeDatagram(request, QHostAddress(QLatin1String(ServerAddress)), 123);
            if (probe.waitForReadyRead(100) && probe.receiveDatagram().data().size() == 48)
                return true;
        }
        qInfo() << "chronyd does not answer:" << log();
        return false;
    }
    QString log() const
    {
        QFile file(m_dir.filePath(QStringLiteral("chronyd.log")));
        return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : QString();
    }
    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished();
    }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    bool m_ok = false;
};

} // namespace

class TestNtpClientChronyd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(addServerAddress(ServerAddress)); }
    void init()
    {
        m_root = deviceWithTimeServer(ServerAddress, m_rtcOffset);
        messages.clear();
        m_capture.emplace(&messages);
    }
    void cleanup()
    {
        m_capture.reset();
        m_root.reset();
    }
    void exchange();

private:
    bool seen(const QString &message) const { return messages.contains(message); }

    std::unique_ptr<EmuRoot> m_root;
    std::optional<MessageCapture> m_capture;
    const long m_rtcOffset = 3 * 3600 + 11;
};

void TestNtpClientChronyd::exchange()
{
    Chronyd chronyd;
    QVERIFY2(chronyd.start(), qPrintable(messages.join('\n')));
    NtpClient client;
    QSignalSpy replies(&client, &NtpClient::driftChanged);
    client.setRunning(true);

    // The server's time (chronyd serves the clock of this machine) and the RTC's, seconds ahead of it.
    QVERIFY(replies.wait(5000));
    const QTime shown = QTime::fromString(client.internetTime(), QStringLiteral("HH:mm:ss.z"));
    QVERIFY2(shown.isValid(), qPrintable(client.internetTime()));
    QVERIFY(secondsApart(shown, QTime::currentTime()) <= 2);
    const QTime rtc = QTime::fromString(client.rtcTime(), QStringLiteral("HH:mm:ss"));
    QVERIFY(secondsApart(rtc, QDateTime::currentDateTimeUtc().time().addSecs(int(m_rtcOffset))) <= 2);

    // Replies follow once a second, never faster.
    QElapsedTimer timer;
    timer.start();
    QList<qint64> at;
    connect(&client, &NtpClient::driftChanged, this, [&] { at << timer.elapsed(); });
    QTRY_VERIFY_WITH_TIMEOUT(at.size() >= 4, 10000);
    for (int i = 1; i < at.size(); ++i)
        QVERIFY2(at[i] - at[i - 1] >= 900, qPrintable(QString::number(at[i] - at[i - 1])));

    // An RTC that falls 12 s behind the server drifts by that much (give or take the second the RTC's whole
    // seconds hide).
    m_root->setRtcOffset(m_rtcOffset - 12);
    QTRY_COMPARE_WITH_TIMEOUT(client.drift(), QStringLiteral("1e+01 seconds"), 5000);

    // A server that is gone: the requests go unanswered (its refusals do not reach the client), the timeout
    // closes the socket and the pages read "Disconnected" until the next attempt; once the server is back,
    // the client recovers.
    QStringList texts;
    connect(&client, &NtpClient::internetTimeChanged, this, [&] { texts << client.internetTime(); });
    chronyd.stop();
    QTRY_VERIFY_WITH_TIMEOUT(texts.contains(QStringLiteral("Disconnected")), 15000);
    QVERIFY(seen(QStringLiteral("Timeout... true QAbstractSocket::ConnectedState")));
    QVERIFY2(chronyd.start(), qPrintable(messages.join('\n')));
    replies.clear();
    QVERIFY(replies.wait(15000));
    QVERIFY(QTime::fromString(client.internetTime(), QStringLiteral("HH:mm:ss.z")).isValid());

    // A network that is gone: the timeout closes the socket, the next connection fails, and the pages read the
    // error text until the network is back.
    texts.clear();
    QVERIFY(removeServerAddress());
    QTRY_VERIFY_WITH_TIMEOUT(texts.contains(QStringLiteral("Error connecting, trying again...")), 15000);
    QVERIFY(seen(QStringLiteral("error 7 \"Network unreachable\" true")));
    QVERIFY(addServerAddress(ServerAddress));
    replies.clear();
    QVERIFY(replies.wait(15000));
    QVERIFY(QTime::fromString(client.internetTime(), QStringLiteral("HH:mm:ss.z")).isValid());
}

int main(int argc, char *argv[])
{
    return NetFixture::run<TestNtpClientChronyd>(argc, argv);
}

#include "tst_ntpclient_chronyd_slow.moc"
