// Keeps one processor busy with memory traffic, so that the current test sees a fully loaded device.
#ifndef BUSYTHREAD_H
#define BUSYTHREAD_H

#include <QThread>

#include <array>

class BusyThread : public QThread
{
    Q_OBJECT

public:
    explicit BusyThread(QObject *parent = nullptr);
    // Asks the loop to end and waits for it, however long that takes.
    ~BusyThread() override;

protected:
    void run() override;

private:
    std::array<unsigned char, 10000> m_buffer{};
};

#endif
