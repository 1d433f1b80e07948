#include "systemtool.h"

#include "devroot_qt.h"

#include <QDebug>
#include <QProcess>

QByteArray SystemTool::run(const QString &program, const QStringList &arguments, int timeoutMs)
{
    QProcess process;
    process.start(DeviceRoot::program(program), arguments);
    if (!process.waitForStarted()) {
        qWarning() << "Failed to start" << program;
        return QByteArray();
    }
    process.waitForFinished(timeoutMs);
    return process.readAllStandardOutput();
}

void SystemTool::startDetached(const QString &program, const QStringList &arguments)
{
    if (!QProcess::startDetached(DeviceRoot::program(program), arguments))
        qWarning().noquote() << "Failed to start" << program;
}
