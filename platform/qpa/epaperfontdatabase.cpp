/*
 * Sends Qt's font folder through the device root mapping.
 */
#include "epaperfontdatabase.h"

#include "devroot_qt.h"

QString EpaperFontDatabase::fontDir() const
{
    return DeviceRoot::path(QFreeTypeFontDatabase::fontDir());
}
