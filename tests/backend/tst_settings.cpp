// The settings as the program knows them: one row per SystemMonitor::Setting, which of them take their default
// from the deployment's file, and which never reach the log.
#include "backend/settings.h"
#include "backend/settingsstore.h"
#include "backend/systemmonitor.h"
#include "devicecase.h"
#include "emuroot.h"
#include "smallfilesystem.h"
#include "systemmonitor_testutil.h"

#include <QMetaEnum>
#include <QSet>
#include <QSettings>
#include <QTest>

#include <memory>

namespace {

using SystemMonitorTestUtil::countMessages;
using SystemMonitorTestUtil::messages;

const char DefaultsFile[] = "/etc/noteva-test/defaults.ini";

// Mounts of this process's own, entered before any thread starts, so a file the test places among the host's
// system-wide settings stays the test's.
const bool privateMounts = SmallFileSystem::enterPrivateMounts();

QStringList settingKeys()
{
    const QMetaEnum settings = QMetaEnum::fromType<SystemMonitor::Setting>();
    QStringList keys;
    for (int i = 0; i < settings.keyCount(); ++i)
        keys << QLatin1String(settings.key(i));
    return keys;
}

// What the factory's deployment provides: the network's pass phrase and the FTP server and password.
const QSet<QString> DeploymentKeys{QStringLiteral("WifiPassword"), QStringLiteral("FtpHost"),
                                   QStringLiteral("FtpPassword")};
const QSet<QString> SecretKeys{QStringLiteral("WifiPassword"), QStringLiteral("FtpPassword")};
// Settings the pages write before anything reads them, so the program has no default of its own.
const QSet<QString> KeysWithoutDefault{
    QStringLiteral("DeviceSN"),     QStringLiteral("PcbaSN"),         QStringLiteral("BatteryID"),
    QStringLiteral("EpdID"),        QStringLiteral("CurrentTests"),   QStringLiteral("CurrentTestNum"),
    QStringLiteral("MaintainMode"), QStringLiteral("CurrentPage")};

} // namespace

class TestSettings : public DeviceCase
{
    Q_OBJECT

private slots:
    // The configuration check names settings in this order, and a setting without a row would have no
    // default and no masking.
    void everySettingHasOneRowInItsOrder()
    {
        QStringList rows;
        for (const Settings::Definition &setting : Settings::definitions())
            rows << QLatin1String(setting.key);
        QCOMPARE(rows, settingKeys());
        QVERIFY(!Settings::definition(QStringLiteral("wdogtest")));
        QVERIFY(!Settings::definition(QStringLiteral("deviceSN")));
    }

    // Runs first: each key warns once per run. Without the deployment's file a deployment value is empty and
    // quiet (the start reports the file once); a setting with no default of the program's warns.
    void withoutDeploymentDefaultsOnlySettingsWithoutDefaultWarn()
    {
        QVERIFY(QFile::remove(QString::fromStdString(m_root->file(DefaultsFile))));
        for (const QString &key : settingKeys()) {
            messages.clear();
            const QByteArray value = Settings::value(key);
            const bool warned = countMessages(QStringLiteral("No default value set for \"%1\"").arg(key)) == 1;
            QVERIFY2(warned == KeysWithoutDefault.contains(key), qPrintable(key));
            QVERIFY2(value.isEmpty() == (KeysWithoutDefault.contains(key) || DeploymentKeys.contains(key)),
                     qPrintable(key));
        }
    }

    // A file that names every setting: only the deployment's values are taken from it.
    void deploymentValuesComeFromTheDefaultsFile()
    {
        QByteArray defaults = "[defaults]\n";
        for (const QString &key : settingKeys())
            defaults += key.toUtf8() + "=\"from the deployment\"\n";
        m_root->writeFile(DefaultsFile, defaults.toStdString());
        for (const QString &key : settingKeys()) {
            const bool fromFile = Settings::value(key) == "from the deployment";
            QVERIFY2(fromFile == DeploymentKeys.contains(key), qPrintable(key));
        }
        // A stored value wins over the deployment's.
        Settings::setValue(QStringLiteral("FtpHost"), QStringLiteral("10.1.2.3"));
        QCOMPARE(Settings::value(QStringLiteral("FtpHost")), QByteArray("10.1.2.3"));
    }

    // The host's own system-wide settings are none of the device's: a store of the program's there, or of its
    // organisation's, is not read, as the program does not read it.
    void hostSystemWideSettingsAreNotRead()
    {
        if (!privateMounts)
            QSKIP("no mount namespace of the test's own can be made here (it takes root)");
        SmallFileSystem hostSettings(QStringLiteral("/etc/xdg"));
        QVERIFY(hostSettings.mounted());
        const QByteArray store = "[General]\nWifiEssid=HostNetwork\nDeviceSN=HOST-0001\n";
        QVERIFY(QDir().mkpath(QStringLiteral("/etc/xdg/noteva")));
        for (const QString &path : {QStringLiteral("/etc/xdg/noteva/noteva-test-app.conf"),
                                    QStringLiteral("/etc/xdg/noteva.conf")}) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(store) == store.size());
        }
        QCOMPARE(Settings::value(QStringLiteral("WifiEssid")), QByteArray("QX2931"));
        QCOMPARE(Settings::value(QStringLiteral("DeviceSN")), QByteArray());
        QVERIFY(!SettingsStore().contains(QStringLiteral("DeviceSN")));
    }

    // Every change is logged by key; the value too, but for a secret.
    void secretsStayOutOfTheLog()
    {
        for (const QString &key : settingKeys()) {
            messages.clear();
            const QString value = QStringLiteral("value-of-") + key;
            Settings::setValue(key, value);
            Settings::setList(key, {value + QStringLiteral("-listed")});
            QCOMPARE(countMessages(QStringLiteral("Setting \"%1\" to").arg(key)), 2);
            const int shown = countMessages(value);
            QVERIFY2(shown == (SecretKeys.contains(key) ? 0 : 2), qPrintable(messages.join(QLatin1Char('|'))));
            Settings::setValue(key, value);
            QCOMPARE(Settings::value(key), value.toUtf8());
        }
    }
};

QTEST_GUILESS_MAIN(TestSettings)

#include "tst_settings.moc"
