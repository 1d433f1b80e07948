#include "backend/systemclock.h"

#include "backend/devicefile.h"
#include "backend/settingsstore.h"
#include "backend/systemtool.h"
#include "devroot_qt.h"

#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

namespace {

const char TimeConfig[] = "/etc/systemd/timesyncd.conf";
const char TimeConfigBackup[] = "/etc/systemd/timesyncd.conf.backup";
const char HwClock[] = "/sbin/hwclock";
const char TimeDateCtl[] = "/usr/bin/timedatectl";

// Writes the system clock to the hardware clock in the background.
void startClockSync()
{
    SystemTool::startDetached(QLatin1String(HwClock), {QStringLiteral("-w")});
}

} // namespace

SystemClock::SystemClock(QObject *parent)
    : QObject(parent)
{
}

QString SystemClock::timeServer()
{
    return SettingsStore::deploymentDefault(QStringLiteral("NtpServer")).toString();
}

void SystemClock::setRtc(const QString &dateTimeString)
{
    const QDateTime moment = QDateTime::fromString(dateTimeString, QStringLiteral("HH:mm:ss-yyyy.MM.dd"));
    qDebug() << "Setting RTC to" << moment << QLocale::system().toString(moment, QLocale::LongFormat);
    // Text in another format and impossible values such as hour 25 both end here, before either
    // clock is touched.
    if (!moment.isValid())
        return;
    // The tool is given the date before the time, the reverse of the input, so the moment is
    // formatted anew.
    SystemTool::run(QStringLiteral("/bin/date"),
                    {QStringLiteral("-s"), moment.toString(QStringLiteral("yyyy.MM.dd-HH:mm:ss"))});
    qDebug() << QDateTime::currentDateTime() << moment;
    // hwclock -w copies the current system time, so it must follow the date command.
    SystemTool::run(QLatin1String(HwClock), {QStringLiteral("-w")});
}

void SystemClock::enableNtp()
{
    const QString server = timeServer();
    // Taken before the branch below creates the backup; the later check still needs to know
    // whether this was the first start.
    const bool firstTime = !QFileInfo::exists(DeviceRoot::path(QLatin1String(TimeConfigBackup)));
    if (server.isEmpty()) {
        // An empty server line would leave the time service with no server at all; keep the system's own.
        qWarning() << "No time server configured; the time service keeps its own configuration";
    } else if (firstTime) {
        // First start on this device: keep the system's configuration for the hand-over.
        qDebug() << "Taking backup of timesyncd config";
        // Must come before the factory configuration is written, or the backup would hold that
        // instead of the system's own.
        QFile::copy(DeviceRoot::path(QLatin1String(TimeConfig)), DeviceRoot::path(QLatin1String(TimeConfigBackup)));
        disableNtp();
        DeviceFile::write(QLatin1String(TimeConfig), QStringLiteral("[Time]\nNTP=") + server + QLatin1Char('\n'));
        SystemTool::run(QStringLiteral("systemctl"), {QStringLiteral("restart"), QStringLiteral("systemd-timesyncd")});
    }
    // The early return applies only when no configuration was written in this call. A first start
    // with a server always goes on to set-ntp, so it emits ntpEnabledChanged twice, once from
    // disableNtp.
    if ((server.isEmpty() || !firstTime) && isNtpEnabled()) {
        qDebug() << "NTP already enabled";
        return;
    }
    SystemTool::run(QLatin1String(TimeDateCtl), {QStringLiteral("set-ntp"), QStringLiteral("true")});
    startClockSync();
    emit ntpEnabledChanged();
}

void SystemClock::disableNtp()
{
    SystemTool::run(QLatin1String(TimeDateCtl), {QStringLiteral("set-ntp"), QStringLiteral("false")});
    startClockSync();
    emit ntpEnabledChanged();
}

bool SystemClock::isNtpEnabled()
{
    return SystemTool::run(QLatin1String(TimeDateCtl), {QStringLiteral("status")}, SystemTool::TimeoutMs)
        .contains("Network time on: yes");
}

void SystemClock::restoreSystemTimeConfig()
{
    // Without a backup the system's configuration was never replaced: keep it.
    if (!QFileInfo::exists(DeviceRoot::path(QLatin1String(TimeConfigBackup))))
        return;
    // QFile::rename does not replace an existing file, so the factory configuration has to go
    // first.
    QFile::remove(DeviceRoot::path(QLatin1String(TimeConfig)));
    QFile::rename(DeviceRoot::path(QLatin1String(TimeConfigBackup)), DeviceRoot::path(QLatin1String(TimeConfig)));
}
