// The EPDC framebuffer as a program sees it through the preloaded library.
#include "emuroot.h"

#include <epdc_abi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr uint16_t Black = 0x0000;
constexpr uint16_t White = 0xffff;
// The two greys sit one step apart in every 565 channel, 16/32/16 here against 15/31/15 below, yet
// on opposite sides of the Mono cut at 128.
constexpr uint16_t LightGray = 0x8410; // gray 130
constexpr uint16_t DarkGray = 0x7bef;  // gray 124

// Runs fn in a child process; its return value is the child's exit status.
template <typename Fn> int inChild(Fn fn)
{
    // Returns -1 when the child dies of a signal. The same happens when waitpid() fails: status
    // then keeps its initial -1, which WIFEXITED does not take for a normal exit.
    pid_t pid = fork();
    // _exit() skips the exit handlers and static destructors the child copied from the test
    // process, and keeps the child from running on into the rest of the test. Only the low eight
    // bits of fn's result reach the parent.
    if (pid == 0)
        _exit(fn());
    int status = -1;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Every test starts on a fresh root with the framebuffer open but not mapped. A test that draws
// through fill() must call portrait() first, since that sets mem, lineLength and bytesPerPixel
// together.
class Framebuffer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Close-on-exec keeps this descriptor out of the program that a forked child turns into
        // with execv().
        fd = open(root.file("/dev/fb0").c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
    }
    void TearDown() override
    {
        if (mem)
            munmap(mem, EmuRootSmemLen);
        close(fd);
    }

    // Portrait 16 bpp as the application sets it (or another depth), and the memory mapped.
    void portrait(unsigned bpp = 16)
    {
        // A test may call this again to change depth, so the earlier mapping goes first.
        if (mem)
            munmap(mem, EmuRootSmemLen);
        // Cleared before the assertions below: if one of them returns early, TearDown() must not
        // unmap the old address a second time.
        mem = nullptr;
        bytesPerPixel = bpp / 8;
        fb_var_screeninfo var{};
        ASSERT_EQ(ioctl(fd, FBIOGET_VSCREENINFO, &var), 0);
        var.bits_per_pixel = bpp;
        var.rotate = 1;
        var.activate = FB_ACTIVATE_FORCE_EPDC;
        ASSERT_EQ(ioctl(fd, FBIOPUT_VSCREENINFO, &var), 0);
        // Read only after the mode is set, because the line length follows the mode: 3776 bytes in
        // the initial landscape, 2816 in 16 bpp portrait.
        fb_fix_screeninfo fix{};
        ASSERT_EQ(ioctl(fd, FBIOGET_FSCREENINFO, &fix), 0);
        lineLength = fix.line_length;
        void *p = mmap(nullptr, fix.smem_len, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        ASSERT_NE(p, MAP_FAILED);
        mem = static_cast<uint8_t *>(p);
    }

    // Writes straight into the mapped memory and sends no update. Nothing is clipped, so the
    // rectangle must lie inside the current mode.
    void fill(int x, int y, int w, int h, uint16_t color)
    {
        for (int row = y; row < y + h; row++)
            for (int col = x; col < x + w; col++)
                std::memcpy(mem + row * lineLength + col * bytesPerPixel, &color, bytesPerPixel);
    }

    // Takes x before y like the rest of the tests, while the driver's rectangle starts with top
    // and left; hence the swap in update_region. Fields not set here stay zero.
    static mxcfb_update_data update(uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t waveform,
                                    uint32_t marker)
    {
        mxcfb_update_data u{};
        u.update_region = {y, x, w, h};
        u.waveform_mode = waveform;
        u.update_marker = marker;
        u.temp = TEMP_USE_AMBIENT;
        return u;
    }

    // The same in both orientations: 3776 bytes by 1408 lines in landscape, 2816 by 1888 in
    // portrait. TearDown() unmaps with it, so it must match the smem_len that portrait() maps.
    static constexpr size_t EmuRootSmemLen = 5316608;
    EmuRoot root;
    int fd = -1;
    uint8_t *mem = nullptr;
    unsigned lineLength = 0;
    unsigned bytesPerPixel = 2;
};

TEST_F(Framebuffer, StartsLandscapeAndSwitchesToPortraitForEveryProcess)
{
    fb_var_screeninfo var{};
    fb_fix_screeninfo fix{};
    ASSERT_EQ(ioctl(fd, FBIOGET_VSCREENINFO, &var), 0);
    ASSERT_EQ(ioctl(fd, FBIOGET_FSCREENINFO, &fix), 0);
    EXPECT_EQ(var.xres, 1872u);
    EXPECT_EQ(var.yres, 1404u);
    EXPECT_EQ(var.bits_per_pixel, 16u);
    EXPECT_EQ(var.rotate, 0u);
    EXPECT_STREQ(fix.id, "mxc_epdc_fb");
    EXPECT_EQ(fix.smem_len, 5316608u);
    // 3776 bytes are 1888 pixels of 2 bytes, 16 more than are visible, so a row offset must come
    // from line_length and not from xres.
    EXPECT_EQ(fix.line_length, 3776u);

    portrait();

    // A later program finds the mode the first one set.
    int status = inChild([&] {
        // The child opens the device itself instead of using the inherited descriptor, so the mode
        // has to come from state kept outside both the descriptor and the process.
        int other = open(root.file("/dev/fb0").c_str(), O_RDWR);
        fb_var_screeninfo v{};
        fb_fix_screeninfo f{};
        if (ioctl(other, FBIOGET_VSCREENINFO, &v) != 0 || ioctl(other, FBIOGET_FSCREENINFO, &f) != 0)
            return 1;
        bool ok = v.xres == 1404 && v.yres == 1872 && v.xres_virtual == 1408 && v.yres_virtual == 1872 &&
                  v.bits_per_pixel == 16 && v.rotate == 1 && f.line_length == 2816 && f.smem_len == 5316608;
        // Exit status 1 means a request failed, 2 that the mode was wrong, which tells the two
        // apart in the parent's failure message.
        return ok ? 0 : 2;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(root.screenWidth(), 1404);
    EXPECT_EQ(root.screenHeight(), 1872);
}

TEST_F(Framebuffer, RefusesModesItCannotShow)
{
    // Each case breaks one thing: 24 bpp unrotated, 32 bpp with a valid rotation, and a valid
    // depth with rotation 4, one past the last.
    struct Case {
        unsigned bpp, rotate;
    } cases[] = {{24, 0}, {32, 1}, {16, 4}};
    for (const Case &c : cases) {
        fb_var_screeninfo var{};
        // Read afresh for each case, so that the values refused in the previous round are not
        // carried over.
        ASSERT_EQ(ioctl(fd, FBIOGET_VSCREENINFO, &var), 0);
        var.bits_per_pixel = c.bpp;
        var.rotate = c.rotate;
        errno = 0;
        EXPECT_EQ(ioctl(fd, FBIOPUT_VSCREENINFO, &var), -1) << c.bpp << " bpp, rotate " << c.rotate;
        EXPECT_EQ(errno, EINVAL);
    }
    // A refused request must leave the mode as it was, not half applied.
    fb_var_screeninfo var{};
    ASSERT_EQ(ioctl(fd, FBIOGET_VSCREENINFO, &var), 0);
    EXPECT_EQ(var.rotate, 0u);
    EXPECT_EQ(var.bits_per_pixel, 16u);
}

TEST_F(Framebuffer, IdComesFromTheRootWhenSet)
{
    // The descriptor has been open since SetUp(), so the id must be looked up when the request is
    // made, not when the device is opened.
    root.setFramebufferId("other_fb");
    fb_fix_screeninfo fix{};
    ASSERT_EQ(ioctl(fd, FBIOGET_FSCREENINFO, &fix), 0);
    EXPECT_STREQ(fix.id, "other_fb");
}

TEST_F(Framebuffer, LogsEveryRequestFieldByField)
{
    portrait();
    // Neighbouring fields get different numbers, so two swapped in the log would show, and the
    // negative temperature shows that its sign survives.
    mxcfb_update_data u{};
    u.update_region = {11, 12, 13, 14};
    u.waveform_mode = 3;
    u.update_mode = UPDATE_MODE_FULL;
    u.update_marker = 42;
    u.temp = -5;
    u.flags = 6;
    u.dither_mode = 7;
    u.quant_bit = 8;
    u.alt_buffer_data = {9, 10, 11, {12, 13, 14, 15}};
    ASSERT_EQ(ioctl(fd, MXCFB_SEND_UPDATE, &u), 0);
    // The marker must equal that of the update above, as this is what sets the waited flag checked
    // below.
    mxcfb_update_marker_data wait{42, 0};
    ASSERT_EQ(ioctl(fd, MXCFB_WAIT_FOR_UPDATE_COMPLETE, &wait), 0);
    uint32_t scheme = UPDATE_SCHEME_QUEUE_AND_MERGE;
    ASSERT_EQ(ioctl(fd, MXCFB_SET_UPDATE_SCHEME, &scheme), 0);
    int32_t delay = 1234, temp = 24;
    ASSERT_EQ(ioctl(fd, MXCFB_SET_PWRDOWN_DELAY, &delay), 0);
    ASSERT_EQ(ioctl(fd, MXCFB_SET_TEMPERATURE, &temp), 0);

    auto updates = root.updates();
    ASSERT_EQ(updates.size(), 1u);
    const EmuRoot::Update &r = updates[0];
    EXPECT_EQ(r.top, 11u);
    EXPECT_EQ(r.left, 12u);
    EXPECT_EQ(r.width, 13u);
    EXPECT_EQ(r.height, 14u);
    EXPECT_EQ(r.waveform, 3u);
    EXPECT_EQ(r.mode, 1u);
    EXPECT_EQ(r.marker, 42u);
    EXPECT_EQ(r.temp, -5);
    EXPECT_EQ(r.flags, 6u);
    EXPECT_EQ(r.dither, 7);
    EXPECT_EQ(r.quant, 8);
    EXPECT_EQ(r.alt_addr, 9u);
    EXPECT_EQ(r.alt_width, 10u);
    EXPECT_EQ(r.alt_height, 11u);
    EXPECT_EQ(r.alt_top, 12u);
    EXPECT_EQ(r.alt_left, 13u);
    EXPECT_EQ(r.alt_rwidth, 14u);
    EXPECT_EQ(r.alt_rheight, 15u);
    EXPECT_TRUE(r.waited);

    // The list must match in full and in order. The screen info requests made by portrait() are
    // not in it: only the EPDC requests are logged.
    std::vector<std::string> expected = {
        "top=11 left=12 width=13 height=14 waveform=3 mode=1 marker=42 temp=-5 flags=6 dither=7 quant=8 "
        "alt_addr=9 alt_width=10 alt_height=11 alt_top=12 alt_left=13 alt_rwidth=14 alt_rheight=15",
        "wait marker=42 collision_test=0",
        "set_update_scheme scheme=2",
        "set_pwrdown_delay delay=1234",
        "set_temperature temp=24",
    };
    EXPECT_EQ(root.requests(), expected);
}

TEST_F(Framebuffer, WaitIsFlaggedOnlyForItsOwnMarker)
{
    portrait();
    // The two updates differ in nothing but the marker, so only the marker can decide which one
    // counts as waited for.
    auto first = update(0, 0, 10, 10, 1, 1), second = update(0, 0, 10, 10, 1, 2);
    ASSERT_EQ(ioctl(fd, MXCFB_SEND_UPDATE, &first), 0);
    ASSERT_EQ(ioctl(fd, MXCFB_SEND_UPDATE, &second), 0);
    mxcfb_update_marker_data wait{1, 0};
    ASSERT_EQ(ioctl(fd, MXCFB_WAIT_FOR_UPDATE_COMPLETE, &wait), 0);
    auto updates = root.updates();
    ASSERT_EQ(updates.size(), 2u);
    EXPECT_TRUE(updates[0].waited);
    EXPECT_FALSE(updates[1].waited);
}

TEST_F(Framebuffer, UpdatesFromSeveralThreadsAreLoggedWhole)
{
    portrait();
    constexpr int Threads = 4, PerThread = 50;
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; t++) {
        threads.emplace_back([this, t] {
            for (int i = 0; i < PerThread; i++) {
                // Markers run from 1 to 200 without repeats, and left tells the thread: thread 1
                // sends markers 51 to 100, all with left 100.
                auto u = update(uint32_t(t * 100), 0, 100, 100, 3, uint32_t(t * PerThread + i + 1));
                // A mode query before each send mixes a second kind of request into the concurrent
                // traffic on the shared descriptor.
                fb_var_screeninfo var{};
                ioctl(fd, FBIOGET_VSCREENINFO, &var);
                ioctl(fd, MXCFB_SEND_UPDATE, &u);
            }
        });
    }
    for (auto &t : threads)
        t.join();
    auto updates = root.updates();
    ASSERT_EQ(updates.size(), size_t(Threads * PerThread));
    // One slot more than there are updates, because markers start at 1 and slot 0 stays unused.
    std::vector<bool> seen(Threads * PerThread + 1);
    for (const auto &u : updates) {
        // Must stop the test rather than just report, since the marker is used as an index into
        // seen below.
        ASSERT_LE(u.marker, uint32_t(Threads * PerThread));
        // Recovers the thread from the marker: 50 gives 49 / 50 * 100 = 0, and 51 gives 50 / 50 *
        // 100 = 100. A line mixed from two threads would break the match.
        EXPECT_EQ(u.left, (u.marker - 1) / PerThread * 100);
        seen[u.marker] = true;
    }
    for (const std::string &line : root.requests())
        EXPECT_EQ(std::count(line.begin(), line.end(), '='), 18) << line;
    // With exactly 200 updates logged, 200 distinct markers mean that none was lost or written
    // twice.
    EXPECT_EQ(std::count(seen.begin() + 1, seen.end(), true), Threads * PerThread);
}

TEST_F(Framebuffer, PowerDownDelayIsRememberedForLaterPrograms)
{
    int32_t delay = 0;
    ASSERT_EQ(ioctl(fd, MXCFB_GET_PWRDOWN_DELAY, &delay), 0);
    EXPECT_EQ(delay, 0);
    delay = 700;
    ASSERT_EQ(ioctl(fd, MXCFB_SET_PWRDOWN_DELAY, &delay), 0);
    int status = inChild([&] {
        int other = open(root.file("/dev/fb0").c_str(), O_RDWR);
        // Starts at a value that is neither the default 0 nor the expected 700, so a request that
        // leaves it untouched fails the test.
        int32_t d = -1;
        return ioctl(other, MXCFB_GET_PWRDOWN_DELAY, &d) == 0 && d == 700 ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
    // The last request in the log is the child's, so requests of several processes end up in one
    // log.
    EXPECT_EQ(root.requests().back(), "get_pwrdown_delay");
}

TEST_F(Framebuffer, WaitLastsTheWaveformsDuration)
{
    portrait();
    // The duration belongs to waveform 2, the one the update below uses, and is set before the
    // update is sent.
    root.setDuration(2, 300);
    auto u = update(0, 0, 100, 100, 2, 5);
    // Taken before the send, so the measured span covers the whole 300 ms. Only the lower bound is
    // checked, because a busy machine may take longer.
    auto sent = std::chrono::steady_clock::now();
    ASSERT_EQ(ioctl(fd, MXCFB_SEND_UPDATE, &u), 0);
    mxcfb_update_marker_data wait{5, 0};
    ASSERT_EQ(ioctl(fd, MXCFB_WAIT_FOR_UPDATE_COMPLETE, &wait), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(300));
}

TEST_F(Framebuffer, PanelChangesOnlyInsideTheUpdateAndOnlyAfterIt)
{
    portrait();
    // Brings the panel to a known white first; without it, white outside the later update would
    // prove little.
    fill(0, 0, 1404, 1872, White);
    auto all = update(0, 0, 1404, 1872, 2, 1);
    ASSERT_EQ(ioctl(fd, MXCFB_SEND_UPDATE, &all), 0);

    fill(0, 0, 1404, 1872, Black);
    EXPECT_EQ(root.framebufferPixel(300, 200), 0);
    EXPECT_EQ(root.panelPixel(300, 200), 255) << "drawing alone changes nothing on the panel";

    auto part = update(100, 200, 300, 400, 3, 2); // x 100..399, y 200..599
    ASSERT_EQ(ioctl(fd, MXCFB_SEND_UPDATE, &part), 0);
    // The corners 100,200 and 399,599 are the first and last pixels inside (100 + 300 - 1 = 399).
    // The points at 99, 400, 199 and 600 lie just beyond each edge and must stay white.
    struct Point {
        int x, y, gray;
    } points[] = {
        {100, 200, 0},   {399, 599, 0},   {250, 400, 0},   {99, 200, 255},  {400, 200, 255},
        {100, 199, 255}, {100, 600, 255}, {399, 600, 255}, {1403, 1871, 255}, {0, 0, 255},
    };
    for (const Point &p : points)
        EXPECT_EQ(root.panelPixel(p.x, p.y), p.gray) << p.x << "," << p.y;
}

TEST_F(Framebuffer, PanelShowsWhatWasSentNotWhatWasDrawnAfter)
{
    // The driver captures the region when the request is made and shows it later, on its own time.
    portrait();
    for (uint32_t marker = 1; marker <= 3; marker++) {
        // Black, white, black: the third update leaves the panel black. They are sent without
        // waiting, so later drawing may overtake the earlier updates.
        fill(0, 0, 1404, 1872, marker % 2 ? Black : White);
        auto all = update(0, 0, 1404, 1872, 3, marker);
        ASSERT_EQ(ioctl(fd, MXCFB_SEND_UPDATE, &all), 0);
    }
    // Drawn but never sent. Had the driver read the memory late, the panel would show 255 here.
    fill(0, 0, 1404, 1872, White);
    EXPECT_EQ(root.panelPixel(700, 900), 0);
    EXPECT_EQ(root.panelPixel(0, 0), 0);
    EXPECT_EQ(root.panelPixel(1403, 1871), 0);
    EXPECT_EQ(root.updates().size(), 3u);
}

TEST_F(Framebuffer, ProgramThatEndsRightAfterItsUpdateStillShowsIt)
{
    portrait();
    // Exit runs the exit handlers, QuickExit skips them, and Exec replaces the whole program,
    // threads included. The update has to survive all three, so it cannot depend on any cleanup in
    // the sending process.
    enum End { Exit, QuickExit, Exec };
    struct Case {
        End end;
        // Strips of 100 pixels that do not overlap, so each case finds its own part of the panel
        // untouched by the one before.
        int x;
    } cases[] = {{Exit, 100}, {QuickExit, 500}, {Exec, 900}};
    for (const Case &c : cases) {
        int status = inChild([&] {
            int own = open(root.file("/dev/fb0").c_str(), O_RDWR);
            auto *p = static_cast<uint8_t *>(mmap(nullptr, EmuRootSmemLen, PROT_WRITE, MAP_SHARED, own, 0));
            for (int y = 0; y < 1872; y++)
                std::memset(p + y * lineLength + c.x * 2, 0, 200);
            auto u = update(uint32_t(c.x), 0, 100, 1872, 3, uint32_t(c.x));
            if (ioctl(own, MXCFB_SEND_UPDATE, &u) != 0)
                return 1;
            switch (c.end) {
            case Exit: std::exit(0);
            case QuickExit: _exit(0);
            case Exec: {
                char program[] = "/bin/true";
                char *argv[] = {program, nullptr};
                // execv() returns only on failure, so status 2 means the program never started;
                // otherwise the status is that of /bin/true, 0.
                execv(program, argv);
                return 2;
            }
            }
            return 3;
        });
        ASSERT_EQ(status, 0) << c.end;
        EXPECT_EQ(root.panelPixel(c.x, 1871), 0) << c.end;
        // Together with the line above this checks opposite corners of the strip, bottom left and
        // top right, so a partly finished update is noticed.
        EXPECT_EQ(root.panelPixel(c.x + 99, 0), 0) << c.end;
        EXPECT_EQ(root.updates().back().left, uint32_t(c.x)) << c.end;
    }
}

TEST_F(Framebuffer, MonoShowsOnlyBlackAndWhite)
{
    portrait();
    fill(0, 0, 10, 10, LightGray);
    fill(10, 0, 10, 10, DarkGray);
    auto gray = update(0, 0, 20, 10, 3, 1);
    ASSERT_EQ(ioctl(fd, MXCFB_SEND_UPDATE, &gray), 0);
    EXPECT_EQ(root.panelPixel(5, 5), 130);
    EXPECT_EQ(root.panelPixel(15, 5), 124);

    // The same memory is sent again with waveform 1 and nothing redrawn, so the change from 130 to
    // 255 and from 124 to 0 comes from the waveform alone.
    auto mono = update(0, 0, 20, 10, 1, 2);
    ASSERT_EQ(ioctl(fd, MXCFB_SEND_UPDATE, &mono), 0);
    EXPECT_EQ(root.panelPixel(5, 5), 255);
    EXPECT_EQ(root.panelPixel(15, 5), 0);
}

// Where Mono cuts: grey 128 shows white, 127 black, from 16- and 8-bit memory alike.
TEST_F(Framebuffer, MonoCutsBetweenGrey127And128)
{
    // The 16 bpp pair differs only in the lowest blue bit, 30 against 31, with red 0 and green 42
    // in both. At 8 bpp the value is the grey itself.
    const struct {
        unsigned bpp;
        uint16_t grey127, grey128;
    } depths[] = {{16, 0x055e, 0x055f}, {8, 127, 128}};
    // Counts on across both depths, so no marker is used twice on the same root.
    uint32_t marker = 1;
    for (const auto &depth : depths) {
        SCOPED_TRACE(depth.bpp);
        portrait(depth.bpp);
        fill(0, 0, 10, 10, depth.grey128);
        fill(10, 0, 10, 10, depth.grey127);
        auto gray = update(0, 0, 20, 10, 3, marker++);
        ASSERT_EQ(ioctl(fd, MXCFB_SEND_UPDATE, &gray), 0);
        // Shows first that the conversion gives exactly 128 and 127; otherwise the Mono result
        // below would not prove where the cut lies.
        EXPECT_EQ(root.panelPixel(5, 5), 128);
        EXPECT_EQ(root.panelPixel(15, 5), 127);

        auto mono = update(0, 0, 20, 10, 1, marker++);
        ASSERT_EQ(ioctl(fd, MXCFB_SEND_UPDATE, &mono), 0);
        EXPECT_EQ(root.panelPixel(5, 5), 255);
        EXPECT_EQ(root.panelPixel(15, 5), 0);
    }
}

TEST_F(Framebuffer, EveryOrientationLandsOnTheSamePanelSpot)
{
    // A dot drawn at the same physical place in each orientation shows at the same panel byte.
    struct Case {
        unsigned rotate;
        int x, y;
    } cases[] = {{0, 1000, 300}, {1, 300, 871}, {2, 871, 1103}, {3, 1103, 1000}};
    for (const Case &c : cases) {
        fb_var_screeninfo var{};
        ASSERT_EQ(ioctl(fd, FBIOGET_VSCREENINFO, &var), 0);
        var.rotate = c.rotate;
        ASSERT_EQ(ioctl(fd, FBIOPUT_VSCREENINFO, &var), 0);
        fb_fix_screeninfo fix{};
        ASSERT_EQ(ioctl(fd, FBIOGET_FSCREENINFO, &fix), 0);
        void *p = mmap(nullptr, fix.smem_len, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        ASSERT_NE(p, MAP_FAILED);
        std::memset(p, 0xff, fix.smem_len);
        uint16_t black = Black;
        std::memcpy(static_cast<uint8_t *>(p) + c.y * fix.line_length + c.x * 2, &black, 2);
        munmap(p, fix.smem_len);
        // Relies on the mode request having written the new resolution back into var. With the old
        // one, a turned screen would get an update reaching beyond its edge.
        auto u = update(0, 0, var.xres, var.yres, 2, c.rotate + 1);
        ASSERT_EQ(ioctl(fd, MXCFB_SEND_UPDATE, &u), 0);

        // The panel file is read directly here, so the driver must have finished showing the
        // update first.
        root.waitForDriver();
        std::string panel = root.readFile(".emulator/panel.gray");
        ASSERT_EQ(panel.size(), 1872u * 1404u);
        // The panel file holds one byte per pixel in landscape rows of 1872, whatever the
        // rotation. The first and last black byte being the same one proves there is a single dot.
        EXPECT_EQ(panel.find('\0'), 300u * 1872 + 1000) << "rotate " << c.rotate;
        EXPECT_EQ(panel.rfind('\0'), 300u * 1872 + 1000) << "rotate " << c.rotate;
        EXPECT_EQ(root.panelPixel(c.x, c.y), 0);
    }
}

TEST_F(Framebuffer, RefusesUpdatesOutsideTheScreen)
{
    portrait();
    // Black memory under a panel that is still white: if the first update were clipped to the
    // screen instead of refused, pixel 0,0 would turn black.
    fill(0, 0, 1404, 1872, Black);
    mxcfb_update_data bad[] = {
        update(0, 0, 1405, 10, 2, 1),      // wider than portrait
        update(1404, 0, 1, 1, 2, 2),       // starts right of the screen
        update(0, 1800, 10, 100, 2, 3),    // runs off the bottom
    };
    for (auto &u : bad) {
        errno = 0;
        EXPECT_EQ(ioctl(fd, MXCFB_SEND_UPDATE, &u), -1) << u.update_marker;
        EXPECT_EQ(errno, EINVAL);
    }
    EXPECT_EQ(root.panelPixel(0, 0), 255);
    EXPECT_EQ(root.updates().size(), 3u) << "the driver saw them";
}

TEST_F(Framebuffer, LeavesOtherFilesToTheCLibrary)
{
    // A plain file in the root, and a framebuffer file outside it, are not framebuffers.
    root.writeFile("/tmp/plain", "x");
    // The file lies under the same root as the device, so the root's path alone must not make it a
    // framebuffer.
    int plain = open(root.file("/tmp/plain").c_str(), O_RDWR);
    ASSERT_GE(plain, 0);
    fb_var_screeninfo var{};
    errno = 0;
    EXPECT_EQ(ioctl(plain, FBIOGET_VSCREENINFO, &var), -1);
    EXPECT_EQ(errno, ENOTTY);
    close(plain);

    // A pipe has no path in the root at all. Its request must arrive with the argument intact, so
    // the three bytes written are reported as 3.
    int pipefd[2];
    ASSERT_EQ(pipe(pipefd), 0);
    ASSERT_EQ(write(pipefd[1], "abc", 3), 3);
    int pending = 0;
    EXPECT_EQ(ioctl(pipefd[0], FIONREAD, &pending), 0);
    EXPECT_EQ(pending, 3);
    close(pipefd[0]);
    close(pipefd[1]);
}

} // namespace
