import QtQuick 2.3
import noteva.ui 1.0

// Over the page that gave a verdict the settings store could not take: the operator learns that it is not
// saved, and the sequence waits (window.goNext holds) until a try stores it.
Rectangle {
    id: box
    width: 1200
    height: 560
    border.width: 6
    color: "white"

    Text {
        id: title
        anchors.top: parent.top
        anchors.topMargin: 40
        anchors.horizontalCenter: parent.horizontalCenter
        text: qsTr("Result NOT saved")
        font.pixelSize: 60
        font.bold: true
    }

    Text {
        anchors.top: title.bottom
        anchors.topMargin: 30
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.margins: 50
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        text: qsTr("The device storage cannot be written.") + "\n"
              + qsTr("Tap \"Try again\". If it fails again, set this device aside.")
        font.pixelSize: 40
    }

    Button {
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 40
        anchors.horizontalCenter: parent.horizontalCenter
        title: qsTr("Try again")
        onClicked: {
            if (SystemMonitor.storeResults() && window.nextHeld)
                window.goNext()
        }
    }
}
