import QtQuick 2.3

// Shown in place of a page that cannot be shown: the operator learns which page and why, and has a way back.
Rectangle {
    id: fallback

    property string pageName
    // One line; longer reasons are cut at the right.
    property string reason

    color: "white"

    Text {
        objectName: "fallback-name"
        anchors.top: parent.top
        anchors.topMargin: 100
        anchors.horizontalCenter: parent.horizontalCenter
        text: qsTr("Page:") + " " + fallback.pageName
        font.pixelSize: 50
        font.bold: true
    }

    Text {
        objectName: "fallback-reason"
        anchors.top: parent.top
        anchors.topMargin: 250
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: 100
        anchors.rightMargin: 100
        horizontalAlignment: Text.AlignHCenter
        text: fallback.reason
        font.pixelSize: 40
        elide: Text.ElideRight
    }

    Button {
        anchors.right: parent.right
        anchors.rightMargin: 100
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 100
        title: qsTr("Exit")
        onClicked: window.goExit()
    }
}
