#include "app/loghandler.h"

#include "net/peermessages.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QTime>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

const char LogFileName[] = "log.txt";
const char RotatedSuffix[] = ".old";

struct Level
{
    const char *name;
    const char *colour;
};

Level levelOf(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return {"Debug", "\x1b[02;32m"};
    case QtInfoMsg:
        return {"Info", "\x1b[01;32m"};
    case QtWarningMsg:
        return {"Warning", "\x1b[01;33m"};
    case QtCriticalMsg:
        return {"Critical", "\x1b[01;31m"};
    case QtFatalMsg:
        break;
    }
    return {"Fatal", "\x1b[01;31m"};
}

// The file line and the console line of one message go out under this lock, so lines of two threads never
// mix. Created on first use: messages can arrive before any other static object exists.
QMutex &outputLock()
{
    static QMutex lock;
    return lock;
}

// The handler writes here; null while no handler is installed.
LogHandler *activeLog = nullptr;

// "void SystemMonitor::setRtc(const QString&)" -> "SystemMonitor"
QString classColumn(const QString &signature)
{
    const int scope = signature.lastIndexOf(QLatin1String("::"));
    if (scope < 0)
        return QString();
    const QString head = signature.left(scope);
    return head.mid(head.lastIndexOf(QLatin1Char(' ')) + 1);
}

// "void SystemMonitor::setRtc(const QString&)" -> "setRtc(const QString&)"
QString functionRest(const QString &signature)
{
    const int scope = signature.lastIndexOf(QLatin1String("::"));
    return scope < 0 ? signature : signature.mid(scope + 2);
}

void appendDigits(QByteArray &out, int value, int digits)
{
    char text[4];
    for (int i = digits - 1; i >= 0; --i, value /= 10)
        text[i] = char('0' + value % 10);
    out.append(text, digits);
}

// The local time as QTime::currentTime() gives it. That asks the C library to look at the time zone three times
// per call, this once: a changed zone still shows from the next line on.
QTime currentTime()
{
    timeval now;
    ::gettimeofday(&now, nullptr);
    ::tzset();
    const time_t seconds = now.tv_sec;
    tm local;
    if (!::localtime_r(&seconds, &local))
        return QTime::currentTime();
    return QTime(local.tm_hour, local.tm_min, local.tm_sec, int(now.tv_usec / 1000));
}

} // namespace

LogHandler::LogHandler(Start start)
{
    const QString name = QDir::current().absoluteFilePath(QLatin1String(LogFileName));
    m_path = QFile::encodeName(name);

    // Each run starts a new log. A big one is kept as the single predecessor, and so is the log of a run
    // that crashed: that is the one an engineer needs.
    const QFileInfo info(name);
    if (info.exists() && (start == CrashRelaunch || info.size() > RotationThreshold)) {
        const QString rotated = name + QLatin1String(RotatedSuffix);
        QFile::remove(rotated);
        QFile::rename(name, rotated);
    }

    // Unbuffered: every line reaches the file whole and at once, so the last lines before a crash are there.
    m_fd = ::open(m_path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (m_fd < 0) {
        std::fputs("messagehandler: unable to open log.txt!\n", stderr);
        std::fflush(stderr);
        return;
    }
    QMutexLocker locker(&outputLock());
    activeLog = this;
    qInstallMessageHandler(handleMessage);
}

LogHandler::~LogHandler()
{
    if (m_fd < 0)
        return;
    QMutexLocker locker(&outputLock());
    qInstallMessageHandler(nullptr);
    if (activeLog == this)
        activeLog = nullptr;
    ::close(m_fd);
    m_fd = -1;
}

void LogHandler::write(const QByteArray &line)
{
    const char *data = line.constData();
    qint64 left = line.size();
    while (left > 0) {
        const ssize_t n = ::write(m_fd, data, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        data += n;
        left -= n;
        m_size += n;
    }
    if (m_size > RotationThreshold)
        moveAside();
}

// As at start: the file that crossed the threshold becomes the predecessor, replacing the older one. Plain
// system calls: nothing here may log, the output lock is held.
void LogHandler::moveAside()
{
    const QByteArray rotated = m_path + RotatedSuffix;
    ::rename(m_path.constData(), rotated.constData());
    ::close(m_fd);
    m_size = 0;
    m_fd = ::open(m_path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (m_fd < 0) {
        std::fputs("messagehandler: unable to open log.txt!\n", stderr);
        std::fflush(stderr);
        activeLog = nullptr;
    }
}

QString LogHandler::fileLine(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    const QString file = QString::fromUtf8(context.file);
    const QString function = QString::fromUtf8(context.function);
    // Markers are filled one after another, so a marker inside the message text is filled too (and one in the
    // file name). Without a "%" there, filling them is plain joining.
    if (message.contains(QLatin1Char('%')) || file.contains(QLatin1Char('%'))) {
        return QStringLiteral("%1: %2 (%3:%4, %5)")
            .arg(QLatin1String(levelOf(type).name))
            .arg(message)
            .arg(file)
            .arg(context.line)
            .arg(function);
    }
    QString line;
    line.reserve(message.size() + file.size() + function.size() + 24);
    line += QLatin1String(levelOf(type).name);
    line += QLatin1String(": ");
    line += message;
    line += QLatin1String(" (");
    line += file;
    line += QLatin1Char(':');
    line += QString::number(context.line);
    line += QLatin1String(", ");
    line += function;
    line += QLatin1Char(')');
    return line;
}

QByteArray LogHandler::consoleLine(QtMsgType type, const QMessageLogContext &context, const QString &message,
                                   const QTime &time)
{
    const QString signature = QString::fromUtf8(context.function);
    const QByteArray file = QString::fromUtf8(context.file).toUtf8();
    const QByteArray rest = functionRest(signature).toUtf8();

    QByteArray line;
    line.reserve(80 + 3 * message.size() + rest.size() + file.size());
    if (time.isValid()) {
        appendDigits(line, time.minute(), 2);
        line += ':';
        appendDigits(line, time.second(), 2);
        line += '.';
        appendDigits(line, time.msec(), 3);
    }
    line += ' ';
    line += levelOf(type).colour;
    line += classColumn(signature).leftJustified(20, QLatin1Char(' ')).toUtf8();
    line += message.toUtf8();
    if (!rest.isEmpty() || !file.isEmpty()) {
        line += "\x1b[0;37m (";
        if (!rest.isEmpty()) {
            line += rest;
            line += ' ';
        }
        if (!file.isEmpty()) {
            line += file;
            line += ':';
            line += QByteArray::number(context.line);
        }
        line += ')';
    }
    line += "\x1b[0m\n";
    return line;
}

void LogHandler::handleMessage(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    QString message = text;
    if (!PeerMessages::admit(type, context, message))
        return;
    // Both lines are made before taking the lock: nothing that might log runs while it is held.
    QByteArray fileText = fileLine(type, context, message).toUtf8();
    fileText += '\n';
    const QByteArray consoleText = consoleLine(type, context, message, currentTime());

    QMutexLocker locker(&outputLock());
    if (activeLog)
        activeLog->write(fileText);
    std::fwrite(consoleText.constData(), 1, size_t(consoleText.size()), stdout);
    std::fflush(stdout);
}
