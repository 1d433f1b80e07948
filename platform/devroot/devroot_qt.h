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

} // namespace DeviceRoot

#endif
