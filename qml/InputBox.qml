import QtQuick 2.3

// The box of a text input: white with a thick border while typed into, black otherwise.
Rectangle {
    id: box

    property alias text: input.text
    property string placeholderText
    property bool isNumber: false
    property alias echoMode: input.echoMode
    property alias input: input

    signal accepted()

    height: 80
    color: input.activeFocus ? "white" : "black"
    border.width: input.activeFocus ? 4 : 1
    border.color: "black"

    onActiveFocusChanged: if (activeFocus) input.forceActiveFocus()

    Text {
        anchors.fill: input
        verticalAlignment: Text.AlignVCenter
        text: box.placeholderText
        color: "lightgray"
        font.pixelSize: input.font.pixelSize
        elide: Text.ElideRight
        visible: input.text.length === 0
    }

    TextInput {
        id: input

        // Read by the window's keyboard.
        readonly property bool isNumber: box.isNumber
        function pleaseAccept() {
            box.accepted()
        }

        anchors.fill: parent
        anchors.leftMargin: 15
        anchors.rightMargin: 15
        verticalAlignment: TextInput.AlignVCenter
        clip: true
        font.bold: true
        font.pixelSize: 40
        color: activeFocus ? "black" : "white"
        inputMethodHints: box.isNumber ? Qt.ImhFormattedNumbersOnly : Qt.ImhNone
        onAccepted: box.accepted()
    }
}
