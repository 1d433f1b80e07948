#include "backend/devicefile.h"

#include "devroot_qt.h"

#include <QDebug>
#include <QFile>

#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString joinPath(const QString &dir, const QString &name)
{
    return dir.endsWith(QLatin1Char('/')) ? dir + name : dir + QLatin1Char('/') + name;
}

// Attributes are read on every report and poll: open, read one page, close. QFile would also ask for the
// file's status three times, and would read on for as long as the file goes. An error is left in errno: false
// when the file does not open or turns out to be a directory.
bool readPage(const QString &mappedPath, QByteArray &content)
{
    const int fd = ::open(QFile::encodeName(mappedPath).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    content.resize(DeviceFile::PageSize);
    int size = 0;
    ssize_t n;
    do {
        n = ::read(fd, content.data() + size, size_t(DeviceFile::PageSize - size));
        if (n > 0)
            size += int(n);
    } while (size < DeviceFile::PageSize && (n > 0 || (n < 0 && errno == EINTR)));
    const int error = errno;
    content.resize(size);
    ::close(fd);
    errno = error;
    // A read error past the open, or no data yet, leaves what was read, as QFile's readAll does.
    return !(n < 0 && error == EISDIR);
}

// The reason a file could not be read, in QFile's words.
QString failureText(const QString &mappedPath, int error)
{
    if (error == EISDIR) {
        QFile directory(mappedPath);
        directory.open(QIODevice::ReadOnly);
        return directory.errorString();
    }
    return qt_error_string(error);
}

} // namespace

QString DeviceFile::read(const QString &path)
{
    const QString mapped = DeviceRoot::path(path);
    QByteArray content;
    if (!readPage(mapped, content)) {
        const QString reason = failureText(mapped, errno);
        qWarning() << "Unable to open file for reading:" << path << reason;
        return QString();
    }
    // fromUtf8 stops at the first NUL, which some attributes carry.
    return QString::fromUtf8(content.trimmed());
}

QString DeviceFile::read(const QString &dir, const QString &name)
{
    return read(joinPath(dir, name));
}

QByteArray DeviceFile::readFirstLine(const QString &dir, const QString &name)
{
    const QString path = joinPath(dir, name);
    QByteArray content;
    if (!readPage(DeviceRoot::path(path), content)) {
        qWarning() << "Unable to open file:" << path;
        return QByteArray();
    }
    const int end = content.indexOf('\n');
    return (end < 0 ? content : content.left(end)).trimmed();
}

std::optional<qint64> DeviceFile::toInteger(const QString &text, qint64 min, qint64 max)
{
    const QByteArray digits = text.trimmed().toLatin1();
    const char *begin = digits.constData();
    const char *end = begin + digits.size();
    qint64 value = 0;
    // from_chars takes no "+", no white space and no base prefix, as the kernel prints none.
    const std::from_chars_result parsed = std::from_chars(begin, end, value, 10);
    if (digits.isEmpty() || parsed.ec != std::errc() || parsed.ptr != end || value < min || value > max)
        return std::nullopt;
    return value;
}

bool DeviceFile::write(const QString &path, const QString &text)
{
    QFile file(DeviceRoot::path(path));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        qWarning() << "Unable to open file for writing:" << path;
        return false;
    }
    const qint64 written = file.write(text.toUtf8());
    // QFile buffers the text, so an error from the kernel may show only at the flush. Empty text
    // writes 0 bytes and therefore counts as a failure.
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
    // The temporary file lies in the target's own directory, since rename cannot cross file
    // systems. mkostemp overwrites the six X in this buffer with the name it chose.
    QByteArray temporary = target + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return NotCreated;
    // mkostemp creates the file for its owner alone; fchmod sets the exact permissions, unaffected
    // by the umask.
    bool written = ::fchmod(fd, permissions) == 0;
    for (qint64 done = 0; written && done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        // A short write continues from done. Zero or an error ends the loop through written, so
        // adding -1 to done no longer matters.
        written = n > 0;
        done += n;
    }
    // close stands first in the condition so that the descriptor is released even after a failed
    // write.
    written = ::close(fd) == 0 && written;
    if (written && ::rename(temporary.constData(), target.constData()) == 0)
        return Replaced;
    ::unlink(temporary.constData());
    return NotWritten;
}
