import QtQuick 2.3
import noteva.ui 1.0

TestPage {
    id: page
    testName: "core"
    measurements: [{ name: "boot memory test", value: memory, unit: "" }]

    readonly property string memory: SystemMonitor.checkMemory()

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
            text: page.memory
            font.pixelSize: 75
            font.bold: true
        }
    }
}
