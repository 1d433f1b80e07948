// Qt face of the device root, for the application's files and child processes.
#ifndef NOTEVA_DEVROOT_QT_H
#define NOTEVA_DEVROOT_QT_H

#include "devroot.h"

#include <QString>
#include <cstdlib>

namespace DeviceRoot {

inline QString path(const QString &devicePath)
{
    char *mapped = devroot_path_dup(devicePath.toLocal8Bit().constData());
    QString result = mapped ? QString::fromLocal8Bit(mapped) : devicePath;
    std::free(mapped);
    return result;
}

inline QString program(const QString &program)
{
    char *mapped = devroot_program_dup(program.toLocal8Bit().constData());
    QString result = mapped ? QString::fromLocal8Bit(mapped) : program;
    std::free(mapped);
    return result;
}

// The device path of a mapped path, for messages: they show what the device would show.
inline QString devicePath(const QString &mappedPath)
{
    const char *root = devroot_get();
    const QString prefix = root ? QString::fromLocal8Bit(root) : QString();
    const QString rest = mappedPath.mid(prefix.size());
    if (prefix.isEmpty() || !mappedPath.startsWith(prefix) || !(rest.isEmpty() || rest.startsWith(QLatin1Char('/'))))
        return mappedPath;
    return rest.isEmpty() ? QStringLiteral("/") : rest;
}

} // namespace DeviceRoot

#endif
