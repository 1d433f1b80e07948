import QtQuick 2.3

// One hardware key of the keys page: its name and whether it is held now.
Rectangle {
    property string title
    property bool held: false

    width: 300
    height: 200
    border.width: 2

    Text {
        anchors.top: parent.top
        anchors.topMargin: 10
        anchors.horizontalCenter: parent.horizontalCenter
        text: parent.title
        font.pixelSize: 40
    }
    Text {
        anchors.centerIn: parent
        text: parent.held ? qsTr("ON") : qsTr("OFF")
        font.pixelSize: 60
    }
}
