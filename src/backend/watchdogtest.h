// The watchdog test across the reset it causes. The test marks itself in the settings store and ends the
// program, which then reboots the device instead of powering it off. At the next start the boot loader's
// "por=wdog" on the kernel command line (the watchdog made the reset) is the verdict, and the window goes back
// to the place in the test sequence that the pages stored before the test.
#ifndef WATCHDOGTEST_H
#define WATCHDOGTEST_H

#include <QVariant>

class TestResults;

namespace WatchdogTest {

// The verdict's name.
constexpr char TestName[] = "wdog";

// Marks the test, on disk at once (the watchdog may reset the device at any moment), and ends the event loop
// half a second later.
void start();
// From start() until disarm(): the program is on its way to the reset, or the first start after it.
bool armed();
void disarm();

// The boot loader named the watchdog as the cause of the last reset.
bool resetByWatchdog();
// At start: the kernel command line goes to the log when the test was armed.
void logCommandLineIfArmed();
// At start: a reset by the watchdog is the test's pass.
void recordVerdict(TestResults &results);

// Where the pages were when the test started, as they stored it; a value never stored is invalid.
struct Position
{
    QVariant page;
    // Always a list: the store gives a sequence of one page back as a plain string.
    QVariant tests;
    QVariant testNum;
    QVariant maintainMode;
};
Position savedPosition();

} // namespace WatchdogTest

#endif
