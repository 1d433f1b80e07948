import QtQuick 2.3
import noteva.ui 1.0

TestPage {
    id: page
    testName: "disablecharger"

    measurements: [{ name: "charger plugged in", value: plugged, unit: "" },
                   { name: "charging", value: charging, unit: "" }]

    // What the last tap on the switch returned.
    property string switchResult: "OK"
    // As shown at the last refresh.
    property bool plugged: false
    property bool charging: false

    function refresh() {
        charging = SystemMonitor.isCharging()
        status.text = (switchResult === "OK" ? "" : switchResult) + " "
                + (charging ? qsTr("Charging enabled") : qsTr("Charging disabled"))
        plugged = SystemMonitor.isChargerPluggedIn()
        if (plugged)
            instruction.text = qsTr("Charging current should be ")
                    + (SystemMonitor.chargingDisabled ? " 0A" : " 0.9~1.0A")
        else
            instruction.text = qsTr("Please plug in charger")
        status.visible = plugged
        chargerSwitch.visible = plugged
    }

    // Charging is on when the test starts and after it ends, whatever the operator left it at.
    onVisibleChanged: SystemMonitor.enableCharging()

    Timer {
        interval: 500
        repeat: true
        running: page.visible
        triggeredOnStart: true
        onTriggered: page.refresh()
    }

    Text {
        id: instruction
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: status.top
        anchors.bottomMargin: 150
        font.pixelSize: 50
        font.bold: true
    }

    Text {
        id: status
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: chargerSwitch.top
        anchors.bottomMargin: 100
        width: page.width / 2
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.WordWrap
    }

    Button {
        id: chargerSwitch
        anchors.centerIn: parent
        width: 500
        title: SystemMonitor.chargingDisabled ? qsTr("Enable charger") : qsTr("Disable charger")
        color: SystemMonitor.chargingDisabled ? "white" : "black"
        textColor: SystemMonitor.chargingDisabled ? "black" : "white"
        onClicked: {
            page.switchResult = SystemMonitor.chargingDisabled ? SystemMonitor.enableCharging()
                                                               : SystemMonitor.disableCharging()
            page.refresh()
        }
    }
}
