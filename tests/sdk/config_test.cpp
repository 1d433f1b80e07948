/*
 * Tests the configuration reader by writing an ini text under a test root, opening one group of it
 * and reading keys back as text, integer, hex and I2C address. The open() helper writes the
 * default file and then passes a null path to ekconfig_init, which makes that file the one read.
 * The tests free the handles themselves, because the fixture has no TearDown. Where warnings
 * matter, an Output object is created before the calls and finished before its text is compared.
 */
#include "ekconfig.h"
#include "sdk_support.h"

namespace {

const char *const kIni = "/system/etc/eksdk.ini";

class ConfigTest : public testing::Test
{
protected:
    /* Writes the default file and opens group on it. */
    ekconfig *open(const std::string &text, const char *group = "libekdraw")
    {
        // The file has to exist before ekconfig_init runs, since a missing one gives a null
        // handle.
        root.write(kIni, text);
        return ekconfig_init(nullptr, group);
    }

    SdkRoot root;
};

TEST_F(ConfigTest, MissingOrMalformedFileFailsSilently)
{
    struct Case {
        const char *name;
        const char *text; /* nullptr: no file */
    } cases[] = {
        {"missing", nullptr},
        {"unclosed group", "[libekdraw\nfb=/dev/fb1\n"},
        {"key outside a group", "fb=/dev/fb1\n"},
        {"line without =", "[libekdraw]\nrotation\n"},
    };
    // The cases share one root, so each one replaces or removes the file that the case before it
    // left.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.text)
            root.write(kIni, c.text);
        else
            root.remove(kIni);
        Output output;
        EXPECT_EQ(ekconfig_init(nullptr, "libekdraw"), nullptr);
        output.finish();
        EXPECT_EQ(output.err(), "");
        EXPECT_EQ(output.out(), "");
    }
}

TEST_F(ConfigTest, EmptyFileLoadsAndEveryAccessorGivesItsDefault)
{
    // An empty file is not malformed: a handle comes back even though the group asked for is not
    // in the file.
    ekconfig *config = open("");
    ASSERT_NE(config, nullptr);
    EXPECT_STREQ(ekconfig_get_file_path(config), kIni);
    EXPECT_STREQ(ekconfig_get_group(config), "libekdraw");
    EXPECT_STREQ(ekconfig_get_str(config, "fb", "/dev/fb0"), "/dev/fb0");
    // A null default comes back as null, so callers can tell "not set" from an empty text.
    EXPECT_EQ(ekconfig_get_str(config, "font-name", nullptr), nullptr);
    EXPECT_EQ(ekconfig_get_int(config, "rotation", 7), 7);
    EXPECT_EQ(ekconfig_get_hex(config, "reg", 0x42), 0x42u);
    EXPECT_EQ(ekconfig_get_i2c_addr(config, "addr", 0x48), 0x48);
    ekconfig_free(config);
}

TEST_F(ConfigTest, FileGivenByNameIsReadThroughTheDeviceRoot)
{
    root.write("/tmp/other.ini", "[g]\nk=v\n");
    ekconfig *config = ekconfig_init("/tmp/other.ini", "g");
    ASSERT_NE(config, nullptr);
    // The path reported is the one passed in, without the location of the test root.
    EXPECT_STREQ(ekconfig_get_file_path(config), "/tmp/other.ini");
    EXPECT_STREQ(ekconfig_get_str(config, "k", "x"), "v");
    ekconfig_free(config);
}

TEST_F(ConfigTest, TypedAccessorsReadTheirGroupOnly)
{
    // The key "other" stands in a second group, so reading it through the libekdraw handle must
    // give the default -1 and not 5.
    ekconfig *config = open("[libekdraw]\nfb=/dev/fb1\nrotation=90\nbad=ninety\nreg=1f\nword=zz\n"
                            "[libekepaper]\nother=5\n");
    ASSERT_NE(config, nullptr);
    EXPECT_STREQ(ekconfig_get_str(config, "fb", "/dev/fb0"), "/dev/fb1");
    EXPECT_EQ(ekconfig_get_int(config, "rotation", 0), 90);
    EXPECT_EQ(ekconfig_get_int(config, "bad", 0), 0);
    EXPECT_EQ(ekconfig_get_int(config, "other", -1), -1);
    EXPECT_EQ(ekconfig_get_hex(config, "reg", 0), 0x1fu);
    /* Text that does not start with hex digits converts to 0 without a warning. */
    Output output;
    // The default 9 differs from 0, which shows that the 0 comes from the conversion and not from
    // the default.
    EXPECT_EQ(ekconfig_get_hex(config, "word", 9), 0u);
    output.finish();
    EXPECT_EQ(output.err(), "");
    ekconfig_free(config);
}

TEST_F(ConfigTest, MissingGroupGivesDefaults)
{
    ekconfig *config = open("[libekdraw]\nfb=/dev/fb1\n", "libekepaper");
    ASSERT_NE(config, nullptr);
    EXPECT_STREQ(ekconfig_get_str(config, "fb", "none"), "none");
    ekconfig_free(config);
}

TEST_F(ConfigTest, ValuesReadAreCachedAndDefaultsAreNot)
{
    ekconfig *config = open("[libekdraw]\nfont-name=Lucida\nrotation=90\nreg=0x10\naddr=0x50\n");
    ASSERT_NE(config, nullptr);
    EXPECT_STREQ(ekconfig_get_str(config, "font-name", "a"), "Lucida");
    const char *first = ekconfig_get_str(config, "font-name", "a");
    // Compares pointers, not characters: the second call must return the very same buffer although
    // its default differs.
    EXPECT_EQ(ekconfig_get_str(config, "font-name", "b"), first) << "the cached text itself";
    EXPECT_EQ(ekconfig_get_int(config, "rotation", 1), 90);
    EXPECT_EQ(ekconfig_get_int(config, "rotation", 2), 90);
    EXPECT_EQ(ekconfig_get_hex(config, "reg", 1), 0x10u);
    EXPECT_EQ(ekconfig_get_hex(config, "reg", 2), 0x10u);
    EXPECT_EQ(ekconfig_get_i2c_addr(config, "addr", 1), 0x50);
    EXPECT_EQ(ekconfig_get_i2c_addr(config, "addr", 2), 0x50);
    /* A missing key is looked up again each time, so each call gets its own default. */
    EXPECT_EQ(ekconfig_get_int(config, "crop-left", 3), 3);
    EXPECT_EQ(ekconfig_get_int(config, "crop-left", 4), 4);
    ekconfig_free(config);
}

TEST_F(ConfigTest, KeyReadWithAnotherTypeIsParsedForThatType)
{
    ekconfig *config = open("[libekdraw]\nrotation=90\n");
    ASSERT_NE(config, nullptr);
    EXPECT_STREQ(ekconfig_get_str(config, "rotation", "x"), "90");
    EXPECT_EQ(ekconfig_get_int(config, "rotation", 0), 90);
    // The third read shows that the integer read in between did not spoil the text kept for the
    // same key.
    EXPECT_STREQ(ekconfig_get_str(config, "rotation", "x"), "90");
    ekconfig_free(config);
}

TEST_F(ConfigTest, HexAndI2cAddressParsingWarnings)
{
    // Values are read as hex with or without 0x: 0x50 is 80, 7f is 127, the highest 7-bit address,
    // and 80 is 128, one too many. The value of huge has more than 16 digits and so does not fit
    // 64 bits.
    ekconfig *config = open("[libekdraw]\nhuge=FFFFFFFFFFFFFFFFFFFFFF\naddr=0x50\nhigh=80\nmax=7f\n");
    ASSERT_NE(config, nullptr);
    Output output;
    EXPECT_EQ(ekconfig_get_hex(config, "huge", 3), 3u);
    EXPECT_EQ(ekconfig_get_i2c_addr(config, "huge", 4), 4);
    EXPECT_EQ(ekconfig_get_i2c_addr(config, "addr", 0), 80);
    EXPECT_EQ(ekconfig_get_i2c_addr(config, "max", 0), 127);
    EXPECT_EQ(ekconfig_get_i2c_addr(config, "high", 5), 5);
    EXPECT_EQ(ekconfig_get_i2c_addr(config, "high", 6), 6) << "an out-of-range address is not cached";
    output.finish();
    // The range warning is expected twice, once for each read of high, because the refused address
    // is parsed again.
    EXPECT_EQ(output.err(), "[ekconfig] warning: failed to parse hex number for huge\n"
                            "[ekconfig] warning: failed to parse I2C hex address for huge\n"
                            "[ekconfig] warning: 7-bit I2C address out of range: 0x80\n"
                            "[ekconfig] warning: 7-bit I2C address out of range: 0x80\n");
    ekconfig_free(config);
}

TEST_F(ConfigTest, NullHandleOrGroupIsAProgrammingError)
{
    // With a readable file in place, the null group is the only thing wrong in the first call.
    root.write(kIni, "");
    EXPECT_DEATH(ekconfig_init(nullptr, nullptr), "group");
    EXPECT_DEATH(ekconfig_get_str(nullptr, "k", ""), "config");
    EXPECT_DEATH(ekconfig_get_int(nullptr, "k", 0), "config");
    EXPECT_DEATH(ekconfig_free(nullptr), "config");
}

} // namespace
