#include "testresults.h"

#include "settingsstore.h"

#include <QDataStream>
#include <QDebug>

TestResults::TestResults(QObject *parent)
    : QObject(parent)
{
    qRegisterMetaType<QStringMap>("QStringMap");
    qRegisterMetaTypeStreamOperators<QStringMap>("QStringMap");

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

void TestResults::markOk(const QString &test, const QString &result)
{
    m_failedTests.removeAll(test);
    if (!m_okTests.contains(test))
        m_okTests.append(test);
    emit changed();
    qDebug() << "mark ok" << m_okTests << m_failedTests;
    m_results[test] = result;
    store();
}

void TestResults::markFailed(const QString &test, const QString &result)
{
    m_okTests.removeAll(test);
    if (!m_failedTests.contains(test))
        m_failedTests.append(test);
    emit changed();
    qDebug() << "mark failed" << m_okTests << m_failedTests;
    m_results[test] = result;
    store();
}

void TestResults::setResult(const QString &test, const QString &result)
{
    m_results[test] = result;
    store();
}

// On disk before returning: the operator may pull the battery right after a verdict. What the file already
// holds is not written again: every report asks to store the Wi-Fi result, and a write costs the file a rewrite.
void TestResults::store()
{
    SettingsStore settings;
    if (settings.value(QStringLiteral("oktests")).toStringList() == m_okTests
        && settings.value(QStringLiteral("failedtests")).toStringList() == m_failedTests
        && settings.contains(QStringLiteral("testresults"))
        && settings.value(QStringLiteral("testresults")).value<QStringMap>() == m_results)
        return;
    settings.setValue(QStringLiteral("oktests"), m_okTests);
    settings.setValue(QStringLiteral("failedtests"), m_failedTests);
    settings.setValue(QStringLiteral("testresults"), QVariant::fromValue(m_results));
    settings.sync();
}
