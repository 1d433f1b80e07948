/*
 * Drives the e-paper library's C interface against an emulated i.MX6SL frame buffer and checks
 * both what the calls return and what reaches the driver. Each fixture test has its own SdkRoot,
 * through which it writes files, injects faults and reads back the requests; a handle comes from
 * ekep_init and ends with ekep_free. An update goes from the caller's rectangle through scale,
 * rotation, margins and clamping to one logged request, which region() cuts down to the fields
 * compared. Printed text is captured in an Output, finished before it is read. Broken
 * preconditions are checked as process deaths on an assertion.
 */
#include "ekep.h"
#include "sdk_support.h"

#include <climits>
#include <cstdint>
#include <regex>

namespace {

using Fields = std::map<std::string, long>;

class EkepTest : public testing::Test
{
protected:
    // Opens a handle with all three arguments left at their defaults and keeps the messages of
    // initialisation out of the test's own capture. The result may be null, which two tests
    // expect, so callers check it before use.
    ekep *open()
    {
        Output quiet;
        return ekep_init(nullptr, nullptr, nullptr);
    }

    SdkRoot root;
};

/* The panel region and mode of an update line. */
Fields region(const Fields &f)
{
    // at() throws when a field is missing from the line, so a changed log format fails the test
    // instead of quietly comparing as 0.
    return {{"left", f.at("left")},     {"top", f.at("top")},   {"width", f.at("width")},
            {"height", f.at("height")}, {"mode", f.at("mode")}, {"waveform", f.at("waveform")}};
}

// The second argument does not change the driver here: with "anything" the mode is still imx and
// the device /dev/fb0. Standard error carries the identification lines, standard output the result
// of the update scheme request.
TEST_F(EkepTest, InitOpensTheControllerAndReportsIt)
{
    Output output;
    ekep *ep = ekep_init(nullptr, "anything", nullptr);
    output.finish();
    ASSERT_NE(ep, nullptr);
    EXPECT_EQ(output.err(), "[ekep] mode: imx\n"
                            "[ekep] description: Freescale i.MX6SL frame buffer driver\n"
                            "[ekep] device: /dev/fb0\n");
    // errno means nothing after a successful call, so its text and number may be whatever an
    // earlier call left behind; only the return value of 0 is fixed.
    EXPECT_TRUE(std::regex_match(output.out(), std::regex("set update scheme errno: .* \\(-?[0-9]+\\), "
                                                          "retval: Success \\(0\\)\n")))
        << output.out();
    EXPECT_EQ(root.requests(), std::vector<std::string>{"set_update_scheme scheme=0"});
    EXPECT_STREQ(ekep_get_mode(ep), "imx");
    EXPECT_STREQ(ekep_get_description(ep), "Freescale i.MX6SL frame buffer driver");
    EXPECT_STREQ(ekep_get_dev(ep), "/dev/fb0");
    EXPECT_EQ(ekep_get_rotation(ep), 0);
    int xs = 0, ys = 0;
    ekep_get_scale(ep, &xs, &ys);
    EXPECT_EQ(xs, 1);
    EXPECT_EQ(ys, 1);
    // With every bit asked for, 0 means that a fresh handle has no option set, since a single set
    // bit among those asked for is enough to give 1.
    EXPECT_EQ(ekep_get_opt(ep, ~0u), 0);
    EXPECT_EQ(ekep_wait_power(ep, 1), 0);
    ekep_log_info(ep); /* the built-in driver has nothing to add */
    ekep_free(ep);
}

/* The mode written at initialisation: 16 bits per pixel without greyscale, also from an 8-bit grey mode, and
 * it stays in force after the handle is released. */
TEST_F(EkepTest, InitWritesTheFramebufferMode)
{
    // The start state differs from the expected one in both depth and greyscale, so the comparison
    // below can pass only if initialisation has written the mode.
    root.write(".emulator/fb.state", "rotate=0 bpp=8 grayscale=1\n");
    ekep *ep = open();
    ASSERT_NE(ep, nullptr);
    const std::string mode = "rotate=0 bpp=16 grayscale=0\n";
    EXPECT_EQ(root.emu().readFile(".emulator/fb.state"), mode);
    ekep_free(ep);
    EXPECT_EQ(root.emu().readFile(".emulator/fb.state"), mode);

    /* A refused mode fails the initialisation ("pikkkkk"): the mode is written, not only asked for. */
    root.write(".emulator/fb.state", "rotate=0 bpp=8 grayscale=1\n");
    root.fault("dev/fb0 FBIOPUT_VSCREENINFO EINVAL");
    EXPECT_EQ(open(), nullptr);
    EXPECT_EQ(root.emu().readFile(".emulator/fb.state"), "rotate=0 bpp=8 grayscale=1\n");
}

// A refused scheme request does not end the initialisation: the handle is returned and the failure
// shows only in the printed line. The return value -1 goes through the same error-text lookup as
// the errno, hence "Unknown error -1".
TEST_F(EkepTest, RefusedUpdateSchemeIsOnlyReported)
{
    root.fault("dev/fb0 MXCFB_SET_UPDATE_SCHEME EINVAL");
    Output output;
    ekep *ep = ekep_init(nullptr, nullptr, nullptr);
    output.finish();
    ASSERT_NE(ep, nullptr);
    EXPECT_EQ(output.out(), "set update scheme errno: Invalid argument (22), retval: Unknown error -1 (-1)\n");
    ekep_free(ep);
}

// Every failure gives the same two lines on standard error and its own line on standard output.
// The description and device lines, seen after a success, do not appear.
TEST_F(EkepTest, InitFailuresPrintTheirLineAndReturnNull)
{
    struct Case {
        const char *name;
        const char *dev;
        const char *fault;  /* nullptr: none */
        const char *fbId;   /* nullptr: the real one */
        const char *line;   /* on standard output */
    } cases[] = {
        {"no device", "/dev/fb7", nullptr, nullptr, "Failed to open device\n"},
        {"fixed info", nullptr, "dev/fb0 FBIOGET_FSCREENINFO EIO", nullptr, "failed to get info\n"},
        {"wrong driver", nullptr, nullptr, "other_fb", "Invalid epdc fb name\n"},
        {"variable info", nullptr, "dev/fb0 FBIOGET_VSCREENINFO EIO", nullptr, "failed to get vinfo\n"},
        {"mode refused", nullptr, "dev/fb0 FBIOPUT_VSCREENINFO EINVAL", nullptr, "pikkkkk\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The root is shared by the whole loop, so both files are set anew for each case: an empty
        // fault file and a removed fb.id undo what the case before put there. Otherwise the
        // "other_fb" of the third case would still be in place for the fourth.
        root.write(".emulator/faults", c.fault ? std::string(c.fault) + "\n" : "");
        if (c.fbId)
            root.write(".emulator/fb.id", std::string(c.fbId) + "\n");
        else
            root.remove(".emulator/fb.id");
        Output output;
        EXPECT_EQ(ekep_init(c.dev, nullptr, nullptr), nullptr);
        output.finish();
        EXPECT_EQ(output.out(), c.line);
        EXPECT_EQ(output.err(), "[ekep] mode: imx\n[ekep] Failed to initialise ePDC\n");
    }
}

TEST_F(EkepTest, InitNeedsTheConfigurationFile)
{
    // With the default file gone, initialisation gives up before it prints even its mode line, so
    // both streams stay empty.
    root.remove("/system/etc/eksdk.ini");
    Output output;
    EXPECT_EQ(ekep_init(nullptr, nullptr, nullptr), nullptr);
    output.finish();
    EXPECT_EQ(output.err(), "");
    EXPECT_EQ(output.out(), "");

    root.write("/tmp/mine.ini", "[libekepaper]\n");
    // A file at another path is not picked up by itself; it counts only when passed as the third
    // argument. Its lone section header, without any keys, is enough.
    ekep *ep = open();
    EXPECT_EQ(ep, nullptr);
    Output quiet;
    ep = ekep_init(nullptr, nullptr, "/tmp/mine.ini");
    quiet.finish();
    ASSERT_NE(ep, nullptr);
    ekep_free(ep);
}

// A path is type/palette/option and is matched loosely: "delta/colour" falls back to plain delta
// (2), and "fast/mono" takes entry 4, whose option is 3SF. An option that fits none of the
// entries, as in "fast/mono/12SF", gives 0. That is also the id of "refresh", so the id alone does
// not tell an unknown name from that waveform.
TEST_F(EkepTest, WaveformLookupByName)
{
    ekep *ep = open();
    ASSERT_NE(ep, nullptr);
    // An option of 70 characters must not disturb the match of type and palette, which still gives
    // 7.
    const std::string longOpt = "highlight/4GL/" + std::string(70, 'x');
    struct Case {
        const char *path;
        int id;
    } cases[] = {
        {"refresh", 0},
        {"refresh/mono", 1},
        {"delta/mono", 3},
        {"fast/mono", 4},
        {"fast/mono/9SF", 6},
        {"fast/mono/6SF/ignored", 5},
        {"highlight/4GL", 7},
        {"highlight/4GL/extra", 7},
        {"delta/colour", 2},
        {"delta/", 2},
        {"fast/mono/12SF", 0},
        {"sparkle", 0},
        {"", 0},
        {nullptr, 0},
        {longOpt.c_str(), 7},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ekep_get_wfid(ep, c.path), c.id) << (c.path ? c.path : "(null)");

    // The split form takes the three parts separately, with null for a part not given. Without a
    // type the result is 0, whatever the palette.
    EXPECT_EQ(ekep_get_wfid_split(ep, "fast", "mono", "6SF"), 5);
    EXPECT_EQ(ekep_get_wfid_split(ep, "highlight", "4GL", nullptr), 7);
    EXPECT_EQ(ekep_get_wfid_split(ep, nullptr, "mono", nullptr), 0);

    ekep_waveform_info info;
    ASSERT_EQ(ekep_get_waveform_info(ep, 4, &info), 0);
    EXPECT_STREQ(info.type, "fast");
    EXPECT_STREQ(info.palette, "mono");
    EXPECT_STREQ(info.opt, "3SF");
    EXPECT_EQ(info.duration_ms, 100u);
    ASSERT_EQ(ekep_get_waveform_info(ep, 0, &info), 0);
    EXPECT_STREQ(info.type, "refresh");
    // A part the waveform does not have comes back as a null pointer, not as an empty string, so
    // callers must check before printing it.
    EXPECT_EQ(info.palette, nullptr);
    EXPECT_EQ(info.duration_ms, 800u);
    // Valid ids run from 0 to 7; the first one past the end and a negative one are both refused
    // with -1.
    EXPECT_EQ(ekep_get_waveform_info(ep, 8, &info), -1);
    EXPECT_EQ(ekep_get_waveform_info(ep, -1, &info), -1);
    ekep_free(ep);
}

// Angles are brought into the range 0 to 270: -90 + 360 = 270, 450 - 360 = 90, and whole turns in
// either direction give 0. An angle of 45 is no quarter turn and asserts. EXPECT_DEATH runs the
// call in a child process, so the handle survives here and can still be freed.
TEST_F(EkepTest, RotationIsReducedToAQuarterTurn)
{
    ekep *ep = open();
    ASSERT_NE(ep, nullptr);
    const int cases[][2] = {{-90, 270}, {450, 90}, {360, 0}, {-720, 0}, {180, 180}};
    for (const auto &c : cases) {
        ekep_set_rotation(ep, c[0]);
        EXPECT_EQ(ekep_get_rotation(ep), c[1]) << c[0];
    }
    EXPECT_DEATH(ekep_set_rotation(ep, 45), "Assertion");
    ekep_free(ep);
}

// The margins are 12 pixels left and right and 16 above and below, added after scaling. For the
// plain area 100 - 12 = 88 and 100 - 16 = 84, with a width of 122 - 88 = 34 and a height of 126 -
// 84 = 42. At scale 2, x from 10 to 20 becomes 20 to 40 and then 8 to 52, a width of 44. What
// sticks out of the 1872 x 1404 panel is cut off.
TEST_F(EkepTest, UpdateRegionFollowsRotationScaleAndMargins)
{
    struct Case {
        const char *name;
        int rot, xs, ys;
        ekep_rect area;
        Fields expected;
    } cases[] = {
        {"plain", 0, 1, 1, {{100, 100}, {110, 110}},
         {{"left", 88}, {"top", 84}, {"width", 34}, {"height", 42}}},
        {"corners swapped", 0, 1, 1, {{110, 110}, {100, 100}},
         {{"left", 88}, {"top", 84}, {"width", 34}, {"height", 42}}},
        {"clamped at the origin", 0, 1, 1, {{5, 5}, {20, 20}},
         {{"left", 0}, {"top", 0}, {"width", 32}, {"height", 36}}},
        {"clamped at the far edges", 0, 1, 1, {{1860, 1390}, {1872, 1404}},
         {{"left", 1848}, {"top", 1374}, {"width", 24}, {"height", 30}}},
        {"scaled", 0, 2, 2, {{10, 10}, {20, 20}},
         {{"left", 8}, {"top", 4}, {"width", 44}, {"height", 52}}},
        /* At 90 degrees the caller's origin is the panel's top-right corner (1872, 0). */
        {"rotated 90", 90, 1, 1, {{0, 0}, {10, 10}},
         {{"left", 1850}, {"top", 0}, {"width", 22}, {"height", 26}}},
        {"rotated 180", 180, 1, 1, {{0, 0}, {10, 10}},
         {{"left", 1850}, {"top", 1378}, {"width", 22}, {"height", 26}}},
        {"rotated 270", 270, 1, 1, {{0, 0}, {10, 10}},
         {{"left", 0}, {"top", 1378}, {"width", 22}, {"height", 26}}},
    };
    ekep *ep = open();
    ASSERT_NE(ep, nullptr);
    // Without this option the area is ignored and the whole panel is sent, so no case would show
    // its own region.
    ekep_set_opt(ep, EKEP_PARTIAL, 1);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // At 90 degrees the caller's y runs leftwards from the panel's right edge: y from 0 to 10
        // becomes x from 1862 to 1872, the margin moves the left side to 1850, and the right side
        // is cut at 1872, which leaves a width of 22.
        ekep_set_rotation(ep, c.rot);
        ekep_set_scale(ep, c.xs, c.ys);
        // Requests of earlier cases stay in the log, so the count taken before the call is what
        // shows that exactly one was added.
        size_t before = root.updates().size();
        Output output;
        EXPECT_EQ(ekep_update(ep, &c.area, 3), 0);
        output.finish();
        auto updates = root.updates();
        ASSERT_EQ(updates.size(), before + 1);
        Fields expected = c.expected;
        expected["mode"] = 0;
        expected["waveform"] = 6; /* "delta/mono" is controller mode 6 */
        EXPECT_EQ(region(updates.back()), expected);
        char line[128];
        snprintf(line, sizeof line, "x: %ld y: %ld w: %ld h: %ld mode: 0 waveform: 6\n", expected["left"],
                 expected["top"], expected["width"], expected["height"]);
        EXPECT_EQ(output.out(), line);
        EXPECT_EQ(output.err(), "");
    }
    ekep_free(ep);
}

// Compares the complete request, including the fields region() drops. Waveform id 7 reaches the
// controller as mode 2: the library's ids and the controller's modes are two separate numberings.
TEST_F(EkepTest, UpdateRecordCarriesEveryField)
{
    ekep *ep = open();
    ASSERT_NE(ep, nullptr);
    ekep_rect area = {{100, 100}, {110, 110}};
    Output quiet;
    EXPECT_EQ(ekep_update_opts(ep, &area, 7, EKEP_PARTIAL), 0);
    quiet.finish();
    EXPECT_EQ(root.requests().back(),
              "top=84 left=88 width=34 height=42 waveform=2 mode=0 marker=0 temp=24 flags=0 dither=0 quant=0 "
              "alt_addr=0 alt_width=0 alt_height=0 alt_top=0 alt_left=0 alt_rwidth=0 alt_rheight=0");
    EXPECT_EQ(ekep_get_opt(ep, EKEP_PARTIAL), 0) << "the options given are not kept";
    ekep_free(ep);
}

// Neither of the two options set here narrows the update. As EKEP_PARTIAL is missing, the area
// gives way to the full 1872 x 1404 and the mode sent is 1 instead of 0.
TEST_F(EkepTest, WithoutPartialEveryUpdateRefreshesTheWholePanel)
{
    ekep *ep = open();
    ASSERT_NE(ep, nullptr);
    ekep_set_opt(ep, EKEP_SYNC_UPDATE | EKEP_BW_IMAGE, 1);
    ekep_rect area = {{100, 100}, {110, 110}};
    Output output;
    EXPECT_EQ(ekep_update(ep, &area, 1), 0);
    output.finish();
    EXPECT_EQ(output.out(), "x: 0 y: 0 w: 1872 h: 1404 mode: 1 waveform: 1\n");
    Fields expected = {{"left", 0}, {"top", 0}, {"width", 1872}, {"height", 1404}, {"mode", 1}, {"waveform", 1}};
    EXPECT_EQ(region(root.updates().back()), expected);
    ekep_free(ep);
}

TEST_F(EkepTest, ScreenUpdatesCoverThePanel)
{
    ekep *ep = open();
    ASSERT_NE(ep, nullptr);
    ekep_set_opt(ep, EKEP_PARTIAL, 1);
    const Fields whole = {{"left", 0}, {"top", 0}, {"width", 1872}, {"height", 1404}, {"mode", 0}, {"waveform", 2}};
    Output quiet;
    // A quarter turn swaps width and height for the caller, yet the region sent must stay 1872 x
    // 1404, because the request is in the panel's own coordinates.
    for (int rot : {0, 90, 180, 270}) {
        ekep_set_rotation(ep, rot);
        EXPECT_EQ(ekep_update_screen(ep, 7), 0);
        EXPECT_EQ(region(root.updates().back()), whole) << rot;
    }
    ekep_set_rotation(ep, 0);
    ekep_rect area = {{100, 100}, {110, 110}};
    // With EKEP_PARTIAL still set on the handle, this call sends the region of the given area, 10
    // + 2 * 12 = 34 wide, not that of the panel.
    EXPECT_EQ(ekep_update_screen_new(ep, 7, &area, 0), 0);
    EXPECT_EQ(root.updates().back().at("width"), 34);
    quiet.finish();
    // The setter accepts a scale of 0; the assertion comes only with the next screen update. The
    // handle keeps the scale, so this stays the last step before the release.
    ekep_set_scale(ep, 0, 1);
    EXPECT_DEATH(ekep_update_screen(ep, 0), "Assertion");
    ekep_free(ep);
}

// Id 8 is one past the last waveform. The line at y = 1420 gets 1420 - 16 = 1404 as its top and
// 1436, cut to 1404, as its bottom, so no height is left. Both calls return 0 all the same, and
// only the warning tells that nothing was sent. It prints left, top, right and bottom, not a width
// and height. A negative id or a null area asserts instead.
TEST_F(EkepTest, InvalidUpdatesAreSkippedWithAWarning)
{
    ekep *ep = open();
    ASSERT_NE(ep, nullptr);
    ekep_set_opt(ep, EKEP_PARTIAL, 1);
    ekep_rect area = {{100, 100}, {110, 110}};
    ekep_rect onLine = {{100, 1420}, {110, 1420}};
    Output output;
    EXPECT_EQ(ekep_update(ep, &area, 8), 0);
    EXPECT_EQ(ekep_update(ep, &onLine, 0), 0);
    output.finish();
    EXPECT_EQ(output.err(), "[ekep] Warning: skipping invalid update (88 84 122 126) 8\n"
                            "[ekep] Warning: skipping invalid update (88 1404 122 1404) 0\n");
    EXPECT_EQ(output.out(), "");
    EXPECT_TRUE(root.updates().empty());
    EXPECT_DEATH(ekep_update(ep, &area, -1), "Assertion");
    EXPECT_DEATH(ekep_update(ep, nullptr, 0), "Assertion");
    ekep_free(ep);
}

/* An area wholly off the panel comes out of the clamping inverted; like an empty one it is skipped with the
 * warning instead of reaching the driver (which refused it with "SEND_UPDATE error: 22"). */
TEST_F(EkepTest, AreasOffThePanelAreSkipped)
{
    ekep *ep = open();
    ASSERT_NE(ep, nullptr);
    ekep_set_opt(ep, EKEP_PARTIAL, 1);
    const ekep_rect right = {{2000, 100}, {2100, 200}};
    const ekep_rect left = {{-200, 100}, {-100, 200}};
    const ekep_rect above = {{100, -300}, {200, -200}};
    const ekep_rect below = {{100, 1500}, {200, 1600}};
    Output output;
    // Left and top are raised to 0 at least, right and bottom lowered to 1872 and 1404 at most. So
    // x from 2000 to 2100 ends as left 1988 and right 1872, and x from -200 to -100 as left 0 and
    // right -88; left beyond right is what marks the area as outside.
    EXPECT_EQ(ekep_update(ep, &right, 3), 0);
    EXPECT_EQ(ekep_update(ep, &left, 3), 0);
    EXPECT_EQ(ekep_update(ep, &above, 3), 0);
    EXPECT_EQ(ekep_update(ep, &below, 3), 0);
    ekep_set_rotation(ep, 90); /* (0, 0) is the panel's top-right corner: x < 0 lies past its right edge */
    // Here the negative y leads off the right side: y = -200 becomes x = 1872 + 200 = 2072, less
    // the margin 2060, against a right side cut to 1872.
    EXPECT_EQ(ekep_update(ep, &above, 3), 0);
    output.finish();
    EXPECT_EQ(output.err(), "[ekep] Warning: skipping invalid update (1988 84 1872 216) 3\n"
                            "[ekep] Warning: skipping invalid update (0 84 -88 216) 3\n"
                            "[ekep] Warning: skipping invalid update (88 0 212 -184) 3\n"
                            "[ekep] Warning: skipping invalid update (88 1484 212 1404) 3\n"
                            "[ekep] Warning: skipping invalid update (2060 84 1872 216) 3\n");
    EXPECT_EQ(output.out(), "");
    EXPECT_TRUE(root.updates().empty());
    ekep_free(ep);
}

/* Caller coordinates near the integer limits, turned and scaled, do not wrap round. */
TEST_F(EkepTest, CoordinatesAtTheIntegerLimits)
{
    ekep *ep = open();
    ASSERT_NE(ep, nullptr);
    ekep_set_opt(ep, EKEP_PARTIAL, 1);
    // Doubling either limit, or taking INT32_MIN from the panel size when turned, exceeds 32 bits.
    // A wrapped result could change sign and invert the area, whereas each rotation must give the
    // whole panel.
    const ekep_rect everything = {{INT32_MIN, INT32_MIN}, {INT32_MAX, INT32_MAX}};
    const Fields whole = {{"left", 0}, {"top", 0}, {"width", 1872}, {"height", 1404}, {"mode", 0}, {"waveform", 6}};
    Output output;
    for (int rot : {0, 90, 180, 270}) {
        ekep_set_rotation(ep, rot);
        ekep_set_scale(ep, 2, 2);
        EXPECT_EQ(ekep_update(ep, &everything, 3), 0) << rot;
        ASSERT_FALSE(root.updates().empty());
        EXPECT_EQ(region(root.updates().back()), whole) << rot;
    }
    const size_t sent = root.updates().size();
    ekep_set_rotation(ep, 0);
    ekep_set_scale(ep, 1, 1);
    // Unscaled, the left side still fits in 32 bits: 2147483642 - 12 = 2147483630. Tripled, as in
    // the second area, it does not, and is held at the maximum 2147483647, which still lies beyond
    // 1872, so that area is skipped too.
    const ekep_rect past = {{INT32_MAX - 5, 0}, {INT32_MAX, 10}};
    EXPECT_EQ(ekep_update(ep, &past, 3), 0);
    ekep_set_scale(ep, 3, 3);
    const ekep_rect farPast = {{INT32_MAX - 5, INT32_MAX - 5}, {INT32_MAX, INT32_MAX}};
    EXPECT_EQ(ekep_update(ep, &farPast, 3), 0);
    output.finish();
    EXPECT_EQ(root.updates().size(), sent);
    EXPECT_EQ(output.err(), "[ekep] Warning: skipping invalid update (2147483630 0 1872 26) 3\n"
                            "[ekep] Warning: skipping invalid update (2147483647 2147483647 1872 1404) 3\n");
    ekep_free(ep);
}

TEST_F(EkepTest, BusyControllerIsRetriedOtherErrorsFail)
{
    ekep *ep = open();
    ASSERT_NE(ep, nullptr);
    ekep_rect area = {{0, 0}, {10, 10}};

    // The trailing 2 limits the fault to two refusals, hence two retry lines before the third
    // attempt is logged as the only update.
    root.fault("dev/fb0 MXCFB_SEND_UPDATE EAGAIN 2");
    Output busy;
    EXPECT_EQ(ekep_update(ep, &area, 0), 0);
    busy.finish();
    EXPECT_EQ(busy.err(), "[ekep] update retry\n[ekep] update retry\n");
    EXPECT_EQ(root.updates().size(), 1u);

    // EIO is not retried: the call returns -1 after one message, and the refused request does not
    // add to the logged updates.
    root.fault("dev/fb0 MXCFB_SEND_UPDATE EIO");
    Output failed;
    EXPECT_EQ(ekep_update(ep, &area, 0), -1);
    failed.finish();
    EXPECT_EQ(failed.err(), "[ekep] SEND_UPDATE error: 5 Input/output error\n");
    EXPECT_EQ(root.updates().size(), 1u);
    ekep_free(ep);
}

TEST_F(EkepTest, HardwareOptions)
{
    ekep *ep = open();
    ASSERT_NE(ep, nullptr);
    EXPECT_EQ(ekep_set_hw_opt(ep, EKEP_POWER_OFF_DELAY_MS, 500), 0);
    int value = -1;
    EXPECT_EQ(ekep_get_hw_opt(ep, EKEP_POWER_OFF_DELAY_MS, &value), 0);
    EXPECT_EQ(value, 500);
    EXPECT_EQ(ekep_set_hw_opt(ep, EKEP_TEMPERATURE, 30), 0);
    auto requests = root.requests();
    // The first request is the update scheme sent during initialisation, so it is left out of the
    // comparison.
    EXPECT_EQ(std::vector<std::string>(requests.begin() + 1, requests.end()),
              (std::vector<std::string>{"set_pwrdown_delay delay=500", "get_pwrdown_delay", "set_temperature temp=30"}));

    Output output;
    // Support depends on the direction: the temperature can be set, as above, but not read. An
    // unsupported option returns -1 and names its id, while the end marker _EKEP_HW_OPT_N_
    // asserts.
    EXPECT_EQ(ekep_get_hw_opt(ep, EKEP_TEMPERATURE, &value), -1);
    EXPECT_EQ(ekep_set_hw_opt(ep, EKEP_CLEAR_ON_EXIT, 1), -1);
    EXPECT_EQ(ekep_get_hw_opt(ep, EKEP_TEMPERATURE_AUTO, &value), -1);
    output.finish();
    EXPECT_EQ(output.err(), "[ekep] Unsupported hardware option id: 3\n"
                            "[ekep] Unsupported hardware option id: 1\n"
                            "[ekep] Unsupported hardware option id: 2\n");

    root.fault("dev/fb0 MXCFB_GET_PWRDOWN_DELAY EIO\ndev/fb0 MXCFB_SET_TEMPERATURE EIO");
    // A failed read must leave the caller's variable as it was, which a value other than the
    // earlier 500 makes visible.
    value = 77;
    EXPECT_EQ(ekep_get_hw_opt(ep, EKEP_POWER_OFF_DELAY_MS, &value), -1);
    EXPECT_EQ(value, 77);
    EXPECT_EQ(ekep_set_hw_opt(ep, EKEP_TEMPERATURE, 20), -1);

    EXPECT_DEATH(ekep_set_hw_opt(ep, _EKEP_HW_OPT_N_, 0), "Assertion");
    EXPECT_DEATH(ekep_get_hw_opt(ep, EKEP_POWER_OFF_DELAY_MS, nullptr), "Assertion");
    ekep_free(ep);
}

TEST_F(EkepTest, OptionFlags)
{
    ekep *ep = open();
    ASSERT_NE(ep, nullptr);
    ekep_set_opt(ep, EKEP_PARTIAL | EKEP_SYNC_UPDATE, 1);
    EXPECT_EQ(ekep_get_opt(ep, EKEP_PARTIAL), 1);
    // One set bit among those asked for is enough for a 1: EKEP_BW_IMAGE is not set here,
    // EKEP_SYNC_UPDATE is. Clearing EKEP_PARTIAL below must leave the other bit alone.
    EXPECT_EQ(ekep_get_opt(ep, EKEP_BW_IMAGE | EKEP_SYNC_UPDATE), 1);
    ekep_set_opt(ep, EKEP_PARTIAL, 0);
    EXPECT_EQ(ekep_get_opt(ep, EKEP_PARTIAL), 0);
    EXPECT_EQ(ekep_get_opt(ep, EKEP_SYNC_UPDATE), 1);
    ekep_free(ep);
}

// No handle is opened, so there is no fixture. Each call dies in a child process of its own and
// the test goes on with the next.
TEST(EkepPreconditions, NullHandleIsAProgrammingError)
{
    EXPECT_DEATH(ekep_get_mode(nullptr), "Assertion");
    EXPECT_DEATH(ekep_free(nullptr), "Assertion");
    EXPECT_DEATH(ekep_get_wfid(nullptr, "refresh"), "Assertion");
    EXPECT_DEATH(ekep_update_screen(nullptr, 0), "Assertion");
}

} // namespace
