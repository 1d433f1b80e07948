import QtQuick 2.3

TestPage {
    id: page
    testName: "keys"
    focus: true

    property bool powerHeld: false
    property bool leftHeld: false
    property bool homeHeld: false
    property bool rightHeld: false

    // Whether the key is one of the four; its flag then follows the press or release.
    function track(key, held) {
        switch (key) {
        case Qt.Key_PowerOff: powerHeld = held; return true
        case Qt.Key_Left: leftHeld = held; return true
        case Qt.Key_Home: homeHeld = held; return true
        case Qt.Key_Right: rightHeld = held; return true
        }
        return false
    }

    Keys.onPressed: event.accepted = track(event.key, true)
    Keys.onReleased: event.accepted = track(event.key, false)

    Column {
        anchors.centerIn: parent
        spacing: 200

        KeyBox {
            anchors.horizontalCenter: parent.horizontalCenter
            title: qsTr("Power key")
            held: page.powerHeld
        }
        Row {
            spacing: 50
            KeyBox {
                title: qsTr("Left key")
                held: page.leftHeld
            }
            KeyBox {
                title: qsTr("Home key")
                held: page.homeHeld
            }
            KeyBox {
                title: qsTr("Right key")
                held: page.rightHeld
            }
        }
    }
}
