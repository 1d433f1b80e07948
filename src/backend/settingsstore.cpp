#include "backend/settingsstore.h"

#include "devroot_qt.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The file is made private before the settings library writes it: the library keeps the permissions of an
// existing file when it replaces it.
SettingsStore::SettingsStore()
{
    const QString path = fileName();
    const QByteArray native = QFile::encodeName(path);
    // Every access opens a store: one that is already a private file needs one look, not a fix.
    struct stat info;
    if (::stat(native.constData(), &info) == 0 && S_ISREG(info.st_mode)
        && (info.st_mode & 07777) == (S_IRUSR | S_IWUSR))
        return;
    QDir().mkpath(QFileInfo(path).absolutePath());
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd >= 0)
        ::close(fd);
    ::chmod(native.constData(), S_IRUSR | S_IWUSR);
}

void SettingsStore::setUp()
{
    QCoreApplication::setOrganizationName(QStringLiteral("noteva"));
    QCoreApplication::setApplicationName(QStringLiteral("noteva-test-app"));
    // On the device itself the program runs as root and the defaults are the device's own.
    if (!devroot_get())
        return;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                       DeviceRoot::path(QStringLiteral("/home/root/.config")));
    QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope, DeviceRoot::path(QStringLiteral("/etc/xdg")));
}

bool SettingsStore::deploymentDefaultsReadable()
{
    return QFileInfo(DeviceRoot::path(QLatin1String(DeploymentDefaultsFile))).isReadable();
}

QVariant SettingsStore::deploymentDefault(const QString &key)
{
    // A missing file is reported once, at start (see deploymentDefaultsReadable), not on every read.
    if (!deploymentDefaultsReadable())
        return QVariant();
    return QSettings(DeviceRoot::path(QLatin1String(DeploymentDefaultsFile)), QSettings::IniFormat)
        .value(QStringLiteral("defaults/") + key);
}
