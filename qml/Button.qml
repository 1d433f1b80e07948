import QtQuick 2.3

Rectangle {
    id: button

    property string title
    property alias textColor: label.color
    property bool isNumber: false

    signal clicked()

    width: 400
    height: 150
    color: enabled ? "black" : "lightgray"
    border.width: 4
    border.color: "gray"

    Image {
        readonly property string icon: {
            switch (button.title) {
            case "Exit": return "exit.svg"
            case "OK": return "OK.svg"
            case "Not good": return "not-good.svg"
            }
            return ""
        }
        anchors.left: parent.left
        anchors.leftMargin: 20
        anchors.verticalCenter: parent.verticalCenter
        sourceSize.width: 100
        sourceSize.height: 100
        // A disabled button draws its icon in the grey of its title: white would vanish on the light face.
        source: icon === "" ? "" : "qrc:/icons/" + (button.enabled ? "" : "disabled/") + icon
        visible: icon !== ""
    }

    Text {
        id: label
        anchors.right: parent.right
        anchors.rightMargin: 20
        anchors.verticalCenter: parent.verticalCenter
        // A long title shrinks rather than spilling over its neighbours.
        width: button.width - 40
        horizontalAlignment: Text.AlignRight
        fontSizeMode: Text.HorizontalFit
        minimumPixelSize: 20
        text: button.title
        color: button.enabled ? "white" : "gray"
    }

    MouseArea {
        anchors.fill: parent
        // The focus moves first: a handler that focuses an input of its own keeps that focus.
        onClicked: {
            button.forceActiveFocus()
            button.clicked()
        }
    }
}
