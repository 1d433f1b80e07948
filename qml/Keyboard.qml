import QtQuick 2.3

// On-screen keyboard. It never takes the focus: the focused input stays focused while keys are tapped.
Rectangle {
    id: keyboard

    property bool numberPad: false
    property string text: ""
    property bool shiftPressed: false

    signal okPressed()
    signal cancelPressed()
    signal keyPressed(string key)
    signal backspacePressed()

    readonly property var numberRows: [
        ["1", "2", "3", "-"],
        ["4", "5", "6", "."],
        ["7", "8", "9", ":"],
        ["0"]
    ]
    readonly property var fullRows: [
        ["~", "@", "#", "$", "%", "^", "&", "*", "(", ")", "+", "|", "<", ">"],
        ["1", "2", "3", "4", "5", "6", "7", "8", "9", "0", "=", "?", "[", "]"],
        ["q", "w", "e", "r", "t", "y", "u", "i", "o", "p", "-", "_", "{", "}"],
        ["a", "s", "d", "f", "g", "h", "j", "k", "l", ";", ":"],
        ["z", "x", "c", "v", "b", "n", "m", ",", ".", "/"]
    ]
    readonly property var rows: numberPad ? numberRows : fullRows
    readonly property real keyWidth: width / (rows[0].length + 2)
    readonly property real keyHeight: height / (rows.length + 1.5)

    color: "black"
    clip: true

    // Taps between the keys go nowhere.
    MouseArea {
        anchors.fill: parent
    }

    component Key: Rectangle {
        id: key
        property string label
        signal tapped()
        width: keyboard.keyWidth - 5
        height: keyboard.keyHeight - 5
        radius: Math.min(width, height) / 2
        color: "white"
        Text {
            anchors.centerIn: parent
            text: key.label
            font.pixelSize: 40
            color: "black"
        }
        MouseArea {
            anchors.fill: parent
            onClicked: key.tapped()
        }
    }

    Column {
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 10
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 5

        Repeater {
            model: keyboard.rows

            Row {
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: 5

                Repeater {
                    model: modelData

                    Key {
                        label: keyboard.shiftPressed ? modelData.toUpperCase() : modelData
                        onTapped: keyboard.keyPressed(label)
                    }
                }
            }
        }

        Item {
            width: keyboard.width
            height: keyboard.keyHeight - 5

            Key {
                anchors.left: parent.left
                anchors.leftMargin: keyboard.keyWidth / 2
                width: keyboard.keyWidth * 2
                label: "HIDE"
                onTapped: keyboard.cancelPressed()
            }
            Key {
                anchors.horizontalCenter: parent.horizontalCenter
                width: keyboard.width / 2
                visible: !keyboard.numberPad
                label: ""
                onTapped: keyboard.keyPressed(" ")
            }
            Key {
                anchors.right: parent.right
                anchors.rightMargin: keyboard.keyWidth / 2
                width: keyboard.keyWidth * 2
                label: "OK"
                onTapped: keyboard.okPressed()
            }
        }
    }

    Rectangle {
        objectName: "backspace"
        anchors.right: parent.right
        anchors.rightMargin: 10
        anchors.bottom: parent.bottom
        anchors.bottomMargin: keyboard.keyHeight * 1.5
        width: 100
        height: 150
        color: keyboard.text.length > 0 ? "white" : "lightgray"

        Image {
            anchors.centerIn: parent
            source: "qrc:/edit-clear.svg"
            sourceSize.width: 80
            sourceSize.height: 80
        }
        MouseArea {
            anchors.fill: parent
            onClicked: keyboard.backspacePressed()
        }
    }

    Rectangle {
        objectName: "shift"
        anchors.left: parent.left
        anchors.leftMargin: 10
        anchors.bottom: parent.bottom
        anchors.bottomMargin: keyboard.keyHeight * 1.5
        width: 100
        height: 150
        visible: !keyboard.numberPad
        color: keyboard.shiftPressed ? "black" : "white"
        border.width: 2
        border.color: "white"

        Text {
            anchors.centerIn: parent
            text: "^"
            font.pixelSize: 40
            color: keyboard.shiftPressed ? "white" : "black"
        }
        MouseArea {
            anchors.fill: parent
            onClicked: keyboard.shiftPressed = !keyboard.shiftPressed
        }
    }
}
