// Battery, charger and USB power: the fuel gauge and the charger, the charging-status and VBUS lines, the
// battery poll with its power log, and the end of the application on an empty or critical battery.
#ifndef POWERSUPPLY_H
#define POWERSUPPLY_H

#include <QFile>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <optional>

class QEvent;

class PowerSupply : public QObject
{
    Q_OBJECT

public:
    // The power log: one row per battery poll, read by the operator's PC as well.
    static constexpr char LogFile[] = "/home/root/powerlog.csv";

    explicit PowerSupply(QObject *parent = nullptr);

    // Called right before an empty battery quits the event loop, so the application can say why when it is
    // over (main's farewell picture). One for the process: the backend knows nothing of the application.
    static void setEmptyBatteryHandler(std::function<void()> handler);

    // Start-up steps, in the order the backend takes them.
    // Exports the charging-status and VBUS lines and switches VBUS on.
    void setupPowerLines();
    // Polls the battery every second (see setPollInterval).
    void startPolling();
    // The charge now is the base of getPowerUsage.
    void recordStartCharge();
    // Opens the power log for appending; a new or empty log gets its header.
    void openPowerLog();

    int batteryLeft() const { return int(m_batteryLeft); }
    bool isCharging();
    bool isChargerPluggedIn();
    QString getChargingSource();
    QString getFuelGaugeState();
    // Figures for the pages: NaN when the gauge's attribute holds no number it could have printed.
    double getBatteryPercentage();
    // The capacity without the aging test's charging rule.
    double getBatteryCapacity();
    double getVoltage();
    double getPowerUsage();
    // The fuel gauge's present charge, in its own unit (µAh); none when it reads as no number.
    std::optional<qint64> chargeNow();

    QString disableCharging();
    QString enableCharging();
    void disableOtg();
    void enableOtg();
    bool chargingDisabled() const { return m_chargingDisabled; }
    void setChargingDisabled(bool disabled);
    bool automaticPoweroff() const { return m_automaticPoweroff; }
    void setAutomaticPoweroff(bool enabled);

    void setPollInterval(int interval);
    void flushPowerLog();
    void checkBattery();
    // The fuel gauge raises its critical-battery interrupt as a key press: that ends the application. True when
    // the event was that key.
    bool handleCriticalBatteryKey(QEvent *event);

signals:
    void batteryChanged();
    void chargingChanged();
    void chargingDisabledChanged();
    void autoPowerOffChanged();

private:
    // The charging switch follows the VBUS line; callers set the line first. Both signals go every time.
    QString recordChargingSwitch(bool disabled);
    void writePowerLogLine(uint capacity, const QString &chargingSource);

    double m_batteryLeft = 100.0;
    QTimer m_pollTimer;
    bool m_charging = false;
    std::optional<qint64> m_startCharge;
    bool m_chargingDisabled = false;
    bool m_automaticPoweroff = true;
    QFile m_powerLog;
};

#endif
