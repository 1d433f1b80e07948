import QtQuick 2.3
import noteva.ui 1.0

Rectangle {
    id: page
    color: "white"

    Text {
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.margins: 10
        text: SystemMonitor.getKernelVersion() + "\n" + "Nimbus One " + qsTr("Testing Application version") + " "
              + AppVersion
        font.pixelSize: 30
        font.bold: true
    }

    Column {
        id: column
        anchors.left: parent.left
        anchors.leftMargin: 100
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 100
        width: page.width / 2
        spacing: 30

        Button {
            width: column.width
            title: qsTr("PCBA test (main board)")
            onClicked: window.startTests(window.pcbaMainTests)
        }
        Button {
            width: column.width
            title: qsTr("PCBA test (key board)")
            onClicked: window.startTests(window.pcbaKeysTests)
        }
        Button {
            width: column.width
            title: qsTr("Device test")
            onClicked: window.startTests(window.deviceTests)
        }
        Button {
            width: column.width
            title: qsTr("Aging test")
            onClicked: window.currentPage = "aging"
        }
        Button {
            width: column.width
            title: qsTr("Maintain")
            onClicked: {
                window.maintainMode = true
                window.currentTestNum = -1
                window.currentTests = window.maintainTests
                window.currentPage = "maintain"
            }
        }
        Button {
            width: column.width
            title: qsTr("Battery life")
            onClicked: window.currentPage = "batterylife"
        }
        Button {
            width: column.width
            title: qsTr("Critical parts")
            onClicked: window.startTests(window.criticalTests)
        }
        Item {
            width: 1
            height: 150
        }
        Button {
            width: column.width
            title: qsTr("Settings")
            onClicked: window.currentPage = "settings"
        }
    }

    Button {
        anchors.right: parent.right
        anchors.rightMargin: 100
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 100
        title: qsTr("SHUTDOWN")
        // The application then shows its farewell picture and powers the device off.
        onClicked: Qt.quit()
    }
}
