#include "devicefile.h"

#include "devroot_qt.h"

#include <QDebug>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString joinPath(const QString &dir, const QString &name)
{
    return dir.endsWith(QLatin1Char('/')) ? dir + name : dir + QLatin1Char('/') + name;
}

// Attributes are read on every report and poll: open, read to the end, close. QFile would also ask for the
// file's status three times. False when the file does not open or turns out to be a directory.
bool readWhole(const QString &mappedPath, QByteArray &content)
{
    const int fd = ::open(QFile::encodeName(mappedPath).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buffer[4096];
    ssize_t n;
    do {
        n = ::read(fd, buffer, sizeof buffer);
        if (n > 0)
            content.append(buffer, int(n));
    } while (n > 0 || (n < 0 && errno == EINTR));
    const bool directory = n < 0 && errno == EISDIR;
    ::close(fd);
    // A read error past the open leaves what was read, as QFile's readAll does.
    return !directory;
}

} // namespace

QString DeviceFile::read(const QString &path)
{
    const QString mapped = DeviceRoot::path(path);
    QByteArray content;
    // fromUtf8 stops at the first NUL, which some attributes carry.
    if (readWhole(mapped, content))
        return QString::fromUtf8(content.trimmed());
    // The failure's message is QFile's own.
    QFile file(mapped);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning() << "Unable to open file for reading:" << path << file.errorString();
        return QString();
    }
    return QString::fromUtf8(file.readAll().trimmed());
}

QString DeviceFile::read(const QString &dir, const QString &name)
{
    return read(joinPath(dir, name));
}

QByteArray DeviceFile::readFirstLine(const QString &dir, const QString &name)
{
    const QString path = joinPath(dir, name);
    QFile file(DeviceRoot::path(path));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        qWarning() << "Unable to open file:" << path;
        return QByteArray();
    }
    return file.readLine().trimmed();
}

bool DeviceFile::write(const QString &path, const QString &text)
{
    QFile file(DeviceRoot::path(path));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        qWarning() << "Unable to open file for writing:" << path;
        return false;
    }
    const qint64 written = file.write(text.toUtf8());
    if (written <= 0 || !file.flush()) {
        qWarning() << "Failed to write" << text << "to" << path;
        return false;
    }
    qDebug() << "Wrote" << text << "to" << path;
    return true;
}

bool DeviceFile::writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(DeviceRoot::path(path));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        qWarning() << "Unable to open file for writing:" << path;
        return false;
    }
    const qint64 written = file.write(bytes);
    if (written <= 0 || !file.flush()) {
        qWarning() << "Failed to write" << bytes.size() << "bytes to" << path;
        return false;
    }
    qDebug() << "Wrote" << written << "bytes to" << path;
    return true;
}

DeviceFile::Replacement DeviceFile::replace(const QString &path, const QByteArray &bytes, mode_t permissions)
{
    const QByteArray target = QFile::encodeName(DeviceRoot::path(path));
    QByteArray temporary = target + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return NotCreated;
    bool written = ::fchmod(fd, permissions) == 0;
    for (qint64 done = 0; written && done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        written = n > 0;
        done += n;
    }
    written = ::close(fd) == 0 && written;
    if (written && ::rename(temporary.constData(), target.constData()) == 0)
        return Replaced;
    ::unlink(temporary.constData());
    return NotWritten;
}
