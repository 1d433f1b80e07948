// Qt Quick Test of the user interface: every test file runs against the real backend singletons on its own
// emulated device root, with the settings store inside that root.
#include "app/qmltypes.h"
#include "backend/settingsstore.h"
#include "backend/testrecord.h"
#include "backend/testresults.h"
#include "emuroot.h"
#include "smallfilesystem.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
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
    // The figures of the test's latest line in the test record, as JSON text (empty when it has none).
    Q_INVOKABLE QString measurementsOf(const QString &test) const
    {
        const QJsonArray lines = TestRecord::lines();
        for (int i = lines.size() - 1; i >= 0; --i) {
            const QJsonObject line = lines.at(i).toObject();
            if (line.value(QStringLiteral("test")).toString() == test)
                return QString::fromUtf8(
                    QJsonDocument(line.value(QStringLiteral("measurements")).toArray()).toJson(QJsonDocument::Compact));
        }
        return QString();
    }
};

// The settings store's folder made full or read-only, as a device's storage becomes, and back.
class Storage : public QObject
{
    Q_OBJECT

public:
    explicit Storage(const QString &folder) : m_folder(folder) {}

    Q_INVOKABLE bool fill()
    {
        m_small = std::make_unique<SmallFileSystem>(m_folder);
        return m_small->mounted() && m_small->fill();
    }
    Q_INVOKABLE bool setReadOnly()
    {
        m_small = std::make_unique<SmallFileSystem>(m_folder);
        return m_small->mounted() && m_small->setReadOnly(true);
    }
    // The store as it was before.
    Q_INVOKABLE void restore() { m_small.reset(); }

private:
    QString m_folder;
    std::unique_ptr<SmallFileSystem> m_small;
};

// The device's state, set the way every test sets it: through the emulator's commands.
class Device : public QObject
{
    Q_OBJECT

public:
    explicit Device(const EmuRoot &root) : m_root(root) {}

    Q_INVOKABLE void setBattery(const QStringList &options) const { m_root.setBattery(strings(options)); }
    Q_INVOKABLE void setTemperatures(const QStringList &options) const { m_root.setTemperatures(strings(options)); }
    Q_INVOKABLE void setVcom(const QString &microvolts) const { m_root.setVcom(microvolts.toStdString()); }
    Q_INVOKABLE void holdTool(const QString &name) const { m_root.holdTool(name.toStdString()); }

private:
    static std::vector<std::string> strings(const QStringList &list)
    {
        std::vector<std::string> out;
        for (const QString &s : list)
            out.push_back(s.toStdString());
        return out;
    }

    const EmuRoot &m_root;
};

} // namespace

class Setup : public QObject
{
    Q_OBJECT

public:
    // Before the application object exists: the device's home is the program's.
    Setup()
        : m_privateMounts(SmallFileSystem::enterPrivateMounts())
        , m_root(new EmuRoot)
        , m_storage(QString::fromStdString(m_root->file("/home/root/.config/noteva")))
        , m_device(*m_root)
    {
        if (!m_privateMounts)
            qFatal("no mount namespace of the test's own");
        const QByteArray home = QByteArray::fromStdString(m_root->file("/home/root"));
        qputenv("HOME", home);
    }

public slots:
    void applicationAvailable()
    {
        SettingsStore::setUp();
        registerQmlTypes();
    }

    void qmlEngineAvailable(QQmlEngine *engine)
    {
        engine->rootContext()->setContextProperty(QStringLiteral("AppVersion"), QStringLiteral("test-version"));
        engine->rootContext()->setContextProperty(QStringLiteral("storedResults"), &m_storedResults);
        engine->rootContext()->setContextProperty(QStringLiteral("storage"), &m_storage);
        engine->rootContext()->setContextProperty(QStringLiteral("device"), &m_device);
    }

private:
    bool m_privateMounts;
    std::unique_ptr<EmuRoot> m_root;
    StoredResults m_storedResults;
    Storage m_storage;
    Device m_device;
};

QUICK_TEST_MAIN_WITH_SETUP(noteva_ui, Setup)

#include "tst_qml.moc"
