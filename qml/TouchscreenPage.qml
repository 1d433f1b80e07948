import QtQuick 2.3
import noteva.ui 1.0

TestPage {
    testName: "touchscreen"

    DrawingArea {
        id: drawing
        anchors.fill: parent
        isTouchscreen: true
    }

    ClearButton {
        area: drawing
    }
}
