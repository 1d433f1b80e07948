#include "backend/busythread.h"

#include <cstdint>

namespace {

// Cheap and good enough to scatter writes over the buffer.
class XorShift
{
public:
    uint32_t next()
    {
        m_state ^= m_state << 13;
        m_state ^= m_state >> 17;
        m_state ^= m_state << 5;
        return m_state;
    }

private:
    uint32_t m_state = 2463534242u;
};

} // namespace

BusyThread::BusyThread(QObject *parent) : QThread(parent)
{
}

BusyThread::~BusyThread()
{
    requestInterruption();
    wait();
}

void BusyThread::run()
{
    XorShift random;
    // The interruption request is the only way out; it is polled on every round.
    while (!isInterruptionRequested()) {
        const bool odd = random.next() & 1u;
        unsigned char &byte = m_buffer[random.next() % m_buffer.size()];
        byte = odd ? byte + 1 : byte - 1;
    }
}
