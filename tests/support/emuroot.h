// An emulated device for one test: a fresh root in a temporary directory, made by emulator/make-root and
// named by NOTEVA_DEVICE_ROOT while the object lives. What the device did is read back from the root.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class EmuRoot
{
public:
    // One EPDC update request as the driver received it, and whether a wait for its marker followed.
    struct Update {
        uint32_t top = 0, left = 0, width = 0, height = 0;
        uint32_t waveform = 0, mode = 0, marker = 0;
        int32_t temp = 0;
        uint32_t flags = 0;
        int32_t dither = 0, quant = 0;
        uint32_t alt_addr = 0, alt_width = 0, alt_height = 0;
        uint32_t alt_top = 0, alt_left = 0, alt_rwidth = 0, alt_rheight = 0;
        bool waited = false;
    };

    EmuRoot();
    ~EmuRoot();
    EmuRoot(const EmuRoot &) = delete;
    EmuRoot &operator=(const EmuRoot &) = delete;

    const std::string &path() const { return m_path; }
    // The root's file for a device path: file("/sys/class/x") and file("sys/class/x") are the same.
    std::string file(const std::string &devicePath) const;
    void writeFile(const std::string &devicePath, const std::string &text) const;
    void appendFile(const std::string &devicePath, const std::string &text) const;
    std::string readFile(const std::string &devicePath) const; // empty when missing
    bool exists(const std::string &devicePath) const;

    // Records of the emulator.
    std::vector<Update> updates() const;
    std::vector<std::string> requests() const;                // every line of the update log
    // Until every update this or another process sent is on the panel and in the log (requests(), updates()
    // and the panel readers wait by themselves).
    void waitForDriver() const;
    std::vector<std::vector<std::string>> calls() const;      // argv of each fake tool run

    // Device behaviour.
    // Fails the next count requests (every one when count < 0) on node, e.g. "dev/fb0", "MXCFB_SEND_UPDATE".
    void injectFault(const std::string &node, const std::string &request, int errnoValue, int count = -1) const;
    void clearFaults() const;
    void setDuration(int waveform, int ms) const;
    void setFramebufferId(const std::string &id) const;
    // The rtc's lead on the host clock (.emulator/set-rtc).
    void setRtcOffset(long seconds) const;
    // A halted rtc gives no update interrupts: a wait for the next second never ends.
    void setRtcHalted(bool halted) const;

    // Power and sensors, through the emulator's commands (their --help lists the options; values as the drivers
    // print them): setBattery({"--capacity", "3", "--status", "Discharging"}), setCharger({"none"}).
    void setBattery(const std::vector<std::string> &options) const;      // .emulator/set-battery
    void setCharger(const std::vector<std::string> &kindAndOptions) const; // .emulator/set-charger
    // The charging status line: high while the charger charges.
    void setChargingLine(bool charging) const;
    void setTemperatures(const std::vector<std::string> &options) const;  // .emulator/set-temperature
    void setVcom(const std::string &microvolts) const; // .emulator/set-vcom; "--unreadable": none to read

    // Wi-Fi. The link of wlan0 now: associated with the network in range (its name, its leased address) at a
    // signal level in dBm, or not associated and without an address.
    void setWifi(bool associated, int signalDbm = -52) const;
    // The network in range: wpa_supplicant joins it when its configuration names it with this pass phrase
    // (empty: an open network), udhcpc then leases its address. With no network the link never comes up.
    void setWifiNetwork(const std::string &essid, const std::string &passPhrase) const;
    void setNoWifiNetwork() const;
    // Keys of the Wi-Fi state as the fake tools keep it: "up=1", "signal=-70", "lease=10.0.0.9", ...
    void setWifiState(const std::vector<std::string> &keyValues) const;
    std::string wifiState(const std::string &key) const;

    // Storage and memory (.emulator/set-usb-stick, .emulator/set-memory-test).
    enum class UsbStick { Mounts, MountsOnlyAsVfat, RefusesToMount, LosesWrites };
    // A USB stick at dev/NODE whose medium holds files (name -> content). LosesWrites: what was written while
    // mounted is gone at umount.
    void insertUsbStick(const std::string &node = "sda1", UsbStick stick = UsbStick::Mounts,
                        const std::map<std::string, std::string> &files = {}) const;
    // A file on the stick itself, mounted or not; empty when missing.
    std::string usbStickFile(const std::string &node, const std::string &name) const;
    // The eMMC scan reports these bad blocks and then ends with exitStatus.
    void setBadBlocksResult(int exitStatus, const std::vector<long> &badBlocks = {}) const;
    void setCacheBenchResult(int exitStatus) const;
    // badblocks or cachebench stops midway and waits there until terminated; released, later runs go through.
    void holdTool(const std::string &name) const;
    void releaseTool(const std::string &name) const;
    enum class BootMemoryTest { Passed, Failed, NotRun };
    void setBootMemoryTest(BootMemoryTest test) const;

    // 8-bit gray at (x, y) in the framebuffer's current orientation: what the panel shows, and what the
    // framebuffer memory holds (RGB565 turned to gray as the panel does).
    int panelPixel(int x, int y) const;
    // The same over a screen rectangle, row by row, from one read of the panel.
    std::vector<int> panelPixels(int x, int y, int width, int height) const;
    int framebufferPixel(int x, int y) const;
    // The framebuffer's current size (portrait 1404 x 1872 once rotate is 1 or 3).
    int screenWidth() const;
    int screenHeight() const;

private:
    struct FbState {
        int rotate = 0, bpp = 16;
    };
    FbState fbState() const;
    // Runs one of the emulator's commands in the root's .emulator/ (set-wifi, set-battery, ...).
    void emulate(const std::string &command, const std::vector<std::string> &arguments) const;

    std::string m_path;
    std::string m_savedRoot;
    bool m_hadRoot = false;
};

// Feeds an input device: keeps its FIFO open (the device exists while the feeder does) and writes native
// input_event records.
class InputFeeder
{
public:
    InputFeeder(const EmuRoot &root, const std::string &node); // node e.g. "dev/input/event1"
    ~InputFeeder();
    InputFeeder(const InputFeeder &) = delete;
    InputFeeder &operator=(const InputFeeder &) = delete;

    bool isOpen() const { return m_fd >= 0; }
    bool send(int type, int code, int value);
    bool syn(); // EV_SYN SYN_REPORT 0

private:
    int m_fd = -1;
};

// Where a screen position lands on the touch screen (dev/input/event0, 0..1403 by 0..1871): it is mounted upside
// down. The Python fixture's panel_to_touch says the same.
struct TouchPosition {
    int x;
    int y;
};
inline TouchPosition panelToTouch(int x, int y)
{
    return {1403 - x, 1871 - y};
}
