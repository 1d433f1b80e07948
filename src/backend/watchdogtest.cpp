/*
 * Keeps one flag in the settings store across the reset that the test provokes. Starting the test
 * sets the flag and ends the event loop; the next run of the program finds it there, so the
 * logging has to come before the flag is removed. The verdict rests on the kernel command line
 * alone, not on the flag.
 */
#include "backend/watchdogtest.h"

#include "backend/devicefile.h"
#include "backend/settings.h"
#include "backend/settingsstore.h"
#include "backend/testrecord.h"
#include "backend/testresults.h"

#include <QCoreApplication>
#include <QDebug>
#include <QTimer>

namespace {

const char ArmedKey[] = "wdogtest";
const char KernelCommandLine[] = "/proc/cmdline";
const char WatchdogReset[] = "por=wdog";
// Time for the page to show that the test runs.
const int QuitDelayMs = 500;

} // namespace

void WatchdogTest::start()
{
    SettingsStore settings;
    settings.setValue(QLatin1String(ArmedKey), true);
    settings.sync();
    // The delay runs in the event loop, so start() returns at once and the page can still be
    // drawn.
    QTimer::singleShot(QuitDelayMs, QCoreApplication::instance(), &QCoreApplication::quit);
}

bool WatchdogTest::armed()
{
    return SettingsStore().value(QLatin1String(ArmedKey), false).toBool();
}

void WatchdogTest::disarm()
{
    SettingsStore().remove(QLatin1String(ArmedKey));
}

bool WatchdogTest::resetByWatchdog()
{
    return DeviceFile::read(QLatin1String(KernelCommandLine)).contains(QLatin1String(WatchdogReset));
}

void WatchdogTest::logCommandLineIfArmed()
{
    if (armed())
        qDebug() << "kernel command line:" << DeviceFile::read(QLatin1String(KernelCommandLine));
}

void WatchdogTest::recordVerdict(TestResults &results)
{
    // Without the watchdog's mark nothing is recorded, not even a failure.
    if (resetByWatchdog())
        results.markOk(QLatin1String(TestName), QString(),
                       {TestRecord::measurement(QStringLiteral("reset by watchdog"), true, QString())});
}

WatchdogTest::Position WatchdogTest::savedPosition()
{
    SettingsStore settings;
    Position position;
    position.page = settings.value(QLatin1String(Settings::CurrentPage));
    const QVariant tests = settings.value(QLatin1String(Settings::CurrentTests));
    // An invalid value is passed on as it is; converted, it would become a valid, empty list.
    position.tests = tests.isValid() ? QVariant(tests.toStringList()) : tests;
    position.testNum = settings.value(QLatin1String(Settings::CurrentTestNum));
    position.maintainMode = settings.value(QLatin1String(Settings::MaintainMode));
    return position;
}
