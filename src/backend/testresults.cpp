#include "backend/testresults.h"

#include "backend/settingsstore.h"

#include <QDataStream>
#include <QDebug>

namespace {

// Registered before main: Qt's registry of types must outlive its cache of stored settings, which holds the
// results as a value of this type and is emptied at exit.
const int StringMapType = [] {
    qRegisterMetaTypeStreamOperators<QStringMap>("QStringMap");
    return qRegisterMetaType<QStringMap>("QStringMap");
}();

} // namespace

TestResults::TestResults(QObject *parent)
    : QObject(parent)
{
    SettingsStore settings;
    m_failedTests = settings.value(QStringLiteral("failedtests")).toStringList();
    m_okTests = settings.value(QStringLiteral("oktests")).toStringList();
    m_results = settings.value(QStringLiteral("testresults")).value<QStringMap>();
}

void TestResults::setFailedTests(const QStringList &tests)
{
    if (tests == m_failedTests)
        return;
    m_failedTests = tests;
    emit changed();
}

void TestResults::setOkTests(const QStringList &tests)
{
    if (tests == m_okTests)
        return;
    m_okTests = tests;
    emit changed();
}

bool TestResults::markOk(const QString &test, const QString &result, const QJsonArray &measurements)
{
    m_failedTests.removeAll(test);
    if (!m_okTests.contains(test))
        m_okTests.append(test);
    emit changed();
    qDebug() << "mark ok" << m_okTests << m_failedTests;
    m_results[test] = result;
    m_record.add(test, true, result, measurements);
    return storeFor(test);
}

bool TestResults::markFailed(const QString &test, const QString &result, const QJsonArray &measurements)
{
    m_okTests.removeAll(test);
    if (!m_failedTests.contains(test))
        m_failedTests.append(test);
    emit changed();
    qDebug() << "mark failed" << m_okTests << m_failedTests;
    m_results[test] = result;
    m_record.add(test, false, result, measurements);
    return storeFor(test);
}

// Every report sets the Wi-Fi result again: a text that is already the stored one costs no rewrite of the file.
bool TestResults::setResult(const QString &test, const QString &result)
{
    const auto known = m_results.constFind(test);
    if (known != m_results.constEnd() && *known == result && m_stored)
        return true;
    m_results[test] = result;
    return storeFor(test);
}

bool TestResults::storeFor(const QString &test)
{
    bool settingsWritten = false;
    if (storeBoth(settingsWritten))
        return true;
    if (!settingsWritten)
        qWarning() << "VERDICT NOT STORED: the settings store could not be written; the verdict of" << test
                   << "is not on disk";
    else
        qWarning() << "VERDICT NOT STORED: the test record could not be written; the verdict of" << test
                   << "is missing from it";
    return false;
}

bool TestResults::store()
{
    bool settingsWritten = false;
    return storeBoth(settingsWritten);
}

// On disk before returning: the operator may pull the battery right after a verdict. A verdict is stored when
// the settings store and the test record both have it.
bool TestResults::storeBoth(bool &settingsWritten)
{
    settingsWritten = writeSettings();
    const bool written = m_record.writePending() && settingsWritten;
    if (written != m_stored) {
        m_stored = written;
        emit storedChanged();
    }
    return written;
}

// The store is written whole or not at all (a full or read-only file system leaves the old file), so the
// status says which.
bool TestResults::writeSettings()
{
    SettingsStore settings;
    settings.setValue(QStringLiteral("oktests"), m_okTests);
    settings.setValue(QStringLiteral("failedtests"), m_failedTests);
    settings.setValue(QStringLiteral("testresults"), QVariant::fromValue(m_results));
    settings.sync();
    // The library keeps only its first error: after a format error in the old file a failed write says
    // nothing more, so only no error at all counts as written (a good file then reads clean at the next try).
    return settings.status() == QSettings::NoError;
}
