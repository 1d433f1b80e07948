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

    // The program's names, from which every store of it takes its file, and where those files are: on an
    // emulated device the user's store and the system-wide files it falls back on both stay inside the device
    // root. Called by the program once it has its application object, and by anything else that opens the
    // program's store (after each change of device root).
    static void setUp();

    // Where the deployment defaults (network credentials, factory servers) are installed on the device.
    static constexpr char DeploymentDefaultsFile[] = "/etc/noteva-test/defaults.ini";
    static bool deploymentDefaultsReadable();
    // A value that belongs to the deployment rather than to the program; invalid when the file is unreadable.
    static QVariant deploymentDefault(const QString &key);
};

#endif
