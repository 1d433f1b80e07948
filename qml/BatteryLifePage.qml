import QtQuick 2.3

// Battery-life run: a slow slideshow of full-window pictures for as long as the battery lasts.
Rectangle {
    id: page

    readonly property var pictures: ["bars", "girl", "grayscale", "checkered", "modernphysics"]
    property int index: 0

    visible: window.currentPage === "batterylife"
    focus: true
    color: "white"

    Keys.onPressed: {
        if (event.key === Qt.Key_PowerOff) {
            window.currentPage = ""
            event.accepted = true
        }
    }

    Timer {
        objectName: "slideshow"
        interval: 60000
        repeat: true
        running: page.visible
        triggeredOnStart: true
        onTriggered: page.index = (page.index + 1) % page.pictures.length
    }

    Image {
        anchors.fill: parent
        source: "qrc:/" + page.pictures[page.index] + ".png"
        onSourceChanged: console.log(source)
    }

    Rectangle {
        anchors.centerIn: parent
        width: banner.width + 50
        height: banner.height + 50
        color: Qt.rgba(1, 1, 1, 0.75)
        border.width: 2
        border.color: "black"

        Text {
            id: banner
            anchors.centerIn: parent
            text: qsTr("WORK IN PROGRESS")
            font.pixelSize: 100
            font.bold: true
        }
    }
}
