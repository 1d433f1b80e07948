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

    // The room left of the inputs, where the longest title ("Battery temperature range:") fits at full size;
    // a longer one is made smaller rather than run under the inputs.
    Text {
        objectName: "rangeTitle"
        anchors.left: parent.left
        anchors.leftMargin: 30
        anchors.right: minBox.left
        anchors.rightMargin: 20
        anchors.verticalCenter: parent.verticalCenter
        text: row.title + ":"
        font.pixelSize: 40
        fontSizeMode: Text.HorizontalFit
        minimumPixelSize: 20
    }

    InputBox {
        id: minBox
        objectName: "rangeMin"
        anchors.right: maxBox.left
        anchors.rightMargin: 20
        anchors.verticalCenter: parent.verticalCenter
        width: row.width / 5
        isNumber: true
        placeholderText: qsTr("min: ") + row.placeholderMin
        onAccepted: maxBox.input.forceActiveFocus()
    }

    InputBox {
        id: maxBox
        anchors.right: parent.right
        anchors.rightMargin: 30
        anchors.verticalCenter: parent.verticalCenter
        width: row.width / 5
        isNumber: true
        placeholderText: qsTr("max: ") + row.placeholderMax
        onAccepted: {
            maxBox.input.focus = false
            row.accepted()
        }
    }
}
