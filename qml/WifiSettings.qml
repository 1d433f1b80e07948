import QtQuick 2.3
import noteva.ui 1.0

// The factory network and FTP server the report goes to.
Rectangle {
    id: page
    color: "white"

    // The keyboard takes the window's lower third: header and box close up, so that the connection log keeps
    // room for more than a line.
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
        anchors.topMargin: page.keyboardShown ? 30 : 100
        anchors.horizontalCenter: parent.horizontalCenter
        text: qsTr("Network settings")
        font.pixelSize: 50
        font.bold: true
    }

    Rectangle {
        id: box
        anchors.top: header.bottom
        anchors.topMargin: page.keyboardShown ? 20 : 50
        anchors.horizontalCenter: parent.horizontalCenter
        width: page.width - 100
        // Its rows take 740.
        height: page.keyboardShown ? 750 : 800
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
        anchors.bottom: connectButton.top
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.margins: 10

        Rectangle {
            anchors.left: parent.left
            anchors.top: parent.top
            anchors.bottom: parent.bottom
            width: parent.width / 2 - 5
            border.width: 1
            visible: stats.text !== ""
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
            width: parent.width / 2 - 5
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
