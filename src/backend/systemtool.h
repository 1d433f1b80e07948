// The device's own system tools, run as child processes through the device root.
#ifndef SYSTEMTOOL_H
#define SYSTEMTOOL_H

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace SystemTool {

// How long a tool asked for a report (uname, iwconfig, dmesg, timedatectl) may take: what it wrote by then is
// its answer, so a hung tool holds up the page for a while, not for good.
constexpr int TimeoutMs = 30000;

// Runs the program to its end, or for at most timeoutMs (-1: no limit), and gives its standard output. The
// exit code is not looked at.
QByteArray run(const QString &program, const QStringList &arguments, int timeoutMs = -1);
// Runs the program to its end and gives its exit code: -2 when it cannot be started, -1 when it crashed.
int execute(const QString &program, const QStringList &arguments);
// Runs the program to its end, or for at most timeoutMs; true only when it ended by itself with status 0.
bool succeeds(const QString &program, const QStringList &arguments, int timeoutMs = -1);
// Ends a child: politely, then by force after graceMs; either way it is gone before this returns, so it can
// start again. A child without a real process id (0 or less) is never signalled.
void stop(QProcess &process, int graceMs);
// Starts the program in the background and does not wait for it.
void startDetached(const QString &program, const QStringList &arguments);

} // namespace SystemTool

#endif
