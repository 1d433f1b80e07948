/*
 * Builds a throwaway device tree for one test, points the environment variable at it and reads
 * back what the emulated hardware did. Settings go out as small text files or through scripts
 * under .emulator/, which have finished when the setter returns. Results come from parsing logs
 * and raw pixel files; the update log and panel are read only once the driver's queue has drained.
 * A failed file write or script ends the test program, while missing files read as empty or
 * fallback values. The variable is process-wide, so nested roots must end in reverse order.
 */
#include "emuroot.h"

#include <devroot.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <ftw.h>
#include <linux/input.h>
#include <map>
#include <sstream>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

// The panel image is one byte a pixel in rows of exactly 1872 bytes, without the padding that
// framebuffer lines have.
constexpr int PanelWidth = 1872;
constexpr int PanelHeight = 1404;

// Aborts instead of throwing, so callers need no error path. No destructor runs then, and the
// temporary root stays on disk.
[[noreturn]] void fail(const std::string &what)
{
    std::fprintf(stderr, "EmuRoot: %s\n", what.c_str());
    std::abort();
}

std::string makeRootScript()
{
    const char *env = std::getenv("NOTEVA_MAKE_ROOT");
    return env && *env ? env : NOTEVA_MAKE_ROOT_PATH;
}

// Empty lines are dropped, so a missing file, read as empty text, gives an empty list.
std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            out.push_back(line);
    return out;
}

// Callback for nftw(): remove() takes files and empty directories alike, and a nonzero result
// stops the walk.
int removeEntry(const char *path, const struct stat *, int, struct FTW *)
{
    return ::remove(path);
}

// Each channel is widened to 8 bits by repeating its top bits, so 31 and 63 both become 255. The
// weights add up to 256, which keeps the result within 0..255: 0xffff gives 255, and pure red
// 0xf800 gives 77 * 255 >> 8 = 76.
int gray565(uint16_t p)
{
    unsigned r = (p >> 11) & 0x1f, g = (p >> 5) & 0x3f, b = p & 0x1f;
    r = (r << 3) | (r >> 2);
    g = (g << 2) | (g >> 4);
    b = (b << 3) | (b >> 2);
    return int((77 * r + 150 * g + 29 * b) >> 8);
}

bool readAt(const std::string &file, long offset, void *buf, size_t len)
{
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // A short read counts as failure, so an offset past the end of the file is reported like a
    // missing file.
    bool ok = ::pread(fd, buf, len, offset) == ssize_t(len);
    ::close(fd);
    return ok;
}

// The emulated driver shows and logs updates on a thread of its own and holds the panel file's lock while
// any are queued: after this, every update sent before is on the panel and in the log.
void waitForPanel(const std::string &panelFile)
{
    int fd = ::open(panelFile.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    // A shared lock waits for the driver's exclusive one but not for other readers. A signal can
    // interrupt the wait, so it is retried; closing the descriptor gives the lock up again.
    while (::flock(fd, LOCK_SH) != 0 && errno == EINTR) {
    }
    ::close(fd);
}

// Runs a script of the emulator to its end; a failure stops the test program. Without a shell, so that no
// argument needs quoting.
void runScript(std::vector<std::string> arguments)
{
    // These pointers lead into the strings of the by-value parameter, which must not change until
    // the spawn is done.
    std::vector<char *> argv;
    for (std::string &argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid;
    // The first argument is used as a path, with no search through PATH. The script inherits the
    // current environment.
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        fail("cannot run " + arguments[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Death by a signal counts as failure too, not just a nonzero exit status.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        fail(arguments[0] + " " + (arguments.size() > 1 ? arguments[1] : std::string()) + " failed");
}

} // namespace

EmuRoot::EmuRoot()
{
    const char *tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/noteva-root-XXXXXX";
    // mkdtemp() replaces the X's in place, so templ holds the real name afterwards.
    if (!::mkdtemp(templ.data()))
        fail("cannot make a temporary directory: " + std::string(std::strerror(errno)));
    m_path = templ;

    runScript({makeRootScript(), m_path});

    // The value is copied because the setenv() below may invalidate the pointer. The flag keeps a
    // variable that was set but empty apart from one that was not set.
    if (const char *old = std::getenv(DEVROOT_ENV)) {
        m_hadRoot = true;
        m_savedRoot = old;
    }
    ::setenv(DEVROOT_ENV, m_path.c_str(), 1);
}

// The walk visits contents before their directory, since only an empty directory can be removed,
// and does not follow symbolic links, so a link leading out of the root loses only itself.
EmuRoot::~EmuRoot()
{
    if (m_hadRoot)
        ::setenv(DEVROOT_ENV, m_savedRoot.c_str(), 1);
    else
        ::unsetenv(DEVROOT_ENV);
    ::nftw(m_path.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

std::string EmuRoot::file(const std::string &devicePath) const
{
    // All leading slashes go; "/" and an empty path both give the root directory with a slash at
    // its end.
    size_t start = devicePath.find_first_not_of('/');
    return m_path + "/" + (start == std::string::npos ? std::string() : devicePath.substr(start));
}

void EmuRoot::writeFile(const std::string &devicePath, const std::string &text) const
{
    std::ofstream out(file(devicePath), std::ios::binary | std::ios::trunc);
    out << text;
    // Flushed here because the stream's destructor would swallow a write error.
    if (!out.flush())
        fail("cannot write " + file(devicePath));
}

void EmuRoot::appendFile(const std::string &devicePath, const std::string &text) const
{
    std::ofstream out(file(devicePath), std::ios::binary | std::ios::app);
    out << text;
    if (!out.flush())
        fail("cannot write " + file(devicePath));
}

std::string EmuRoot::readFile(const std::string &devicePath) const
{
    std::ifstream in(file(devicePath), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool EmuRoot::exists(const std::string &devicePath) const
{
    return ::access(file(devicePath).c_str(), F_OK) == 0;
}

void EmuRoot::waitForDriver() const
{
    waitForPanel(file(".emulator/panel.gray"));
}

std::vector<std::string> EmuRoot::requests() const
{
    waitForDriver();
    return lines(readFile(".emulator/updates.log"));
}

std::vector<EmuRoot::Update> EmuRoot::updates() const
{
    std::vector<Update> out;
    for (const std::string &line : requests()) {
        // 64-bit values, so that an unsigned 32-bit field such as alt_addr fits even where long
        // has 32 bits.
        std::map<std::string, long long> f;
        std::istringstream words(line);
        bool isWait = line.rfind("wait ", 0) == 0;
        for (std::string word; words >> word;) {
            size_t eq = word.find('=');
            if (eq != std::string::npos)
                f[word.substr(0, eq)] = std::strtoll(word.c_str() + eq + 1, nullptr, 10);
        }
        if (isWait) {
            // The wait belongs to the latest update with that marker.
            for (auto u = out.rbegin(); u != out.rend(); ++u) {
                // Searched from the newest back because markers can repeat: after two updates with
                // marker 5, a wait for 5 marks the second. A wait whose marker matches no update
                // changes nothing.
                if (u->marker == uint32_t(f["marker"])) {
                    u->waited = true;
                    break;
                }
            }
            continue;
        }
        // Tests for the key, not its value, since top=0 is an ordinary update. Fields absent from
        // the line become 0 below.
        if (!f.count("top"))
            continue; // scheme, power-down delay and temperature requests
        Update u;
        u.top = uint32_t(f["top"]);
        u.left = uint32_t(f["left"]);
        u.width = uint32_t(f["width"]);
        u.height = uint32_t(f["height"]);
        u.waveform = uint32_t(f["waveform"]);
        u.mode = uint32_t(f["mode"]);
        u.marker = uint32_t(f["marker"]);
        u.temp = int32_t(f["temp"]);
        u.flags = uint32_t(f["flags"]);
        u.dither = int32_t(f["dither"]);
        u.quant = int32_t(f["quant"]);
        u.alt_addr = uint32_t(f["alt_addr"]);
        u.alt_width = uint32_t(f["alt_width"]);
        u.alt_height = uint32_t(f["alt_height"]);
        u.alt_top = uint32_t(f["alt_top"]);
        u.alt_left = uint32_t(f["alt_left"]);
        u.alt_rwidth = uint32_t(f["alt_rwidth"]);
        u.alt_rheight = uint32_t(f["alt_rheight"]);
        out.push_back(u);
    }
    return out;
}

std::vector<std::vector<std::string>> EmuRoot::calls() const
{
    std::vector<std::vector<std::string>> out;
    for (const std::string &line : lines(readFile(".emulator/calls.log"))) {
        std::vector<std::string> argv;
        size_t start = 0;
        // Splits at tabs and keeps empty arguments: "a", two tabs and "b" give three entries. The
        // rest after the last tab is added below.
        for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
            argv.push_back(line.substr(start, tab - start));
        argv.push_back(line.substr(start));
        out.push_back(argv);
    }
    return out;
}

void EmuRoot::injectFault(const std::string &node, const std::string &request, int errnoValue, int count) const
{
    std::string line = node + " " + request + " " + std::to_string(errnoValue);
    // A negative count leaves the fourth field out: "dev/fb0 MXCFB_SEND_UPDATE 5" against "dev/fb0
    // MXCFB_SEND_UPDATE 5 2".
    if (count >= 0)
        line += " " + std::to_string(count);
    // Appended, so faults add up until clearFaults(); SdkRoot::fault() replaces the whole file
    // instead.
    appendFile(".emulator/faults", line + "\n");
}

void EmuRoot::clearFaults() const
{
    ::unlink(file(".emulator/faults").c_str());
}

void EmuRoot::setDuration(int waveform, int ms) const
{
    appendFile(".emulator/durations", std::to_string(waveform) + " " + std::to_string(ms) + "\n");
}

void EmuRoot::setFramebufferId(const std::string &id) const
{
    writeFile(".emulator/fb.id", id + "\n");
}

void EmuRoot::setRtcOffset(long seconds) const
{
    emulate("set-rtc", {"--offset", std::to_string(seconds)});
}

void EmuRoot::setRtcHalted(bool halted) const
{
    emulate("set-rtc", {"--halted", halted ? "yes" : "no"});
}

void EmuRoot::setBattery(const std::vector<std::string> &options) const
{
    emulate("set-battery", options);
}

void EmuRoot::setCharger(const std::vector<std::string> &kindAndOptions) const
{
    emulate("set-charger", kindAndOptions);
}

void EmuRoot::setChargingLine(bool charging) const
{
    emulate("set-charger", {"--charging", charging ? "yes" : "no"});
}

void EmuRoot::setTemperatures(const std::vector<std::string> &options) const
{
    emulate("set-temperature", options);
}

void EmuRoot::setVcom(const std::string &microvolts) const
{
    emulate("set-vcom", {microvolts});
}

void EmuRoot::emulate(const std::string &command, const std::vector<std::string> &arguments) const
{
    // The command is taken from this object's own root, so with nested roots each one runs its own
    // copy.
    std::vector<std::string> argv{file(".emulator/" + command)};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    runScript(argv);
}

void EmuRoot::setWifi(bool associated, int signalDbm) const
{
    // Name and address are copied from the network and lease keys, so setWifiNetwork() has to come
    // first for a new name to show. Going offline empties only essid and ipv4; a later
    // setWifi(true) fills them again.
    setWifiState({"associated=" + std::string(associated ? "1" : "0"),
                  "essid=" + (associated ? wifiState("network") : std::string()),
                  "ipv4=" + (associated ? wifiState("lease") : std::string()),
                  "signal=" + std::to_string(signalDbm)});
}

void EmuRoot::setWifiNetwork(const std::string &essid, const std::string &passPhrase) const
{
    setWifiState({"network=" + essid, "psk=" + passPhrase});
}

void EmuRoot::setNoWifiNetwork() const
{
    setWifiState({"network=", "psk="});
}

void EmuRoot::setWifiState(const std::vector<std::string> &keyValues) const
{
    emulate("set-wifi", keyValues);
}

std::string EmuRoot::wifiState(const std::string &key) const
{
    std::string value;
    // The "=" is part of the comparison, so "up" does not match a longer key. The last matching
    // line wins, and a missing key looks like an empty value.
    for (const std::string &line : lines(readFile(".emulator/wifi")))
        if (line.compare(0, key.size() + 1, key + "=") == 0)
            value = line.substr(key.size() + 1);
    return value;
}

void EmuRoot::insertUsbStick(const std::string &node, UsbStick stick, const std::map<std::string, std::string> &files) const
{
    const char *kind = stick == UsbStick::MountsOnlyAsVfat ? "mounts-only-as-vfat"
                       : stick == UsbStick::RefusesToMount ? "refuses-to-mount"
                       : stick == UsbStick::LosesWrites    ? "loses-writes"
                                                           : "mounts";
    std::vector<std::string> arguments{node, "plugged", kind};
    for (const auto &f : files) {
        arguments.push_back("--file");
        // Name and content travel as one argument; with no shell between, spaces and newlines in
        // the content need no quoting.
        arguments.push_back(f.first + "=" + f.second);
    }
    emulate("set-usb-stick", arguments);
}

std::string EmuRoot::usbStickFile(const std::string &node, const std::string &name) const
{
    return readFile(".emulator/media/" + node + "/" + name);
}

void EmuRoot::setBadBlocksResult(int exitStatus, const std::vector<long> &badBlocks) const
{
    std::string list;
    for (long block : badBlocks)
        list += (list.empty() ? "" : ",") + std::to_string(block);
    // Blocks 3 and 17 are passed as "3,17"; without bad blocks the list is an empty argument.
    emulate("set-memory-test", {"--bad-blocks", list, "--badblocks", std::to_string(exitStatus)});
}

void EmuRoot::setCacheBenchResult(int exitStatus) const
{
    emulate("set-memory-test", {"--cachebench", std::to_string(exitStatus)});
}

void EmuRoot::holdTool(const std::string &name) const
{
    emulate("set-memory-test", {"--hold", name});
}

void EmuRoot::releaseTool(const std::string &name) const
{
    emulate("set-memory-test", {"--release", name});
}

void EmuRoot::setBootMemoryTest(BootMemoryTest test) const
{
    const char *word = test == BootMemoryTest::Passed ? "passed" : test == BootMemoryTest::Failed ? "failed" : "not-run";
    emulate("set-memory-test", {"--boot", word});
}

EmuRoot::FbState EmuRoot::fbState() const
{
    FbState s;
    int rotate, bpp;
    // Both numbers must parse, otherwise the defaults of rotation 0 and 16 bits stand. The mask
    // keeps the rotation in 0..3.
    if (std::sscanf(readFile(".emulator/fb.state").c_str(), "rotate=%d bpp=%d", &rotate, &bpp) == 2) {
        s.rotate = rotate & 3;
        s.bpp = bpp;
    }
    return s;
}

int EmuRoot::screenWidth() const
{
    return (fbState().rotate & 1) ? PanelHeight : PanelWidth;
}

int EmuRoot::screenHeight() const
{
    return (fbState().rotate & 1) ? PanelWidth : PanelHeight;
}

// Where screen position (x, y) is in the panel image, which is stored unrotated; -1 off the panel.
static long panelOffset(int rotate, int x, int y)
{
    // Screen (0, 0) is panel (0, 0) at rotation 0, (1871, 0) at 1, (1871, 1403) at 2 and (0, 1403)
    // at 3, the last being offset 1403 * 1872 = 2626416.
    int px = x, py = y;
    switch (rotate) {
    case 1: px = PanelWidth - 1 - y; py = x; break;
    case 2: px = PanelWidth - 1 - x; py = PanelHeight - 1 - y; break;
    case 3: px = y; py = PanelHeight - 1 - x; break;
    }
    // Both coordinates are checked before they are combined; an x beyond the row would otherwise
    // land in the next one.
    if (px < 0 || py < 0 || px >= PanelWidth || py >= PanelHeight)
        return -1;
    return long(py) * PanelWidth + px;
}

int EmuRoot::panelPixel(int x, int y) const
{
    const long offset = panelOffset(fbState().rotate, x, y);
    if (offset < 0)
        return -1;
    unsigned char g;
    waitForDriver();
    if (!readAt(file(".emulator/panel.gray"), offset, &g, 1))
        return 255; // a panel that never showed anything is white
    return g;
}

std::vector<int> EmuRoot::panelPixels(int x, int y, int width, int height) const
{
    const int rotate = fbState().rotate;
    waitForDriver();
    std::string panel = readFile(".emulator/panel.gray");
    // Fills a missing or short image with white, so every offset from panelOffset() lies inside
    // the string.
    panel.resize(size_t(PanelWidth) * PanelHeight, char(255));
    std::vector<int> out;
    // Negative sizes are clamped, as the cast would make them huge; the loops then add nothing.
    out.reserve(size_t(std::max(width, 0)) * size_t(std::max(height, 0)));
    for (int row = y; row < y + height; ++row) {
        for (int column = x; column < x + width; ++column) {
            const long offset = panelOffset(rotate, column, row);
            // Without the unsigned step, white could come out as -1 where char is signed, the mark
            // for off the panel.
            out.push_back(offset < 0 ? -1 : int(static_cast<unsigned char>(panel[size_t(offset)])));
        }
    }
    return out;
}

int EmuRoot::framebufferPixel(int x, int y) const
{
    FbState s = fbState();
    if (x < 0 || y < 0 || x >= screenWidth() || y >= screenHeight())
        return -1;
    // Lines are padded to a multiple of 32 pixels: 1404 becomes 1408, or 2816 bytes at 16 bits.
    // Pixel (10, 2) is then at 2 * 2816 + 20 = 5652.
    long line = long((screenWidth() + 31) & ~31) * (s.bpp / 8);
    long offset = y * line + long(x) * (s.bpp / 8);
    if (s.bpp == 8) {
        unsigned char g = 0;
        return readAt(file("dev/fb0"), offset, &g, 1) ? g : -1;
    }
    uint16_t p = 0;
    return readAt(file("dev/fb0"), offset, &p, 2) ? gray565(p) : -1;
}

InputFeeder::InputFeeder(const EmuRoot &root, const std::string &node)
{
    // Read-write: the open does not wait for a reader, and the device exists until the feeder closes.
    m_fd = ::open(root.file(node).c_str(), O_RDWR | O_CLOEXEC);
    if (m_fd < 0)
        fail("cannot open " + root.file(node) + ": " + std::strerror(errno));
}

InputFeeder::~InputFeeder()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool InputFeeder::send(int type, int code, int value)
{
    input_event ev{};
    ::gettimeofday(&ev.time, nullptr);
    ev.type = uint16_t(type);
    ev.code = uint16_t(code);
    ev.value = value;
    // A record this small goes into a FIFO whole, never mixed with another writer's. With no
    // reader the write succeeds until the FIFO is full, then blocks.
    return ::write(m_fd, &ev, sizeof ev) == ssize_t(sizeof ev);
}

bool InputFeeder::syn()
{
    // Closes a group of events: input readers treat what was sent since the last report as one
    // change, so send the coordinates first.
    return send(EV_SYN, SYN_REPORT, 0);
}
