import QtQuick 2.3
import noteva.ui 1.0

TestPage {
    id: page
    testName: "chargesource"
    measurements: [{ name: "charge source", value: source, unit: "" }]

    // What the device detects, as shown.
    property string source

    Timer {
        interval: 1000
        repeat: true
        running: page.visible
        triggeredOnStart: true
        onTriggered: {
            page.source = SystemMonitor.getChargingSource()
            status.text = qsTr("External power source detection:") + "\n" + page.source
        }
    }

    Text {
        anchors.horizontalCenter: parent.horizontalCenter
        y: (status.y - height) / 2
        text: qsTr("Input and output the charge power")
    }

    Text {
        id: status
        anchors.centerIn: parent
        horizontalAlignment: Text.AlignHCenter
        font.pixelSize: 50
        font.bold: true
    }
}
