import QtQuick 2.3
import noteva.ui 1.0

TestPage {
    id: page
    testName: "totalpower"

    Timer {
        interval: 1000
        repeat: true
        running: page.visible
        triggeredOnStart: true
        onTriggered: usage.text = qsTr("Power usage:") + " " + window.reading(SystemMonitor.getPowerUsage(), " mAh")
    }

    Text {
        id: usage
        anchors.centerIn: parent
        font.pixelSize: 50
        font.bold: true
    }
}
