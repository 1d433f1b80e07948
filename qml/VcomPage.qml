import QtQuick 2.3
import noteva.ui 1.0

TestPage {
    id: page
    testName: "vcom"

    Rectangle {
        anchors.centerIn: parent
        width: page.width - 100
        height: 600
        border.width: 1

        Text {
            anchors.fill: parent
            anchors.margins: 50
            text: qsTr("Currently set VCOM:") + " " + SystemMonitor.getVcom() + " V"
            font.pixelSize: 50
            wrapMode: Text.Wrap
        }
    }
}
