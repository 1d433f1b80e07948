// The current-consumption tester: holds the device in one load state (display updating, Wi-Fi busy, processor
// loaded, idle with power saving), samples the battery current and keeps its peak, minimum and average.
#ifndef POWERTESTER_H
#define POWERTESTER_H

#include "backend/busythread.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QVector>

class PowerTester : public QObject
{
    Q_OBJECT
    Q_PROPERTY(Type currentTest READ currentTest WRITE setTest NOTIFY testTypeChanged)
    Q_PROPERTY(int peakCurrent READ peakCurrent NOTIFY currentChanged)
    Q_PROPERTY(int minCurrent READ minCurrent NOTIFY currentChanged)
    Q_PROPERTY(int averageCurrent READ averageCurrent NOTIFY currentChanged)

public:
    enum Type { None, Epd, Wifi, Normal, LowPower };
    Q_ENUM(Type)

    explicit PowerTester(QObject *parent = nullptr);
    ~PowerTester() override;

    Type currentTest() const { return m_currentTest; }
    // Starts the load state and restarts the statistics; selecting the running state again does nothing.
    void setTest(Type type);
    int peakCurrent() const { return m_peakCurrent; }
    int minCurrent() const { return m_minCurrent; }
    int averageCurrent() const;

    // Stops sampling and drops the power-test line; the state and the samples stay.
    Q_INVOKABLE void stopTest();

    // The power-test line low and power saving on, as when no test runs. At start-up it undoes what a signal or
    // crash in the busy state left behind (performance governor, idle states off, line high).
    static void restoreIdleDevice();

signals:
    void testTypeChanged();
    void powerChanged();
    void currentChanged();

private slots:
    void onTimerTimeout();

private:
    void enablePowersave();
    void endBusyThread();
    void disablePowersave();
    void loadStep();

    Type m_currentTest = None;
    QTimer m_timer;
    QTimer m_notifyTimer;
    QPointer<BusyThread> m_busyThread;
    QVector<int> m_samples;
    int m_peakCurrent = 0;
    int m_minCurrent = 1000;
};

#endif
