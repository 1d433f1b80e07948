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

// Every report sets the Wi-Fi result again: a text that is already the stored one costs no rewrite of the file.
void TestResults::setResult(const QString &test, const QString &result)
{
    const auto known = m_results.constFind(test);
    if (known != m_results.constEnd() && *known == result)
        return;
    m_results[test] = result;
    store();
}

// On disk before returning: the operator may pull the battery right after a verdict.
void TestResults::store()
{
    SettingsStore settings;
    settings.setValue(QStringLiteral("oktests"), m_okTests);
    settings.setValue(QStringLiteral("failedtests"), m_failedTests);
    settings.setValue(QStringLiteral("testresults"), QVariant::fromValue(m_results));
    settings.sync();
}
