// The application's QML module for tests: "noteva.ui" 1.0 with the types and process-wide singletons that
// the application registers, so the real QML documents load against the real backend.
#pragma once

void registerNotevaUi();
