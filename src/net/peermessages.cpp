/*
 * Decides per message whether a log line caused by a peer is written or just counted. A Scope
 * marks the calling thread in two thread-local variables; admit() reads them, builds a key with
 * kindOf() and raises that key's count under the one lock shared by the threads. The text is
 * extended after the lock is released.
 */
#include "net/peermessages.h"

#include <QHash>
#include <QMutex>
#include <QMutexLocker>

namespace {

thread_local int scopeDepth = 0;
thread_local const char *scopeKind = nullptr;

// Counts per kind for the whole run. Created on first use: messages can come from any thread at any time.
struct Counts
{
    QMutex lock;
    QHash<QByteArray, quint64> perKind;
    quint64 otherKinds = 0;
};

Counts &counts()
{
    static Counts instance;
    return instance;
}

bool isPowerOfTen(quint64 n)
{
    while (n >= 10 && n % 10 == 0)
        n /= 10;
    return n == 1;
}

QByteArray kindOf(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    QByteArray kind = QByteArray::number(int(type));
    kind += '\0';
    if (scopeKind) {
        kind += scopeKind;
        return kind;
    }
    kind += context.file;
    kind += '\0';
    kind += QByteArray::number(context.line);
    kind += '\0';
    kind += message.toUtf8();
    return kind;
}

} // namespace

// Scopes must end in reverse order of creation: an inner one without a kind hides the outer's name
// until it ends.
PeerMessages::Scope::Scope(const char *kind)
    : m_outerKind(scopeKind)
{
    ++scopeDepth;
    scopeKind = kind;
}

PeerMessages::Scope::~Scope()
{
    --scopeDepth;
    scopeKind = m_outerKind;
}

bool PeerMessages::admit(QtMsgType type, const QMessageLogContext &context, QString &message)
{
    if (scopeDepth == 0 || type == QtCriticalMsg || type == QtFatalMsg)
        return true;
    const QByteArray kind = kindOf(type, context, message);
    quint64 seen;
    {
        Counts &all = counts();
        QMutexLocker locker(&all.lock);
        // Past 256 kinds, new ones share one count: the first is written, the second gives 2 and
        // is held back.
        auto found = all.perKind.find(kind);
        if (found != all.perKind.end())
            seen = ++*found;
        else if (all.perKind.size() < KindLimit)
            seen = *all.perKind.insert(kind, 1);
        else
            seen = ++all.otherKinds;
    }
    if (seen == 1)
        return true;
    if (!isPowerOfTen(seen))
        return false;
    message += QStringLiteral(" (%1 times so far; repeats are counted, not written)").arg(seen);
    return true;
}
