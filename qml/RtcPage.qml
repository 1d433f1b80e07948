import QtQuick 2.3
import noteva.ui 1.0

// The three clocks side by side, and setting the hardware clock by hand.
Rectangle {
    id: page
    color: "white"

    function setRtc() {
        timeInput.dropFocus()
        SystemMonitor.setRtc(timeInput.text)
        timeInput.text = ""
    }

    onVisibleChanged: {
        // The time server is asked only while someone looks at the clocks.
        NtpClient.running = visible
        if (!visible)
            return
        SystemMonitor.enableOtg()
        timeInput.focusInput()
    }

    Text {
        id: header
        anchors.top: parent.top
        anchors.topMargin: 100
        anchors.horizontalCenter: parent.horizontalCenter
        text: qsTr("Set RTC")
        font.pixelSize: 50
        font.bold: true
    }

    // Below the header; with the keyboard up it gives up height rather than run under the sync button.
    Rectangle {
        anchors.top: header.bottom
        anchors.topMargin: 50
        anchors.horizontalCenter: parent.horizontalCenter
        width: page.width - 100
        height: Math.min(750, syncButton.y - 50 - y)
        border.width: 1

        Column {
            anchors.fill: parent
            anchors.topMargin: 50

            Text {
                x: 30
                height: 100
                text: qsTr("Internet time:") + " " + NtpClient.internetTime
                font.pixelSize: 40
            }
            Text {
                x: 30
                height: 100
                text: qsTr("System time:") + " " + NtpClient.localTime
                font.pixelSize: 40
            }
            Text {
                x: 30
                height: 150
                text: qsTr("RTC time:") + " " + NtpClient.rtcTime
                font.pixelSize: 40
            }
            LineInput {
                id: timeInput
                title: qsTr("Time and date")
                isNumber: true
                onAccepted: page.setRtc()
            }
        }
    }

    // A time as the input takes it.
    function timeExample(time) {
        return time.toLocaleString(Qt.locale("nb_NO"), "HH:mm:ss-yyyy.MM.dd")
    }

    // Shows what a well-formed entry looks like, as of now.
    Timer {
        interval: 1000
        repeat: true
        triggeredOnStart: true
        running: page.visible && timeInput.text === ""
        onTriggered: timeInput.placeholderText = page.timeExample(new Date())
    }

    Button {
        id: setButton
        anchors.left: parent.left
        anchors.leftMargin: 50
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 50
        title: qsTr("Set RTC")
        enabled: timeInput.text.length === 19
        onClicked: page.setRtc()
    }

    Button {
        id: syncButton
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: setButton.top
        anchors.bottomMargin: 50
        width: setButton.width * 1.5
        // Asking the time service runs a tool: only while the page is shown, never while it is made.
        title: page.visible && SystemMonitor.ntpEnabled ? qsTr("Disable network sync") : qsTr("Enable network sync")
        onClicked: {
            if (SystemMonitor.ntpEnabled)
                SystemMonitor.disableNtp()
            else
                SystemMonitor.enableNtp()
        }
    }

    Button {
        anchors.right: parent.right
        anchors.rightMargin: 50
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 50
        title: qsTr("Exit")
        onClicked: window.currentPage = "settings"
    }
}
