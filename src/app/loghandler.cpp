#include "loghandler.h"

#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QStringList>
#include <QTime>

#include <cstdio>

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
QFile *activeFile = nullptr;

// "void SystemMonitor::setRtc(const QString&)" -> "SystemMonitor"
QString classColumn(const QString &signature)
{
    const int scope = signature.lastIndexOf(QLatin1String("::"));
    if (scope < 0)
        return QString();
    return signature.left(scope).split(QLatin1Char(' ')).constLast();
}

// "void SystemMonitor::setRtc(const QString&)" -> "setRtc(const QString&)"
QString functionRest(const QString &signature)
{
    const int scope = signature.lastIndexOf(QLatin1String("::"));
    return scope < 0 ? signature : signature.mid(scope + 2);
}

} // namespace

LogHandler::LogHandler(Start start)
{
    m_file.setFileName(QLatin1String(LogFileName));

    // Each run starts a new log. A big one is kept as the single predecessor, and so is the log of a run
    // that crashed: that is the one an engineer needs.
    const QFileInfo info(m_file.fileName());
    if (info.exists() && (start == CrashRelaunch || info.size() > RotationThreshold)) {
        const QString rotated = m_file.fileName() + QLatin1String(RotatedSuffix);
        QFile::remove(rotated);
        QFile::rename(m_file.fileName(), rotated);
    }

    // Unbuffered: every line reaches the file whole and at once, so the last lines before a crash are there.
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        std::fputs("messagehandler: unable to open log.txt!\n", stderr);
        std::fflush(stderr);
        return;
    }
    QMutexLocker locker(&outputLock());
    activeFile = &m_file;
    qInstallMessageHandler(handleMessage);
}

LogHandler::~LogHandler()
{
    if (!m_file.isOpen())
        return;
    QMutexLocker locker(&outputLock());
    qInstallMessageHandler(nullptr);
    if (activeFile == &m_file)
        activeFile = nullptr;
    m_file.close();
}

QString LogHandler::fileLine(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // Markers are filled one after another, so a marker inside the message text is filled too.
    return QStringLiteral("%1: %2 (%3:%4, %5)")
        .arg(QLatin1String(levelOf(type).name))
        .arg(message)
        .arg(QString::fromUtf8(context.file))
        .arg(context.line)
        .arg(QString::fromUtf8(context.function));
}

QByteArray LogHandler::consoleLine(QtMsgType type, const QMessageLogContext &context, const QString &message,
                                   const QTime &time)
{
    const QString signature = QString::fromUtf8(context.function);
    const QString file = QString::fromUtf8(context.file);
    const QString rest = functionRest(signature);

    QByteArray line = time.toString(QStringLiteral("mm:ss.zzz")).toUtf8();
    line += ' ';
    line += levelOf(type).colour;
    line += classColumn(signature).leftJustified(20, QLatin1Char(' ')).toUtf8();
    line += message.toUtf8();
    if (!rest.isEmpty() || !file.isEmpty()) {
        line += "\x1b[0;37m (";
        if (!rest.isEmpty())
            line += rest.toUtf8() + ' ';
        if (!file.isEmpty())
            line += file.toUtf8() + ':' + QByteArray::number(context.line);
        line += ')';
    }
    line += "\x1b[0m\n";
    return line;
}

void LogHandler::handleMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // Both lines are made before taking the lock: nothing that might log runs while it is held.
    const QByteArray fileText = fileLine(type, context, message).toUtf8() + '\n';
    const QByteArray consoleText = consoleLine(type, context, message, QTime::currentTime());

    QMutexLocker locker(&outputLock());
    if (activeFile)
        activeFile->write(fileText);
    std::fwrite(consoleText.constData(), 1, size_t(consoleText.size()), stdout);
    std::fflush(stdout);
}
