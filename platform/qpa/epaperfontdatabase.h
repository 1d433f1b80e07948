#ifndef EPAPERFONTDATABASE_H
#define EPAPERFONTDATABASE_H

#include <QtFontDatabaseSupport/private/qfreetypefontdatabase_p.h>

// The font files of one folder (QT_QPA_FONTDIR, a device path) and nothing else.
class EpaperFontDatabase : public QFreeTypeFontDatabase
{
public:
    QString fontDir() const override;
};

#endif
