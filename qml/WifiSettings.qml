import QtQuick 2.3
import noteva.ui 1.0

// The factory network and FTP server the report goes to.
Rectangle {
    id: page
    color: "white"

    // The keyboard takes the window's lower third, and the room between the box and the buttons with it. The
    // connection log then goes between the buttons, down to the bottom; the rows and buttons stay where they
    // are, so a tap lands where the operator aims.
    readonly property bool keyboardShown: height < window.height

    function setting(which) {
        return String(SystemMonitor.getSetting(which))
    }

    function storeWifi() {
        SystemMonitor.setSetting(SystemMonitor.WifiEssid, ssid.text)
        SystemMonitor.setSetting(SystemMonitor.WifiPassword, wifiPassword.text)
    }

    onVisibleChanged: {
        if (!visible)
            return
        SystemMonitor.enableOtg()
        ssid.focusInput()
    }

    Component.onCompleted: {
        ftpHost.text = setting(SystemMonitor.FtpHost)
        ftpPath.text = setting(SystemMonitor.FtpPath)
        ftpUsername.text = setting(SystemMonitor.FtpUsername)
        ftpPassword.text = setting(SystemMonitor.FtpPassword)
        ssid.text = setting(SystemMonitor.WifiEssid)
        wifiPassword.text = setting(SystemMonitor.WifiPassword)
    }

    Text {
        id: header
        anchors.top: parent.top
        anchors.topMargin: 100
        anchors.horizontalCenter: parent.horizontalCenter
        text: qsTr("Network settings")
        font.pixelSize: 50
        font.bold: true
    }

    Rectangle {
        id: box
        anchors.top: header.bottom
        anchors.topMargin: 50
        anchors.horizontalCenter: parent.horizontalCenter
        width: page.width - 100
        height: 800
        border.width: 1

        Column {
            anchors.fill: parent
            anchors.topMargin: 40

            LineInput { id: ftpHost; title: qsTr("FTP server address") }
            LineInput { id: ftpPath; title: qsTr("FTP upload path") }
            LineInput { id: ftpUsername; title: qsTr("FTP username") }
            LineInput { id: ftpPassword; title: qsTr("FTP password"); echoMode: TextInput.Password }
            LineInput { id: ssid; title: qsTr("WiFi SSID") }
            LineInput { id: wifiPassword; title: qsTr("WiFi Password"); echoMode: TextInput.Password }

            Item {
                width: parent.width
                height: 100
                Text {
                    anchors.left: parent.left
                    anchors.leftMargin: 30
                    anchors.verticalCenter: parent.verticalCenter
                    text: qsTr("WiFi strength:")
                    font.pixelSize: 40
                }
                Text {
                    anchors.left: parent.horizontalCenter
                    anchors.verticalCenter: parent.verticalCenter
                    text: SystemMonitor.wifiStrength + " dB"
                    font.pixelSize: 40
                    font.bold: true
                }
            }
        }
    }

    Item {
        id: outputs
        anchors.top: box.bottom
        anchors.bottom: page.keyboardShown ? parent.bottom : connectButton.top
        anchors.left: page.keyboardShown ? connectButton.right : parent.left
        anchors.right: page.keyboardShown ? exitButton.left : parent.right
        anchors.margins: 10

        Rectangle {
            anchors.left: parent.left
            anchors.top: parent.top
            anchors.bottom: parent.bottom
            width: parent.width / 2 - 5
            border.width: 1
            // The signal level has its row in the box; the tool's whole report waits for the keyboard to go.
            visible: stats.text !== "" && !page.keyboardShown
            Text {
                id: stats
                anchors.fill: parent
                anchors.margins: 5
                text: SystemMonitor.wifiStats
                font.pixelSize: 15
                wrapMode: Text.Wrap
                elide: Text.ElideRight
            }
        }
        Rectangle {
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.bottom: parent.bottom
            width: page.keyboardShown ? parent.width : parent.width / 2 - 5
            border.width: 1
            visible: log.text !== ""
            // The latest lines are the ones that matter: the text sits on the frame's bottom, and what does not
            // fit is cut at the top.
            clip: true
            Text {
                id: log
                objectName: "connectionLog"
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                anchors.margins: 5
                text: SystemMonitor.logOutput
                font.pixelSize: 15
                wrapMode: Text.Wrap
            }
        }
    }

    Button {
        id: connectButton
        anchors.left: parent.left
        anchors.leftMargin: 50
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 50
        title: qsTr("Connect WiFi")
        enabled: ssid.text !== ""
        onClicked: {
            SystemMonitor.disconnectWifi()
            page.storeWifi()
            SystemMonitor.connectWifi()
        }
    }

    Button {
        id: exitButton
        anchors.right: parent.right
        anchors.rightMargin: 50
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 50
        title: qsTr("Exit")
        onClicked: {
            page.storeWifi()
            SystemMonitor.setSetting(SystemMonitor.FtpHost, ftpHost.text)
            SystemMonitor.setSetting(SystemMonitor.FtpPath, ftpPath.text)
            SystemMonitor.setSetting(SystemMonitor.FtpUsername, ftpUsername.text)
            SystemMonitor.setSetting(SystemMonitor.FtpPassword, ftpPassword.text)
            window.currentPage = "settings"
        }
    }
}
