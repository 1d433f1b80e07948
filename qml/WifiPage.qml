import QtQuick 2.3
import noteva.ui 1.0

// The Wi-Fi link, the watchdog across a reboot, and the report's upload once both are done.
TestPage {
    id: page
    testName: "wifi"
    testRunning: wifiTimer.running || uploadTimer.running
    testResult: strength + " dB"
    measurements: [{ name: "signal strength", value: strength, unit: "dB" }]

    property int strength: SystemMonitor.wifiStrength

    // The backend announces the level only once a second: read it again as soon as the link has changed.
    function readStrength() {
        strength = Qt.binding(function() { return SystemMonitor.wifiStrength })
    }

    onVisibleChanged: {
        if (!visible)
            return
        status.text = qsTr("Testing wifi...")
        wifiTimer.start()
    }

    // Where the sequence stands, so that the start after the reboot comes back to this page.
    function storeTestPosition() {
        SystemMonitor.setListSetting(SystemMonitor.CurrentTests, window.currentTests)
        SystemMonitor.setSetting(SystemMonitor.CurrentTestNum, window.currentTestNum)
        SystemMonitor.setSetting(SystemMonitor.MaintainMode, window.maintainMode)
        SystemMonitor.setSetting(SystemMonitor.CurrentPage, window.currentPage)
    }

    Timer {
        id: wifiTimer
        interval: 500
        onTriggered: {
            status.text = qsTr("WiFi result:") + "\n" + SystemMonitor.testWifi()
            page.readStrength()
        }
    }

    Timer {
        id: uploadTimer
        interval: 500
        onTriggered: {
            status.text = qsTr("Upload result:") + "\n" + SystemMonitor.writeLog()
            page.readStrength()
        }
    }

    Column {
        anchors.centerIn: parent
        width: 1100

        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: qsTr("WiFi strength:") + " " + page.strength + " dB"
            font.pixelSize: 50
            font.bold: true
        }
        Item { width: 1; height: 50 }
        Text {
            id: status
            anchors.horizontalCenter: parent.horizontalCenter
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: qsTr("Please wait, testing wifi...")
            font.pixelSize: 50
            font.bold: true
        }
        Item { width: 1; height: 50 }
        Button {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 750
            title: qsTr("Upload results by wifi")
            enabled: !page.testRunning && window.wdogtest
            onClicked: uploadTimer.start()
        }

        Rectangle {
            id: wdogBox
            width: 1100
            height: 300
            border.width: 2
            border.color: "black"
            visible: window.wdogtest

            // The verdict of the reboot the watchdog caused (or did not), once it is known.
            onVisibleChanged: {
                if (!visible)
                    return
                var judged = [{ name: "reset by watchdog", value: window.wdogtestresult, unit: "" }]
                if (window.wdogtestresult)
                    SystemMonitor.markOk("wdog", "", judged)
                else
                    SystemMonitor.markFailed("wdog", "", judged)
            }

            Text {
                anchors.top: parent.top
                anchors.topMargin: 20
                anchors.horizontalCenter: parent.horizontalCenter
                text: qsTr("WDOG")
                font.bold: true
            }
            Text {
                anchors.top: parent.verticalCenter
                anchors.horizontalCenter: parent.horizontalCenter
                text: window.wdogtestresult ? qsTr("WDOG OK") : qsTr("WDOG NOT GOOD")
                font.pixelSize: 75
                font.bold: true
            }
        }

        Item { width: 1; height: 100 }
        Button {
            anchors.horizontalCenter: parent.horizontalCenter
            title: qsTr("Test watchdog")
            visible: !window.wdogtest
            enabled: !wifiTimer.running
            onClicked: {
                overlay.visible = true
                page.storeTestPosition()
                SystemMonitor.testWdog()
            }
        }
    }

    // Over the whole page, header and buttons too, until the program ends for the reboot.
    Rectangle {
        id: overlay
        objectName: "watchdogOverlay"
        anchors.fill: parent
        z: 2
        color: "white"
        visible: false

        MouseArea {
            anchors.fill: parent
        }
        Text {
            anchors.centerIn: parent
            text: qsTr("Testing watchdog, please wait...")
            font.pixelSize: 60
            font.bold: true
        }
    }
}
