// The device's attribute files (sysfs, procfs, debugfs, device nodes), read and written through the device
// root with the messages every backend area gives for them.
#ifndef DEVICEFILE_H
#define DEVICEFILE_H

#include <QByteArray>
#include <QString>

#include <sys/types.h>

#include <optional>

namespace DeviceFile {

// Reads take what sysfs gives at most: one page. Files are opened without blocking, so an attribute that is a
// pipe or a device waiting for data gives what it has at once instead of holding the caller.
constexpr int PageSize = 4096;

// The file's first page without surrounding white space, as UTF-8 up to the first NUL; empty when unreadable.
QString read(const QString &path);
// The same for name in dir, which may end with "/" or not.
QString read(const QString &dir, const QString &name);
// The first line of name's first page in dir without surrounding white space; empty when unreadable.
QByteArray readFirstLine(const QString &dir, const QString &name);

// An attribute's number as the kernel prints it: decimal digits after an optional "-", surrounding white space
// allowed, within [min, max]. Anything else (empty, other text, out of range) is no number.
std::optional<qint64> toInteger(const QString &text, qint64 min, qint64 max);
// Replaces the file's content; false when it cannot be opened or nothing was written.
bool write(const QString &path, const QString &text);
bool writeBytes(const QString &path, const QByteArray &bytes);

enum Replacement { Replaced, NotCreated, NotWritten };
// Replaces the file whole with bytes and the given permissions: a new file beside it, renamed over the path.
// A reader sees the old content or the new, never half; whatever was at the path (a file of another owner or
// mode, a symbolic link) is replaced, never written through. On failure the path is left as it was.
Replacement replace(const QString &path, const QByteArray &bytes, mode_t permissions);

} // namespace DeviceFile

#endif
