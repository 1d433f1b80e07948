import QtQuick 2.3
import noteva.ui 1.0

// The limits the temperature and current tests judge by.
Rectangle {
    id: page
    color: "white"

    function setting(which) {
        return String(SystemMonitor.getSetting(which))
    }

    // An empty, unreadable or non-positive entry keeps the stored limit: "0" never means "no limit".
    function storeLimit(which, text) {
        if (Number(text) > 0)
            SystemMonitor.setSetting(which, text)
    }

    function acceptRange(range, minimum, maximum, next) {
        storeLimit(minimum, range.valueMin)
        storeLimit(maximum, range.valueMax)
        if (next)
            next.focusInput()
    }

    onVisibleChanged: {
        if (!visible)
            return
        SystemMonitor.enableOtg()
        batteryTemp.focusInput()
    }

    Text {
        id: header
        anchors.top: parent.top
        anchors.topMargin: 100
        anchors.horizontalCenter: parent.horizontalCenter
        text: qsTr("Parameters settings")
        font.pixelSize: 50
        font.bold: true
    }

    Rectangle {
        anchors.top: header.bottom
        anchors.topMargin: 50
        anchors.horizontalCenter: parent.horizontalCenter
        width: page.width - 100
        height: 750
        border.width: 1

        Column {
            anchors.fill: parent
            anchors.topMargin: 25

            RangeInput {
                id: batteryTemp
                title: qsTr("Battery temperature range")
                placeholderMin: page.setting(SystemMonitor.BatTempMin)
                placeholderMax: page.setting(SystemMonitor.BatTempMax)
                onAccepted: page.acceptRange(batteryTemp, SystemMonitor.BatTempMin, SystemMonitor.BatTempMax, socTemp)
            }
            RangeInput {
                id: socTemp
                title: qsTr("SOC temperature range")
                placeholderMin: page.setting(SystemMonitor.SocTempMin)
                placeholderMax: page.setting(SystemMonitor.SocTempMax)
                onAccepted: page.acceptRange(socTemp, SystemMonitor.SocTempMin, SystemMonitor.SocTempMax, testTime)
            }
            LineInput {
                id: testTime
                title: qsTr("Temperature test time")
                isNumber: true
                placeholderText: page.setting(SystemMonitor.TempTestTime) + qsTr(" seconds")
                onAccepted: {
                    // An empty entry would make the test end before it starts.
                    if (text !== "")
                        SystemMonitor.setSetting(SystemMonitor.TempTestTime, text)
                    epdCurrent.focusInput()
                }
            }
            RangeInput {
                id: epdCurrent
                title: qsTr("EPD current range")
                placeholderMin: page.setting(SystemMonitor.EpdAvgCurrentMin)
                placeholderMax: page.setting(SystemMonitor.EpdAvgCurrentMax)
                onAccepted: page.acceptRange(epdCurrent, SystemMonitor.EpdAvgCurrentMin,
                                             SystemMonitor.EpdAvgCurrentMax, wifiCurrent)
            }
            RangeInput {
                id: wifiCurrent
                title: qsTr("WiFi current range")
                placeholderMin: page.setting(SystemMonitor.WifiAvgCurrentMin)
                placeholderMax: page.setting(SystemMonitor.WifiAvgCurrentMax)
                onAccepted: page.acceptRange(wifiCurrent, SystemMonitor.WifiAvgCurrentMin,
                                             SystemMonitor.WifiAvgCurrentMax, normalCurrent)
            }
            RangeInput {
                id: normalCurrent
                title: qsTr("Normal current range")
                placeholderMin: page.setting(SystemMonitor.NormalAvgCurrentMin)
                placeholderMax: page.setting(SystemMonitor.NormalAvgCurrentMax)
                onAccepted: page.acceptRange(normalCurrent, SystemMonitor.NormalAvgCurrentMin,
                                             SystemMonitor.NormalAvgCurrentMax, idleCurrent)
            }
            RangeInput {
                id: idleCurrent
                title: qsTr("Idle current range")
                placeholderMin: page.setting(SystemMonitor.IdleAvgCurrentMin)
                placeholderMax: page.setting(SystemMonitor.IdleAvgCurrentMax)
                onAccepted: {
                    page.acceptRange(idleCurrent, SystemMonitor.IdleAvgCurrentMin, SystemMonitor.IdleAvgCurrentMax,
                                     null)
                    okButton.clicked()
                }
            }
        }
    }

    Button {
        id: okButton
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 100
        title: qsTr("OK")
        onClicked: window.currentPage = "settings"
    }
}
