import QtQuick 2.3

// A titled pair of numeric inputs, minimum then maximum; accepting the minimum moves on to the maximum.
Item {
    id: row

    property string title
    property string placeholderMin
    property string placeholderMax
    property alias valueMin: minBox.text
    property alias valueMax: maxBox.text

    signal accepted()

    function focusInput() {
        minBox.input.forceActiveFocus()
    }

    width: parent ? parent.width : 0
    height: 100

    onActiveFocusChanged: if (activeFocus) minBox.input.forceActiveFocus()

    MouseArea {
        anchors.fill: parent
        onClicked: minBox.input.forceActiveFocus()
    }

    Text {
        anchors.left: parent.left
        anchors.leftMargin: 30
        anchors.verticalCenter: parent.verticalCenter
        text: row.title + ":"
        font.pixelSize: 40
    }

    InputBox {
        id: minBox
        anchors.right: maxBox.left
        anchors.rightMargin: 20
        anchors.verticalCenter: parent.verticalCenter
        width: row.width / 4
        isNumber: true
        placeholderText: qsTr("min: ") + row.placeholderMin
        onAccepted: maxBox.input.forceActiveFocus()
    }

    InputBox {
        id: maxBox
        anchors.right: parent.right
        anchors.rightMargin: 30
        anchors.verticalCenter: parent.verticalCenter
        width: row.width / 4
        isNumber: true
        placeholderText: qsTr("max: ") + row.placeholderMax
        onAccepted: {
            maxBox.input.focus = false
            row.accepted()
        }
    }
}
