import QtQuick 2.0
import QtQuick.Window 2.0

// Stays hidden until the panel has a scene-graph backend: Qt Quick's default one needs OpenGL, which the
// panel's platform does not offer.
Window {
    id: window
    width: 1404
    height: 1872
    visible: false
    color: "white"
}
