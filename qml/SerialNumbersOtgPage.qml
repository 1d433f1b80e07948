import QtQuick 2.3
import noteva.ui 1.0

// The main board's serial number alone, for the board test before the device is assembled.
Rectangle {
    id: page
    color: "white"

    onVisibleChanged: {
        if (!visible)
            return
        SystemMonitor.enableOtg()
        pcbaSn.focusInput()
    }

    Component.onCompleted: pcbaSn.text = String(SystemMonitor.getSetting(SystemMonitor.PcbaSN))

    Text {
        id: header
        anchors.top: parent.top
        anchors.topMargin: 100
        anchors.horizontalCenter: parent.horizontalCenter
        text: qsTr("Serial numbers setting & USB OTG test")
        font.pixelSize: 50
        font.bold: true
    }

    Rectangle {
        anchors.top: header.bottom
        anchors.topMargin: 50
        anchors.horizontalCenter: parent.horizontalCenter
        width: page.width - 100
        height: 200
        border.width: 1

        LineInput {
            id: pcbaSn
            anchors.verticalCenter: parent.verticalCenter
            title: qsTr("PCBA SN")
            onAccepted: {
                if (okButton.enabled)
                    okButton.clicked()
            }
        }
    }

    Button {
        id: okButton
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 100
        title: qsTr("OK")
        enabled: pcbaSn.text !== ""
        onClicked: {
            SystemMonitor.setSetting(SystemMonitor.PcbaSN, pcbaSn.text)
            window.goNext()
        }
    }

    Button {
        anchors.right: parent.right
        anchors.rightMargin: 100
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 100
        title: qsTr("Exit")
        visible: window.maintainMode
        onClicked: window.goExit()
    }
}
