// Failure injection: a request on a node fails with the chosen errno, for a count or for good.
#include "emuroot.h"

#include <epdc_abi.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <linux/input.h>
#include <linux/rtc.h>
#include <sys/ioctl.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

int attempt(int fd, unsigned long request, void *arg)
{
    errno = 0;
    return ioctl(fd, request, arg) == 0 ? 0 : errno;
}

TEST(Faults, FailTheNamedRequestWithTheChosenErrno)
{
    EmuRoot root;
    InputFeeder feeder(root, "dev/input/event0");
    int fb = open(root.file("/dev/fb0").c_str(), O_RDWR);
    int touch = open(root.file("/dev/input/event0").c_str(), O_RDONLY | O_NONBLOCK);
    int rtc = open(root.file("/dev/rtc").c_str(), O_RDONLY);
    ASSERT_GE(fb, 0);
    ASSERT_GE(touch, 0);
    ASSERT_GE(rtc, 0);

    // Written while the descriptors are open, as a test does to a running program.
    root.injectFault("dev/fb0", "FBIOPUT_VSCREENINFO", EIO);
    root.injectFault("dev/input/touchscreen0", "EVIOCGNAME", ENODEV); // the link names event0
    root.injectFault("dev/rtc", "RTC_RD_TIME", EBUSY);

    fb_var_screeninfo var{};
    ASSERT_EQ(attempt(fb, FBIOGET_VSCREENINFO, &var), 0);
    EXPECT_EQ(attempt(fb, FBIOPUT_VSCREENINFO, &var), EIO);
    EXPECT_EQ(attempt(fb, FBIOPUT_VSCREENINFO, &var), EIO) << "without a count it keeps failing";
    char name[64];
    EXPECT_EQ(attempt(touch, EVIOCGNAME(sizeof name), name), ENODEV);
    input_id id{};
    EXPECT_EQ(attempt(touch, EVIOCGID, &id), 0) << "only the named request fails";
    rtc_time tm{};
    EXPECT_EQ(attempt(rtc, RTC_RD_TIME, &tm), EBUSY);

    root.clearFaults();
    EXPECT_EQ(attempt(fb, FBIOPUT_VSCREENINFO, &var), 0);
    close(fb);
    close(touch);
    close(rtc);
}

TEST(Faults, CountLimitsHowOftenARequestFailsAndFailedUpdatesReachNothing)
{
    EmuRoot root;
    int fb = open(root.file("/dev/fb0").c_str(), O_RDWR);
    ASSERT_GE(fb, 0);
    root.writeFile(".emulator/faults", "# busy driver\ndev/fb0 MXCFB_SEND_UPDATE EAGAIN 2\n");

    mxcfb_update_data u{};
    u.update_region = {0, 0, 8, 8};
    u.update_marker = 1;
    EXPECT_EQ(attempt(fb, MXCFB_SEND_UPDATE, &u), EAGAIN);
    EXPECT_EQ(attempt(fb, MXCFB_SEND_UPDATE, &u), EAGAIN);
    EXPECT_EQ(attempt(fb, MXCFB_SEND_UPDATE, &u), 0);
    EXPECT_EQ(attempt(fb, MXCFB_SEND_UPDATE, &u), 0);
    EXPECT_EQ(root.updates().size(), 2u);

    // A rewritten file starts its counts afresh; errno numbers work as well as names.
    root.writeFile(".emulator/faults", "dev/fb0 MXCFB_SEND_UPDATE 5 1\n");
    EXPECT_EQ(attempt(fb, MXCFB_SEND_UPDATE, &u), EIO);
    EXPECT_EQ(attempt(fb, MXCFB_SEND_UPDATE, &u), 0);
    close(fb);
}

} // namespace

// A program may change its environment while another of its threads is in ioctl() (a test library adds its
// variables after the platform's input threads have started); the emulator reads the environment there, so
// every request must still find its node.
TEST(Faults, EnvironmentChangesWhileAnotherThreadIsInIoctl)
{
    EmuRoot root;
    int fb = open(root.file("/dev/fb0").c_str(), O_RDWR);
    ASSERT_GE(fb, 0);

    std::atomic<bool> done{false};
    std::atomic<int> requests{0}, failures{0};
    std::thread reader([&] {
        fb_var_screeninfo var{};
        while (!done.load()) {
            if (attempt(fb, FBIOGET_VSCREENINFO, &var) != 0 || var.xres != 1872)
                failures++;
            requests++;
        }
    });
    // Each new variable may move the environment's table to a larger one; the old one is freed.
    for (int round = 0; round < 100; round++) {
        for (int i = 0; i < 500; i++)
            setenv(("NOTEVA_TEST_FILLER_" + std::to_string(i)).c_str(), "x", 1);
        for (int i = 0; i < 500; i++)
            unsetenv(("NOTEVA_TEST_FILLER_" + std::to_string(i)).c_str());
    }
    done = true;
    reader.join();
    close(fb);
    EXPECT_GT(requests.load(), 0);
    EXPECT_EQ(failures.load(), 0);
}
