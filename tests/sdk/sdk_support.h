/* Test support for the SDK: a fresh emulated device root per test, captured output with the SDK's line
 * prefixes checked, and the framebuffer's pixels. */
#ifndef NOTEVA_TESTS_SDK_SUPPORT_H
#define NOTEVA_TESTS_SDK_SUPPORT_H

#include <gtest/gtest.h>

#include "emuroot.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

/* The emulated device of one test (set as NOTEVA_DEVICE_ROOT while it lives), with the few reads and
 * writes the SDK tests need. */
class SdkRoot
{
public:
    /* The host path of a device path ("/system/etc/eksdk.ini") or a root-relative one (".emulator/x"). */
    std::string path(const std::string &devicePath) const { return m_emu.file(devicePath); }
    void write(const std::string &devicePath, const std::string &text) const { m_emu.writeFile(devicePath, text); }
    void remove(const std::string &devicePath) const;
    /* Lines of .emulator/updates.log, and the same as key/value maps for the update lines only. */
    std::vector<std::string> requests() const;
    std::vector<std::map<std::string, long>> updates() const;
    const EmuRoot &emu() const { return m_emu; }
    void fault(const std::string &line) const { write(".emulator/faults", line + "\n"); }

private:
    EmuRoot m_emu;
};

/* Captures the standard output and error while it lives (or until finish()). */
class Output
{
public:
    Output();
    ~Output();
    void finish();
    /* Standard error with each "[%-8s %4i] " prefix checked for its widths and shown as "[tag] ". A prefix
     * of the wrong shape is left as it is, so that comparisons fail. */
    const std::string &err() const { return m_err; }
    const std::string &out() const { return m_out; }

private:
    bool m_running = true;
    std::string m_err;
    std::string m_out;
};

std::string normaliseSdkLines(const std::string &text);

#endif
