import QtQuick 2.3
import noteva.ui 1.0

// The display test: the operator steps through the test pictures and judges them after the last one.
EPDTestItem {
    id: page

    readonly property bool finished: currentImage >= imageCount

    visible: window.currentPage === "epd"
    focus: true
    lotsOfText: window.currentTests === window.criticalTests

    onFinishedChanged: console.log("finished!")

    // The first two pictures go out as full refreshes, so the panel starts from a clean state; nothing after
    // them, and nothing on the other pages, pays for a full refresh.
    function applyForceFull() {
        EPFrameBuffer.setForceFull(visible && currentImage < 2)
    }

    onCurrentImageChanged: {
        if (visible)
            applyForceFull()
    }

    onVisibleChanged: {
        currentImage = 0
        totalUpdateTime = 0
        applyForceFull()
        // A hidden page has nothing to advance.
        if (visible && lotsOfText)
            autoAdvance.restart()
        else
            autoAdvance.stop()
    }

    // In the critical-parts run the first three pictures follow each other without input.
    Timer {
        id: autoAdvance
        interval: 1000
        onTriggered: {
            page.currentImage++
            if (page.currentImage < 2)
                restart()
        }
    }

    // The figure the operator is shown at the end, for the test record.
    function averageUpdateTime() {
        return Math.ceil(totalUpdateTime / (imageCount * 2))
    }
    function judged() {
        return [{ name: "average display update time", value: averageUpdateTime(), unit: "ms" }]
    }

    function advance() {
        if (currentImage >= imageCount)
            return false
        currentImage++
        return true
    }

    Keys.onRightPressed: event.accepted = advance()
    Keys.onLeftPressed: {
        if (currentImage > 0)
            currentImage--
    }

    MouseArea {
        anchors.fill: parent
        onClicked: page.advance()
    }

    readonly property bool showHints: currentImage === (lotsOfText ? 2 : 0)

    Text {
        id: previousHint
        visible: page.showHints
        anchors.left: parent.left
        anchors.leftMargin: 10
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 40
        text: qsTr("Press to show previous")
        font.pixelSize: 40
    }
    Triangle {
        visible: page.showHints
        anchors.top: previousHint.bottom
        anchors.left: previousHint.left
        anchors.leftMargin: 20
        width: 40
        height: 40
        edge: Qt.TopEdge
    }

    Text {
        id: nextHint
        visible: page.showHints
        anchors.right: parent.right
        anchors.rightMargin: 10
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 40
        text: qsTr("Press key or screen to show next")
        font.pixelSize: 40
    }
    Triangle {
        visible: page.showHints
        anchors.top: nextHint.bottom
        anchors.right: nextHint.right
        anchors.rightMargin: 20
        width: 40
        height: 40
        edge: Qt.TopEdge
    }

    Rectangle {
        visible: page.finished
        anchors.centerIn: parent
        width: average.width + 50
        height: average.height + 50
        color: Qt.rgba(1, 1, 1, 0.9)
        border.width: 2
        border.color: "black"

        Text {
            id: average
            anchors.centerIn: parent
            text: qsTr("Average display update time:") + " "
                  + page.averageUpdateTime() + "ms"
            font.pixelSize: 50
        }
    }

    Button {
        visible: page.finished
        anchors.left: parent.left
        anchors.bottom: parent.bottom
        anchors.margins: 50
        title: qsTr("Not good")
        onClicked: {
            SystemMonitor.markFailed("epd", "", page.judged())
            window.goNext()
        }
    }

    Button {
        visible: page.finished
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 50
        title: qsTr("OK")
        onClicked: {
            SystemMonitor.markOk("epd", "", page.judged())
            window.goNext()
        }
    }

    Button {
        visible: page.finished && window.maintainMode
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 50
        title: qsTr("Exit")
        onClicked: window.goExit()
    }
}
