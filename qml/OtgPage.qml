import QtQuick 2.3
import noteva.ui 1.0

// The USB port as host: a stick plugged in is found and a file is copied to it.
TestPage {
    id: page
    testName: "otg"
    testRunning: testTimer.running
    measurements: [{ name: "file copy to the USB disk", value: copied, unit: "" }]

    // Whether the last copy to the stick came back intact; null before one.
    property var copied: null

    function poll() {
        if (SystemMonitor.checkForUsbDisk()) {
            status.text = qsTr("USB disk detected, running test")
            pollTimer.stop()
            testTimer.start()
        } else {
            status.text = qsTr("Plug in USB disk")
            pollTimer.start()
        }
    }

    onVisibleChanged: {
        if (visible) {
            result.text = ""
            copied = null
            SystemMonitor.enableOtg()
            poll()
        } else {
            pollTimer.stop()
        }
    }

    Timer {
        id: pollTimer
        interval: 1000
        onTriggered: page.poll()
    }

    Timer {
        id: testTimer
        interval: 1000
        onTriggered: {
            page.copied = SystemMonitor.testUsbDisk()
            if (page.copied) {
                result.text = qsTr("USB disk file copy OK")
                SystemMonitor.markOk("otg", "", page.measurements)
            } else {
                result.text = qsTr("USB disk file copy FAIL")
                SystemMonitor.markFailed("otg", "", page.measurements)
            }
        }
    }

    Rectangle {
        anchors.horizontalCenter: parent.horizontalCenter
        y: 250
        width: 1000
        height: 300
        border.width: 2
        border.color: "black"

        Text {
            id: status
            anchors.centerIn: parent
        }
    }

    Rectangle {
        anchors.centerIn: parent
        width: 1000
        height: 300
        border.width: 2
        border.color: "black"

        Text {
            id: result
            anchors.centerIn: parent
        }
    }
}
