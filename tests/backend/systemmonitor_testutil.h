// Message capture, a bounded event loop and the emulated tools' calls, shared by the backend tests.
#pragma once

#include "backend/settingsstore.h"
#include "emuroot.h"
#include "messagecapture.h"

#include <QCoreApplication>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTimer>

namespace SystemMonitorTestUtil {

inline QStringList messages;

inline int countMessages(const QString &part)
{
    int n = 0;
    for (const QString &m : qAsConst(messages))
        n += m.contains(part) ? 1 : 0;
    return n;
}

// The application's names, from which the settings store takes its file, and messages captured from here on.
// A test calls SettingsStore::setUp() again once it has its device root.
inline void setUpApplication()
{
    SettingsStore::setUp();
    // For the rest of the process, as the program's own handler is.
    static const MessageCapture *const capture = new MessageCapture(&messages);
    Q_UNUSED(capture);
}

// Runs the application's event loop for at most ms; true when something other than the guard ended it.
inline bool loopEndsWithin(int ms)
{
    bool timedOut = false;
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&] {
        timedOut = true;
        QCoreApplication::exit();
    });
    guard.start(ms);
    QCoreApplication::exec();
    return !timedOut;
}

// The tool calls the emulated root recorded, oldest first, each as its argument list.
using Calls = QList<QStringList>;
inline Calls toolCalls(const EmuRoot &root)
{
    Calls out;
    for (const auto &argv : root.calls()) {
        QStringList call;
        for (const std::string &arg : argv)
            call << QString::fromStdString(arg);
        out << call;
    }
    return out;
}

} // namespace SystemMonitorTestUtil
