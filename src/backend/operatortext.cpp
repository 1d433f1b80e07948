#include "backend/operatortext.h"

#include <QCoreApplication>

QString operatorText(const char *text)
{
    return QCoreApplication::translate("SystemMonitor", text);
}
