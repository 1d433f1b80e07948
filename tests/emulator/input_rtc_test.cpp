// Input devices and the hardware clock of a fresh root, as programs query them.
#include "emuroot.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <linux/input.h>
#include <linux/rtc.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// Queries a fresh emulated root as a program would: device paths are opened through the root, then
// driven with evdev and rtc ioctls, read() and poll(). The input tests share a fixture that owns
// the root, one feeder for each of three event nodes, and the descriptors from openNode, which
// TearDown closes while the root still exists. The rtc tests each make their own root and steer
// its clock by an offset or a halt. Capability and key bits come back as arrays of longs: with
// 64-bit longs, BTN_TOUCH, which is 330, is bit 10 of element 5.
bool testBit(const unsigned long *bits, int bit)
{
    return bits[bit / (8 * sizeof(long))] & (1UL << (bit % (8 * sizeof(long))));
}

class Input : public ::testing::Test
{
protected:
    // Opens without blocking, so a read with nothing queued fails instead of hanging the test. A
    // failed open is recorded but does not stop the test: -1 is stored and returned, and the later
    // ioctls and the close fail on it.
    int openNode(const std::string &node)
    {
        int fd = open(root.file(node).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        EXPECT_GE(fd, 0) << node;
        fds.push_back(fd);
        return fd;
    }
    void TearDown() override
    {
        for (int fd : fds)
            close(fd);
    }

    // Must stay ahead of the feeders: members are built in declaration order and the feeders are
    // given this root, and they are destroyed before it.
    EmuRoot root;
    // The devices exist while someone feeds them.
    InputFeeder touch{root, "dev/input/event0"}, pen{root, "dev/input/event1"}, keys{root, "dev/input/event2"};
    std::vector<int> fds;
};

TEST_F(Input, DevicesDescribeThemselves)
{
    struct Case {
        const char *node, *name;
        int key;            // a key the device has
        int abs;            // an axis it has, -1 for none
        int min, max, res;  // that axis
    } cases[] = {
        {"dev/input/touchscreen0", "cyttsp5_mt", BTN_TOUCH, ABS_MT_POSITION_X, 0, 1403, 0},
        {"dev/input/event1", "Wacom I2C Digitizer", BTN_TOOL_PEN, ABS_TILT_X, -9000, 9000, 5730},
        {"dev/input/event2", "gpio-keys", KEY_POWER, -1, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.node);
        int fd = openNode(c.node);
        int version = 0;
        EXPECT_EQ(ioctl(fd, EVIOCGVERSION, &version), 0);
        EXPECT_EQ(version, EV_VERSION);

        char name[256] = {};
        // The returned length counts the terminating NUL, so "gpio-keys" gives 10.
        EXPECT_EQ(ioctl(fd, EVIOCGNAME(sizeof name), name), int(strlen(c.name) + 1));
        EXPECT_STREQ(name, c.name);
        // Four bytes are offered but only three are asked for. The last 'x' must survive, which
        // shows that nothing is written past the requested length.
        char shortName[4] = {'x', 'x', 'x', 'x'};
        EXPECT_EQ(ioctl(fd, EVIOCGNAME(3), shortName), 3) << "cut to the caller's length";
        EXPECT_EQ(shortName[3], 'x');

        input_id id{};
        EXPECT_EQ(ioctl(fd, EVIOCGID, &id), 0);
        // The two devices with an axis in the table are also the two on the I2C bus, so the axis
        // column decides the expected bus type.
        EXPECT_EQ(id.bustype, c.abs >= 0 ? BUS_I2C : BUS_HOST);

        unsigned long types[1] = {}, keybits[3072 / sizeof(long)] = {};
        EXPECT_GT(ioctl(fd, EVIOCGBIT(0, sizeof types), types), 0);
        EXPECT_TRUE(testBit(types, EV_KEY));
        EXPECT_EQ(testBit(types, EV_ABS), c.abs >= 0);
        // The buffer is far larger than the key bitmap. The result must be the size of the bitmap,
        // 768 / 8 = 96 bytes, and not the size of the buffer.
        EXPECT_EQ(ioctl(fd, EVIOCGBIT(EV_KEY, sizeof keybits), keybits), int(KEY_CNT / 8));
        EXPECT_TRUE(testBit(keybits, c.key));
        EXPECT_FALSE(testBit(keybits, KEY_A));

        input_absinfo abs{};
        if (c.abs >= 0) {
            unsigned long absbits[1] = {};
            EXPECT_GT(ioctl(fd, EVIOCGBIT(EV_ABS, sizeof absbits), absbits), 0);
            EXPECT_TRUE(testBit(absbits, c.abs));
            ASSERT_EQ(ioctl(fd, EVIOCGABS(c.abs), &abs), 0);
            EXPECT_EQ(abs.minimum, c.min);
            EXPECT_EQ(abs.maximum, c.max);
            EXPECT_EQ(abs.resolution, c.res);
            unsigned long props[1] = {};
            EXPECT_GE(ioctl(fd, EVIOCGPROP(sizeof props), props), 0);
            EXPECT_TRUE(testBit(props, INPUT_PROP_DIRECT));
        } else {
            errno = 0;
            EXPECT_EQ(ioctl(fd, EVIOCGABS(ABS_X), &abs), -1) << "a device without axes";
            EXPECT_EQ(errno, EINVAL);
        }

        char phys[64];
        errno = 0;
        EXPECT_EQ(ioctl(fd, EVIOCGPHYS(sizeof phys), phys), -1);
        EXPECT_EQ(errno, ENOENT);
        unsigned long state[KEY_CNT / (8 * sizeof(long))];
        // Filled with ones first, so a clear bit afterwards can only come from the ioctl having
        // written the state.
        memset(state, 0xff, sizeof state);
        EXPECT_GE(ioctl(fd, EVIOCGKEY(sizeof state), state), 0);
        EXPECT_FALSE(testBit(state, c.key)) << "no key is held";
    }
}

TEST_F(Input, TouchSlotsStartEmpty)
{
    int fd = openNode("dev/input/event0");
    // The request starts with the axis code and is followed by one value per slot. Its size sets
    // how many slots are asked for: (44 - 4) / 4 = 10.
    struct {
        __u32 code;
        __s32 values[10];
    } slots{};
    slots.code = ABS_MT_TRACKING_ID;
    ASSERT_EQ(ioctl(fd, EVIOCGMTSLOTS(sizeof slots), &slots), 0);
    // A tracking id of -1 means that no contact uses the slot; 0 would be a valid contact.
    for (__s32 v : slots.values)
        EXPECT_EQ(v, -1);
    slots.code = ABS_MT_POSITION_X;
    ASSERT_EQ(ioctl(fd, EVIOCGMTSLOTS(sizeof slots), &slots), 0);
    EXPECT_EQ(slots.values[0], 0);
}

TEST_F(Input, OnlyOneDescriptorHoldsAGrab)
{
    int first = openNode("dev/input/event1");
    int second = openNode("dev/input/event1");
    errno = 0;
    EXPECT_EQ(ioctl(second, EVIOCGRAB, 0), -1) << "releasing what is not grabbed";
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(ioctl(first, EVIOCGRAB, 1), 0);
    errno = 0;
    EXPECT_EQ(ioctl(second, EVIOCGRAB, 1), -1);
    EXPECT_EQ(errno, EBUSY);
    // The refused release must not disturb the grab of the other descriptor, whose own release on
    // the next line still has to succeed.
    EXPECT_EQ(ioctl(second, EVIOCGRAB, 0), -1);
    EXPECT_EQ(ioctl(first, EVIOCGRAB, 0), 0);
    EXPECT_EQ(ioctl(second, EVIOCGRAB, 1), 0);

    // A closed grabber lets go.
    close(second);
    // The closed number is free for the next open to take, so leaving it in the list would make
    // TearDown close it twice.
    fds.pop_back();
    int third = openNode("dev/input/event1");
    EXPECT_EQ(ioctl(third, EVIOCGRAB, 1), 0);
    EXPECT_EQ(ioctl(first, EVIOCGRAB, 1), -1);
}

TEST_F(Input, FedEventsArriveAsNativeRecords)
{
    int fd = openNode("dev/input/event2");
    // The node is opened before anything is sent, since an evdev reader receives only events that
    // arrive after its open.
    ASSERT_TRUE(keys.send(EV_KEY, KEY_POWER, 1));
    ASSERT_TRUE(keys.syn());
    input_event ev[2];
    // One read must return both records, the key and the report that ends it. The descriptor does
    // not block, so missing events fail here at once.
    ASSERT_EQ(read(fd, ev, sizeof ev), ssize_t(sizeof ev));
    EXPECT_EQ(ev[0].type, EV_KEY);
    EXPECT_EQ(ev[0].code, KEY_POWER);
    EXPECT_EQ(ev[0].value, 1);
    EXPECT_EQ(ev[1].type, EV_SYN);
    EXPECT_EQ(ev[1].code, SYN_REPORT);
}

TEST(Rtc, ReadsHostTimePlusOffset)
{
    EmuRoot root;
    // 400 days and 17 seconds, 34560017 in all: enough to change the year as well as the seconds,
    // so an ignored offset cannot pass.
    const long offset = 86400L * 400 + 17;
    root.setRtcOffset(offset);
    int fd = open(root.file("/dev/rtc").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    time_t before = time(nullptr);
    rtc_time rt{};
    ASSERT_EQ(ioctl(fd, RTC_RD_TIME, &rt), 0);
    time_t after = time(nullptr);
    tm t{};
    t.tm_sec = rt.tm_sec;
    t.tm_min = rt.tm_min;
    t.tm_hour = rt.tm_hour;
    t.tm_mday = rt.tm_mday;
    t.tm_mon = rt.tm_mon;
    t.tm_year = rt.tm_year;
    // rtc_time counts years from 1900 and months from 0 just as tm does, so the fields copy over
    // unchanged, and timegm reads them as UTC. The host time is taken on both sides of the ioctl
    // because a second may pass in between.
    time_t read = timegm(&t);
    EXPECT_GE(read, before + offset);
    EXPECT_LE(read, after + offset);

    // Setting the clock keeps the new time for later readers.
    rt.tm_year = 130; // 2030
    ASSERT_EQ(ioctl(fd, RTC_SET_TIME, &rt), 0);
    rtc_time again{};
    ASSERT_EQ(ioctl(fd, RTC_RD_TIME, &again), 0);
    EXPECT_EQ(again.tm_year, 130);
    close(fd);
}

TEST(Rtc, InterruptReadWaitsForTheNextSecond)
{
    EmuRoot root;
    root.setRtcOffset(-3600);
    int fd = open(root.file("/dev/rtc").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ioctl(fd, RTC_UIE_ON, 0), 0);
    timespec start;
    clock_gettime(CLOCK_REALTIME, &start);
    unsigned int word = 0;
    ASSERT_EQ(read(fd, &word, sizeof word), ssize_t(sizeof word));
    timespec end;
    clock_gettime(CLOCK_REALTIME, &end);
    EXPECT_GT(end.tv_sec, start.tv_sec);
    EXPECT_TRUE(word & RTC_UF);
    // The interrupt word is an unsigned int, and a read too short to hold it is refused.
    char two[2];
    errno = 0;
    EXPECT_EQ(read(fd, two, sizeof two), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(ioctl(fd, RTC_UIE_OFF, 0), 0);
    close(fd);

    // The descriptor number, reused for a plain file, reads that file at once.
    root.writeFile("/tmp/plain", "abcd");
    int plain = open(root.file("/tmp/plain").c_str(), O_RDONLY);
    // open() returns the lowest free number, which is the one just closed. The four bytes read
    // below are also the size of an interrupt word, so a descriptor still treated as the clock
    // would show up here.
    ASSERT_EQ(plain, fd);
    char text[4];
    EXPECT_EQ(read(plain, text, sizeof text), 4);
    EXPECT_EQ(std::string(text, 4), "abcd");
    close(plain);
}

// Uses clock_gettime because time() may be served from a coarser clock that still reports the old
// second just after a boundary.
time_t preciseSeconds()
{
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return now.tv_sec;
}

// The update interrupt as a program waits for it with poll(): it comes at the second boundary, stays pending
// until read, and never comes while the oscillator is halted.
TEST(Rtc, PollWaitsForTheUpdateInterrupt)
{
    EmuRoot root;
    int fd = open(root.file("/dev/rtc").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ioctl(fd, RTC_UIE_ON, 0), 0);
    const time_t armed = preciseSeconds();
    pollfd p{fd, POLLIN, 0};
    // The next boundary is at most one second away, so two seconds leave room for a slow machine.
    ASSERT_EQ(poll(&p, 1, 2000), 1);
    EXPECT_EQ(p.revents, POLLIN);
    // Read just after the boundary, the rtc shows the new second.
    rtc_time rt{};
    ASSERT_EQ(ioctl(fd, RTC_RD_TIME, &rt), 0);
    // No offset is set on this root, so its seconds match those of the host. Armed in second 59,
    // the clock must show 0.
    EXPECT_EQ(rt.tm_sec, int((armed + 1) % 60));

    // Taken by the read at once; the next one is a second away.
    unsigned int word = 0;
    ASSERT_EQ(read(fd, &word, sizeof word), ssize_t(sizeof word));
    EXPECT_TRUE(word & RTC_UF);
    // Set to a stale value first, so the zero checked below proves that poll() cleared it.
    p.revents = POLLERR;
    EXPECT_EQ(poll(&p, 1, 0), 0);
    EXPECT_EQ(p.revents, 0);

    // Missed seconds leave one interrupt pending, which a read takes without waiting.
    root.setRtcHalted(true);
    const time_t halted = preciseSeconds();
    // 1300 ms is longer than a second, so a boundary passes during the wait, as the next line
    // confirms, and still nothing is reported.
    EXPECT_EQ(poll(&p, 1, 1300), 0);
    EXPECT_GT(preciseSeconds(), halted);
    ASSERT_EQ(fcntl(fd, F_SETFL, O_NONBLOCK), 0);
    errno = 0;
    EXPECT_EQ(read(fd, &word, sizeof word), -1);
    EXPECT_EQ(errno, EAGAIN);
    root.setRtcHalted(false);
    // The descriptor still does not block, so success means the interrupt was already pending when
    // the clock resumed.
    EXPECT_EQ(read(fd, &word, sizeof word), ssize_t(sizeof word));
    EXPECT_EQ(ioctl(fd, RTC_UIE_OFF, 0), 0);
    close(fd);
}

} // namespace
