// TestResults on its own, as the areas that record verdicts use it without the monitor. The store's folder can
// be a small file system of the test's own (its own mount namespace), made full or read-only.
#include "backend/testresults.h"
#include "devicecase.h"
#include "emuroot.h"
#include "smallfilesystem.h"
#include "systemmonitor_testutil.h"

#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

using SystemMonitorTestUtil::countMessages;
using SystemMonitorTestUtil::messages;

// The verdicts as the next start of the application reads them: from the bytes on disk, through a store of
// another name (the settings library shares what it holds in memory between stores of one file).
struct StoredVerdicts {
    QStringList ok, failed;
    QStringMap results;
};

StoredVerdicts readBack(const QString &storeFile)
{
    QTemporaryDir copyDir;
    const QString copy = copyDir.filePath(QStringLiteral("copy.conf"));
    QFile::copy(storeFile, copy);
    QSettings stored(copy, QSettings::IniFormat);
    return {stored.value(QStringLiteral("oktests")).toStringList(),
            stored.value(QStringLiteral("failedtests")).toStringList(),
            stored.value(QStringLiteral("testresults")).value<QStringMap>()};
}

} // namespace

class TestTestResults : public DeviceCase
{
    Q_OBJECT

private slots:
    // Marks are on disk for the next reader; the user interface's own list edits are not.
    void verdictsReachTheNextReader()
    {
        {
            // Gone at the end of this block, so the reader that follows can know the verdicts from
            // the store alone.
            TestResults results;
            QSignalSpy changed(&results, &TestResults::changed);
            results.markFailed(QStringLiteral("ddr"));
            results.markOk(QStringLiteral("emmc"), QStringLiteral("no bad blocks"));
            results.markFailed(QStringLiteral("emmc"), QStringLiteral("aborted"));
            results.setOkTests({QStringLiteral("keys")});
            results.setOkTests({QStringLiteral("keys")});
            // Three marks and one change of the list; the second setOkTests() brings nothing new
            // and is not announced.
            QCOMPARE(changed.count(), 4);
            QCOMPARE(results.okTests(), QStringList{QStringLiteral("keys")});
        }
        TestResults reader;
        // "keys" was set in memory only, and the later failure of "emmc" took it out of the passed
        // tests.
        QVERIFY(reader.okTests().isEmpty());
        QCOMPARE(reader.failedTests(), (QStringList{QStringLiteral("ddr"), QStringLiteral("emmc")}));
        // A mark without a text still leaves an empty entry, and the later text of "emmc" replaces
        // the earlier one.
        const QStringMap expected{{QStringLiteral("ddr"), QString()}, {QStringLiteral("emmc"), QStringLiteral("aborted")}};
        QCOMPARE(reader.results(), expected);
    }

    // A verdict the store cannot take is said so (false, the log, stored()), the old verdicts stay on disk
    // untouched, and the next try once there is room again stores the verdict as given.
    void verdictThatCannotBeStored_data()
    {
        QTest::addColumn<bool>("readOnly");
        QTest::newRow("file system full") << false;
        QTest::newRow("file system read-only") << true;
    }

    void verdictThatCannotBeStored()
    {
        QFETCH(bool, readOnly);
        const SmallFileSystem storage(QString::fromStdString(m_root->file("/home/root/.config")));
        QVERIFY(storage.mounted());
        const QString storeFile = QString::fromStdString(m_root->file("/home/root/.config/noteva/noteva-test-app.conf"));
        TestResults results;
        QVERIFY(results.markOk(QStringLiteral("epd"), QStringLiteral("earlier")));
        QVERIFY(results.stored());
        QFile before(storeFile);
        QVERIFY(before.open(QIODevice::ReadOnly));
        const QByteArray stored = before.readAll();

        QVERIFY(readOnly ? storage.setReadOnly(true) : storage.fill());
        QSignalSpy storedChanged(&results, &TestResults::storedChanged);
        QVERIFY(!results.markFailed(QStringLiteral("epd"), QStringLiteral("scratched")));
        QVERIFY(!results.stored());
        QCOMPARE(storedChanged.count(), 1);
        QCOMPARE(countMessages(QStringLiteral("VERDICT NOT STORED: the settings store could not be written; "
                                              "the verdict of \"epd\" is not on disk")), 1);
        QVERIFY(!results.setResult(QStringLiteral("epd"), QStringLiteral("scratched")));
        QFile after(storeFile);
        QVERIFY(after.open(QIODevice::ReadOnly));
        QCOMPARE(after.readAll(), stored);
        QCOMPARE(readBack(storeFile).ok, QStringList{QStringLiteral("epd")});
        // What the pages show is the verdict as given.
        QCOMPARE(results.failedTests(), QStringList{QStringLiteral("epd")});

        QVERIFY(readOnly ? storage.setReadOnly(false) : storage.free());
        QVERIFY(results.store());
        QVERIFY(results.stored());
        QCOMPARE(storedChanged.count(), 2);
        const StoredVerdicts next = readBack(storeFile);
        QVERIFY(next.ok.isEmpty());
        QCOMPARE(next.failed, QStringList{QStringLiteral("epd")});
        QCOMPARE(next.results.value(QStringLiteral("epd")), QStringLiteral("scratched"));
    }
};

int main(int argc, char **argv)
{
    // Before any thread: a mount namespace is a whole process's.
    if (!SmallFileSystem::enterPrivateMounts())
        return 1;
    QCoreApplication app(argc, argv);
    TestTestResults test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_testresults.moc"
