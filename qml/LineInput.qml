import QtQuick 2.3

// A titled one-line input; the window's keyboard types into it while it has the focus.
Item {
    id: row

    property string title
    property alias text: box.text
    property alias placeholderText: box.placeholderText
    property string prefix
    property string suffix
    property alias isNumber: box.isNumber
    property real inputWidth: width / 2 - 60
    property alias echoMode: box.echoMode
    // Whether the box is being typed into (the row itself only passes the focus on).
    readonly property bool typing: box.input.activeFocus

    signal accepted()

    function focusInput() {
        box.input.forceActiveFocus()
    }

    function dropFocus() {
        box.input.focus = false
    }

    width: parent ? parent.width : 0
    height: 100

    onActiveFocusChanged: if (activeFocus) box.input.forceActiveFocus()

    MouseArea {
        anchors.fill: parent
        onClicked: box.input.forceActiveFocus()
    }

    Text {
        anchors.left: parent.left
        anchors.leftMargin: 30
        anchors.verticalCenter: parent.verticalCenter
        text: row.title + ":"
        font.pixelSize: 40
    }

    Text {
        anchors.right: box.left
        anchors.rightMargin: 5
        anchors.verticalCenter: parent.verticalCenter
        text: row.prefix
        font.pixelSize: 40
    }

    InputBox {
        id: box
        anchors.right: suffixText.left
        anchors.rightMargin: 5
        anchors.verticalCenter: parent.verticalCenter
        width: row.inputWidth
        onAccepted: row.accepted()
    }

    Text {
        id: suffixText
        anchors.right: parent.right
        anchors.rightMargin: 30
        anchors.verticalCenter: parent.verticalCenter
        text: row.suffix
        font.pixelSize: 40
    }
}
