/* Input events from the emulated evdev nodes: device queries and enumeration, points, keys, time-outs, the
 * abort callback and signals, grabs and the key-name table. */
#include "ekinput.h"
#include "sdk_support.h"

#include <atomic>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstring>
#include <pthread.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

/* Reads must never hang a failing test: each waits at most this long. */
Clock::time_point g_deadline;
// Shared with abortCallback(), which takes no argument and so can only reach file-scope state.
// arm() sets it back to 0, so a test reads the number of calls since its last arm().
int g_abort_calls;
int g_abort_after; /* the callback answers 1 from this call on */

// Installed on handles by open(). It counts first and compares afterwards, so arm(1) makes the
// very first call answer 1, while the default INT_MAX leaves only the deadline to end the read. An
// answer of 1 makes ekinput_read_point() return 0, not an error, as the time-out test shows.
int abortCallback()
{
    ++g_abort_calls;
    return g_abort_calls >= g_abort_after || Clock::now() > g_deadline;
}

// Measured on the steady clock, so a change of the system time during a wait cannot upset the
// lower bounds the time-out test checks.
double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The type, code and value of a Linux input event, without its time. The order matters because the
// tests fill it with brace lists such as {EV_ABS, ABS_X, 100}.
struct Event {
    int type, code, value;
};

class InputTest : public testing::Test
{
protected:
    // Handles are freed here and not at the end of a test, since a failed ASSERT leaves the test
    // early. The root is a member and outlives this call, so the nodes still exist while handles
    // are closed.
    void TearDown() override
    {
        for (ekinput *in : handles)
            ekinput_free(in);
    }

    /* A device node of the root with this description, fed by the returned feeder. */
    void addDevice(const std::string &node, const std::string &desc)
    {
        // Keeps what follows the last slash: "dev/input/event3" gives "event3" and the description
        // goes to .emulator/input/event3.desc. Without a slash, npos + 1 is 0 and the whole name
        // is kept.
        const std::string base = node.substr(node.rfind('/') + 1);
        root.write(".emulator/input/" + base + ".desc", desc);
        // mkfifo() fails with EEXIST on an existing name, so a node already in the root only gets
        // its new description. A failed ASSERT returns from this helper, not from the calling
        // test.
        if (!root.emu().exists(node)) {
            ASSERT_EQ(mkfifo(root.path(node).c_str(), 0600), 0);
        }
    }

    // Opens a device for reading tests and records it for TearDown(). On failure it reports the
    // captured error text and returns null without stopping the test, so callers check the result
    // with ASSERT_TRUE before using it.
    ekinput *open(const char *path)
    {
        Output quiet;
        ekinput *in = ekinput_init(path);
        quiet.finish();
        EXPECT_NE(in, nullptr) << quiet.err();
        if (in) {
            handles.push_back(in);
            ekinput_set_abort_cb(in, abortCallback);
            // The short poll interval gets the callback asked about ten times a second while
            // nothing arrives. Without it the deadline inside abortCallback() would not be looked
            // at during a wait.
            ekinput_set_poll_us(in, 100000);
        }
        return in;
    }

    /* Polls every 100 ms and gives up after two seconds. */
    void arm(int abortAfter = INT_MAX)
    {
        // The deadline is a fixed moment, not a limit per read: several reads after one arm()
        // share the two seconds. Call it just before reading, after any slow preparation.
        g_deadline = Clock::now() + std::chrono::seconds(2);
        g_abort_calls = 0;
        g_abort_after = abortAfter;
    }

    // Events queue up in the node, so a test can feed first and read afterwards in the same
    // thread. A failed send leaves only this helper; the read that follows is then ended by the
    // deadline.
    static void feed(InputFeeder &feeder, const std::vector<Event> &events)
    {
        for (const Event &e : events)
            ASSERT_TRUE(feeder.send(e.type, e.code, e.value));
    }

    SdkRoot root;
    std::vector<ekinput *> handles;
};

// The ranges give a resolution of 1000 x 2000. The expected values in RotatedPoints are
// differences from these two maxima, so changing them here changes that table.
const char *const pointerDesc = "name=test pointer\nid=3 1 2 1\nev=EV_SYN EV_KEY EV_ABS\n"
                                "key=BTN_TOUCH BTN_TOOL_RUBBER BTN_0\n"
                                "abs=ABS_X 0 1000 0 0 0\nabs=ABS_Y 0 2000 0 0 0\nabs=ABS_PRESSURE 0 255 0 0 0\n";

TEST_F(InputTest, OpensAndDescribesADevice)
{
    // Capturing starts before the open, because a successful open must print nothing at all.
    Output output;
    ekinput *in = ekinput_init("/dev/input/event1");
    output.finish();
    ASSERT_NE(in, nullptr);
    handles.push_back(in);
    EXPECT_EQ(output.err(), "");
    EXPECT_STREQ(ekinput_get_dev(in), "/dev/input/event1");
    EXPECT_STREQ(ekinput_get_name(in), "Wacom I2C Digitizer");
    EXPECT_EQ(in->id.vendor, 0x056a);
    EXPECT_EQ(ekinput_get_xres(in), 20966);
    EXPECT_EQ(ekinput_get_yres(in), 15725);
    EXPECT_EQ(ekinput_get_pres(in), 4095);
    EXPECT_EQ(ekinput_get_capability(in, EKINPUT_CAP_BUTTONS), 1);
    EXPECT_EQ(ekinput_get_capability(in, EKINPUT_CAP_SYNC), 1);
    EXPECT_EQ(ekinput_get_capability(in, EKINPUT_CAP_ABS_COORD), 1);
    EXPECT_EQ(ekinput_get_capability(in, EKINPUT_CAP_REL_COORD), 0);
    // -1 stands for "nothing reported yet". Relative moves start counting from it, and a negative
    // coordinate left by the caller is replaced by the previous one.
    EXPECT_EQ(in->previous.x, -1);
    EXPECT_EQ(in->previous.on, -1);

    // At 90 degrees the two getters exchange their results, while the log below still prints 20966
    // x 15725, the resolution as the device reports it.
    ekinput_set_opt(in, EKINPUT_OPT_ROTATION_ANGLE, 90);
    EXPECT_EQ(ekinput_get_xres(in), 15725);
    EXPECT_EQ(ekinput_get_yres(in), 20966);
    Output info;
    ekinput_log_info(in);
    info.finish();
    EXPECT_EQ(info.err(), "[ekinput] -- input event info --\n"
                          "[ekinput] . device name      : Wacom I2C Digitizer\n"
                          "[ekinput] . resolution       : 20966 x 15725\n"
                          "[ekinput] . pressure res.    : 4095\n"
                          "[ekinput] . rotation angle   : 90\n"
                          "[ekinput] . has buttons      : yes\n"
                          "[ekinput] . has abs. coords. : yes\n"
                          "[ekinput] . has rel. coords. : no\n");
}

TEST_F(InputTest, OpenFailures)
{
    // A fault text names the node, the ioctl and the error it should give. The rows follow the
    // queries made while opening: name, id, then event bitmasks.
    struct Case {
        const char *path;
        const char *fault;
        const char *lines;
    } cases[] = {
        {"/dev/input/event9", "", "[ekinput] failed to open event device (/dev/input/event9): No such file or directory\n"},
        {"/dev/input/event1", "dev/input/event1 EVIOCGNAME EIO", "[ekinput] failed to get the event device name\n"},
        {"/dev/input/event1", "dev/input/event1 EVIOCGID EIO", "[ekinput] failed to get the input id\n"},
        {"/dev/input/event1", "dev/input/event1 EVIOCGBIT EIO", "[ekinput] failed to get the event bitmasks\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.lines);
        root.fault(c.fault);
        Output output;
        EXPECT_EQ(ekinput_init(c.path), nullptr);
        output.finish();
        // Two lines are expected for each failure: the step that failed, then one common closing
        // line. An exact comparison also proves that no later query was tried and logged.
        EXPECT_EQ(output.err(), std::string(c.lines) + "[ekinput] failed to initialise event device\n");
    }
}

TEST_F(InputTest, PointsAreBuiltFromReports)
{
    addDevice("dev/input/event3", pointerDesc);
    InputFeeder feeder(root.emu(), "dev/input/event3");
    ekinput *in = open("/dev/input/event3");
    ASSERT_TRUE(in);
    ekinput_point pt;
    // The point is both input and output of a read, so it needs defined contents before the first
    // call. The zeros here are overwritten, as this report carries both axes.
    std::memset(&pt, 0, sizeof pt);

    /* A report without data first: the read goes on to the next one. */
    feed(feeder, {{EV_SYN, SYN_REPORT, 0}, {EV_ABS, ABS_X, 100}, {EV_ABS, ABS_Y, 200}, {EV_ABS, ABS_PRESSURE, 30},
                  {EV_KEY, BTN_TOUCH, 1}, {EV_KEY, BTN_0, 5}, {EV_KEY, BTN_TOOL_RUBBER, 1}, {EV_KEY, BTN_STYLUS, 1}});
    // Taken after the data events are sent and before the closing report. A point stamped with the
    // time of an earlier event would normally fall before this moment and fail the comparison
    // below.
    timeval beforeSyn;
    gettimeofday(&beforeSyn, nullptr);
    feeder.syn();
    arm();
    ASSERT_EQ(ekinput_read_point(in, &pt), 0);
    // Everything was already waiting in the node, so the read never had to wait and never had to
    // ask the callback.
    EXPECT_EQ(g_abort_calls, 0);
    EXPECT_EQ(pt.x, 100);
    EXPECT_EQ(pt.y, 200);
    EXPECT_EQ(pt.p, 30);
    EXPECT_EQ(pt.on, 1);
    // BTN_0 was fed with the value 5, yet btn is 1: the field does not simply carry the raw event
    // value.
    EXPECT_EQ(pt.btn, 1);
    EXPECT_EQ(pt.rubber, 1);
    // Seconds are compared first and microseconds only when the seconds are equal. Equal times are
    // accepted, since both clock readings can fall in the same microsecond.
    EXPECT_TRUE(pt.time.tv_sec > beforeSyn.tv_sec ||
                (pt.time.tv_sec == beforeSyn.tv_sec && pt.time.tv_usec >= beforeSyn.tv_usec))
        << "the time of the closing report";

    /* Only y reported: x stays what the caller left, or the previous x when that is negative. */
    struct Case {
        int callerX;
        int expectedX;
    } cases[] = {{-1, 100}, {42, 42}};
    for (const Case &c : cases) {
        // Needed in each round because pt still holds the last result. With -1 the read falls back
        // on the previous x, 100; with 42 it leaves 42 alone, although the device never reported
        // that value.
        pt.x = c.callerX;
        feed(feeder, {{EV_ABS, ABS_Y, 300}, {EV_SYN, SYN_REPORT, 0}});
        arm();
        ASSERT_EQ(ekinput_read_point(in, &pt), 0);
        EXPECT_EQ(pt.x, c.expectedX);
        EXPECT_EQ(pt.y, 300);
    }

    /* Releases. */
    feed(feeder, {{EV_KEY, BTN_TOUCH, 0}, {EV_KEY, BTN_TOOL_RUBBER, 0}, {EV_SYN, SYN_REPORT, 0}});
    arm();
    ASSERT_EQ(ekinput_read_point(in, &pt), 0);
    // This report has no axis events at all: a change of a button or tool is enough to complete a
    // point.
    EXPECT_EQ(pt.on, 0);
    EXPECT_EQ(pt.rubber, 0);
}

TEST_F(InputTest, RotatedPoints)
{
    addDevice("dev/input/event3", pointerDesc);
    InputFeeder feeder(root.emu(), "dev/input/event3");
    ekinput *in = open("/dev/input/event3");
    ASSERT_TRUE(in);
    // Traced for the point (100, 200) on a 1000 x 2000 device: 90 gives (y, 1000 - x) = (200,
    // 900), 180 gives (1000 - x, 2000 - y) = (900, 1800), 270 gives (2000 - y, x) = (1800, 100).
    // Angles are stored modulo 360, so -90 becomes 270 and 450 becomes 90. The rows depend on
    // their order: 45 keeps the 90 set by the row before it.
    struct Case {
        int angle, stored, x, y;
    } cases[] = {
        {90, 90, 200, 900}, {180, 180, 900, 1800}, {-90, 270, 1800, 100}, {450, 90, 200, 900},
        {45, 90, 200, 900}, /* not a multiple of 90: ignored */
        {0, 0, 100, 200},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.angle);
        ekinput_set_opt(in, EKINPUT_OPT_ROTATION_ANGLE, c.angle);
        EXPECT_EQ(ekinput_get_opt(in, EKINPUT_OPT_ROTATION_ANGLE), c.stored);
        feed(feeder, {{EV_ABS, ABS_X, 100}, {EV_ABS, ABS_Y, 200}, {EV_SYN, SYN_REPORT, 0}});
        ekinput_point pt = {};
        arm();
        ASSERT_EQ(ekinput_read_point(in, &pt), 0);
        EXPECT_EQ(pt.x, c.x);
        EXPECT_EQ(pt.y, c.y);
        // Because rotation is applied only to the delivered point, the angle can change between
        // two reads without the stored position having to be turned as well.
        EXPECT_EQ(in->previous.x, 100) << "the previous point is kept as the device reported it";
    }
}

TEST_F(InputTest, RelativeCoordinates)
{
    // The two axes differ on purpose: ABS_X has the maximum 100, and the maximum 0 of ABS_Y counts
    // as no limit, which lets y reach 5006 below.
    addDevice("dev/input/event3", "name=mouse\nev=EV_SYN EV_KEY EV_REL EV_ABS\nrel=REL_X REL_Y\nkey=BTN_0\n"
                                  "abs=ABS_X 0 100 0 0 0\nabs=ABS_Y 0 0 0 0 0\n");
    InputFeeder feeder(root.emu(), "dev/input/event3");
    ekinput *in = open("/dev/input/event3");
    ASSERT_TRUE(in);
    EXPECT_EQ(ekinput_get_capability(in, EKINPUT_CAP_REL_COORD), 1);
    // The option is a switch: 7 is stored as 1, so reading it back does not return the number that
    // was set.
    ekinput_set_opt(in, EKINPUT_OPT_USE_REL_COORDS, 7);
    EXPECT_EQ(ekinput_get_opt(in, EKINPUT_OPT_USE_REL_COORDS), 1);
    ekinput_point pt = {};
    Output output;
    /* From the initial -1: x 0 + 40 clamps nowhere; then +90 stops at the maximum 100. y has no maximum. */
    feed(feeder, {{EV_REL, REL_X, 41}, {EV_REL, REL_Y, 7}, {EV_ABS, ABS_X, 3}, {EV_SYN, SYN_REPORT, 0},
                  {EV_REL, REL_X, 90}, {EV_REL, REL_Y, 5000}, {EV_REL, REL_WHEEL, 2}, {EV_SYN, SYN_REPORT, 0},
                  {EV_REL, REL_X, -500}, {EV_SYN, SYN_REPORT, 0}});
    arm();
    // The three reports were fed together and each read takes exactly one of them, which lets a
    // single arm() serve all three reads.
    ASSERT_EQ(ekinput_read_point(in, &pt), 0);
    // -1 + 41 = 40. The ABS_X 3 in the same report has no effect while relative coordinates are in
    // use.
    EXPECT_EQ(pt.x, 40);
    EXPECT_EQ(pt.y, 6);
    ASSERT_EQ(ekinput_read_point(in, &pt), 0);
    // 40 + 90 = 130 is held to the maximum 100, and y goes from 6 to 5006 unhindered.
    EXPECT_EQ(pt.x, 100);
    EXPECT_EQ(pt.y, 5006);
    ASSERT_EQ(ekinput_read_point(in, &pt), 0);
    // 100 - 500 = -400 is held to the minimum 0, so the lower limit applies even where a maximum
    // exists too.
    EXPECT_EQ(pt.x, 0);
    output.finish();
    // One line on standard output for each REL_Y event; the third report has none. The wheel event
    // goes to the error output and does not spoil the report it is in.
    EXPECT_EQ(output.out(), "GOT REL Y\nGOT REL Y\n");
    EXPECT_EQ(output.err(), "[ekinput] unexpected REL event: 08 02\n");
}

/* Moves on an axis without a maximum add up to the integer limit and stay there instead of wrapping round
 * (a wrapped sum came out negative and was clamped to the minimum 0). */
TEST_F(InputTest, RelativeMovesSaturate)
{
    // Without abs lines neither axis has a maximum, so the integer range is the only upper limit.
    addDevice("dev/input/event3", "name=mouse\nev=EV_SYN EV_KEY EV_REL\nrel=REL_X REL_Y\nkey=BTN_0\n");
    InputFeeder feeder(root.emu(), "dev/input/event3");
    ekinput *in = open("/dev/input/event3");
    ASSERT_TRUE(in);
    ekinput_set_opt(in, EKINPUT_OPT_USE_REL_COORDS, 1);
    ekinput_point pt = {};
    Output output;
    feed(feeder, {{EV_REL, REL_X, INT_MAX}, {EV_SYN, SYN_REPORT, 0},
                  {EV_REL, REL_X, INT_MAX}, {EV_REL, REL_Y, INT_MAX}, {EV_SYN, SYN_REPORT, 0},
                  {EV_REL, REL_X, 1}, {EV_REL, REL_Y, INT_MAX}, {EV_SYN, SYN_REPORT, 0},
                  {EV_REL, REL_X, -10}, {EV_REL, REL_Y, INT_MIN}, {EV_SYN, SYN_REPORT, 0}});
    arm();
    // Each read overwrites pt, and pt also carries the caller's values into the next read, so the
    // results are copied out and compared once the capture has ended.
    ekinput_point got[4];
    for (ekinput_point &p : got) {
        ASSERT_EQ(ekinput_read_point(in, &pt), 0);
        p = pt;
    }
    output.finish();
    // -1 + INT_MAX still fits and must come out exact. The next move adds INT_MAX again and passes
    // the range, so it stops at INT_MAX.
    EXPECT_EQ(got[0].x, INT_MAX - 1) << "from the initial -1";
    EXPECT_EQ(got[1].x, INT_MAX);
    EXPECT_EQ(got[1].y, INT_MAX) << "from the caller's 0";
    EXPECT_EQ(got[2].x, INT_MAX);
    EXPECT_EQ(got[2].y, INT_MAX);
    EXPECT_EQ(got[3].x, INT_MAX - 10);
    // INT_MAX + INT_MIN is -1, which lies below the minimum and becomes 0. The x value beside it
    // drops by exactly 10, so a saturated axis still moves back normally.
    EXPECT_EQ(got[3].y, 0) << "down to the axis minimum";
}

/* Rotation of points at the integer limits stays in range. */
TEST_F(InputTest, RotatedPointsAtTheIntegerLimits)
{
    // The width of this x axis is 2147483647 + 2147483648 = 4294967295, about twice what an int
    // can hold.
    addDevice("dev/input/event3", "name=wide\nev=EV_SYN EV_KEY EV_ABS\nkey=BTN_TOUCH\n"
                                  "abs=ABS_X -2147483648 2147483647 0 0 0\nabs=ABS_Y 0 2000 0 0 0\n");
    InputFeeder feeder(root.emu(), "dev/input/event3");
    ekinput *in = open("/dev/input/event3");
    ASSERT_TRUE(in);
    EXPECT_EQ(ekinput_get_xres(in), INT_MAX) << "maximum - minimum, held to the range";
    ekinput_set_opt(in, EKINPUT_OPT_ROTATION_ANGLE, 180);
    ekinput_point pt = {};
    feed(feeder, {{EV_ABS, ABS_X, INT_MIN}, {EV_ABS, ABS_Y, 10}, {EV_SYN, SYN_REPORT, 0}});
    arm();
    Output quiet;
    ASSERT_EQ(ekinput_read_point(in, &pt), 0);
    quiet.finish();
    /* A negative x is replaced by the previous -1; x.res - (-1) is past the range. */
    EXPECT_EQ(pt.x, INT_MAX);
    // The y axis is ordinary and shows that the turn by 180 degrees still works beside the
    // saturated x: 2000 - 10 = 1990.
    EXPECT_EQ(pt.y, 1990);
}

TEST_F(InputTest, UnexpectedEventsAreLoggedAndSkipped)
{
    // Events are fed to event0 but read through touchscreen0. They arrive, so both names lead to
    // the same node.
    InputFeeder feeder(root.emu(), "dev/input/event0");
    ekinput *in = open("/dev/input/touchscreen0");
    ASSERT_TRUE(in);
    ekinput_set_full_log(in, 1);
    // Of these events only BTN_TOUCH counts as data. The SYN codes other than SYN_REPORT do not
    // close a report, so the read runs on to the last event.
    feed(feeder, {{EV_SYN, SYN_CONFIG, 0}, {EV_SYN, SYN_MT_REPORT, 0}, {EV_SYN, SYN_DROPPED, 0},
                  {EV_ABS, ABS_MT_POSITION_X, 10}, {EV_MSC, MSC_SCAN, 7}, {EV_KEY, BTN_TOUCH, 1},
                  {EV_SYN, SYN_REPORT, 0}});
    ekinput_point pt = {};
    // A marker value: no usable axis event comes, so the read must hand back the caller's x
    // unchanged.
    pt.x = 5;
    arm();
    Output output;
    ASSERT_EQ(ekinput_read_point(in, &pt), 0);
    output.finish();
    EXPECT_EQ(pt.on, 1);
    EXPECT_EQ(pt.x, 5);
    // With the full log on, each event prints its "ev:" line before it is handled. That line shows
    // type and code in hexadecimal and the value in decimal, so code 0035 is the 53 named in the
    // line after it. The axis warning comes from the read, since capturing began after the open.
    EXPECT_EQ(output.err(), "[ekinput] Warning: input device has no axis\n"
                            "[ekinput] ev: 00, 0001, 0\n"
                            "[ekinput] SYN_CONFIG\n"
                            "[ekinput] ev: 00, 0002, 0\n"
                            "[ekinput] SYN_MT_REPORT\n"
                            "[ekinput] ev: 00, 0003, 0\n"
                            "[ekinput] Unexpected synchro event\n"
                            "[ekinput] ev: 03, 0035, 10\n"
                            "[ekinput] unexpected absolute event 53\n"
                            "[ekinput] ev: 04, 0004, 7\n"
                            "[ekinput] UNEXPECTED EVENT: type=0x0004, code=0x0004, value=0x00000007\n"
                            "[ekinput] ev: 01, 014A, 1\n"
                            "[ekinput] ev: 00, 0000, 0\n");
}

TEST_F(InputTest, Keys)
{
    InputFeeder feeder(root.emu(), "dev/input/event2");
    ekinput *in = open("/dev/input/event2");
    ASSERT_TRUE(in);
    ekinput_key key = {};
    Output output;
    /* A report before any key does not end the read; scan codes are skipped; the last key before the report
     * is the one delivered. */
    feed(feeder, {{EV_SYN, SYN_REPORT, 0}, {EV_MSC, MSC_SCAN, 9}, {EV_KEY, KEY_LEFT, 1}, {EV_KEY, KEY_POWER, 1},
                  {EV_ABS, ABS_X, 1}, {EV_SYN, SYN_REPORT, 0}, {EV_KEY, KEY_POWER, 0}, {EV_SYN, SYN_REPORT, 0}});
    arm();
    // The first read passes over the empty report, KEY_LEFT and the scan code and delivers the
    // press of KEY_POWER; the release is left in the node for the second read.
    ASSERT_EQ(ekinput_read_key(in, &key), 0);
    EXPECT_EQ(key.code, unsigned(KEY_POWER));
    EXPECT_EQ(key.on, 1);
    EXPECT_NE(key.time.tv_sec, 0);
    ASSERT_EQ(ekinput_read_key(in, &key), 0);
    EXPECT_EQ(key.code, unsigned(KEY_POWER));
    EXPECT_EQ(key.on, 0);
    output.finish();
    // Exactly one line: key reads drop scan codes silently but log the stray absolute event. Point
    // reads, in contrast, log scan codes as unexpected.
    EXPECT_EQ(output.err(), "[ekinput] UNEXPECTED EVENT:type=0x0003, code=0x0000, value=0x00000001\n");
}

TEST_F(InputTest, TimeOutThenAbortCallback)
{
    InputFeeder feeder(root.emu(), "dev/input/event1");
    ekinput *in = open("/dev/input/event1");
    ASSERT_TRUE(in);
    ekinput_point pt = {};

    /* No events: after half a second the callback is asked, and stops the read. */
    ekinput_set_timeout_us(in, 500000);
    arm(1);
    auto start = Clock::now();
    EXPECT_EQ(ekinput_read_point(in, &pt), 0);
    // The limit is slightly under the half second that was set, to leave room for timer rounding.
    // No upper limit is checked, as a loaded machine may be late.
    EXPECT_GE(secondsSince(start), 0.45);
    EXPECT_EQ(g_abort_calls, 1);
    // A read stopped by the callback returns 0 like a read with data, so this query is how a
    // caller learns that the time ran out.
    EXPECT_EQ(ekinput_is_timeout(in), 1);

    /* Later waits have no limit: a point fed after 0.7 s arrives without the callback being asked. */
    std::thread later([&feeder] {
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        feeder.send(EV_ABS, ABS_X, 9);
        feeder.syn();
    });
    // With arm(1) a single call of the callback would end the read before the point comes, so x =
    // 9 and a count of 0 together prove that it was not asked.
    arm(1);
    EXPECT_EQ(ekinput_read_point(in, &pt), 0);
    later.join();
    EXPECT_EQ(g_abort_calls, 0);
    EXPECT_EQ(pt.x, 9);
    EXPECT_EQ(ekinput_is_timeout(in), 0);

    /* An event before the time-out clears it; the time then acts as a poll interval. */
    ekinput_set_timeout_us(in, 300000);
    feed(feeder, {{EV_ABS, ABS_X, 11}, {EV_SYN, SYN_REPORT, 0}});
    // The first read finds its event waiting and asks nothing, so all three calls belong to the
    // second read: 3 x 0.3 s = 0.9 s, checked below as at least 0.85.
    arm(3);
    EXPECT_EQ(ekinput_read_point(in, &pt), 0);
    EXPECT_EQ(pt.x, 11);
    EXPECT_EQ(ekinput_is_timeout(in), 0);
    start = Clock::now();
    EXPECT_EQ(ekinput_read_point(in, &pt), 0);
    EXPECT_EQ(g_abort_calls, 3) << "asked at every poll until it answers 1";
    EXPECT_GE(secondsSince(start), 0.85);
    // The event had already cleared the time-out, so being stopped by the callback later does not
    // count as one.
    EXPECT_EQ(ekinput_is_timeout(in), 0);
}

// A handler is needed even though it does nothing: by default SIGUSR1 ends the process, and an
// ignored signal would not interrupt a waiting call.
void ignoreSignal(int) {}

TEST_F(InputTest, SignalsReachTheAbortCallbackWhenAccepted)
{
    InputFeeder feeder(root.emu(), "dev/input/event1");
    ekinput *in = open("/dev/input/event1");
    ASSERT_TRUE(in);
    // Periodic polling set by open() is switched off, so a call of the callback in this test can
    // only come from a signal.
    ekinput_set_poll_us(in, 0);
    // The zeroed structure leaves out SA_RESTART. With that flag the system could resume an
    // interrupted read by itself and the library would never see the signal.
    struct sigaction action = {}, previous;
    action.sa_handler = ignoreSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGUSR1, &action, &previous);
    // The signal must hit the thread that is waiting. One sent to the whole process could be
    // handled by the signalling thread and leave the read undisturbed.
    const pthread_t reader = pthread_self();
    std::atomic<bool> returned;
    /* Signals until the read returns, in case one arrives before the reader waits. */
    auto interrupt = [reader, &returned] {
        // The flag is looked at again after the sleep, so that a read which returned in the
        // meantime is normally not followed by another signal.
        while (!returned) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            if (!returned)
                pthread_kill(reader, SIGUSR1);
        }
    };

    for (int accept : {1, 0}) {
        SCOPED_TRACE(accept);
        ekinput_set_opt(in, EKINPUT_OPT_ACCEPT_SIGNALS, accept);
        EXPECT_EQ(ekinput_get_opt(in, EKINPUT_OPT_ACCEPT_SIGNALS), accept);
        arm(1);
        // Must be reset before the thread starts, or the loop would end at once and nothing would
        // interrupt the read.
        returned = false;
        std::thread signaller(interrupt);
        ekinput_point pt = {};
        const int result = ekinput_read_point(in, &pt);
        returned = true;
        // The old thread has to be gone before the next round, where its signals would disturb a
        // read with the other setting.
        signaller.join();
        // Accepted signals lead to the callback, whose 1 ends the read with 0. Otherwise the
        // interruption is an error: -1, and the callback is not asked.
        EXPECT_EQ(result, accept ? 0 : -1);
        EXPECT_EQ(g_abort_calls, accept ? 1 : 0);
    }
    sigaction(SIGUSR1, &previous, nullptr);
}

TEST_F(InputTest, ReadFailsWhenTheDeviceGoesAway)
{
    // Held by pointer so that it can be destroyed in the middle of the test, while the device
    // handle stays open.
    auto feeder = std::make_unique<InputFeeder>(root.emu(), "dev/input/event1");
    ekinput *in = open("/dev/input/event1");
    ASSERT_TRUE(in);
    // Even with signals accepted, the loss of the device must be reported as a failure and not
    // taken for an interruption that is worth another try.
    ekinput_set_opt(in, EKINPUT_OPT_ACCEPT_SIGNALS, 1);
    feeder.reset();
    arm();
    ekinput_point pt = {};
    Output output;
    EXPECT_EQ(ekinput_read_point(in, &pt), -1);
    output.finish();
    EXPECT_EQ(output.err(), "[ekinput] failed to read input event\n");
}

TEST_F(InputTest, Grab)
{
    ekinput *in = open("/dev/input/event2");
    ekinput *other = open("/dev/input/event2");
    ASSERT_TRUE(in && other);
    Output output;
    // The two handles share one node, and a grab belongs to a handle: releasing without holding
    // gives -EINVAL, and grabbing while the other holds it gives -EBUSY. Errors come back as
    // negative errno values, and the order of the calls gives the order of the two log lines.
    EXPECT_EQ(ekinput_grab(other, 0), -EINVAL);
    EXPECT_EQ(ekinput_grab(in, 1), 0);
    EXPECT_EQ(ekinput_grab(other, 1), -EBUSY);
    EXPECT_EQ(ekinput_grab(in, 0), 0);
    output.finish();
    EXPECT_EQ(output.err(), "[ekinput] failed to un-grab event device: Invalid argument\n"
                            "[ekinput] failed to grab event device: Device or resource busy\n");
}

TEST_F(InputTest, DeviceEnumerationAndSearch)
{
    // Enumerating devices changes the working directory and leaves it there, so the test returns
    // to this directory after each call that enumerates.
    char saved[PATH_MAX];
    ASSERT_TRUE(getcwd(saved, sizeof saved));
    ekinput_dev_name *list = ekinput_get_device_names(nullptr);
    char cwd[PATH_MAX];
    ASSERT_TRUE(getcwd(cwd, sizeof cwd));
    EXPECT_EQ(chdir(saved), 0);
    ASSERT_NE(list, nullptr);
    // getcwd() reports a path without symbolic links, so the expected path must be resolved too
    // before the two can be compared as text.
    char expectedDir[PATH_MAX];
    ASSERT_TRUE(realpath(root.path("/dev/input").c_str(), expectedDir));
    EXPECT_STREQ(cwd, expectedDir);

    std::vector<std::pair<std::string, std::string>> found;
    // The list has no count; an entry with a null device ends it.
    for (ekinput_dev_name *e = list; e->device; e++)
        found.emplace_back(e->device, e->name);
    EXPECT_EQ(found, (std::vector<std::pair<std::string, std::string>>{{"/dev/input/event0", "cyttsp5_mt"},
                                                                         {"/dev/input/event1", "Wacom I2C Digitizer"},
                                                                         {"/dev/input/event2", "gpio-keys"}}));
    // The text is a regular expression matched anywhere in the name, so "I2C Dig" finds "Wacom I2C
    // Digitizer". Anchors work: "^keys" does not find "gpio-keys".
    ekinput_dev_name *wacom = ekinput_search_device(list, "I2C Dig");
    ASSERT_NE(wacom, nullptr);
    EXPECT_STREQ(wacom->device, "/dev/input/event1");
    // The result points into the list itself and is no longer valid once the list is freed.
    EXPECT_EQ(ekinput_search_device(list, "^gpio-keys$"), list + 2);
    EXPECT_EQ(ekinput_search_device(list, "^keys"), nullptr);
    Output badRegex;
    // In a basic regular expression \( opens a group, which is never closed here, so the pattern
    // cannot be compiled. The search then answers null, as it does for no match.
    EXPECT_EQ(ekinput_search_device(list, "cyttsp5\\("), nullptr);
    badRegex.finish();
    // Only the start is compared, because the rest of the line is the C library's own wording.
    EXPECT_EQ(badRegex.err().rfind("[ekinput] regcomp failed: ", 0), 0u) << badRegex.err();
    ekinput_free_device_names(list);

    ekinput *keys = ekinput_init_from_name("gpio", nullptr);
    EXPECT_EQ(chdir(saved), 0);
    ASSERT_NE(keys, nullptr);
    handles.push_back(keys);
    EXPECT_STREQ(ekinput_get_dev(keys), "/dev/input/event2");

    Output output;
    // The two failures log differently: a name that matches no device gives one line, while an
    // unreachable directory gives the cause and then the failed enumeration.
    EXPECT_EQ(ekinput_init_from_name("joystick", nullptr), nullptr);
    EXPECT_EQ(ekinput_init_from_name("gpio", "/dev/nowhere"), nullptr);
    output.finish();
    EXPECT_EQ(chdir(saved), 0);
    EXPECT_EQ(output.err(), "[ekinput] failed to find device by name: joystick\n"
                            "[ekinput] failed to change to /dev/nowhere\n"
                            "[ekinput] failed to enumerate devices\n");
}

TEST(InputKeyNames, TableOfLinuxKeyNames)
{
    // One entry for each code from 0 to KEY_MAX (767), so a key code can index the table directly.
    // Codes without a key name hold null.
    EXPECT_EQ(ekinput_n_key_names, 768u);
    EXPECT_STREQ(ekinput_key_names[KEY_ESC], "KEY_ESC");
    EXPECT_STREQ(ekinput_key_names[KEY_POWER], "KEY_POWER");
    EXPECT_EQ(ekinput_key_names[BTN_0], nullptr) << "buttons are not keys";
    EXPECT_EQ(ekinput_get_key_code("KEY_ESC"), 1u);
    EXPECT_EQ(ekinput_get_key_code("KEY_NUMERIC_POUND"), 523u);
    // 0 is both the code of KEY_RESERVED and the answer for an unknown name, so a caller cannot
    // tell them apart. KEY_MAX is a limit and not a key, and gets 0 too.
    EXPECT_EQ(ekinput_get_key_code("KEY_RESERVED"), 0u);
    EXPECT_EQ(ekinput_get_key_code("KEY_MAX"), 0u);
    EXPECT_EQ(ekinput_get_key_code("KEY_NONSENSE"), 0u);
    // Looking up each stored name must lead back to its own index, which would fail if one name
    // stood at two codes.
    for (unsigned code = 0; code < ekinput_n_key_names; code++)
        if (ekinput_key_names[code]) {
            EXPECT_EQ(ekinput_get_key_code(ekinput_key_names[code]), code) << ekinput_key_names[code];
        }
}

} // namespace
