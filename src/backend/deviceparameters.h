// The smaller device operations: the display's identity and VCOM, the panel temperature, the kernel, processor
// and controller identities, the touch and pen firmware, the charge used across a suspend.
#ifndef DEVICEPARAMETERS_H
#define DEVICEPARAMETERS_H

#include <QObject>
#include <QString>

class PowerSupply;

class DeviceParameters : public QObject
{
    Q_OBJECT

public:
    // The suspend measurement switches charging off around the suspend.
    explicit DeviceParameters(PowerSupply &power, QObject *parent = nullptr);

    // "<19-character panel identifier> <VCOM of 5 characters>": VCOM programmed and the identifier stored as
    // the EpdID setting, or nothing changed and false.
    bool setEpdValues(const QString &value);
    double getVcom();
    // The VCOM as setEpdValues takes it: five characters ("-2.00", "-10.0"), to the nearest 10 mV (100 mV from
    // -10 V down).
    QString vcomText();
    bool setVcom(double vcom);
    QString getTemperature();
    QString getKernelVersion();
    QString cpuId();
    QString cyttspVersion();
    QString wacomVersion();
    void upgradeFirmware();
    // The charge used, in the gauge's µAh; NaN when either reading is no number.
    double measureLowPowerUsage(bool infinite);

signals:
    void wacomVersionChanged();

private:
    PowerSupply &m_power;
};

#endif
