// The kernel records the programs exchange with the device's drivers, as this build lays them out. The
// device is 32-bit ARM whose C library has a 32-bit long and time_t: its input events are 16 bytes and its
// fixed screen information 68. A PC build has the host's own layouts, which the emulated device answers in.
// The EPDC records hold only 32-bit fields and are the same everywhere; their sizes are also encoded in
// the request numbers the driver expects.
#include "epdc_abi.h"

#include <gtest/gtest.h>

#include <linux/fb.h>
#include <linux/input.h>

#include <cstddef>
#include <ctime>

namespace {

struct Layout {
    size_t longSize, timeSize;
    size_t eventSize, eventType, eventCode, eventValue;
    size_t fixScreenInfoSize;
};

#if defined(__arm__)
constexpr Layout expected{4, 4, 16, 8, 10, 12, 68};
#elif defined(__x86_64__)
constexpr Layout expected{8, 8, 24, 16, 18, 20, 80};
#else
#error "the kernel record layouts of this architecture are not known"
#endif

} // namespace

TEST(KernelRecords, LongTimeAndInputEventsHaveTheArchitecturesLayout)
{
    EXPECT_EQ(sizeof(long), expected.longSize);
    EXPECT_EQ(sizeof(time_t), expected.timeSize);
    EXPECT_EQ(sizeof(struct input_event), expected.eventSize);
    EXPECT_EQ(offsetof(struct input_event, type), expected.eventType);
    EXPECT_EQ(offsetof(struct input_event, code), expected.eventCode);
    EXPECT_EQ(offsetof(struct input_event, value), expected.eventValue);
    EXPECT_EQ(sizeof(struct fb_fix_screeninfo), expected.fixScreenInfoSize);
    EXPECT_EQ(sizeof(struct fb_var_screeninfo), 160u);
    EXPECT_EQ(sizeof(struct input_absinfo), 24u);
}

TEST(KernelRecords, EpdcRecordsAndRequestNumbersMatchTheDriver)
{
    EXPECT_EQ(sizeof(struct mxcfb_update_data), 72u);
    EXPECT_EQ(offsetof(struct mxcfb_update_data, waveform_mode), 16u);
    EXPECT_EQ(offsetof(struct mxcfb_update_data, temp), 28u);
    EXPECT_EQ(offsetof(struct mxcfb_update_data, alt_buffer_data), 44u);
    EXPECT_EQ(sizeof(struct mxcfb_update_marker_data), 8u);
    EXPECT_EQ(MXCFB_SEND_UPDATE, 0x4048462Eu);
    EXPECT_EQ(MXCFB_WAIT_FOR_UPDATE_COMPLETE, 0xC008462Fu);
    EXPECT_EQ(MXCFB_SET_TEMPERATURE, 0x4004462Cu);
    EXPECT_EQ(MXCFB_SET_PWRDOWN_DELAY, 0x40044630u);
    EXPECT_EQ(MXCFB_GET_PWRDOWN_DELAY, 0x80044631u);
    EXPECT_EQ(MXCFB_SET_UPDATE_SCHEME, 0x40044632u);
}
