// Stopping a child: only a real process id is signalled. Under qemu a child that failed to start can leave Qt
// with a process id of -1, and a signal to -1 reaches every process of the machine. The test runs in a PID
// namespace of its own and records every kill() of the process, passing on only those to a real child.
#include "backend/systemtool.h"

#include <QProcess>
#include <QTest>
#include <QtCore/private/qprocess_p.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <dlfcn.h>
#include <unistd.h>

namespace {

struct Sent {
    pid_t pid;
    int signal;
    bool operator==(const Sent &other) const { return pid == other.pid && signal == other.signal; }
};
QList<Sent> sent;

char *toString(const Sent &s)
{
    return qstrdup(qPrintable(QStringLiteral("kill(%1, %2)").arg(s.pid).arg(s.signal)));
}

// Sets what Qt keeps of a process object (its private part, whose type information Qt does not export: the
// sanitizer's type check is left out here).
__attribute__((no_sanitize("vptr"))) void setQtState(QProcess &process, qint64 pid, QProcess::ProcessState state)
{
    auto *d = static_cast<QProcessPrivate *>(QObjectPrivate::get(&process));
    d->pid = Q_PID(pid);
    d->processState = state;
}

} // namespace

// Qt's signals to its children come through here.
extern "C" int kill(pid_t pid, int signal)
{
    sent.append({pid, signal});
    if (pid <= 0) {
        errno = EPERM;
        return -1;
    }
    using Real = int (*)(pid_t, int);
    static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "kill"));
    return real(pid, signal);
}

class TestSystemTool : public QObject
{
    Q_OBJECT

private slots:
    void init() { sent.clear(); }

    void stopSignalsARunningChild()
    {
        QProcess child;
        child.start(QStringLiteral("sleep"), {QStringLiteral("30")});
        QVERIFY(child.waitForStarted());
        const pid_t pid = pid_t(child.processId());
        SystemTool::stop(child, 2000);
        QCOMPARE(child.state(), QProcess::NotRunning);
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        QCOMPARE(sent, (QList<Sent>{Sent{pid, SIGTERM}}));
    }

    void stopSignalsNoProcessIdOfZeroOrLess_data()
    {
        QTest::addColumn<qint64>("pid");
        QTest::addColumn<QProcess::ProcessState>("state");
        QTest::newRow("never started") << qint64(0) << QProcess::NotRunning;
        QTest::newRow("failed to start, -1 left") << qint64(-1) << QProcess::NotRunning;
        QTest::newRow("running with -1") << qint64(-1) << QProcess::Running;
        QTest::newRow("running with 0") << qint64(0) << QProcess::Running;
    }

    void stopSignalsNoProcessIdOfZeroOrLess()
    {
        QFETCH(qint64, pid);
        QFETCH(QProcess::ProcessState, state);

        // The process object as Qt leaves it.
        QProcess child;
        setQtState(child, pid, state);
        SystemTool::stop(child, 100);
        setQtState(child, 0, QProcess::NotRunning);
        QCOMPARE(sent, QList<Sent>());
    }
};

int main(int argc, char *argv[])
{
    // A signal to -1 that got past the record would reach only this namespace.
    if (getpid() != 1) {
        std::fprintf(stderr, "run in a PID namespace of its own: unshare -p -f --mount-proc %s\n", argv[0]);
        return 1;
    }
    QCoreApplication app(argc, argv);
    TestSystemTool test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_systemtool.moc"
