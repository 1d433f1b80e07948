import QtQuick 2.3
import noteva.ui 1.0

// The device's identity, typed or scanned: each serial number stores itself at its full length and passes the
// focus on, so a scanner fills the page without a tap in between.
Rectangle {
    id: page
    color: "white"

    function setting(which) {
        return String(SystemMonitor.getSetting(which))
    }

    // The VCOM in the form the check takes, so that what the device holds is always accepted back.
    function currentEpdValues() {
        return setting(SystemMonitor.EpdID) + " " + SystemMonitor.vcomText()
    }

    // Stores a serial number that has just reached its length while being typed into, and moves on.
    function storeWhenComplete(input, length, which, next) {
        if (!input.typing || input.text.length !== length)
            return
        SystemMonitor.setSetting(which, input.text)
        next.focusInput()
    }

    // Only what the backend accepts is stored; anything else leaves the field empty with the reason shown.
    function epdValuesRefused() {
        if (SystemMonitor.setEpdValues(epd.text))
            return false
        epd.text = ""
        epd.placeholderText = qsTr("Invalid value")
        return true
    }

    function acceptEpd() {
        if (epd.text === "" && epd.placeholderText !== "")
            epd.text = epd.placeholderText
        if (epdValuesRefused())
            return
        epd.text = currentEpdValues()
        if (okButton.enabled)
            okButton.clicked()
    }

    onVisibleChanged: {
        if (!visible)
            return
        SystemMonitor.enableOtg()
        deviceSn.focusInput()
    }

    Component.onCompleted: {
        deviceSn.text = setting(SystemMonitor.DeviceSN)
        pcbaSn.text = setting(SystemMonitor.PcbaSN)
        batteryId.text = setting(SystemMonitor.BatteryID)
        epd.placeholderText = currentEpdValues()
    }

    Text {
        id: header
        anchors.top: parent.top
        anchors.topMargin: 100
        anchors.horizontalCenter: parent.horizontalCenter
        text: qsTr("Serial numbers setting & USB OTG test")
        font.pixelSize: 50
        font.bold: true
    }

    Rectangle {
        anchors.top: header.bottom
        anchors.topMargin: 50
        anchors.horizontalCenter: parent.horizontalCenter
        width: page.width - 100
        height: 600
        border.width: 1

        Column {
            anchors.fill: parent
            anchors.topMargin: 50
            spacing: 30

            LineInput {
                id: deviceSn
                title: qsTr("Device SN")
                onTextChanged: page.storeWhenComplete(deviceSn, 15, SystemMonitor.DeviceSN, pcbaSn)
            }
            LineInput {
                id: pcbaSn
                title: qsTr("PCBA SN")
                onTextChanged: page.storeWhenComplete(pcbaSn, 12, SystemMonitor.PcbaSN, batteryId)
            }
            LineInput {
                id: batteryId
                title: qsTr("Battery ID")
                onTextChanged: page.storeWhenComplete(batteryId, 14, SystemMonitor.BatteryID, epd)
            }
            LineInput {
                id: epd
                title: qsTr("EPD ID and VCOM")
                inputWidth: width * 2 / 3
                onAccepted: page.acceptEpd()
            }
        }
    }

    Button {
        anchors.left: parent.left
        anchors.leftMargin: 100
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 100
        title: qsTr("Not good")
        onClicked: {
            SystemMonitor.markFailed("serialnumbers")
            window.goNext()
        }
    }

    Button {
        id: okButton
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 100
        title: qsTr("OK")
        enabled: deviceSn.text !== "" && pcbaSn.text !== "" && batteryId.text !== "" && epd.text !== ""
        onClicked: {
            if (page.epdValuesRefused()) {
                epd.focusInput()
                return
            }
            SystemMonitor.setSetting(SystemMonitor.DeviceSN, deviceSn.text)
            SystemMonitor.setSetting(SystemMonitor.PcbaSN, pcbaSn.text)
            SystemMonitor.setSetting(SystemMonitor.BatteryID, batteryId.text)
            SystemMonitor.storeSerialNumbers()
            window.goNext()
        }
    }

    Button {
        anchors.right: parent.right
        anchors.rightMargin: 100
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 100
        title: qsTr("Exit")
        visible: window.maintainMode
        onClicked: window.goExit()
    }
}
