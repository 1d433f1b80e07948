import QtQuick 2.3
import QtQuick.Window 2.2
import noteva.ui 1.0

Window {
    id: window
    objectName: "window"
    width: 1404
    height: 1872
    flags: Qt.Dialog
    visible: true
    color: "white"

    property string currentPage: ""
    property var currentTests: []
    property int currentTestNum: -1
    property bool maintainMode: false
    property bool wdogtest: false
    property bool wdogtestresult: false
    // A goNext waiting for the verdicts to be on disk.
    property bool nextHeld: false

    property var pcbaMainTests: ["serialnumbersotg", "chargesource", "disablecharger", "epd", "temperature",
        "touchscreen", "digitizer", "battery", "otg", "keys", "core", "wifi"]
    property var pcbaKeysTests: ["chargesource", "disablecharger", "otg", "keys"]
    property var deviceTests: ["serialnumbers", "epd", "temperature", "touchscreen", "digitizer", "battery",
        "chargesource", "disablecharger", "otg", "keys", "core", "wifi"]
    property var criticalTests: ["epd", "digitizer"]
    property var maintainTests: ["serialnumbers", "serialnumbersotg", "vcom", "epd", "temperature", "touchscreen",
        "digitizer", "battery", "totalpower", "lowpower", "chargesource", "disablecharger", "otg", "keys", "core",
        "wifi", "rtc"]

    // Every page of the application by name. A page whose document is missing or fails to load shows the
    // fallback instead. Tests may give a window pages of their own when they make it.
    property var pageRegistry: [
        { name: "", document: "Frontpage.qml" },
        { name: "maintain", document: "MaintainPage.qml" },
        { name: "settings", document: "SettingsPage.qml" },
        { name: "epd", document: "EpdPage.qml" },
        { name: "touchscreen", document: "TouchscreenPage.qml" },
        { name: "digitizer", document: "DigitizerPage.qml" },
        { name: "keys", document: "KeysPage.qml" },
        { name: "core", document: "CoreTestsPage.qml" },
        { name: "temperature", document: "TemperaturePage.qml" },
        { name: "vcom", document: "VcomPage.qml" },
        { name: "battery", document: "BatteryPage.qml" },
        { name: "chargesource", document: "ChargeSourcePage.qml" },
        { name: "disablecharger", document: "DisableChargerPage.qml" },
        { name: "otg", document: "OtgPage.qml" },
        { name: "totalpower", document: "TotalPowerPage.qml" },
        { name: "lowpower", document: "LowPowerPage.qml" },
        { name: "batterylife", document: "BatteryLifePage.qml", fullWindow: true },
        { name: "aging", document: "AgingPage.qml", fullWindow: true },
        { name: "wifi", document: "WifiPage.qml" },
        { name: "wifisettings", document: "WifiSettings.qml" },
        { name: "rtc", document: "RtcPage.qml" },
        { name: "serialnumbers", document: "SerialNumbersPage.qml" },
        { name: "serialnumbersotg", document: "SerialNumbersOtgPage.qml" },
        { name: "parameterssettings", document: "ParametersSettingPage.qml" }
    ]

    onWdogtestChanged: {
        if (wdogtest)
            console.info("back from the watchdog test, reset by the watchdog: " + wdogtestresult)
    }

    onCurrentTestNumChanged: {
        if (currentTests && currentTestNum >= 0 && currentTestNum < currentTests.length)
            currentPage = currentTests[currentTestNum]
        recordShownPage()
    }

    // The test record learns which page is shown, in which sequence and where in it. The sequence is known by
    // its content: the one restored after the watchdog's reboot is a copy.
    function sequenceName() {
        if (maintainMode)
            return "maintain"
        var named = { pcbaMain: pcbaMainTests, pcbaKeys: pcbaKeysTests, device: deviceTests, critical: criticalTests }
        var running = JSON.stringify(currentTests)
        for (var name in named) {
            if (JSON.stringify(named[name]) === running)
                return name
        }
        return ""
    }
    function recordShownPage() {
        var position = maintainMode ? maintainTests.indexOf(currentPage) : currentTestNum
        SystemMonitor.pageShown(currentPage, sequenceName(), sequenceName() === "" ? -1 : position)
    }
    onCurrentPageChanged: recordShownPage()
    onCurrentTestsChanged: recordShownPage()
    onMaintainModeChanged: recordShownPage()

    // Starts a sequence at its first page; the index passes through -1 so the first page shows even when the
    // index already was 0.
    function startTests(tests) {
        currentTests = tests
        currentTestNum = -1
        currentTestNum = 0
    }

    // A verdict the store could not take holds the sequence on its page, where the operator sees why.
    function goNext() {
        nextHeld = !SystemMonitor.resultsStored
        if (nextHeld)
            return
        if (currentTestNum < 0) {
            currentPage = ""
            return
        }
        if (currentTestNum < currentTests.length - 1) {
            console.debug("going to ntext test: " + currentTestNum)
            currentTestNum++
            console.debug("going to ntext test: " + currentTestNum)
        } else {
            currentTestNum = -1
            currentTests = []
            currentPage = ""
            maintainMode = false
        }
    }

    function goExit() {
        nextHeld = false
        currentTestNum = -1
        currentPage = maintainMode ? "maintain" : ""
    }

    // A device figure with its unit, or a word for a reading that gave no number (NaN from the backend).
    function reading(value, unit) {
        return isNaN(value) ? qsTr("unreadable") : value + unit
    }

    // The page item of a name, or null when that page is not built (for tests and tools).
    function page(name) {
        for (var i = 0; i < pages.count; ++i) {
            var loader = pages.itemAt(i)
            if (loader.pageName === name)
                return loader.item
        }
        return null
    }

    // Why the page of a name cannot be shown, in one line; empty when it can (or is not made yet).
    function pageFailure(name) {
        for (var i = 0; i < pageRegistry.length; ++i) {
            if (pageRegistry[i].name === name)
                return i < pages.count ? pages.itemAt(i).failure : ""
        }
        return qsTr("No page of this name")
    }

    Repeater {
        id: pages
        model: window.pageRegistry

        Loader {
            readonly property string pageName: modelData.name
            // Why the page is not shown; set once, when making it fails.
            property string failure
            anchors.top: parent.top
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: modelData.fullWindow ? parent.bottom : keyboard.top
            visible: window.currentPage === pageName
            // The shown page holds the focus, so whatever had it on the previous page lets go.
            focus: visible
            Component.onCompleted: {
                // Owned by the window: the page lives as long as the window does.
                var component = Qt.createComponent(modelData.document, Component.PreferSynchronous, window)
                if (component.status === Component.Ready) {
                    sourceComponent = component
                    // The loader has logged why.
                    if (status === Loader.Error)
                        failure = qsTr("The page could not be made")
                    return
                }
                failure = component.errorString().trim().replace(/\n/g, "; ")
                console.warn("Page", modelData.document, "failed:", failure)
            }
        }
    }

    // No dead end: whatever page cannot be shown, the operator sees which and why, and can leave.
    PageFallback {
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: keyboard.top
        pageName: window.currentPage
        reason: window.pageFailure(window.currentPage)
        visible: reason !== ""
        focus: visible
    }

    ResultsNotStored {
        objectName: "resultsNotStored"
        anchors.centerIn: parent
        anchors.verticalCenterOffset: -keyboard.height / 2
        visible: !SystemMonitor.resultsStored
        z: 1
    }

    Keyboard {
        id: keyboard
        objectName: "keyboard"
        // The item being typed into: whatever holds the active focus and has a text.
        readonly property Item target: window.activeFocusItem
        readonly property bool wanted: target !== null && target.text !== undefined

        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        visible: wanted
        height: wanted ? window.height / 3 : 0
        numberPad: wanted && target.isNumber === true
        text: wanted ? target.text : ""

        onKeyPressed: target.text += key
        onBackspacePressed: target.text = target.text.slice(0, -1)
        onOkPressed: {
            if (typeof target.pleaseAccept === "function")
                target.pleaseAccept()
        }
        onCancelPressed: target.focus = false
    }
}
