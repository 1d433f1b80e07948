// Runs the program on the device root and tells what became of it: running, relaunched by its own crash
// handler, or ended. Its standard output is passed through to the viewer's and read for the crash handler's
// lines; the relaunch replaces the process image, so the process stays the same.
#ifndef PROGRAMRUNNER_H
#define PROGRAMRUNNER_H

#include <QObject>
#include <QProcess>
#include <QStringList>
#include <QTime>

class ProgramRunner : public QObject
{
    Q_OBJECT

public:
    enum State { NotStarted, Running, Relaunched, Exited, Killed, FailedToStart };

    explicit ProgramRunner(const QStringList &command, QObject *parent = nullptr);
    ~ProgramRunner() override;

    bool hasCommand() const { return !m_command.isEmpty(); }
    State state() const { return m_state; }
    bool isRunning() const { return m_state == Running || m_state == Relaunched; }
    // "running", "relaunched after a crash (signal 11) at 12:03:04", "exited with status 0", ...
    QString stateText() const;

public slots:
    void start();
    // Stops a running program and starts it again; starts one that has ended.
    void restart();
    // SIGTERM, then SIGKILL if it is still there after a while. Blocks until it is gone.
    void stop();

signals:
    void stateChanged();
    // Right before each start: the device's input can be cleared of what the last run left unread.
    void aboutToStart();

private:
    void readOutput();
    void noteLine(const QByteArray &line);
    void finished(int exitCode, QProcess::ExitStatus status);
    void setState(State state);

    QStringList m_command;
    QProcess *m_process = nullptr;
    State m_state = NotStarted;
    QByteArray m_partialLine;
    int m_crashSignal = 0;
    int m_exitCode = 0;
    int m_relaunches = 0;
    bool m_gaveUp = false; // the crash handler's second crash: picture and status 255
    bool m_restartWhenDone = false;
    QTime m_since;
    QString m_error;
};

#endif
