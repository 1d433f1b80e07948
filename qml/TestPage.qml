import QtQuick 2.3
import noteva.ui 1.0

// The common frame of a test page: header and the verdict buttons.
Rectangle {
    id: page

    property string testName
    property string testResult: ""
    // What the page measured, for the test record: [{ name, value, unit, low, high }], limits where it has them.
    property var measurements: []
    property bool testRunning: false

    color: "white"
    visible: window.currentPage === testName

    Text {
        z: 1
        anchors.top: parent.top
        anchors.topMargin: 100
        anchors.horizontalCenter: parent.horizontalCenter
        text: qsTr("Test:") + " " + page.testName
        font.pixelSize: 50
        font.bold: true
    }

    Button {
        z: 1
        anchors.left: parent.left
        anchors.leftMargin: 100
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 100
        title: qsTr("Not good")
        enabled: !page.testRunning
        onClicked: {
            SystemMonitor.markFailed(page.testName, page.testResult, page.measurements)
            window.goNext()
        }
    }

    Button {
        z: 1
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 100
        title: qsTr("OK")
        enabled: !page.testRunning
        onClicked: {
            SystemMonitor.markOk(page.testName, page.testResult, page.measurements)
            window.goNext()
        }
    }

    Button {
        z: 1
        anchors.right: parent.right
        anchors.rightMargin: 100
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 100
        title: qsTr("Exit")
        visible: window.maintainMode
        enabled: !page.testRunning
        onClicked: window.goExit()
    }
}
