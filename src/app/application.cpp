/*
 * Defines the shared flag, false until the battery check raises it.
 */
#include "application.h"

bool batteryEmpty = false;
