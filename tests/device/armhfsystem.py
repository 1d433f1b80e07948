"""A Debian 12 armhf system made from Debian's packages (debootstrap, Debian's armmp kernel and its initrd) and
booted under qemu-system-arm's "virt" machine with no KVM. The test drives it through QEMU's guest agent on a
virtio-serial port and hands it files on a read-only 9p share; the machine has no network card at all.

The system is made once per package list and kept under the build directory (system-KEY/): its disk image, the
kernel and the initrd Debian's initramfs-tools made inside it. Each boot writes to a copy-on-write overlay, so
every run starts from the same fresh system."""
import glob
import hashlib
import os
import re
import shutil
import subprocess
import tempfile
import time

from guestagent import GuestAgent

SUITE = "bookworm"
# Beyond Debian's minimal base: systemd as init with udev, the kernel (whose initramfs-tools makes the initrd),
# the agent the test talks to, busybox for the initrd.
PACKAGES = ["systemd", "systemd-sysv", "udev", "kmod", "linux-image-armmp", "initramfs-tools", "busybox",
            "qemu-guest-agent"]
# What the first boot's own initrd loads to reach the disk (the armmp kernel has them as modules).
FIRST_BOOT_MODULES = ["virtio_mmio", "virtio_blk", "crc16", "mbcache", "jbd2", "crc32c_generic", "ext4"]
# The initrd holds only what reaches this machine's disk (all of the kernel's would take initramfs-tools nine
# minutes longer under emulation).
INITRAMFS_CONF = "MODULES=list\n"
INITRAMFS_HOOK = """#!/bin/sh
[ "$1" = prereqs ] && exit 0
. /usr/share/initramfs-tools/hook-functions
for m in virtio_mmio virtio_blk crc32c_generic ext4; do
    manual_add_modules $m
    echo $m >> "$DESTDIR/conf/modules"
done
"""
IMAGE_SIZE = "4G"
MEMORY_MB = 1024
CPUS = 2

# The first boot runs debootstrap's second stage as the system's first process, then powers off.
FIRST_BOOT_INIT = """#!/bin/busybox sh
/bin/busybox --install -s /bin
mkdir -p /proc /sys /dev /newroot
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
for m in $(cat /modules); do insmod "/lib/modules/$m.ko"; done
n=0
while [ ! -b /dev/vda ] && [ $n -lt 300 ]; do sleep 0.1; n=$((n + 1)); done
mount -t ext4 /dev/vda /newroot
umount /proc /sys /dev
exec switch_root /newroot /sbin/armsys-second-stage
"""
SECOND_STAGE = """#!/bin/sh
export PATH=/usr/sbin:/usr/bin:/sbin:/bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
if /debootstrap/debootstrap --second-stage; then
    echo armsys > /etc/hostname
    echo '/dev/vda / ext4 defaults 0 0' > /etc/fstab
    passwd -d root
    # The test's drop-ins and shares come with each run; nothing on the system waits for a network.
    systemctl mask systemd-networkd-wait-online.service >/dev/null 2>&1 || true
    echo made > /var/lib/armsys-made
fi
rm -f /sbin/armsys-second-stage
kill -KILL -1 2>/dev/null
sleep 1
sync
mount -o remount,ro /
busybox poweroff -f
"""


def debian_sources():
    """This machine's apt sources in deb822 form ({file name: text}) and the Debian mirror for SUITE."""
    files, mirror = {}, None
    for path in sorted(glob.glob("/etc/apt/sources.list.d/*.sources")):
        with open(path) as f:
            text = f.read()
        files[os.path.basename(path)] = text
        for stanza in re.split(r"\n\s*\n", text):
            fields = dict(re.findall(r"^([A-Za-z-]+):\s*(.*)$", stanza, re.M))
            if mirror is None and "deb" in fields.get("Types", "").split() \
                    and SUITE in fields.get("Suites", "").split():
                mirror = fields["URIs"].split()[0]
    for path in ["/etc/apt/sources.list"] + sorted(glob.glob("/etc/apt/sources.list.d/*.list")):
        if os.path.exists(path):
            with open(path) as f:
                text = f.read()
            files[os.path.basename(path)] = text
            m = re.search(r"^deb\s+(?:\[[^]]*\]\s+)?(\S+)\s+%s\s" % SUITE, text, re.M)
            if mirror is None and m:
                mirror = m.group(1)
    if mirror is None:
        raise RuntimeError("no Debian %s source in this machine's apt configuration" % SUITE)
    return files, mirror


def run(command, timeout, **kwargs):
    return subprocess.run(command, check=True, timeout=timeout, capture_output=True, text=True, **kwargs).stdout


def cache_key():
    recipe = "\n".join([SUITE, " ".join(PACKAGES), " ".join(FIRST_BOOT_MODULES), FIRST_BOOT_INIT, SECOND_STAGE,
                        INITRAMFS_CONF, INITRAMFS_HOOK, IMAGE_SIZE])
    return hashlib.sha256(recipe.encode()).hexdigest()[:16]


def qemu_command(kernel, initrd, append, disk, disk_format, console, extra=()):
    return ["qemu-system-arm", "-M", "virt,highmem=off", "-accel", "tcg", "-cpu", "cortex-a15",
            "-smp", str(CPUS), "-m", str(MEMORY_MB), "-nodefaults", "-no-user-config", "-display", "none",
            "-nic", "none", "-no-reboot", "-serial", "file:" + console,
            "-kernel", kernel, "-initrd", initrd, "-append", append,
            "-drive", "if=none,id=system,format=%s,file=%s" % (disk_format, disk),
            "-device", "virtio-blk-device,drive=system", *extra]


def _module_depends(path):
    with open(path, "rb") as f:
        m = re.search(rb"\0depends=([^\0]*)\0", f.read())
    return m.group(1).decode().split(",") if m and m.group(1) else []


def _first_boot_initrd(tree, work):
    """An initrd of the tree's own busybox and C library and the kernel's modules for the disk."""
    root = os.path.join(work, "initrd")
    archives = os.path.join(tree, "var/cache/apt/archives")
    for name in ("linux-image-[0-9]*_armhf.deb", "busybox_*_armhf.deb"):
        deb = glob.glob(os.path.join(archives, name))
        assert len(deb) == 1, (name, deb)
        run(["dpkg-deb", "-x", deb[0], os.path.join(work, "debs")], 120)
    modules = glob.glob(os.path.join(work, "debs/lib/modules/*/kernel"))[0]
    found = {os.path.basename(p)[:-3]: p for p in glob.glob(modules + "/**/*.ko", recursive=True)}
    order = []

    def add(name):
        if name in order:
            return
        for dep in _module_depends(found[name]):
            add(dep)
        order.append(name)
    for name in FIRST_BOOT_MODULES:
        add(name)
    os.makedirs(os.path.join(root, "lib/modules"))
    os.makedirs(os.path.join(root, "lib/arm-linux-gnueabihf"))
    os.makedirs(os.path.join(root, "bin"))
    for name in order:
        shutil.copy(found[name], os.path.join(root, "lib/modules", name + ".ko"))
    with open(os.path.join(root, "modules"), "w") as f:
        f.write("\n".join(order) + "\n")
    shutil.copy(os.path.join(work, "debs/bin/busybox"), os.path.join(root, "bin/busybox"))
    libc = os.path.join(tree, "usr/lib/arm-linux-gnueabihf")
    for lib in ("libc.so.6", "libresolv.so.2"):
        shutil.copy(os.path.join(libc, lib), os.path.join(root, "lib/arm-linux-gnueabihf", lib))
    shutil.copy(os.path.join(libc, "ld-linux-armhf.so.3"), os.path.join(root, "lib/ld-linux-armhf.so.3"))
    with open(os.path.join(root, "init"), "w") as f:
        f.write(FIRST_BOOT_INIT)
    os.chmod(os.path.join(root, "init"), 0o755)
    kernel = glob.glob(os.path.join(work, "debs/boot/vmlinuz-*"))[0]
    files = run(["find", ".", "-mindepth", "1"], 60, cwd=root)
    initrd = os.path.join(work, "first-boot.cpio")
    with open(initrd, "wb") as out:
        subprocess.run(["cpio", "-o", "-H", "newc", "-R", "0:0", "--quiet"], input=files.encode(), stdout=out,
                       cwd=root, check=True, timeout=60)
    return kernel, initrd


def _debugfs(image, request, timeout=120):
    return run(["debugfs", "-R", request, image], timeout)


def make_system(cache_root, log=print):
    """The cached system for this package list: made now if it is not there yet. Its directory."""
    done = os.path.join(cache_root, "system-" + cache_key())
    if os.path.exists(os.path.join(done, "system.img")):
        return done
    os.makedirs(cache_root, exist_ok=True)
    _sources, mirror = debian_sources()
    work = tempfile.mkdtemp(prefix="system-making.", dir=cache_root)
    try:
        tree = os.path.join(work, "tree")
        started = time.monotonic()
        run(["debootstrap", "--foreign", "--arch=armhf", "--variant=minbase", "--include=" + ",".join(PACKAGES),
             "--keyring=/usr/share/keyrings/debian-archive-keyring.gpg", SUITE, tree, mirror], 1200)
        log("system: debootstrap's first stage (downloads) %.0f s" % (time.monotonic() - started))
        kernel, initrd = _first_boot_initrd(tree, work)
        with open(os.path.join(tree, "sbin/armsys-second-stage"), "w") as f:
            f.write(SECOND_STAGE)
        os.chmod(os.path.join(tree, "sbin/armsys-second-stage"), 0o755)
        for name, text, mode in (("conf.d/armsys", INITRAMFS_CONF, 0o644), ("hooks/armsys", INITRAMFS_HOOK, 0o755)):
            path = os.path.join(tree, "etc/initramfs-tools", name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(text)
            os.chmod(path, mode)
        image = os.path.join(work, "system.img")
        run(["mke2fs", "-q", "-t", "ext4", "-L", "armsys", "-d", tree, image, IMAGE_SIZE], 600)
        shutil.rmtree(tree)
        started = time.monotonic()
        console = os.path.join(work, "second-stage.log")
        subprocess.run(qemu_command(kernel, initrd, "console=ttyAMA0 panic=1 rw", image, "raw", console),
                       check=True, timeout=3600, stdin=subprocess.DEVNULL, capture_output=True)
        log("system: debootstrap's second stage on the emulated machine %.0f s" % (time.monotonic() - started))
        # The system powers itself off without unmounting: replay its journal before reading the disk here.
        fsck = subprocess.run(["e2fsck", "-fy", image], capture_output=True, text=True, timeout=600)
        if fsck.returncode not in (0, 1):
            raise RuntimeError("the system's disk is damaged:\n" + fsck.stdout + fsck.stderr)
        if "made" not in _debugfs(image, "cat /var/lib/armsys-made"):
            with open(console, errors="replace") as f:
                raise RuntimeError("the system's second stage failed:\n" + f.read()[-6000:])
        boot = _debugfs(image, "ls -p /boot")
        names = re.findall(r"/(vmlinuz-[^/]+|initrd\.img-[^/]+)/", boot)
        for name in names:
            _debugfs(image, "dump /boot/%s %s" % (name, os.path.join(work, name.split("-")[0])))
        if not (os.path.exists(os.path.join(work, "vmlinuz")) and os.path.exists(os.path.join(work, "initrd.img"))):
            raise RuntimeError("no kernel and initrd in the system's /boot: " + boot)
        for leftover in ("debs", "initrd", "first-boot.cpio"):
            p = os.path.join(work, leftover)
            shutil.rmtree(p) if os.path.isdir(p) else os.remove(p)
        os.rename(work, done)
        return done
    except BaseException:
        # Kept for a look until the next try.
        failed = os.path.join(cache_root, "system-failed")
        shutil.rmtree(failed, ignore_errors=True)
        os.rename(work, failed)
        raise


class Machine:
    """One boot of the cached system: an overlay on its disk, SHARES ({tag: host directory}, read-only 9p,
    mounted at /mnt/TAG), the agent's socket; stopped by stop() or leaving the with-block."""

    def __init__(self, system, workdir, shares):
        self.system, self.workdir, self.shares = system, workdir, shares
        self.console = os.path.join(workdir, "console.log")
        self.process = None
        self.agent = None

    def start(self, timeout):
        overlay = os.path.join(self.workdir, "overlay.qcow2")
        run(["qemu-img", "create", "-q", "-f", "qcow2", "-F", "raw", "-b",
             os.path.join(self.system, "system.img"), overlay], 60)
        sock = os.path.join(self.workdir, "agent.sock")
        extra = ["-device", "virtio-serial-device",
                 "-chardev", "socket,id=agent,path=%s,server=on,wait=off" % sock,
                 "-device", "virtserialport,chardev=agent,name=org.qemu.guest_agent.0"]
        for tag, path in self.shares.items():
            extra += ["-fsdev", "local,id=%s,path=%s,security_model=none,readonly=on" % (tag, path),
                      "-device", "virtio-9p-device,fsdev=%s,mount_tag=%s" % (tag, tag)]
        command = qemu_command(os.path.join(self.system, "vmlinuz"), os.path.join(self.system, "initrd.img"),
                               "root=/dev/vda rw console=ttyAMA0 panic=1", overlay, "qcow2", self.console, extra)
        self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=open(os.path.join(self.workdir, "qemu.log"), "w"))
        deadline = time.monotonic() + timeout
        while not os.path.exists(sock):
            if self.process.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("qemu-system-arm did not start: " + self.tail())
            time.sleep(0.1)
        self.agent = GuestAgent(sock)
        try:
            self.agent.connect(deadline, alive=lambda: self.process.poll() is None)
        except Exception as e:
            raise RuntimeError("%s\n%s" % (e, self.tail()))
        for tag in self.shares:
            self.agent.run("mkdir -p /mnt/{0} && mount -t 9p -o trans=virtio,version=9p2000.L,ro {0} /mnt/{0}"
                           .format(tag), 60)
        return self.agent

    def tail(self, chars=4000):
        try:
            with open(self.console, errors="replace") as f:
                return f.read()[-chars:]
        except FileNotFoundError:
            return ""

    def stop(self):
        # The overlay is thrown away: nothing to shut down cleanly for.
        if self.agent is not None:
            self.agent.close()
        if self.process is not None and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()
