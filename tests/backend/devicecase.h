// A test class whose every test function runs on a fresh emulated device, the settings store inside its root,
// with messages captured from the start and cleared before each function.
#pragma once

#include "backend/settingsstore.h"
#include "emuroot.h"
#include "systemmonitor_testutil.h"

#include <QObject>
#include <QSettings>

#include <memory>

class DeviceCase : public QObject
{
    Q_OBJECT

protected:
    std::unique_ptr<EmuRoot> m_root;

protected slots:
    void initTestCase() { SystemMonitorTestUtil::setUpApplication(); }

    void init()
    {
        m_root = std::make_unique<EmuRoot>();
        SettingsStore::setUp();
        SystemMonitorTestUtil::messages.clear();
    }

    void cleanup() { m_root.reset(); }
};
