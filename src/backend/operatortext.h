// A text the operator reads on a page (a verdict, a failure, a charging state). Every area's texts share the
// translation context of the backend's face, so one catalogue translates them wherever they are made.
#ifndef OPERATORTEXT_H
#define OPERATORTEXT_H

#include <QString>

QString operatorText(const char *text);

#endif
