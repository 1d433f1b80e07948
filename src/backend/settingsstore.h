// The application's settings store: the default INI store named by the organisation and application, kept
// readable by its owner only, since it holds the Wi-Fi pass phrase and the FTP password. Open one per access;
// nothing is cached.
#ifndef SETTINGSSTORE_H
#define SETTINGSSTORE_H

#include <QSettings>
#include <QString>
#include <QVariant>

class SettingsStore : public QSettings
{
public:
    SettingsStore();

    // Where the deployment defaults (network credentials, factory servers) are installed on the device.
    static constexpr char DeploymentDefaultsFile[] = "/etc/noteva-test/defaults.ini";
    static bool deploymentDefaultsReadable();
    // A value that belongs to the deployment rather than to the program; invalid when the file is unreadable.
    static QVariant deploymentDefault(const QString &key);
};

#endif
