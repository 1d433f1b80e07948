// The renderer's one logging category ("noteva.renderer"), shared by the units a frame goes through.
#ifndef EPRENDERERLOG_H
#define EPRENDERERLOG_H

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcRenderer)

#endif
