import QtQuick 2.3
import noteva.ui 1.0

TestPage {
    id: page
    testName: "vcom"
    measurements: [{ name: "VCOM", value: vcom, unit: "V" }]

    readonly property real vcom: SystemMonitor.getVcom()

    Rectangle {
        anchors.centerIn: parent
        width: page.width - 100
        height: 600
        border.width: 1

        Text {
            anchors.fill: parent
            anchors.margins: 50
            text: qsTr("Currently set VCOM:") + " " + page.vcom + " V"
            font.pixelSize: 50
            wrapMode: Text.Wrap
        }
    }
}
