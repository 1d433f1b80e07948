// The application's QML module "noteva.ui" 1.0: the items written in C++ and the process-wide singletons the
// pages use. Tests register it the same way, so the real documents load against the real backend.
#pragma once

void registerQmlTypes();
