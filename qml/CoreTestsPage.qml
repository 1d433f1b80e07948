import QtQuick 2.3
import noteva.ui 1.0

TestPage {
    testName: "core"

    Rectangle {
        anchors.centerIn: parent
        width: 1100
        height: 300
        border.width: 2

        Text {
            anchors.top: parent.top
            anchors.topMargin: 20
            anchors.horizontalCenter: parent.horizontalCenter
            text: qsTr("DDR")
            font.pixelSize: 50
            font.bold: true
        }
        // The memory verdict is made once at start-up; the page shows it whenever it is opened.
        Text {
            anchors.top: parent.verticalCenter
            anchors.horizontalCenter: parent.horizontalCenter
            text: SystemMonitor.checkMemory()
            font.pixelSize: 75
            font.bold: true
        }
    }
}
