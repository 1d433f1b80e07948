// The tests' verdicts: which passed, which failed, and the result text of each, and every verdict as a line of
// the test record with the measurements it was judged on. A verdict is on disk (the settings store and the
// record) before markOk or markFailed returns, or they say it is not (false, a warning in the log, stored()
// false until a later store succeeds); a TestResults reads the stored ones when it is made.
#ifndef TESTRESULTS_H
#define TESTRESULTS_H

#include "backend/testrecord.h"

#include <QJsonArray>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

// Result text per test name; stored as one settings value.
typedef QMap<QString, QString> QStringMap;

class TestResults : public QObject
{
    Q_OBJECT

public:
    explicit TestResults(QObject *parent = nullptr);

    QStringList okTests() const { return m_okTests; }
    QStringList failedTests() const { return m_failedTests; }
    QStringMap results() const { return m_results; }
    // The lists as the user interface sets them; not stored.
    void setOkTests(const QStringList &tests);
    void setFailedTests(const QStringList &tests);

    // The last verdict wins: a test is in one list at most. True once the verdicts are on disk.
    bool markOk(const QString &test, const QString &result = QString(), const QJsonArray &measurements = {});
    bool markFailed(const QString &test, const QString &result = QString(), const QJsonArray &measurements = {});
    // A new result text, stored; the verdict stays as it is.
    bool setResult(const QString &test, const QString &result);
    // Whether the verdicts as they are now are on disk; false after a store failed.
    bool stored() const { return m_stored; }
    // Writes the verdicts again, as after a failed store; true once they are on disk.
    bool store();

    // Where the verdicts' lines go; it learns from the window which page is shown.
    TestRecord &record() { return m_record; }

signals:
    void changed();
    void storedChanged();

private:
    bool storeFor(const QString &test);
    bool storeBoth(bool &settingsWritten);
    bool writeSettings();

    QStringList m_failedTests;
    QStringList m_okTests;
    QStringMap m_results;
    bool m_stored = true;
    TestRecord m_record;
};

#endif
