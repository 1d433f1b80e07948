/*
 * Reads and changes hardware parameters of the device through its attribute files and two system
 * tools. Panel data entered as one text is checked, its voltage written to the controller and its
 * id then stored in the settings. Other methods report temperature, kernel, processor and firmware
 * versions, flash the touch and pen firmware, and measure the charge used across a suspend. The
 * calls run in the caller's thread, and the flashing and the measurement hold it for seconds or
 * longer.
 */
#include "backend/deviceparameters.h"

#include "backend/devicefile.h"
#include "backend/powersupply.h"
#include "backend/settings.h"
#include "backend/systemtool.h"
#include "devroot_qt.h"

#include <QDebug>
#include <QFile>
#include <QLocale>
#include <QStringList>
#include <QThread>
#include <QtNumeric>

#include <cmath>
#include <cstdlib>

namespace {

const char VcomFile[] = "/sys/bus/i2c/drivers/max17135/0-0048/max17135-pmic/vcom";
const char PanelTemperatureFile[] = "/sys/bus/i2c/drivers/max17135/0-0048/max17135-sns/temp2_input";
const char CpuIdFiles[][32] = {"/sys/fsl_otp/HW_OCOTP_CFG0", "/sys/fsl_otp/HW_OCOTP_CFG1"};
const char TouchVersionFile[] = "/sys/bus/i2c/devices/2-0024/ic_ver";
const char PenVersionFile[] = "/sys/bus/i2c/devices/1-0009/input/input0/id/version";
const char TouchUpgradeSwitch[] = "/sys/bus/i2c/devices/2-0024/manual_upgrade";
const char TouchFirmwareLoading[] = "/sys/bus/i2c/devices/2-0024/firmware/cyttsp5_fw_manual_upgrade/loading";
const char TouchFirmwareData[] = "/sys/bus/i2c/devices/2-0024/firmware/cyttsp5_fw_manual_upgrade/data";
const char TouchFirmwareImage[] = ":/TSG6XL.EINK.10.3inch.v0004.bin";
const char PenFirmwareImage[] = "/lib/firmware/W9013_0734.hex";
const char SuspendTestDelay[] = "/sys/module/suspend/parameters/pm_test_delay";
const char SuspendTestMode[] = "/sys/power/pm_test";
const char SuspendTrigger[] = "/sys/power/state";

// A number as C's strtol reads it with base 0: "0x" hexadecimal, a leading 0 octal, else decimal.
long cInteger(const QString &text)
{
    // Parsing stops at the first character that doesn't fit, and text without a leading number
    // gives 0.
    const QByteArray bytes = text.toLatin1();
    return std::strtol(bytes.constData(), nullptr, 0);
}

// The controller takes whole microvolts, truncated toward zero. Volts with up to six decimals are not exact in
// binary (-2.01 V is -2009999.9999... µV), so a product that lies within rounding error of a whole number is that
// number; only a finer value is truncated.
qint64 toMicrovolts(double volts)
{
    const double microvolts = volts * 1000000.0;
    const double nearest = std::round(microvolts);
    // For -2.01 V the tolerance is about 2e-8, well above the product's rounding error, so the
    // result is -2010000. For -1.2345678 V the product -1234567.8 lies 0.2 from a whole number and
    // is truncated to -1234567.
    if (std::abs(microvolts - nearest) <= std::abs(microvolts) * 1e-14 + 1e-9)
        return qint64(nearest);
    return qint64(microvolts);
}

} // namespace

DeviceParameters::DeviceParameters(PowerSupply &power, QObject *parent)
    : QObject(parent)
    , m_power(power)
{
}

// Takes "<id> <vcom>", the id with 19 characters and the voltage with 5. Extra spaces around or
// between the two are tolerated, since empty parts are dropped. Nothing is written until every
// check has passed.
bool DeviceParameters::setEpdValues(const QString &value)
{
    if (!value.contains(QLatin1Char(' '))) {
        qWarning() << "no space in epd id";
        return false;
    }
    const QStringList parts = value.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (parts.size() != 2) {
        qWarning() << "invalid number of spaces in id";
        return false;
    }
    const QString &epdId = parts.at(0);
    const QString &vcomText = parts.at(1);
    if (epdId.length() != 19) {
        qWarning() << "Invalid length" << epdId.length() << "for epd id";
        return false;
    }
    // Five characters fit "-2.01" as well as the lower limit "-10.0"; "-2.1" is refused and has to
    // be entered as "-2.10".
    if (vcomText.length() != 5) {
        qWarning() << "Invalid length" << vcomText.length() << "for vcom";
        return false;
    }
    bool ok = false;
    const double vcom = QLocale::c().toDouble(vcomText, &ok);
    if (!ok) {
        qWarning() << "vcom value is not a number" << vcomText;
        return false;
    }
    // "nan" and "inf" read as numbers; no comparison refuses them, so ask first.
    if (!std::isfinite(vcom) || vcom < -10.0 || vcom > -0.5) {
        qWarning() << "invalid vcom value";
        return false;
    }
    qDebug() << "Setting vcom to" << vcom;
    if (!setVcom(vcom)) {
        qWarning() << "Failed to write vcom";
        return false;
    }
    // Stored last, so an id is never saved for a voltage that could not be written.
    Settings::setValue(QLatin1String(Settings::EpdID), epdId);
    return true;
}

double DeviceParameters::getVcom()
{
    // The file holds microvolts: -2010000 becomes -2.01. An unreadable file or text that is no
    // number gives 0.
    return DeviceFile::read(QLatin1String(VcomFile)).toDouble() / 1000000.0;
}

QString DeviceParameters::vcomText()
{
    const double vcom = getVcom();
    const QString hundredths = QLocale::c().toString(vcom, 'f', 2);
    // Keeps the text within the five characters setEpdValues asks for: -10 V would be "-10.00"
    // with two decimals and becomes "-10.0".
    return hundredths.length() <= 5 ? hundredths : QLocale::c().toString(vcom, 'f', 1);
}

// The limit keeps the product below 9e18, which still fits a qint64. Written as a negated
// comparison, the check refuses NaN too.
bool DeviceParameters::setVcom(double vcom)
{
    // Converting a value outside the integer range is undefined; nothing sensible is lost by refusing it.
    if (!(std::abs(vcom) < 9e12)) {
        qWarning() << "invalid vcom value" << vcom;
        return false;
    }
    const qint64 microvolts = toMicrovolts(vcom);
    qDebug() << "Setting VCOM to" << microvolts;
    QFile file(DeviceRoot::path(QLatin1String(VcomFile)));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        qWarning() << "Failed to open file to set vcom";
        return false;
    }
    const QByteArray text = QByteArray::number(microvolts);
    // The file is buffered, so the number may reach the driver only at the flush, and a refusal by
    // the driver shows up there.
    return file.write(text) == text.size() && file.flush();
}

QString DeviceParameters::getTemperature()
{
    return DeviceFile::read(QLatin1String(PanelTemperatureFile));
}

QString DeviceParameters::getKernelVersion()
{
    const QByteArray name =
        SystemTool::run(QStringLiteral("/bin/uname"), {QStringLiteral("-sr")}, SystemTool::TimeoutMs);
    return QString::fromLocal8Bit(name).trimmed();
}

QString DeviceParameters::cpuId()
{
    // The words are joined in the order of the table without padding: "0x1a2b" and "0x3c" give
    // "1a2b3c". An unreadable word adds nothing.
    QString id;
    for (const char *word : CpuIdFiles)
        id += DeviceFile::read(QLatin1String(word)).remove(QStringLiteral("0x"));
    return id;
}

QString DeviceParameters::cyttspVersion()
{
    // An unreadable file still splits into one empty line and so ends as "Unknown". Only the last
    // word of a line counts: "0x01", "0x02" and, on the fourth line, "0x0a" give "1.2 config 10".
    const QStringList lines = DeviceFile::read(QLatin1String(TouchVersionFile)).split(QLatin1Char('\n'));
    if (lines.size() < 4)
        return QStringLiteral("Unknown");
    // Lines 1, 2 and 4: firmware major and minor version, configuration version.
    auto value = [&lines](int index) { return cInteger(lines.at(index).split(QLatin1Char(' ')).last()); };
    return QStringLiteral("%1.%2 config %3").arg(value(0)).arg(value(1)).arg(value(3));
}

QString DeviceParameters::wacomVersion()
{
    return DeviceFile::read(QLatin1String(PenVersionFile));
}

void DeviceParameters::upgradeFirmware()
{
    // The ":/" path is a Qt resource inside the program, so it is opened directly and not through
    // the device root.
    QFile image{QLatin1String(TouchFirmwareImage)};
    if (image.open(QIODevice::ReadOnly)) {
        // The kernel's firmware loader needs time between the steps.
        DeviceFile::write(QLatin1String(TouchUpgradeSwitch), QStringLiteral("1"));
        QThread::sleep(1);
        // Writing 1 starts the transfer and the later 0 ends it, so the data has to be written
        // between the two.
        DeviceFile::write(QLatin1String(TouchFirmwareLoading), QStringLiteral("1"));
        QThread::sleep(1);
        DeviceFile::writeBytes(QLatin1String(TouchFirmwareData), image.readAll());
        QThread::sleep(1);
        DeviceFile::write(QLatin1String(TouchFirmwareLoading), QStringLiteral("0"));
    } else {
        qWarning() << "Failed to load touchscreen fw";
    }
    // The pen controller is flashed even when the touch image could not be opened.
    SystemTool::run(QStringLiteral("wacom_flash"),
                    {QLatin1String(PenFirmwareImage), QStringLiteral("0"), QStringLiteral("i2c-1")});
    emit wacomVersionChanged();
}

// Returns the charge used while suspended, or NaN when either reading is missing. Both readings
// are taken while charging is off, so it must not be enabled again before the second.
double DeviceParameters::measureLowPowerUsage(bool infinite)
{
    // The charger would mask what the device draws.
    m_power.disableCharging();
    const std::optional<qint64> before = m_power.chargeNow();
    // In the "core" test mode the kernel goes through the suspend steps, waits for the delay and
    // resumes by itself. With infinite set the suspend is a real one and lasts until something
    // wakes the device.
    if (!infinite) {
        qDebug() << "Setting pm_test delay to 30s";
        DeviceFile::write(QLatin1String(SuspendTestDelay), QStringLiteral("30\n"));
        qDebug() << "Setting pm_test to 'core'";
        DeviceFile::write(QLatin1String(SuspendTestMode), QStringLiteral("core\n"));
    }
    qDebug() << "Initializing suspend-to-ram...";
    // Returns once the device has resumed.
    DeviceFile::write(QLatin1String(SuspendTrigger), QStringLiteral("mem\n"));
    if (!infinite) {
        qDebug() << "Woken up again";
        // The test mode stays set until it is changed; left at "core", later suspends would also
        // be mere tests.
        DeviceFile::write(QLatin1String(SuspendTestMode), QStringLiteral("none\n"));
    }
    const std::optional<qint64> after = m_power.chargeNow();
    m_power.enableCharging();
    if (!before || !after)
        return qQNaN();
    // Positive when charge was used: 1500000 before and 1498000 after give 2000.
    return double(*before - *after);
}
