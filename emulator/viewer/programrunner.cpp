#include "programrunner.h"

#include <QRegularExpression>
#include <QTimer>

#include <csignal>
#include <cstring>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

constexpr int StopGraceMs = 5000;

// Ends the program when the viewer goes, however it goes; kept across exec, so also after a relaunch.
class ChildProcess : public QProcess
{
public:
    using QProcess::QProcess;

protected:
    void setupChildProcess() override { prctl(PR_SET_PDEATHSIG, SIGTERM); }
};

QString signalName(int sig)
{
    const char *name = sigabbrev_np(sig);
    return name ? QStringLiteral("SIG") + QLatin1String(name) : QString::number(sig);
}

} // namespace

ProgramRunner::ProgramRunner(const QStringList &command, QObject *parent)
    : QObject(parent)
    , m_command(command)
{
}

ProgramRunner::~ProgramRunner()
{
    // Whoever listens may be gone already.
    if (m_process)
        m_process->disconnect(this);
    stop();
}

void ProgramRunner::start()
{
    if (m_command.isEmpty() || isRunning())
        return;
    emit aboutToStart();
    delete m_process;
    m_process = new ChildProcess(this);
    m_process->setProgram(m_command.first());
    m_process->setArguments(m_command.mid(1));
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    connect(m_process, &QProcess::readyReadStandardOutput, this, &ProgramRunner::readOutput);
    connect(m_process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            &ProgramRunner::finished);
    connect(m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        m_error = m_process->errorString();
        setState(FailedToStart);
    });
    m_crashSignal = 0;
    m_relaunches = 0;
    m_gaveUp = false;
    m_partialLine.clear();
    m_process->start(QIODevice::ReadOnly);
    // A program that cannot be executed at all has already said so through errorOccurred.
    if (m_process->state() != QProcess::NotRunning)
        setState(Running);
}

void ProgramRunner::restart()
{
    if (isRunning() && m_process) {
        m_restartWhenDone = true;
        m_process->terminate();
        // A program that does not end on SIGTERM is ended anyway; the restart follows when it is gone.
        QTimer::singleShot(StopGraceMs, m_process, [process = m_process] { process->kill(); });
        return;
    }
    start();
}

void ProgramRunner::stop()
{
    if (!m_process || m_process->state() == QProcess::NotRunning)
        return;
    m_restartWhenDone = false;
    m_process->terminate();
    if (!m_process->waitForFinished(StopGraceMs)) {
        m_process->kill();
        m_process->waitForFinished(StopGraceMs);
    }
}

void ProgramRunner::readOutput()
{
    const QByteArray data = m_process->readAllStandardOutput();
    // The program's console stays where the person started the viewer.
    for (qint64 done = 0; done < data.size();) {
        const ssize_t n = ::write(STDOUT_FILENO, data.constData() + done, size_t(data.size() - done));
        if (n <= 0)
            break;
        done += n;
    }
    m_partialLine += data;
    int end;
    while ((end = m_partialLine.indexOf('\n')) >= 0) {
        noteLine(m_partialLine.left(end));
        m_partialLine.remove(0, end + 1);
    }
}

// The crash handler's own lines: "counter: C sig: S", then "We have crashed, attempting to restart: PATH..."
// before it executes the program again, or "We have crashed too much, aborting..." before status 255.
void ProgramRunner::noteLine(const QByteArray &line)
{
    static const QRegularExpression counter(QStringLiteral("^counter: -?\\d+ sig: (\\d+)$"));
    const QRegularExpressionMatch m = counter.match(QString::fromLatin1(line));
    if (m.hasMatch()) {
        m_crashSignal = m.captured(1).toInt();
    } else if (line.startsWith("We have crashed, attempting to restart: ")) {
        ++m_relaunches;
        setState(Relaunched);
    } else if (line == "We have crashed too much, aborting...") {
        m_gaveUp = true;
    }
}

void ProgramRunner::finished(int exitCode, QProcess::ExitStatus status)
{
    readOutput();
    m_exitCode = exitCode;
    // Qt gives the signal number as the exit code of a process a signal ended.
    setState(status == QProcess::CrashExit ? Killed : Exited);
    if (m_restartWhenDone) {
        m_restartWhenDone = false;
        start();
    }
}

void ProgramRunner::setState(State state)
{
    m_state = state;
    m_since = QTime::currentTime();
    emit stateChanged();
}

QString ProgramRunner::stateText() const
{
    const QString at = m_since.toString(QStringLiteral("HH:mm:ss"));
    const QString crash = m_crashSignal ? QStringLiteral(" (%1)").arg(signalName(m_crashSignal)) : QString();
    switch (m_state) {
    case NotStarted:
        return m_command.isEmpty() ? QStringLiteral("program not run by the viewer") : QStringLiteral("not started");
    case Running:
        return QStringLiteral("running since %1").arg(at);
    case Relaunched:
        return QStringLiteral("crashed%1 and relaunched at %2%3")
            .arg(crash, at, m_relaunches > 1 ? QStringLiteral(" (%1 relaunches)").arg(m_relaunches) : QString());
    case Exited:
        if (m_gaveUp)
            return QStringLiteral("crashed again%1 and exited with status %2 at %3").arg(crash).arg(m_exitCode).arg(at);
        return QStringLiteral("exited with status %1 at %2").arg(m_exitCode).arg(at);
    case Killed:
        return QStringLiteral("killed by %1 at %2").arg(signalName(m_exitCode), at);
    case FailedToStart:
        return QStringLiteral("could not be started: %1").arg(m_error);
    }
    return QString();
}
