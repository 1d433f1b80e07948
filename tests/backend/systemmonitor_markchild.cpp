// Child for the persistence test: records one verdict, then dies at once, as when the battery is pulled.
#include "backend/settingsstore.h"
#include "backend/systemmonitor.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    SettingsStore::setUp();
    if (argc != 4)
        return 2;
    SystemMonitor monitor;
    const QString verdict = QString::fromLocal8Bit(argv[1]);
    if (verdict == QLatin1String("ok"))
        monitor.markOk(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    else
        monitor.markFailed(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    std::raise(SIGKILL);
    return 1;
}
