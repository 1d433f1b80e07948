#include "backend/handover.h"

#include "backend/systemclock.h"
#include "backend/systemtool.h"
#include "devroot_qt.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <unistd.h>

namespace {

const char OtherRootDevice[] = "/dev/mmcblk1p3";
const char OtherRootMount[] = "/mnt/mmcblk1p3";
const char OtherRootBoot[] = "/mnt/mmcblk1p3/boot/";
const char BootSplash[] = "/var/lib/uboot/splash.bmp";
const char RegularSplash[] = "/usr/share/noteva/splash.bmp";
const char BootEnvironment[] = "/var/lib/uboot/uboot.env";
const char InstalledKernel[] = "/boot/zImage";
const char InstalledDeviceTree[] = "/boot/nimbus-one.dtb";
// The ${...} parts are plain text here; the boot loader fills them in when it runs mmcargs. With
// active_partition at 2, for example, the root becomes /dev/mmcblk1p2.
const char BootArguments[] = "setenv bootargs console=${console},${baudrate} systemd.crash_reboot=true "
                             "root=/dev/mmcblk1p${active_partition} rootwait rw por=${por};";

// Plain files and folders are copied; anything else (the "build" and "source" links that module installation
// leaves, often dangling on the device) is passed over, so one link cannot stop the module copy.
bool copyRecursively(const QString &source, const QString &destination, bool overwrite)
{
    // The destination folder must exist already, since only subfolders are created below. A
    // missing source folder gives an empty list and so returns true.
    const QDir sourceDir(source);
    const QDir destinationDir(destination);
    const QFileInfoList entries = sourceDir.entryInfoList(
        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Unsorted);
    // Subfolders are held back until the plain files of this level are copied. The first failure
    // ends the whole recursion and leaves what was copied so far in place.
    QFileInfoList folders;
    for (const QFileInfo &entry : entries) {
        if (!entry.isSymLink() && entry.isDir()) {
            folders << entry;
            continue;
        }
        if (entry.isSymLink() || !entry.isFile()) {
            qDebug() << "Not a plain file, passed over:" << DeviceRoot::devicePath(entry.filePath());
            continue;
        }
        const QString target = destinationDir.filePath(entry.fileName());
        // QFile::copy refuses an existing target, so the old file has to go first. exists()
        // follows links and is false for a dangling one, hence the second test.
        if (QFileInfo::exists(target) || QFileInfo(target).isSymLink()) {
            if (!overwrite)
                continue;
            if (!QFile::remove(target))
                return false;
        }
        if (!QFile::copy(entry.filePath(), target))
            return false;
    }
    for (const QFileInfo &folder : folders) {
        const QString target = destinationDir.filePath(folder.fileName());
        // mkpath also succeeds for a folder that is already there, so the trees are merged: files
        // found only in the destination stay.
        if (!QDir().mkpath(target))
            return false;
        if (!copyRecursively(folder.filePath(), target, overwrite))
            return false;
    }
    return true;
}

// The first entry of the other root's boot folder matching the pattern, as a device path.
QString firstBootFile(const QString &pattern)
{
    const QDir boot(DeviceRoot::path(QLatin1String(OtherRootBoot)));
    // The list is unsorted, so with several matches the folder's own order decides which one is
    // taken.
    for (const QFileInfo &entry : boot.entryInfoList({pattern}, QDir::NoFilter, QDir::Unsorted)) {
        if (!entry.absoluteFilePath().isEmpty())
            return QLatin1String(OtherRootBoot) + entry.fileName();
    }
    return QString();
}

bool syncToDisk(const QString &path)
{
    // ReadWrite opens the copy without truncating it, which WriteOnly alone would do.
    QFile file(path);
    return file.open(QIODevice::ReadWrite) && ::fsync(file.handle()) == 0;
}

// Replaces an installed file by one from the other root; true when the copy worked. The copy is made under a
// temporary name, flushed and renamed over the old file, so a failed copy leaves the old kernel bootable.
bool installFile(const QString &source, const char *destination)
{
    const QString target = DeviceRoot::path(QLatin1String(destination));
    // The temporary file sits in the target's own folder because rename() only replaces a file
    // within one file system. A leftover from an interrupted run is removed first, or QFile::copy
    // would fail.
    const QString partial = target + QStringLiteral(".new");
    QFile::remove(partial);
    if (!QFile::copy(DeviceRoot::path(source), partial) || !syncToDisk(partial)
        || ::rename(QFile::encodeName(partial).constData(), QFile::encodeName(target).constData()) != 0) {
        QFile::remove(partial);
        return false;
    }
    return true;
}

} // namespace

void HandOver::disableOurselves()
{
    const QString systemctl = QStringLiteral("systemctl");
    const QString mount = QLatin1String(OtherRootMount);

    SystemClock::restoreSystemTimeConfig();

    SystemTool::run(systemctl, {QStringLiteral("enable"), QStringLiteral("deskui")});
    SystemTool::run(systemctl, {QStringLiteral("enable"), QStringLiteral("update-engine")});
    SystemTool::run(systemctl, {QStringLiteral("enable"), QStringLiteral("dhcpcd")});
    SystemTool::run(systemctl, {QStringLiteral("disable"), QStringLiteral("noteva-test")});

    // installFile runs as part of the log statement: if the statement is removed or compiled out,
    // nothing is installed. The same holds for the kernel and the device tree below.
    qDebug() << "Copying new splash" << installFile(QLatin1String(RegularSplash), BootSplash);

    // The environment is wiped before the two fw_setenv calls, as wiping later would lose their
    // settings. dd writes 1024 blocks of its default 512 bytes, 524288 bytes in all.
    QFile::remove(DeviceRoot::path(QLatin1String(BootEnvironment)));
    SystemTool::run(QStringLiteral("dd"), {QStringLiteral("if=/dev/zero"),
                                           QStringLiteral("of=") + QLatin1String(BootEnvironment),
                                           QStringLiteral("count=1024")});
    SystemTool::run(QStringLiteral("fw_setenv"), {QStringLiteral("mmcargs"), QLatin1String(BootArguments)});
    SystemTool::run(QStringLiteral("fw_setenv"), {QStringLiteral("upgrade_available"), QStringLiteral("0")});

    SystemTool::run(QStringLiteral("mkdir"), {QStringLiteral("-p"), mount});
    SystemTool::run(QStringLiteral("mount"), {QLatin1String(OtherRootDevice), mount});

    // The pattern also accepts a name with a suffix; installFile stores the match under the fixed
    // name in InstalledKernel.
    const QString kernel = firstBootFile(QStringLiteral("zImage*"));
    if (!kernel.isEmpty())
        qDebug() << "Copying new kernel" << kernel << installFile(kernel, InstalledKernel);

    const QString deviceTree = firstBootFile(QStringLiteral("*.dtb"));
    if (deviceTree.isEmpty())
        qWarning() << "no dts files?";
    else
        qDebug() << "Copying new device tree file" << deviceTree << installFile(deviceTree, InstalledDeviceTree);

    if (!copyRecursively(DeviceRoot::path(mount + QStringLiteral("/lib/modules")),
                         DeviceRoot::path(QStringLiteral("/lib/modules")), true))
        qDebug() << "lib/module copy failed!";

    // Nothing may read from the other root after this point.
    SystemTool::run(QStringLiteral("umount"), {mount});

    // quit() only asks the event loop to end, so the caller still continues after this function
    // returns.
    QCoreApplication::quit();
}
