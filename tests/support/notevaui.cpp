/*
 * Makes one QML module out of the C++ types: plain items are created by the documents, while
 * singletons come from callbacks that the engine runs on first use. The callbacks differ in
 * ownership: two hand out shared instances that outlive the engine, one builds a new object.
 */
#include "notevaui.h"

#include "drawingarea.h"
#include "epaper/epframebuffer.h"
#include "epdtestitem.h"
#include "ntpclient.h"
#include "systemmonitor.h"

#include <QQmlEngine>
#include <qqml.h>

namespace {

// Process-wide objects stay owned by the application: the engine must never delete them.
template <typename T>
QObject *applicationOwned(T *object)
{
    QQmlEngine::setObjectOwnership(object, QQmlEngine::CppOwnership);
    return object;
}

} // namespace

void registerNotevaUi()
{
    const char module[] = "noteva.ui";
    qmlRegisterType<EPDTestItem>(module, 1, 0, "EPDTestItem");
    qmlRegisterType<DrawingArea>(module, 1, 0, "DrawingArea");
    qmlRegisterType<Triangle>(module, 1, 0, "Triangle");
    qmlRegisterSingletonType<SystemMonitor>(module, 1, 0, "SystemMonitor", [](QQmlEngine *, QJSEngine *) {
        return applicationOwned(SystemMonitor::instance());
    });
    // Without an explicit ownership the engine owns the returned object and deletes it with
    // itself, so each engine gets a client of its own.
    qmlRegisterSingletonType<NtpClient>(module, 1, 0, "NtpClient", [](QQmlEngine *, QJSEngine *) -> QObject * {
        return new NtpClient;
    });
    qmlRegisterSingletonType<EPFramebuffer>(module, 1, 0, "EPFrameBuffer", [](QQmlEngine *, QJSEngine *) {
        return applicationOwned(EPFramebuffer::instance());
    });
}
