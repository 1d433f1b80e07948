import QtQuick 2.3

// A line of the aging page's status column.
Text {
    font.pixelSize: 50
    font.bold: true
}
