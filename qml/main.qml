import QtQuick 2.0
import QtQuick.Window 2.0

Window {
    id: window
    width: 1404
    height: 1872
    visible: true
    color: "white"
}
