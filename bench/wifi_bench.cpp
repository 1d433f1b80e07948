// Wi-Fi on the emulated device: what connectWifi costs the caller (it blocks the monitor's start and the
// pages), how long the link takes to come up after it, and one link check, each beside a single run of a fake
// wireless tool, the floor every tool run pays. Figures include the emulator's tools (shell scripts), not
// only the program's own time. Prints medians over the runs (default 10; pass another count).
#include "backend/settingsstore.h"
#include "backend/systemtool.h"
#include "backend/testresults.h"
#include "backend/wifi.h"
#include "emuroot.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSettings>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

namespace {

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double milliseconds(const std::function<void()> &work)
{
    QElapsedTimer clock;
    clock.start();
    work();
    return clock.nsecsElapsed() / 1e6;
}

void report(const char *what, const std::vector<double> &ms)
{
    std::printf("%-46s median %8.1f ms  (min %.1f, max %.1f)\n", what, median(ms),
                *std::min_element(ms.begin(), ms.end()), *std::max_element(ms.begin(), ms.end()));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;

    EmuRoot root;
    SettingsStore::setUp();
    TestResults results;
    std::vector<double> toolRun, connect, linkUp, check;
    for (int i = 0; i < runs; ++i) {
        root.setWifi(false);
        Wifi wifi(results);
        toolRun.push_back(milliseconds([] { SystemTool::run(QStringLiteral("/sbin/iwconfig"), {QStringLiteral("wlan0")}); }));
        connect.push_back(milliseconds([&] { wifi.connectWifi(); }));
        linkUp.push_back(milliseconds([&] {
            while (!wifi.isWifiConnected())
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }));
        check.push_back(milliseconds([&] { wifi.isWifiConnected(); }));
    }
    std::printf("Wi-Fi on the emulated device, %d runs (program and emulated tools)\n", runs);
    report("one fake tool run (iwconfig wlan0)", toolRun);
    report("connectWifi (returns once the daemons start)", connect);
    report("link up after connectWifi (polling)", linkUp);
    report("isWifiConnected on an up link", check);
    return 0;
}
