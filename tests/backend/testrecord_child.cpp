// Child for the power-cut test: records one verdict (its line and the settings store) and ends.
#include "backend/settingsstore.h"
#include "backend/testresults.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    SettingsStore::setUp();
    if (argc != 2)
        return 2;
    TestResults results;
    return results.markOk(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
}
