/*
 * Gives the header's extern flag its one storage.
 */
#include "app/application.h"

// Constant-initialised, so readable before any static constructor runs.
bool batteryEmpty = false;
