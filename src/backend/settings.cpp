#include "backend/settings.h"

#include "backend/devicefile.h"
#include "backend/operatortext.h"
#include "backend/settingsstore.h"
#include "devroot_qt.h"

#include <QDataStream>
#include <QDebug>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <QVariant>

#include <algorithm>

namespace {

const char BootPartition[] = "/dev/mmcblk1boot1";
const char BootPartitionLock[] = "/sys/block/mmcblk1boot1/force_ro";

// Invalid for none, and for no setting.
QVariant defaultValue(const Settings::Definition *setting)
{
    if (!setting)
        return QVariant();
    if (setting->isDeployment())
        return SettingsStore::deploymentDefault(QLatin1String(setting->key));
    return setting->defaultValue ? QVariant(QString::fromUtf8(setting->defaultValue)) : QVariant();
}

// Once per key and run: the report and the log server read these on every request, and a per-read warning
// would fill the log.
void warnNoDefault(const QString &key)
{
    static QMutex lock;
    static QSet<QString> warned;
    {
        QMutexLocker locker(&lock);
        if (warned.contains(key))
            return;
        warned.insert(key);
    }
    qWarning() << "No default value set for" << key;
}

bool isSecret(const QString &key)
{
    const Settings::Definition *setting = Settings::definition(key);
    return setting && setting->isSecret();
}

// Read back, a NUL would end the value early: such a value is not stored at all.
bool holdsNul(const QString &key, const QString &value)
{
    if (!value.contains(QChar(0)))
        return false;
    qWarning() << "Refused a NUL in" << key;
    return true;
}

QString fromUtf8(const QByteArray &bytes)
{
    return QString::fromUtf8(bytes.constData(), bytes.size());
}

} // namespace

const QVector<Settings::Definition> &Settings::definitions()
{
    // Network credentials and the upload server belong to the deployment.
    static const QVector<Definition> table{
        {DeviceSN, nullptr, Definition::Plain},
        {PcbaSN, nullptr, Definition::Plain},
        {BatteryID, nullptr, Definition::Plain},
        {EpdID, nullptr, Definition::Plain},
        {WifiEssid, "QX2931", Definition::Plain},
        {WifiPassword, nullptr, Definition::Deployment | Definition::Secret},
        {FtpHost, nullptr, Definition::Deployment},
        {FtpPath, "/E-BOOK Test log/", Definition::Plain},
        {FtpUsername, "CIBU-noteva", Definition::Plain},
        {FtpPassword, nullptr, Definition::Deployment | Definition::Secret},
        {CurrentTests, nullptr, Definition::List},
        {CurrentTestNum, nullptr, Definition::Plain},
        {MaintainMode, nullptr, Definition::Plain},
        {CurrentPage, nullptr, Definition::Plain},
        {"BatTempMin", "19", Definition::Plain},
        {"BatTempMax", "25", Definition::Plain},
        {"TempTestTime", "5", Definition::Plain},
        {"SocTempMin", "19", Definition::Plain},
        {"SocTempMax", "25", Definition::Plain},
        {"EpdAvgCurrentMin", "410", Definition::Plain},
        {"EpdAvgCurrentMax", "545", Definition::Plain},
        {"WifiAvgCurrentMin", "180", Definition::Plain},
        {"WifiAvgCurrentMax", "260", Definition::Plain},
        {"NormalAvgCurrentMin", "410", Definition::Plain},
        {"NormalAvgCurrentMax", "510", Definition::Plain},
        {"IdleAvgCurrentMin", "100", Definition::Plain},
        {"IdleAvgCurrentMax", "200", Definition::Plain}};
    return table;
}

const Settings::Definition *Settings::definition(const QString &key)
{
    for (const Definition &setting : definitions()) {
        if (key == QLatin1String(setting.key))
            return &setting;
    }
    return nullptr;
}

QStringList Settings::secretKeys()
{
    QStringList keys;
    for (const Definition &setting : definitions()) {
        if (setting.isSecret())
            keys << QLatin1String(setting.key);
    }
    return keys;
}

bool Settings::contains(const QString &key)
{
    return SettingsStore().contains(key);
}

QByteArray Settings::value(const QString &key)
{
    const Definition *setting = definition(key);
    const QVariant fallback = defaultValue(setting);
    // A deployment value without a readable defaults file was reported once, at start.
    const bool reported = setting && setting->isDeployment() && !SettingsStore::deploymentDefaultsReadable();
    if (!fallback.isValid() && !reported)
        warnNoDefault(key);
    return SettingsStore().value(key, fallback).toByteArray();
}

bool Settings::readsAsList(const QString &key)
{
    return SettingsStore().value(key, defaultValue(definition(key))).type() == QVariant::StringList;
}

QString Settings::listValueWarning(const QString &key)
{
    const QString where = SettingsStore().contains(key) ? operatorText("the settings")
                                                        : QLatin1String(SettingsStore::DeploymentDefaultsFile);
    return operatorText("%1 in %2 is a list: quote it").arg(key, where);
}

// Logged by key; a secret's value stays out of the log. A static function, not an anonymous one: its signature
// shows in the log.
template <typename Value>
static void logAndStore(const QString &key, const Value &value)
{
    {
        QDebug message = qDebug() << "Setting" << key << "to";
        if (!isSecret(key))
            message << value;
    }
    SettingsStore().setValue(key, value);
}

void Settings::setValue(const QString &key, const QString &value)
{
    if (!holdsNul(key, value))
        logAndStore(key, value);
}

void Settings::setList(const QString &key, const QStringList &value)
{
    const bool refused = std::any_of(value.cbegin(), value.cend(), [&key](const QString &item) {
        return holdsNul(key, item);
    });
    if (!refused)
        logAndStore(key, value);
}

QString Settings::resultsFilename()
{
    return QStringLiteral("result-SN") + fileNameSafe(value(QLatin1String(DeviceSN))) + QStringLiteral(".txt");
}

// The serial number is typed or scanned: it must never name another folder, and two of them must never give one
// name. ASCII letters, digits and "-" stand for themselves; every other byte becomes "_" and its two upper-case
// hexadecimal digits ("_" itself too), so a name holds no dot, slash, quote or "%", and reads back to its bytes.
QString Settings::fileNameSafe(const QByteArray &utf8)
{
    QString safe;
    safe.reserve(utf8.size());
    for (const char byte : utf8) {
        const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
            byte == '-';
        if (plain)
            safe += QLatin1Char(byte);
        else
            safe += QLatin1Char('_') + QString::number(uchar(byte), 16).toUpper().rightJustified(2, QLatin1Char('0'));
    }
    return safe;
}

void Settings::storeSerialNumbers()
{
    // The kernel refuses writes to an eMMC boot partition while force_ro is 1, so the unlock has
    // to come before the partition is written.
    if (!DeviceFile::write(QLatin1String(BootPartitionLock), QStringLiteral("0"))) {
        qWarning() << "Unable to unlock 2. boot partition";
        return;
    }
    QFile partition(DeviceRoot::path(QLatin1String(BootPartition)));
    if (!partition.open(QIODevice::ReadWrite)) {
        qWarning() << "Unable to open 2. boot partition for writing";
        return;
    }
    {
        // Each value goes out as a QByteArray, a 32-bit length and then the bytes, so "AB" takes
        // six bytes and the reader needs no separators.
        QDataStream stream(&partition);
        for (const char *key : {DeviceSN, PcbaSN, BatteryID, EpdID})
            stream << value(QLatin1String(key));
    }
    partition.close();
    // Locked only after close(), which flushes what QFile still buffers; those bytes need the
    // partition writable.
    DeviceFile::write(QLatin1String(BootPartitionLock), QStringLiteral("1"));
}

void Settings::readSerialNumbers()
{
    QFile partition(DeviceRoot::path(QLatin1String(BootPartition)));
    if (!partition.open(QIODevice::ReadOnly)) {
        qWarning() << "Unable to open 2. boot partition for writing";
        return;
    }
    QByteArray deviceSn, pcbaSn, batteryId, epdId;
    QDataStream stream(&partition);
    stream >> deviceSn >> pcbaSn >> batteryId >> epdId;
    if (deviceSn.isEmpty() || pcbaSn.isEmpty() || batteryId.isEmpty() || epdId.isEmpty()) {
        qWarning() << "No serial numbers stored" << deviceSn << pcbaSn << batteryId << epdId;
        return;
    }
    qDebug() << "Read from boot partition 2:" << deviceSn << pcbaSn << batteryId << epdId;
    setValue(QLatin1String(DeviceSN), fromUtf8(deviceSn));
    setValue(QLatin1String(PcbaSN), fromUtf8(pcbaSn));
    setValue(QLatin1String(BatteryID), fromUtf8(batteryId));
    setValue(QLatin1String(EpdID), fromUtf8(epdId));
}
