/* Fixture of the tests that draw: the SDK variant under test comes from the program's link. */
#ifndef NOTEVA_TESTS_SDK_DISPLAY_TEST_H
#define NOTEVA_TESTS_SDK_DISPLAY_TEST_H

#include "ekdraw.h"
#include "ekep.h"
#include "sdk_support.h"

/* A fresh root with the controller open and the drawing module attached to it. */
class DisplayTest : public testing::Test
{
protected:
    void SetUp() override
    {
        Output quiet;
        ep = ekep_init(nullptr, nullptr, nullptr);
        draw = ekdraw_init(nullptr, nullptr);
        quiet.finish();
        ASSERT_NE(ep, nullptr);
        ASSERT_NE(draw, nullptr);
        ekdraw_set_ekep(draw, ep);
    }
    void TearDown() override
    {
        if (draw)
            ekdraw_free(draw);
        if (ep)
            ekep_free(ep);
    }

    SdkRoot root;
    ekep *ep = nullptr;
    ekdraw *draw = nullptr;
};

#endif
