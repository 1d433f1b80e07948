// The application's message handler: every Qt message goes as a plain line to "log.txt" in the working
// directory and as a coloured, time-stamped line to standard output.
#ifndef LOGHANDLER_H
#define LOGHANDLER_H

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtGlobal>

class QTime;

class LogHandler
{
public:
    enum Start { NewRun, CrashRelaunch };

    // Moves an oversized "log.txt" aside, or any after a crash, starts a new one and installs the handler.
    explicit LogHandler(Start start = NewRun);
    // Gives the messages back to Qt's default output and closes the file.
    ~LogHandler();

    LogHandler(const LogHandler &) = delete;
    LogHandler &operator=(const LogHandler &) = delete;

    bool isInstalled() const { return m_file.isOpen(); }

    // The line written to the file, without its newline.
    static QString fileLine(QtMsgType type, const QMessageLogContext &context, const QString &message);
    // The whole console line, colours and newline included, as printed at the given time.
    static QByteArray consoleLine(QtMsgType type, const QMessageLogContext &context, const QString &message,
                                  const QTime &time);

    static constexpr qint64 RotationThreshold = 1048576;

private:
    static void handleMessage(QtMsgType type, const QMessageLogContext &context, const QString &message);

    QFile m_file;
};

#endif
