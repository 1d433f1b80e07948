import QtQuick 2.3
import noteva.ui 1.0

// Charge used while suspended: a fixed time, or in maintenance mode until a key wakes the device.
TestPage {
    id: page
    testName: "lowpower"
    testRunning: suspendTimer.running
    measurements: [{ name: "standby power usage", value: usage, unit: "mAh" }]

    // The last measurement, NaN before one.
    property real usage: NaN

    onVisibleChanged: {
        if (!visible)
            return
        usage = NaN
        message.text = window.maintainMode ? qsTr("Press any key to wake again") : qsTr("Please wait about 30 seconds...")
        // Time for the panel to show the message before the device goes to sleep.
        suspendTimer.start()
    }

    // The gauge counts charge in µAh.
    function milliampereHours(microampereHours) {
        return microampereHours / 1000
    }

    Timer {
        id: suspendTimer
        interval: 500
        onTriggered: {
            if (window.maintainMode) {
                var start = Date.now()
                page.usage = page.milliampereHours(SystemMonitor.measureLowPowerUsage(true))
                message.text = qsTr("Power used in ") + (Date.now() - start) / 1000 + qsTr(" seconds: ")
                        + window.reading(page.usage, " mAh")
            } else {
                page.usage = page.milliampereHours(SystemMonitor.measureLowPowerUsage(false))
                message.text = qsTr("Power used in standby: ") + window.reading(page.usage, " mAh")
            }
        }
    }

    Text {
        id: message
        anchors.centerIn: parent
        font.pixelSize: 50
        font.bold: true
    }
}
