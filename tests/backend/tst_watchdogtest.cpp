// The watchdog test's state across the reset: the mark from the test's start until the window is back, the
// kernel command line that says what reset the device, and the place in the test sequence the pages stored.
#include "backend/settings.h"
#include "backend/watchdogtest.h"
#include "devicecase.h"
#include "emuroot.h"
#include "systemmonitor_testutil.h"

#include <QDir>
#include <QSettings>
#include <QTest>

#include <memory>

namespace {

using SystemMonitorTestUtil::countMessages;
using SystemMonitorTestUtil::messages;

const char StoreFile[] = "/home/root/.config/noteva/noteva-test-app.conf";

} // namespace

class TestWatchdogTest : public DeviceCase
{
    Q_OBJECT

    QByteArray stored() const { return QByteArray::fromStdString(m_root->readFile(StoreFile)); }

private slots:
    // Left armed, every later start would go back to the watchdog test and end in a reboot.
    void armedFromTheStartUntilDisarmed()
    {
        QVERIFY(!WatchdogTest::armed());
        Settings::setValue(QLatin1String(Settings::CurrentPage), QStringLiteral("WifiPage.qml"));
        WatchdogTest::start();
        QVERIFY(stored().contains("wdogtest=true"));
        QVERIFY(WatchdogTest::armed());
        WatchdogTest::disarm();
        QVERIFY(!WatchdogTest::armed());
        QVERIFY(!stored().contains("wdogtest"));
        QVERIFY(stored().contains("CurrentPage=WifiPage.qml"));
    }

    // The engineer's look at what the boot loader said after the test; any other start leaves it out.
    void commandLineLoggedOnlyAfterTheTest()
    {
        m_root->writeFile("/proc/cmdline", "console=ttymxc0,115200 rw por=wdog\n");
        WatchdogTest::logCommandLineIfArmed();
        QCOMPARE(messages, QStringList{});
        WatchdogTest::start();
        messages.clear();
        WatchdogTest::logCommandLineIfArmed();
        QCOMPARE(messages, QStringList{"kernel command line: \"console=ttymxc0,115200 rw por=wdog\""});
    }

    // As the run before the reset left the store. The window indexes the sequence, so it must come back as a
    // list even when it holds one page, which the file holds as plain text.
    void positionComesBackAsStored_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QStringList>("tests");
        QTest::newRow("two pages") << QByteArray("CurrentTests=epd, wifi") << QStringList{"epd", "wifi"};
        QTest::newRow("one page") << QByteArray("CurrentTests=wifi") << QStringList{"wifi"};
    }

    void positionComesBackAsStored()
    {
        QFETCH(QByteArray, line);
        QFETCH(QStringList, tests);
        QVERIFY(QDir().mkpath(QString::fromStdString(m_root->file("/home/root/.config/noteva"))));
        m_root->writeFile(StoreFile, ("[General]\nCurrentPage=WifiPage.qml\n" + line +
                                      "\nCurrentTestNum=1\nMaintainMode=true\nwdogtest=true\n")
                                         .toStdString());
        const WatchdogTest::Position position = WatchdogTest::savedPosition();
        QCOMPARE(position.tests.type(), QVariant::StringList);
        QCOMPARE(position.tests.toStringList(), tests);
        QCOMPARE(position.testNum.toString(), QStringLiteral("1"));
        QCOMPARE(position.maintainMode.toString(), QStringLiteral("true"));
        QCOMPARE(position.page.toString(), QStringLiteral("WifiPage.qml"));
    }

    // A sequence never stored stays unset rather than becoming an empty one.
    void positionNeverStoredIsUnset()
    {
        const WatchdogTest::Position position = WatchdogTest::savedPosition();
        QVERIFY(!position.tests.isValid());
        QVERIFY(!position.testNum.isValid());
        QVERIFY(!position.page.isValid());
    }
};

QTEST_GUILESS_MAIN(TestWatchdogTest)

#include "tst_watchdogtest.moc"
