// Qt Quick Test of the user interface: every test file runs against the real backend singletons on its own
// emulated device root, with the settings store inside that root.
#include "emuroot.h"
#include "qmltypes.h"
#include "settingsstore.h"
#include "testresults.h"

#include <QCoreApplication>
#include <QDir>
#include <QQmlContext>
#include <QQmlEngine>
#include <QtQuickTest>

#include <memory>

namespace {

// What the backend has on disk for a test, as the next start of the application would read it.
class StoredResults : public QObject
{
    Q_OBJECT

public:
    Q_INVOKABLE QString resultOf(const QString &test) const
    {
        return SettingsStore().value(QStringLiteral("testresults")).value<QStringMap>().value(test);
    }
};

} // namespace

class Setup : public QObject
{
    Q_OBJECT

public:
    // Before the application object exists: the settings library finds its store from the environment once.
    Setup()
        : m_root(new EmuRoot)
    {
        const QByteArray home = QByteArray::fromStdString(m_root->file("/home/root"));
        qputenv("HOME", home);
        qputenv("XDG_CONFIG_HOME", home + "/.config");
        // Where a test asks a fake tool to stop midway (a file named after the tool).
        QDir().mkpath(QString::fromStdString(m_root->file(".emulator/hold")));
    }

public slots:
    void applicationAvailable()
    {
        QCoreApplication::setApplicationName(QStringLiteral("noteva-test-app"));
        QCoreApplication::setOrganizationName(QStringLiteral("noteva"));
        registerQmlTypes();
    }

    void qmlEngineAvailable(QQmlEngine *engine)
    {
        engine->rootContext()->setContextProperty(QStringLiteral("AppVersion"), QStringLiteral("test-version"));
        engine->rootContext()->setContextProperty(QStringLiteral("storedResults"), &m_storedResults);
    }

private:
    std::unique_ptr<EmuRoot> m_root;
    StoredResults m_storedResults;
};

QUICK_TEST_MAIN_WITH_SETUP(noteva_ui, Setup)

#include "tst_qml.moc"
