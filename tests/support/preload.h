// A library preloaded into a program (on an emulated root: the emulator's ioctl library, beside the
// NOTEVA_DEVICE_ROOT that EmuRoot sets): first among the preloads, before any that were there, and the
// sanitizer told that it comes first, after the options it already had. The same variables as
// tests/e2e/emuroot.py's root_env().
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace Preload {

// Whether library is among this process's preloads already.
inline bool active(const std::string &library)
{
    const char *preload = std::getenv("LD_PRELOAD");
    return preload && std::strstr(preload, library.c_str());
}

// The variables, from this process's environment, for a program started with library preloaded.
inline std::vector<std::pair<std::string, std::string>> variables(const std::string &library)
{
    const char *preload = std::getenv("LD_PRELOAD");
    const char *asan = std::getenv("ASAN_OPTIONS");
    return {{"LD_PRELOAD", library + (preload && *preload ? std::string(":") + preload : std::string())},
            {"ASAN_OPTIONS", (asan && *asan ? std::string(asan) + ":" : std::string()) + "verify_asan_link_order=0"}};
}

// This process's environment made so, for what it execs next.
inline void set(const std::string &library)
{
    for (const auto &variable : variables(library))
        setenv(variable.first.c_str(), variable.second.c_str(), 1);
}

} // namespace Preload
