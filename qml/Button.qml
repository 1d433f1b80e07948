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
        anchors.left: parent.left
        anchors.leftMargin: 20
        anchors.verticalCenter: parent.verticalCenter
        sourceSize.width: 100
        sourceSize.height: 100
        source: {
            switch (button.title) {
            case "Exit": return "qrc:/icons/exit.svg"
            case "OK": return "qrc:/icons/OK.svg"
            case "Not good": return "qrc:/icons/not-good.svg"
            }
            return ""
        }
        visible: source != ""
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
