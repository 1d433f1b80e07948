// The application's message handler: every Qt message goes as a plain line to "log.txt" in the working
// directory and as a coloured, time-stamped line to standard output. A log that grows past the threshold is
// moved aside as "log.txt.old", at start and while running, so the two never hold much more than twice it.
#ifndef LOGHANDLER_H
#define LOGHANDLER_H

#include <QByteArray>
#include <QString>
#include <QtGlobal>

class QTime;

class LogHandler
{
public:
    enum Start { NewRun, CrashRelaunch };

    // Moves an oversized "log.txt" aside, or any after a crash, starts a new one and installs the handler.
    // A peer's repeated messages are written once and then counted (PeerMessages).
    explicit LogHandler(Start start = NewRun);
    // Gives the messages back to Qt's default output and closes the file.
    ~LogHandler();

    LogHandler(const LogHandler &) = delete;
    LogHandler &operator=(const LogHandler &) = delete;

    bool isInstalled() const { return m_fd >= 0; }

    // The line written to the file, without its newline.
    static QString fileLine(QtMsgType type, const QMessageLogContext &context, const QString &message);
    // The whole console line, colours and newline included, as printed at the given time.
    static QByteArray consoleLine(QtMsgType type, const QMessageLogContext &context, const QString &message,
                                  const QTime &time);

    static constexpr qint64 RotationThreshold = 1048576;

private:
    static void handleMessage(QtMsgType type, const QMessageLogContext &context, const QString &message);
    // Under the output lock.
    void write(const QByteArray &line);
    void moveAside();

    // Absolute: the working directory of the start names the file for the whole run.
    QByteArray m_path;
    int m_fd = -1;
    qint64 m_size = 0;
};

#endif
