/* Test support for the SDK: a fresh emulated device root per test, captured output with the SDK's line
 * prefixes checked, and the framebuffer's pixels. */
#ifndef NOTEVA_TESTS_SDK_SUPPORT_H
#define NOTEVA_TESTS_SDK_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

/* A root made by make-root in a temporary directory, set as NOTEVA_DEVICE_ROOT while it lives. */
class SdkRoot
{
public:
    SdkRoot();
    ~SdkRoot();
    SdkRoot(const SdkRoot &) = delete;
    SdkRoot &operator=(const SdkRoot &) = delete;

    const std::string &dir() const { return m_dir; }
    /* The host path of a device path ("/system/etc/eksdk.ini") or a root-relative one (".emulator/x"). */
    std::string path(const std::string &devicePath) const;
    void write(const std::string &devicePath, const std::string &text) const;
    void remove(const std::string &devicePath) const;
    /* Lines of .emulator/updates.log, and the same as key/value maps for the update lines only. */
    std::vector<std::string> requests() const;
    std::vector<std::map<std::string, long>> updates() const;
    void fault(const std::string &line) const { write(".emulator/faults", line + "\n"); }

private:
    std::string m_dir;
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
