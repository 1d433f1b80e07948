import QtQuick 2.3
import noteva.ui 1.0

TestPage {
    testName: "digitizer"

    DrawingArea {
        id: drawing
        anchors.fill: parent
        isTouchscreen: false
    }

    // A ruler to check the pen's position against: a line every 100 px from the left edge.
    Row {
        y: 200
        // Over the drawing area, which paints its whole rectangle white.
        z: 1
        Repeater {
            model: 20
            Item {
                width: 100
                height: 100
                Rectangle {
                    width: 1
                    height: 100
                    color: "black"
                }
            }
        }
    }

    ClearButton {
        area: drawing
    }
}
