// The named settings with their defaults, the serial-number block that keeps the four identity settings on the
// eMMC, and the report's file name. A setting's key is its name in the store ("DeviceSN", "TempTestTime", ...).
#ifndef SETTINGS_H
#define SETTINGS_H

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

namespace Settings {

// Keys the program itself reads or writes; the pages reach every setting through SystemMonitor::Setting.
constexpr char DeviceSN[] = "DeviceSN";
constexpr char PcbaSN[] = "PcbaSN";
constexpr char BatteryID[] = "BatteryID";
constexpr char EpdID[] = "EpdID";
constexpr char WifiEssid[] = "WifiEssid";
constexpr char WifiPassword[] = "WifiPassword";
constexpr char FtpHost[] = "FtpHost";
constexpr char FtpPath[] = "FtpPath";
constexpr char FtpUsername[] = "FtpUsername";
constexpr char FtpPassword[] = "FtpPassword";
constexpr char CurrentTests[] = "CurrentTests";
constexpr char CurrentTestNum[] = "CurrentTestNum";
constexpr char MaintainMode[] = "MaintainMode";
constexpr char CurrentPage[] = "CurrentPage";

// What the program knows of one setting.
struct Definition
{
    enum Kind : unsigned {
        Plain = 0,
        // Its default is the deployment's (the defaults file), not the program's.
        Deployment = 1,
        // Its value never goes to the log.
        Secret = 2,
        // Stored as a list; every other setting is text.
        List = 4
    };

    const char *key;
    // The program's default; null for none, and for a deployment value.
    const char *defaultValue;
    unsigned kind;

    bool isDeployment() const { return kind & Deployment; }
    bool isSecret() const { return kind & Secret; }
    bool isList() const { return kind & List; }
};

// Every setting, in the order of SystemMonitor::Setting, whose names are the keys.
const QVector<Definition> &definitions();
// Null for a key that is no setting.
const Definition *definition(const QString &key);

// The settings whose values are shown and written nowhere but the store: the passwords.
QStringList secretKeys();

bool contains(const QString &key);
// The stored value, else the default; a setting without a default warns at its first read of the run.
QByteArray value(const QString &key);
// A hand-written value with a comma and no quotes reads as a list, which as text is empty: such a value is
// never taken as text. The warning names the key and the file it is in.
bool readsAsList(const QString &key);
QString listValueWarning(const QString &key);
// Both log the change, leaving the value of a password out. A value holding a NUL is refused (and logged).
void setValue(const QString &key, const QString &value);
void setList(const QString &key, const QStringList &value);

// "result-SN", the device serial number, ".txt": one file name, whatever the serial number holds, and a name
// of its own for each serial number.
QString resultsFilename();
QString fileNameSafe(const QByteArray &utf8);

// The block on the second eMMC boot partition: written from the settings, and read back at start, where it
// wins over the settings when it holds all four values.
void storeSerialNumbers();
void readSerialNumbers();

} // namespace Settings

#endif
