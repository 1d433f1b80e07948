// The test record on its own: what a line holds, which page and sequence a verdict counts from, the boot number,
// a torn last line, rotation, secrets, and a process killed between a line's write and its sync.
#include "backend/settingsstore.h"
#include "backend/testrecord.h"
#include "backend/testresults.h"
#include "emuroot.h"
#include "preload.h"
#include "systemmonitor_testutil.h"

#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QSettings>
#include <QTest>
#include <QThread>

#include <cmath>
#include <memory>

namespace {

using SystemMonitorTestUtil::countMessages;
using SystemMonitorTestUtil::messages;

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void appendBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::Append));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
}

// A whole line of exactly `size` bytes (a few dozen at least), as the record writes one.
QByteArray plantedLine(const QString &test, int size = 100)
{
    const QByteArray head = "{\"test\":\"" + test.toUtf8() + "\",\"result\":\"";
    const QByteArray tail = "\"}\n";
    return head + QByteArray(qMax(0, size - head.size() - tail.size()), 'x') + tail;
}

QStringList testsOf(const QJsonArray &lines)
{
    QStringList out;
    for (const QJsonValue &line : lines)
        out << line.toObject().value("test").toString();
    return out;
}

QDateTime utc(const QJsonValue &text)
{
    return QDateTime::fromString(text.toString(), Qt::ISODateWithMs);
}

} // namespace

class TestTestRecord : public QObject
{
    Q_OBJECT

    std::unique_ptr<EmuRoot> m_root;

    QString config() const { return QString::fromStdString(m_root->file("/home/root/.config")); }

private slots:
    void initTestCase() { SystemMonitorTestUtil::setUpApplication(); }

    void init()
    {
        m_root = std::make_unique<EmuRoot>();
        SettingsStore::setUp();
        TestRecord::setRun(QStringLiteral("0.1.0+7.gabc1234"), TestRecord::PowerOn);
        messages.clear();
    }

    void cleanup() { m_root.reset(); }

    void recordLivesBesideTheSettingsStore()
    {
        QCOMPARE(TestRecord::filePath(), config() + "/noteva/test-record.jsonl");
        QCOMPARE(TestRecord::oldFilePath(), config() + "/noteva/test-record.jsonl.old");
    }

    // Every field of a verdict given on a page of a sequence: the page's showing, the monotonic seconds
    // since, the boot, the program, the serial numbers as stored at the time, the measurements.
    void lineHoldsTheVerdictAndItsCircumstances()
    {
        TestRecord::setRun(QStringLiteral("0.1.0+9.gdef5678"), TestRecord::CrashRelaunch);
        SettingsStore settings;
        settings.setValue("DeviceSN", "NV2931-000123");
        settings.setValue("PcbaSN", "PCBA-0042");
        settings.sync();
        TestRecord record;
        record.pageShown("battery", "device", 5);
        const QDateTime shown = QDateTime::currentDateTimeUtc();
        QThread::msleep(300);
        const QJsonArray measured{TestRecord::measurement("average current", 150, "mA", 100, 200)};
        record.add("battery standby", false, "Peak current 180 Average current 150", measured);
        QVERIFY(record.writePending());

        const QJsonArray lines = TestRecord::lines();
        QCOMPARE(lines.size(), 1);
        const QJsonObject line = lines.first().toObject();
        QCOMPARE(line.keys(), (QStringList{"boot", "judged", "measurements", "page", "result", "seconds",
                                           "sequence", "serialNumbers", "shown", "test", "verdict", "version"}));
        QCOMPARE(line.value("test").toString(), QStringLiteral("battery standby"));
        QCOMPARE(line.value("verdict").toString(), QStringLiteral("fail"));
        QCOMPARE(line.value("result").toString(), QStringLiteral("Peak current 180 Average current 150"));
        QCOMPARE(line.value("page").toString(), QStringLiteral("battery"));
        QCOMPARE(line.value("sequence").toObject(), (QJsonObject{{"name", "device"}, {"position", 5}}));
        QCOMPARE(line.value("version").toString(), QStringLiteral("0.1.0+9.gdef5678"));
        QCOMPARE(line.value("boot").toObject().value("start").toString(), QStringLiteral("crash relaunch"));
        QCOMPARE(line.value("serialNumbers").toObject(),
                 (QJsonObject{{"DeviceSN", "NV2931-000123"}, {"PcbaSN", "PCBA-0042"}, {"BatteryID", ""}, {"EpdID", ""}}));
        QCOMPARE(line.value("measurements").toArray(),
                 (QJsonArray{QJsonObject{{"name", "average current"}, {"value", 150}, {"unit", "mA"}, {"low", 100},
                                         {"high", 200}}}));

        QVERIFY(line.value("shown").toString().endsWith('Z'));
        const QDateTime shownAt = utc(line.value("shown")), judgedAt = utc(line.value("judged"));
        QVERIFY(qAbs(shownAt.msecsTo(shown)) < 100);
        const double seconds = line.value("seconds").toDouble();
        QVERIFY2(seconds >= 0.3 && seconds < 2, qPrintable(QString::number(seconds)));
        QVERIFY(qAbs(shownAt.msecsTo(judgedAt) - seconds * 1000) < 50);
        // Milliseconds, not more.
        QCOMPARE(std::round(seconds * 1000) / 1000, seconds);
    }

    // Which showing a verdict counts from: the page named like the test or like its first word, else the
    // page on screen, else the start; showing the page on screen again only moves it within its sequence.
    void verdictCountsFromItsPage()
    {
        TestRecord record;
        record.add("ddr", true, QString(), {});
        record.pageShown("temperature", "pcbaMain", 4);
        record.pageShown("touchscreen", "pcbaMain", 5);
        record.add("temperature", true, "31°C", {});
        record.add("emmc", true, QString(), {});
        record.pageShown("", "", -1);
        record.add("wdog", true, QString(), {});
        record.pageShown("wifi", "", -1);
        QThread::msleep(200);
        record.pageShown("wifi", "pcbaMain", 11);
        record.add("wifi", true, QString(), {});
        QVERIFY(record.writePending());

        const QJsonArray lines = TestRecord::lines();
        QCOMPARE(testsOf(lines), (QStringList{"ddr", "temperature", "emmc", "wdog", "wifi"}));
        const auto page = [&lines](int i) { return lines.at(i).toObject().value("page"); };
        const auto sequence = [&lines](int i) { return lines.at(i).toObject().value("sequence"); };
        QVERIFY(page(0).isNull());
        QVERIFY(sequence(0).isNull());
        QCOMPARE(page(1).toString(), QStringLiteral("temperature"));
        QCOMPARE(sequence(1).toObject(), (QJsonObject{{"name", "pcbaMain"}, {"position", 4}}));
        QCOMPARE(page(2).toString(), QStringLiteral("touchscreen"));
        QVERIFY(page(3).isNull());
        QCOMPARE(lines.at(3).toObject().value("shown"), lines.at(0).toObject().value("shown"));
        QCOMPARE(page(4).toString(), QStringLiteral("wifi"));
        QCOMPARE(sequence(4).toObject(), (QJsonObject{{"name", "pcbaMain"}, {"position", 11}}));
        QVERIFY(lines.at(4).toObject().value("seconds").toDouble() >= 0.2);
    }

    void bootNumberGrowsWithEachStart()
    {
        int first = 0;
        for (int start = 0; start < 3; ++start) {
            TestRecord record;
            record.add("ddr", true, QString(), {});
            QVERIFY(record.writePending());
            const int boot = TestRecord::lines().last().toObject().value("boot").toObject().value("number").toInt();
            if (start == 0)
                first = boot;
            QCOMPARE(boot, first + start);
        }
        QCOMPARE(first, 1);
        QCOMPARE(TestRecord::lines().first().toObject().value("boot").toObject().value("start").toString(),
                 QStringLiteral("power on"));
    }

    // A power cut mid-write leaves the start of a line: it is no line when read, and the next start cuts it
    // off so that its own lines follow the earlier ones.
    void tornLastLine()
    {
        {
            TestRecord record;
            record.add("epd", true, QString(), {});
            record.add("keys", false, QString(), {});
            QVERIFY(record.writePending());
        }
        const QByteArray whole = readAll(TestRecord::filePath());
        appendBytes(TestRecord::filePath(), plantedLine("touchscreen").left(40));
        QCOMPARE(testsOf(TestRecord::lines()), (QStringList{"epd", "keys"}));

        TestRecord next;
        QCOMPARE(countMessages("TEST RECORD: a torn last line of 40 bytes is cut off"), 1);
        QCOMPARE(readAll(TestRecord::filePath()), whole);
        next.add("touchscreen", true, QString(), {});
        QVERIFY(next.writePending());
        QCOMPARE(testsOf(TestRecord::lines()), (QStringList{"epd", "keys", "touchscreen"}));
        QVERIFY(readAll(TestRecord::filePath()).startsWith(whole));
    }

    // Like the log: a record past its bound becomes the single predecessor, at start and after a line; both
    // parts are read, oldest first. A record at the bound stays.
    void rotation_data()
    {
        QTest::addColumn<qint64>("planted");
        QTest::addColumn<bool>("movedAtStart");
        QTest::addColumn<bool>("movedAfterLine");
        QTest::newRow("at the bound") << TestRecord::RotationThreshold << false << true;
        QTest::newRow("past the bound") << TestRecord::RotationThreshold + 1 << true << false;
        QTest::newRow("well under") << TestRecord::RotationThreshold / 2 << false << false;
    }

    void rotation()
    {
        QFETCH(qint64, planted);
        QFETCH(bool, movedAtStart);
        QFETCH(bool, movedAfterLine);
        QDir().mkpath(config() + "/noteva");
        appendBytes(TestRecord::oldFilePath(), plantedLine("oldest"));
        QByteArray bytes;
        while (planted - bytes.size() > 2000)
            bytes += plantedLine("filler", 1000);
        bytes += plantedLine("planted", int(planted - bytes.size()));
        QCOMPARE(qint64(bytes.size()), planted);
        appendBytes(TestRecord::filePath(), bytes);

        TestRecord record;
        QCOMPARE(QFile(TestRecord::oldFilePath()).size() == planted, movedAtStart);
        record.add("epd", true, QString(), {});
        QVERIFY(record.writePending());
        record.add("keys", true, QString(), {});
        QVERIFY(record.writePending());

        const QStringList tests = testsOf(TestRecord::lines());
        QCOMPARE(tests.contains("oldest"), !movedAtStart && !movedAfterLine);
        QVERIFY(tests.contains("planted"));
        QCOMPARE(tests.mid(tests.size() - 2), (QStringList{"epd", "keys"}));
        if (movedAfterLine) {
            const QList<QByteArray> old = readAll(TestRecord::oldFilePath()).trimmed().split('\n');
            QCOMPARE(QJsonDocument::fromJson(old.last()).object().value("test").toString(), QStringLiteral("epd"));
            QCOMPARE(testsOf(QJsonDocument::fromJson("[" + readAll(TestRecord::filePath()).trimmed() + "]").array()),
                     QStringList{"keys"});
        }
        QVERIFY(QFile(TestRecord::filePath()).size() <= TestRecord::RotationThreshold);
    }

    // No password or pass phrase in any field, whatever the operator typed or a page passed.
    void secretsAreNeverWritten()
    {
        SettingsStore settings;
        settings.setValue("WifiPassword", "QX2931QX2931");
        settings.setValue("FtpPassword", "s3cret-ftp");
        settings.setValue("BatteryID", "BAT-QX2931QX2931");
        settings.sync();
        TestRecord record;
        record.pageShown("wifi", "device", 11);
        record.add("wifi", true, "logged in with s3cret-ftp",
                   {TestRecord::measurement("echo s3cret-ftp", "s3cret-ftp", "")});
        QVERIFY(record.writePending());

        const QByteArray bytes = readAll(TestRecord::filePath());
        QVERIFY(!bytes.contains("s3cret-ftp"));
        QVERIFY(!bytes.contains("QX2931QX2931"));
        const QJsonObject line = TestRecord::lines().first().toObject();
        QCOMPARE(line.value("result").toString(), QStringLiteral("logged in with ********"));
        QCOMPARE(line.value("serialNumbers").toObject().value("BatteryID").toString(), QStringLiteral("BAT-********"));
        QCOMPARE(countMessages("TEST RECORD: a secret setting's value in the verdict of \"wifi\" is withheld"), 1);
    }

    // What QML passes is kept to the record's fields and types: a reading that gave no number is null, a
    // measurement without a name is left out, a limit that is no number is none.
    void measurementsFromPages()
    {
        const QVariantList given{
            QVariantMap{{"name", "SoC temperature highest"}, {"value", 31.5}, {"unit", "°C"}, {"high", 25}},
            QVariantMap{{"name", "EPD temperature"}, {"value", std::nan("")}, {"unit", "°C"}},
            QVariantMap{{"value", 3}},
            QVariantMap{{"name", "charge source"}, {"value", "USB charger"}, {"low", "none"}, {"extra", 1}},
            QVariantMap{{"name", "charging"}, {"value", true}, {"unit", ""}},
        };
        const QJsonArray expected{
            QJsonObject{{"name", "SoC temperature highest"}, {"value", 31.5}, {"unit", "°C"}, {"high", 25}},
            QJsonObject{{"name", "EPD temperature"}, {"value", QJsonValue()}, {"unit", "°C"}},
            QJsonObject{{"name", "charge source"}, {"value", "USB charger"}, {"unit", ""}},
            QJsonObject{{"name", "charging"}, {"value", true}, {"unit", ""}},
        };
        QCOMPARE(TestRecord::measurements(given), expected);
        QCOMPARE(countMessages("TEST RECORD: a measurement without a name is left out"), 1);
    }

    // The served document is every line's object in one array, the torn end left out.
    void documentIsOneArray()
    {
        TestRecord record;
        record.add("epd", true, QString(), {});
        QVERIFY(record.writePending());
        appendBytes(TestRecord::filePath(), "{\"test\":");
        const QJsonDocument document = QJsonDocument::fromJson(TestRecord::document());
        QVERIFY(document.isArray());
        QCOMPARE(document.array(), TestRecord::lines());
        QCOMPARE(testsOf(document.array()), QStringList{"epd"});
    }

    // A record that cannot be written holds the verdict as not stored, though the settings store took it;
    // the next try writes the line, once.
    void recordThatCannotBeWritten()
    {
        TestResults results;
        QVERIFY(results.markOk("epd"));
        QVERIFY(QFile::rename(TestRecord::filePath(), TestRecord::filePath() + ".aside"));
        QVERIFY(QDir().mkdir(TestRecord::filePath()));
        QVERIFY(!results.markFailed("keys", "left key"));
        QVERIFY(!results.stored());
        QCOMPARE(countMessages("VERDICT NOT STORED: the test record could not be written; the verdict of \"keys\" "
                               "is missing from it"), 1);
        QCOMPARE(SettingsStore().value("failedtests").toStringList(), QStringList{"keys"});

        QVERIFY(QDir().rmdir(TestRecord::filePath()));
        QVERIFY(QFile::rename(TestRecord::filePath() + ".aside", TestRecord::filePath()));
        QVERIFY(results.store());
        QVERIFY(results.stored());
        QVERIFY(results.store());
        QCOMPARE(testsOf(TestRecord::lines()), (QStringList{"epd", "keys"}));
        QCOMPARE(TestRecord::lines().last().toObject().value("result").toString(), QStringLiteral("left key"));
    }

    // The program killed between a line's write and its sync (the child's sync of the record kills it), then
    // a torn line planted as a power cut mid-write leaves it: the earlier lines and the killed one read whole,
    // and the next start appends after them.
    void killedBetweenWriteAndSync()
    {
        const auto runChild = [this](const QString &test, bool killAtSync) {
            QProcess child;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("NOTEVA_DEVICE_ROOT", QString::fromStdString(m_root->path()));
            if (killAtSync) {
                for (const auto &variable : Preload::variables(KILLATSYNC_PATH))
                    env.insert(QString::fromStdString(variable.first), QString::fromStdString(variable.second));
                env.insert("KILL_AT_SYNC_OF", QStringLiteral(".jsonl"));
            }
            child.setProcessEnvironment(env);
            child.start(QStringLiteral(RECORDCHILD_PATH), {test});
            QVERIFY(child.waitForFinished(20000));
            QCOMPARE(child.exitStatus() == QProcess::CrashExit, killAtSync);
        };
        runChild("epd", false);
        runChild("keys", false);
        runChild("touchscreen", true);
        QCOMPARE(testsOf(TestRecord::lines()), (QStringList{"epd", "keys", "touchscreen"}));
        appendBytes(TestRecord::filePath(), plantedLine("digitizer").left(25));

        runChild("battery standby", false);
        const QJsonArray lines = TestRecord::lines();
        QCOMPARE(testsOf(lines), (QStringList{"epd", "keys", "touchscreen", "battery standby"}));
        QVERIFY(readAll(TestRecord::filePath()).endsWith("}\n"));
        QCOMPARE(readAll(TestRecord::filePath()).count('\n'), 4);
        QCOMPARE(lines.last().toObject().value("boot").toObject().value("number").toInt(),
                 lines.first().toObject().value("boot").toObject().value("number").toInt() + 3);
    }
};

QTEST_GUILESS_MAIN(TestTestRecord)
#include "tst_testrecord.moc"
