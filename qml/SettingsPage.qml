import QtQuick 2.3
import noteva.ui 1.0

Rectangle {
    id: page
    color: "white"

    readonly property bool flashing: flashTimer.running

    function setting(which) {
        return String(SystemMonitor.getSetting(which))
    }

    function refreshIdentity() {
        deviceSn.text = qsTr("Device SN: ") + setting(SystemMonitor.DeviceSN)
        pcbaSn.text = qsTr("PCBA SN: ") + setting(SystemMonitor.PcbaSN)
        batteryId.text = qsTr("Battery ID: ") + setting(SystemMonitor.BatteryID)
        epdId.text = qsTr("EPD ID: ") + setting(SystemMonitor.EpdID)
        cpuId.text = qsTr("CPU ID: ") + SystemMonitor.cpuId()
        vcom.text = qsTr("VCOM: ") + SystemMonitor.getVcom() + " V"
    }

    onVisibleChanged: {
        if (!visible)
            return
        wacomFw.text = qsTr("Wacom FW: ") + SystemMonitor.wacomVersion
        refreshIdentity()
    }

    // A device set up without its deployment defaults cannot reach the factory servers: say so where the
    // network is configured.
    Text {
        x: 50
        y: 20
        width: page.width - 100
        visible: text !== ""
        text: SystemMonitor.configurationWarning
        font.pixelSize: 32
        wrapMode: Text.Wrap
        maximumLineCount: 2
        elide: Text.ElideRight
    }

    Column {
        id: buttons
        x: 50
        y: 100
        width: page.width / 2 - 100
        spacing: 20

        Text {
            text: qsTr("Settings:")
        }
        Button {
            width: buttons.width
            title: qsTr("Network config")
            enabled: !page.flashing
            onClicked: window.currentPage = "wifisettings"
        }
        Button {
            width: buttons.width
            title: qsTr("Set RTC")
            enabled: !page.flashing
            onClicked: window.currentPage = "rtc"
        }
        Button {
            width: buttons.width
            title: qsTr("Set parameters")
            enabled: !page.flashing
            onClicked: window.currentPage = "parameterssettings"
        }
        Item {
            width: 1
            height: 50
        }
        Button {
            width: buttons.width
            title: qsTr("Flash CTP/Wacom FW")
            enabled: !page.flashing
            onClicked: {
                ctpTimer.stop()
                ctpFw.text = qsTr("CTP FW: Flashing...")
                wacomFw.text = qsTr("Wacom FW: Flashing...")
                flashTimer.start()
            }
        }
    }

    Button {
        anchors.right: parent.right
        anchors.rightMargin: 50
        y: 180
        width: page.width / 2 - 50
        title: qsTr("Finish (disable testing app)")
        enabled: !page.flashing
        onClicked: SystemMonitor.disableOurselves()
    }

    Column {
        anchors.top: buttons.bottom
        anchors.topMargin: 50
        anchors.left: parent.left
        anchors.leftMargin: 50
        width: page.width - 100
        spacing: 10

        Text { id: wacomFw; font.pixelSize: 40 }
        Text { id: ctpFw; font.pixelSize: 40 }
        // Empty until the first reading; a column skips lines without width, and the lines below would move.
        Text { id: batteryVoltage; width: parent.width; font.pixelSize: 40 }
        Text { id: batteryCharge; width: parent.width; font.pixelSize: 40 }
        Text { id: deviceSn; font.pixelSize: 40 }
        Text { id: pcbaSn; font.pixelSize: 40 }
        Text { id: batteryId; font.pixelSize: 40 }
        Text { id: epdId; font.pixelSize: 40 }
        Text { id: cpuId; font.pixelSize: 40 }
        Text { id: vcom; font.pixelSize: 40 }
    }

    Button {
        anchors.right: parent.right
        anchors.rightMargin: 50
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 50
        title: qsTr("Exit")
        enabled: !page.flashing
        onClicked: window.currentPage = ""
    }

    Timer {
        id: ctpTimer
        interval: 10000
        repeat: true
        triggeredOnStart: true
        running: page.visible
        onTriggered: ctpFw.text = qsTr("CTP FW: ") + SystemMonitor.cyttspVersion()
    }

    Timer {
        id: flashTimer
        interval: 100
        onTriggered: {
            SystemMonitor.upgradeFirmware()
            wacomFw.text = qsTr("Wacom FW: ") + SystemMonitor.wacomVersion
            if (page.visible)
                ctpTimer.restart()
        }
    }

    // Runs from start-up whether the page is shown or not.
    Timer {
        interval: 10000
        repeat: true
        running: true
        onTriggered: {
            batteryVoltage.text = qsTr("Battery voltage: ") + window.reading(SystemMonitor.getVoltage() / 1000, " V")
            batteryCharge.text = qsTr("Battery charge: ") + window.reading(SystemMonitor.getBatteryCapacity(), "%")
        }
    }
}
