// The system clock and the time service: setting the clock by hand, and network time from the factory time
// server. The first enableNtp on a device keeps the system's own time configuration, which the hand-over gives
// back.
#ifndef SYSTEMCLOCK_H
#define SYSTEMCLOCK_H

#include <QObject>
#include <QString>

class SystemClock : public QObject
{
    Q_OBJECT

public:
    explicit SystemClock(QObject *parent = nullptr);

    // Sets system time and hardware clock from "HH:mm:ss-yyyy.MM.dd"; any other text changes nothing.
    void setRtc(const QString &dateTimeString);
    void enableNtp();
    void disableNtp();
    bool isNtpEnabled();

    // The factory time server (a deployment value), for the time service and the NTP client.
    static QString timeServer();
    // Puts the system's own time configuration back in place of the factory one.
    static void restoreSystemTimeConfig();

signals:
    void ntpEnabledChanged();
};

#endif
