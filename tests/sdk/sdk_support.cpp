#include "sdk_support.h"

#include "preload.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <unistd.h>

void SdkRoot::remove(const std::string &devicePath) const
{
    unlink(path(devicePath).c_str());
}

std::vector<std::string> SdkRoot::requests() const
{
    return m_emu.requests();
}

std::vector<std::map<std::string, long>> SdkRoot::updates() const
{
    std::vector<std::map<std::string, long>> result;
    for (const std::string &line : requests()) {
        if (line.rfind("top=", 0) != 0)
            continue;
        std::map<std::string, long> fields;
        std::istringstream words(line);
        for (std::string word; words >> word;) {
            size_t eq = word.find('=');
            // The words of an update line must be key=number, because std::stol throws where it
            // finds no number.
            fields[word.substr(0, eq)] = std::stol(word.substr(eq + 1));
        }
        result.push_back(fields);
    }
    return result;
}

Output::Output()
{
    // Text buffered earlier goes to the real streams here and so stays out of the capture.
    std::fflush(nullptr);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
}

Output::~Output()
{
    finish();
}

void Output::finish()
{
    // The destructor calls this again after an explicit finish(), and a capture can be fetched
    // only once.
    if (!m_running)
        return;
    m_running = false;
    std::fflush(nullptr);
    m_out = testing::internal::GetCapturedStdout();
    m_err = normaliseSdkLines(testing::internal::GetCapturedStderr());
}

std::string normaliseSdkLines(const std::string &text)
{
    std::string out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        end = (end == std::string::npos) ? text.size() : end + 1;
        std::string line = text.substr(pos, end - pos);
        pos = end;
        /* "[" tag padded to 8, " ", line number right-aligned in 4, "] " */
        if (line.size() >= 16 && line[0] == '[' && line[9] == ' ' && line.compare(14, 2, "] ") == 0) {
            std::string tag = line.substr(1, 8);
            std::string number = line.substr(10, 4);
            size_t tagEnd = tag.find_last_not_of(' ');
            // The first space must come after the last letter, so "a b" fails; a tag of eight
            // letters has no space, and npos passes the test.
            bool tagOk = tagEnd != std::string::npos && tag.find(' ') >= tagEnd + 1;
            size_t digits = number.find_first_not_of(' ');
            bool numberOk = digits != std::string::npos;
            // After the leading spaces only digits may follow, so a left-aligned "12  " is
            // refused.
            for (size_t i = digits; numberOk && i < number.size(); i++)
                numberOk = std::isdigit(static_cast<unsigned char>(number[i])) != 0;
            if (tagOk && numberOk) {
                // The number is dropped: "[ab         12] text" becomes "[ab] text".
                out += "[" + tag.substr(0, tagEnd + 1) + "] " + line.substr(16);
                continue;
            }
        }
        out += line;
    }
    return out;
}

/* The SDK reaches the emulated device through the preloaded ioctl library; a run started without it
 * (by hand, or by test discovery) starts itself again with it. */
int main(int argc, char **argv)
{
    if (!Preload::active(EMULATOR_IOCTL_LIB)) {
        Preload::set(EMULATOR_IOCTL_LIB);
        execv("/proc/self/exe", argv);
        std::perror("execv");
        return 1;
    }
    testing::InitGoogleTest(&argc, argv);
    // Under a user-mode emulator (the armhf build on a PC) a death test cannot start the program again, so
    // there GTEST_DEATH_TEST_STYLE chooses to fork instead.
    if (!getenv("GTEST_DEATH_TEST_STYLE"))
        testing::FLAGS_gtest_death_test_style = "threadsafe";
    return RUN_ALL_TESTS();
}
