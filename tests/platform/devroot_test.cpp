/*
 * Checks how device paths and program names are turned into paths under the directory named by the
 * DEVROOT_ENV variable. SetUp makes a fresh directory for each test but leaves the variable alone,
 * so a test sets or clears it before calling the devroot functions and compares the strings they
 * give back. The variable belongs to the whole process, which is why TearDown has to undo the
 * change before the next test starts.
 */
#include "devroot.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Takes ownership of s and releases it with free(). A null becomes the text "<null>", so a failed
// comparison prints it instead of building a string from a null pointer.
std::string take(char *s)
{
    std::string out = s ? s : "<null>";
    std::free(s);
    return out;
}

// A temporary directory standing for the device's "/", with the previous NOTEVA_DEVICE_ROOT put back after.
class DevRoot : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The value is copied because a later setenv may invalidate the pointer from getenv.
        // hadRoot tells an unset variable from one set to an empty string.
        if (const char *old = std::getenv(DEVROOT_ENV))
            saved = old, hadRoot = true;
        char tmpl[] = "/tmp/devroot-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
    }
    void TearDown() override
    {
        if (hadRoot)
            setenv(DEVROOT_ENV, saved.c_str(), 1);
        else
            unsetenv(DEVROOT_ENV);
        std::string cmd = "rm -rf '" + root + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    void addProgram(const std::string &rel, mode_t mode = 0755)
    {
        // rel needs a slash: "usr/sbin/wacom_flash" gives the directory "usr/sbin".
        std::string dir = root + "/" + rel.substr(0, rel.rfind('/'));
        std::string cmd = "mkdir -p '" + dir + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        std::ofstream(root + "/" + rel) << "#!/bin/sh\n";
        // A stream creates files without execute permission, so the mode is set explicitly.
        ASSERT_EQ(chmod((root + "/" + rel).c_str(), mode), 0);
    }

    std::string root;
    std::string saved;
    bool hadRoot = false;
};

TEST_F(DevRoot, PathsWithoutRootAreUnchanged)
{
    // Unset and empty must both mean "no root".
    for (const char *value : {static_cast<const char *>(nullptr), ""}) {
        if (value)
            setenv(DEVROOT_ENV, value, 1);
        else
            unsetenv(DEVROOT_ENV);
        EXPECT_EQ(devroot_get(), nullptr);
        EXPECT_EQ(take(devroot_path_dup("/sys/class/power_supply")), "/sys/class/power_supply");
        EXPECT_EQ(take(devroot_program_dup("systemctl")), "systemctl");
        EXPECT_EQ(take(devroot_program_dup("/sbin/reboot")), "/sbin/reboot");
    }
}

TEST_F(DevRoot, PathsMapIntoRoot)
{
    struct Case {
        std::string rootValue;
        const char *path;
        std::string expected;
    } cases[] = {
        {root, "/dev/fb0", root + "/dev/fb0"},
        {root + "/", "/dev/fb0", root + "/dev/fb0"},
        {root + "//", "/proc/cmdline", root + "/proc/cmdline"},
        {root, "log.txt", "log.txt"},  // relative paths belong to the host's working directory
        {root, "/", root + "/"},
    };
    for (const Case &c : cases) {
        setenv(DEVROOT_ENV, c.rootValue.c_str(), 1);
        EXPECT_EQ(take(devroot_path_dup(c.path)), c.expected) << c.rootValue << " " << c.path;
    }
}

TEST_F(DevRoot, PathReportsFullLengthWhenTruncated)
{
    setenv(DEVROOT_ENV, root.c_str(), 1);
    const std::string expected = root + "/dev/rtc";
    // Room for seven characters and the terminator. The root has 24 characters, so the full path
    // has 32: the call returns 32 while the buffer holds "/tmp/de".
    char small[8];
    EXPECT_EQ(devroot_path("/dev/rtc", small, sizeof small), static_cast<int>(expected.size()));
    EXPECT_EQ(std::string(small), expected.substr(0, sizeof small - 1));
    EXPECT_EQ(devroot_path(nullptr, small, sizeof small), -1);
    EXPECT_EQ(devroot_path_dup(nullptr), nullptr);
    EXPECT_EQ(devroot_program_dup(nullptr), nullptr);
}

TEST_F(DevRoot, ProgramsAreFoundOnlyInRoot)
{
    addProgram("usr/sbin/wacom_flash");
    addProgram("bin/dd");
    addProgram("usr/bin/dd");   // usr/bin comes before bin
    addProgram("sbin/notexec", 0644);
    setenv(DEVROOT_ENV, (root + "/").c_str(), 1);

    struct Case {
        const char *program;
        std::string expected;
    } cases[] = {
        {"wacom_flash", root + "/usr/sbin/wacom_flash"},
        {"dd", root + "/usr/bin/dd"},
        {"/sbin/poweroff", root + "/sbin/poweroff"},  // absolute: mapped whether it exists or not
        {"./tool", "./tool"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(take(devroot_program_dup(c.program)), c.expected) << c.program;

    // "sh" exists on the host, "notexec" in the root but not executable: neither may be run.
    for (const char *missing : {"sh", "notexec"}) {
        const std::string mapped = take(devroot_program_dup(missing));
        // rfind from position 0 matches only at the start, so this is a prefix test.
        EXPECT_EQ(mapped.rfind(root + "/", 0), 0u) << mapped;
        EXPECT_NE(access(mapped.c_str(), X_OK), 0) << mapped;
    }
}

} // namespace
