// Start-up shared by the benchmarks that run on the emulated device. Each target defines EMULATOR_IOCTL_LIB.
#pragma once

#include "../tests/support/preload.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <dlfcn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace emudev {

inline bool emulatorPreloaded()
{
    return Preload::active(EMULATOR_IOCTL_LIB);
}

// Roots in memory, as the device's framebuffer is: a root on a disk file system would charge the program
// for the write-back faults of its framebuffer pages.
inline void rootsInMemory()
{
    if ((!std::getenv("TMPDIR") || !*std::getenv("TMPDIR")) && access("/dev/shm", W_OK) == 0)
        setenv("TMPDIR", "/dev/shm", 1);
}

// The emulated driver has to be in the process before anything opens the framebuffer.
inline void ensurePreloaded(char **argv)
{
    rootsInMemory();
    if (emulatorPreloaded())
        return;
    Preload::set(EMULATOR_IOCTL_LIB);
    execv("/proc/self/exe", argv);
    std::perror("execv");
    std::exit(1);
}

// The emulated driver's time inside this process's framebuffer requests so far, in ms (0 without the driver).
inline double emulatorRequestMs()
{
    using Times = void (*)(uint64_t *, uint64_t *);
    static const auto times = reinterpret_cast<Times>(dlsym(RTLD_DEFAULT, "noteva_emu_fb_times"));
    uint64_t inRequests = 0;
    if (times)
        times(&inRequests, nullptr);
    return inRequests / 1e6;
}

inline double now()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

inline std::string quote(const std::string &s)
{
    return "'" + s + "'";
}

// Runs run() in a child with the emulator preloaded, on a temporary root made by makeRoot unless
// NOTEVA_DEVICE_ROOT names one; buildDir, when given, is the default NOTEVA_BUILD_DIR for makeRoot.
// Returns the child's exit status.
template <typename F>
int runOnEmulatedRoot(char **argv, const char *makeRoot, const char *rootPrefix, F &&run,
                      const char *buildDir = nullptr)
{
    if (emulatorPreloaded())
        return run();

    std::string root;
    if (!getenv("NOTEVA_DEVICE_ROOT") || !*getenv("NOTEVA_DEVICE_ROOT")) {
        std::string tmpl = std::string(rootPrefix) + "XXXXXX";
        if (!mkdtemp(&tmpl[0]))
            return 1;
        root = tmpl;
        if (buildDir)
            setenv("NOTEVA_BUILD_DIR", buildDir, 0);
        if (std::system((quote(makeRoot) + " " + quote(root)).c_str()) != 0)
            return 1;
        setenv("NOTEVA_DEVICE_ROOT", root.c_str(), 1);
    }
    pid_t pid = fork();
    if (pid == 0) {
        Preload::set(EMULATOR_IOCTL_LIB);
        execv("/proc/self/exe", argv);
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!root.empty() && std::system(("rm -rf " + quote(root)).c_str()) != 0)
        std::fprintf(stderr, "could not remove %s\n", root.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

} // namespace emudev
