import QtQuick 2.3
import noteva.ui 1.0

Rectangle {
    id: page
    color: "white"

    function mark(name) {
        if (SystemMonitor.failedTests.indexOf(name) >= 0)
            return "[X]"
        if (SystemMonitor.okTests.indexOf(name) >= 0)
            return "[O]"
        return "[ ]"
    }

    Column {
        x: 50
        y: 100
        spacing: 15

        Text {
            text: qsTr("Tests:")
        }

        Repeater {
            model: window.maintainTests

            Text {
                objectName: "maintain-" + modelData
                height: 60
                verticalAlignment: Text.AlignVCenter
                text: page.mark(modelData) + " " + modelData

                MouseArea {
                    // The whole line, not only the letters.
                    width: page.width - 100
                    height: parent.height
                    // The index stays -1: the verdict buttons lead to the front page, "Exit" back here.
                    onClicked: window.currentPage = modelData
                }
            }
        }
    }

    Button {
        anchors.right: parent.right
        anchors.rightMargin: 50
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 50
        title: qsTr("Exit")
        onClicked: {
            window.maintainMode = false
            window.currentPage = ""
        }
    }
}
