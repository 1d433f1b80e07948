/*
 * Makes the C++ side visible to QML documents: three item types they can create, and four
 * singletons supplied by callbacks that the engine runs when a singleton is first needed. Two of
 * those callbacks pass on a shared instance and two allocate a new object. Registration has to
 * come before a document that imports the module is loaded.
 */
#include "app/qmltypes.h"

#include "backend/powertester.h"
#include "backend/systemmonitor.h"
#include "epaper/epframebuffer.h"
#include "items/drawingarea.h"
#include "items/epdtestitem.h"
#include "net/ntpclient.h"

#include <QQmlEngine>
#include <qqml.h>

namespace {

const char QmlModule[] = "noteva.ui";

// Process-wide objects stay owned by the application: the engine must never delete them.
template <typename T>
QObject *applicationOwned(T *object)
{
    // An object returned by a singleton callback otherwise belongs to the engine and is deleted
    // with it.
    QQmlEngine::setObjectOwnership(object, QQmlEngine::CppOwnership);
    return object;
}

} // namespace

void registerQmlTypes()
{
    qmlRegisterType<EPDTestItem>(QmlModule, 1, 0, "EPDTestItem");
    qmlRegisterType<DrawingArea>(QmlModule, 1, 0, "DrawingArea");
    qmlRegisterType<Triangle>(QmlModule, 1, 0, "Triangle");
    qmlRegisterSingletonType<SystemMonitor>(QmlModule, 1, 0, "SystemMonitor", [](QQmlEngine *, QJSEngine *) {
        return applicationOwned(SystemMonitor::instance());
    });
    // Made on first use and owned by the engine.
    qmlRegisterSingletonType<PowerTester>(QmlModule, 1, 0, "PowerTester", [](QQmlEngine *, QJSEngine *) -> QObject * {
        return new PowerTester;
    });
    qmlRegisterSingletonType<NtpClient>(QmlModule, 1, 0, "NtpClient", [](QQmlEngine *, QJSEngine *) -> QObject * {
        return new NtpClient;
    });
    // Documents must spell this one with a capital B, unlike the C++ class.
    qmlRegisterSingletonType<EPFramebuffer>(QmlModule, 1, 0, "EPFrameBuffer", [](QQmlEngine *, QJSEngine *) {
        return applicationOwned(EPFramebuffer::instance());
    });
}
