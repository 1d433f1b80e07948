import QtQuick 2.3
import noteva.ui 1.0

TestPage {
    id: page
    testName: "totalpower"
    measurements: [{ name: "power usage", value: usage, unit: "mAh" }]

    property real usage: NaN

    Timer {
        interval: 1000
        repeat: true
        running: page.visible
        triggeredOnStart: true
        onTriggered: {
            page.usage = SystemMonitor.getPowerUsage()
            usageText.text = qsTr("Power usage:") + " " + window.reading(page.usage, " mAh")
        }
    }

    Text {
        id: usageText
        anchors.centerIn: parent
        font.pixelSize: 50
        font.bold: true
    }
}
