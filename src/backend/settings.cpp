#include "settings.h"

#include "devicefile.h"
#include "devroot_qt.h"
#include "settingsstore.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QDebug>
#include <QFile>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <QVariant>

namespace {

const char BootPartition[] = "/dev/mmcblk1boot1";
const char BootPartitionLock[] = "/sys/block/mmcblk1boot1/force_ro";

const char WifiPassword[] = "WifiPassword";
const char FtpPassword[] = "FtpPassword";

// Network credentials and the upload server belong to the deployment.
bool isDeploymentKey(const QString &key)
{
    return key == QLatin1String(WifiPassword) || key == QLatin1String("FtpHost") || key == QLatin1String(FtpPassword);
}

QVariant defaultValue(const QString &key)
{
    static const QHash<QString, QString> defaults{
        {QStringLiteral("WifiEssid"), QStringLiteral("QX2931")},
        {QStringLiteral("FtpPath"), QStringLiteral("/E-BOOK Test log/")},
        {QStringLiteral("FtpUsername"), QStringLiteral("CIBU-noteva")},
        {QStringLiteral("BatTempMin"), QStringLiteral("19")},
        {QStringLiteral("BatTempMax"), QStringLiteral("25")},
        {QStringLiteral("TempTestTime"), QStringLiteral("5")},
        {QStringLiteral("SocTempMin"), QStringLiteral("19")},
        {QStringLiteral("SocTempMax"), QStringLiteral("25")},
        {QStringLiteral("EpdAvgCurrentMin"), QStringLiteral("410")},
        {QStringLiteral("EpdAvgCurrentMax"), QStringLiteral("545")},
        {QStringLiteral("WifiAvgCurrentMin"), QStringLiteral("180")},
        {QStringLiteral("WifiAvgCurrentMax"), QStringLiteral("260")},
        {QStringLiteral("NormalAvgCurrentMin"), QStringLiteral("410")},
        {QStringLiteral("NormalAvgCurrentMax"), QStringLiteral("510")},
        {QStringLiteral("IdleAvgCurrentMin"), QStringLiteral("100")},
        {QStringLiteral("IdleAvgCurrentMax"), QStringLiteral("200")}};
    if (isDeploymentKey(key))
        return SettingsStore::deploymentDefault(key);
    const auto found = defaults.constFind(key);
    return found == defaults.constEnd() ? QVariant() : QVariant(*found);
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
    return Settings::secretKeys().contains(key);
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

QStringList Settings::secretKeys()
{
    return {QLatin1String(WifiPassword), QLatin1String(FtpPassword)};
}

bool Settings::contains(const QString &key)
{
    return SettingsStore().contains(key);
}

QByteArray Settings::value(const QString &key)
{
    const QVariant fallback = defaultValue(key);
    // A missing deployment defaults file was reported once, at start.
    if (!fallback.isValid() && !(isDeploymentKey(key) && !SettingsStore::deploymentDefaultsReadable()))
        warnNoDefault(key);
    return SettingsStore().value(key, fallback).toByteArray();
}

bool Settings::readsAsList(const QString &key)
{
    return SettingsStore().value(key, defaultValue(key)).type() == QVariant::StringList;
}

QString Settings::listValueWarning(const QString &key)
{
    const QString where = SettingsStore().contains(key) ? QCoreApplication::translate("SystemMonitor", "the settings")
                                                        : QLatin1String(SettingsStore::DeploymentDefaultsFile);
    return QCoreApplication::translate("SystemMonitor", "%1 in %2 is a list: quote it").arg(key, where);
}

void Settings::setValue(const QString &key, const QString &value)
{
    if (holdsNul(key, value))
        return;
    {
        QDebug message = qDebug() << "Setting" << key << "to";
        if (!isSecret(key))
            message << value;
    }
    SettingsStore().setValue(key, value);
}

void Settings::setList(const QString &key, const QStringList &value)
{
    for (const QString &item : value) {
        if (holdsNul(key, item))
            return;
    }
    {
        QDebug message = qDebug() << "Setting" << key << "to";
        if (!isSecret(key))
            message << value;
    }
    SettingsStore().setValue(key, value);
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
        QDataStream stream(&partition);
        for (const char *key : {DeviceSN, PcbaSN, BatteryID, EpdID})
            stream << value(QLatin1String(key));
    }
    partition.close();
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
