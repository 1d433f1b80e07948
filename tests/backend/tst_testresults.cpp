// TestResults on its own, as the areas that record verdicts use it without the monitor.
#include "emuroot.h"
#include "testresults.h"

#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include <memory>

class TestTestResults : public QObject
{
    Q_OBJECT

    std::unique_ptr<EmuRoot> m_root;

private slots:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("noteva"));
        QCoreApplication::setApplicationName(QStringLiteral("noteva-test-app"));
    }

    void init()
    {
        // A root and a settings folder of its own for each case, so the reader below can find no
        // verdicts but those the case has stored.
        m_root = std::make_unique<EmuRoot>();
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           QString::fromStdString(m_root->file("/home/root/.config")));
    }

    void cleanup() { m_root.reset(); }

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
};

QTEST_GUILESS_MAIN(TestTestResults)
#include "tst_testresults.moc"
