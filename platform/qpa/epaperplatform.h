// The "epaper" platform plugin is a static Qt plugin in the library qpa_epaper.
//
// A program links qpa_epaper and imports the plugin once, at file scope in one source file:
//
//     #include "epaperplatform.h"
//     Q_IMPORT_PLUGIN(EpaperIntegrationPlugin)
//
// and then runs with QT_QPA_PLATFORM=epaper (options after ':', e.g. "epaper:enable_fonts").
#ifndef EPAPERPLATFORM_H
#define EPAPERPLATFORM_H

#include <QtPlugin>

#endif
