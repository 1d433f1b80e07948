// A small file system of its own (a tmpfs) over a folder of an emulated root, to make that folder full or
// read-only as a real device's storage becomes. Mounted in this process's own mount namespace
// (enterPrivateMounts, before any thread starts; the test runs as root), so nobody else sees it.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

class SmallFileSystem
{
public:
    // Mounts made from here on are this process's only.
    static bool enterPrivateMounts()
    {
        if (::unshare(CLONE_NEWNS) != 0) {
            std::perror("unshare(CLONE_NEWNS) (the test runs as root, before any thread starts)");
            return false;
        }
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            std::perror("mount --make-rprivate /");
            return false;
        }
        return true;
    }

    // An empty tmpfs of `kib` KiB over `folder`, made if missing; what was in the folder is hidden meanwhile.
    explicit SmallFileSystem(const QString &folder, int kib = 256)
        : m_folder(QDir::cleanPath(folder))
    {
        QDir().mkpath(m_folder);
        const QByteArray options = "size=" + QByteArray::number(kib) + "k,mode=0755";
        m_mounted = ::mount("noteva-test", native(m_folder).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                            options.constData()) == 0;
        if (!m_mounted)
            std::perror("mount tmpfs");
    }
    ~SmallFileSystem()
    {
        if (m_mounted)
            ::umount2(native(m_folder).constData(), MNT_DETACH);
    }
    SmallFileSystem(const SmallFileSystem &) = delete;
    SmallFileSystem &operator=(const SmallFileSystem &) = delete;

    bool mounted() const { return m_mounted; }

    // Not one more byte fits: a filler file takes every free block.
    bool fill() const
    {
        const int fd = ::open(native(fillerPath()).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        const QByteArray block(4096, 'x');
        ssize_t written;
        do
            written = ::write(fd, block.constData(), size_t(block.size()));
        while (written > 0);
        const bool full = written < 0 && errno == ENOSPC;
        ::close(fd);
        return full;
    }
    // The room back that fill took.
    bool free() const { return QFile::remove(fillerPath()); }

    bool setReadOnly(bool readOnly) const
    {
        const unsigned long flags = MS_REMOUNT | MS_NOSUID | MS_NODEV | (readOnly ? MS_RDONLY : 0);
        return ::mount(nullptr, native(m_folder).constData(), nullptr, flags, nullptr) == 0;
    }

private:
    static QByteArray native(const QString &path) { return QFile::encodeName(path); }
    QString fillerPath() const { return m_folder + QStringLiteral("/.filler"); }

    QString m_folder;
    bool m_mounted = false;
};
