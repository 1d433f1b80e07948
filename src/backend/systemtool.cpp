#include "backend/systemtool.h"

#include "devroot_qt.h"

#include <QDebug>
#include <QProcess>

namespace {

// False when the program could not be started.
bool start(QProcess &process, const QString &program, const QStringList &arguments)
{
    process.start(DeviceRoot::program(program), arguments);
    if (process.waitForStarted())
        return true;
    qWarning() << "Failed to start" << program;
    return false;
}

} // namespace

QByteArray SystemTool::run(const QString &program, const QStringList &arguments, int timeoutMs)
{
    QProcess process;
    if (!start(process, program, arguments))
        return QByteArray();
    // After a timeout the output gathered so far is returned, and the QProcess destructor kills
    // the child that is still running.
    process.waitForFinished(timeoutMs);
    return process.readAllStandardOutput();
}

int SystemTool::execute(const QString &program, const QStringList &arguments)
{
    QProcess process;
    if (!start(process, program, arguments))
        return -2;
    process.waitForFinished(-1);
    // The exit code means something only after a normal exit, so a crash gets a value of its own.
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

bool SystemTool::succeeds(const QString &program, const QStringList &arguments, int timeoutMs)
{
    QProcess process;
    if (!start(process, program, arguments))
        return false;
    process.waitForFinished(timeoutMs);
    // The state is checked first: after a timeout the child still runs, and its exit status and
    // code would hold their defaults, which look like success.
    return process.state() == QProcess::NotRunning && process.exitStatus() == QProcess::NormalExit
           && process.exitCode() == 0;
}

void SystemTool::stop(QProcess &process, int graceMs)
{
    // A child just started may not run its program yet: a signal then would reach a copy of this process.
    if (process.state() == QProcess::Starting)
        process.waitForStarted(graceMs);
    if (process.state() == QProcess::NotRunning)
        return;
    // Qt signals whatever id it holds: -1 (left by a child that failed to start under qemu) would reach every
    // process of the machine, 0 our own group.
    if (process.processId() <= 0) {
        qWarning() << "Not stopping" << process.program() << "without a process id:" << process.processId();
        return;
    }
    process.terminate();
    if (!process.waitForFinished(graceMs)) {
        process.kill();
        process.waitForFinished(graceMs);
    }
}

void SystemTool::startDetached(const QString &program, const QStringList &arguments)
{
    if (!QProcess::startDetached(DeviceRoot::program(program), arguments))
        qWarning().noquote() << "Failed to start" << program;
}
