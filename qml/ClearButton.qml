import QtQuick 2.3

// Wipes a drawing area; offered only in maintenance mode, where the same page is tried again and again.
Button {
    property Item area

    z: 1
    visible: window.maintainMode
    height: 75
    anchors.horizontalCenter: parent.horizontalCenter
    anchors.top: parent.top
    anchors.topMargin: 150
    title: qsTr("Clear")
    onClicked: area.clear()
}
