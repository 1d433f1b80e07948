// The pen digitizer, read straight from its evdev node on a thread of its own. Every complete pen sample
// becomes a mouse event for the window under the pen: the pointer follows the tip in hover and contact, and
// the left button is held while the tip touches the glass.
#ifndef DIGITIZER_H
#define DIGITIZER_H

#include <QMutex>
#include <QObject>
#include <QString>
#include <QThread>
#include <QWaitCondition>

#include <atomic>
#include <linux/input.h>

class Digitizer : public QObject
{
    Q_OBJECT

public:
    // One pen sample in screen terms: positions as fractions of the screen, -1 until known.
    struct PenPoint {
        float x = -1;
        float y = -1;
        float pressure = 0;
        float tiltX = 0;
        float tiltY = 0;
    };

    struct AxisInfo {
        input_absinfo info{};
        double range = 0; // maximum - minimum; 0 when the axis could not be queried
    };

    // Finds, checks and opens the pen device and starts reading it; see running().
    explicit Digitizer(QObject *parent = nullptr);
    ~Digitizer() override;

    // Starts the process's digitizer once; false when it is already running or the device is unusable.
    static bool initialize();
    // Stops and destroys the process's digitizer, if any; runs by itself when the application object goes.
    static void shutdown();

    bool running() const;

    // Applies one event to the point and to the pen state; true when it closes a sample.
    bool processEvent(const input_event &event, PenPoint *point);

    bool penDown() const { return m_penDown; }
    bool stylusButton() const { return m_stylusButton; }
    PenPoint lastPoint() const;

    // Blocking alternative to the reader thread, on the caller's thread: reads until a sample with both
    // coordinates is closed while the tip touches (true), or the pen is found lifted or the device fails
    // (false). The reader thread pauses meanwhile, so that no event goes to the wrong reader.
    bool getPoint();

    Q_INVOKABLE void eventLoop();

private:
    bool open();
    bool queryAxes();
    void deliver(const PenPoint &point);
    void setLastPoint(const PenPoint &point);
    void stop();

    static QString discoverDevice();
    static Digitizer *s_instance;

    QString m_devicePath; // the device path, as the log shows it
    int m_fd = -1;
    input_id m_inputId{};
    QString m_deviceName;
    quint32 m_eventTypes = 0;
    AxisInfo m_xAxis, m_yAxis, m_pressureAxis, m_tiltXAxis, m_tiltYAxis;
    std::atomic<bool> m_penDown{false};
    mutable QMutex m_stateLock;
    QMutex m_deliveryLock;
    QThread m_workerThread;
    std::atomic<bool> m_running{false};
    double m_screenWidth = -1;
    double m_screenHeight = -1;
    PenPoint m_lastPoint;
    mutable QMutex m_pointLock; // lastPoint alone, so that it can be read while the reader waits
    std::atomic<bool> m_stylusButton{false};

    // Wakes the worker out of its wait when the instance stops; the device itself may stay silent forever.
    int m_wakeFd = -1;
    std::atomic<bool> m_stopping{false};
    // Makes the worker step aside, under stateLock, while getPoint reads the device.
    int m_pauseFd = -1;
    std::atomic<int> m_pointReaders{0};
    QWaitCondition m_resume;
    bool m_buttonHeld = false; // worker only: the left button state last injected
};

#endif
