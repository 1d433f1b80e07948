import QtQuick 2.3
import noteva.ui 1.0

// Samples the temperatures once a second for the test time and decides by itself: one reading out of its
// range fails the test.
Rectangle {
    id: page
    color: "white"
    visible: window.currentPage === "temperature"

    property string status: ""
    property bool isOk: true
    property int secondsLeft: 0
    property string pmicTemp: ""
    property string epdTemp: ""
    property real socTemp: 0
    property real batteryTemp: 0

    function setting(which) {
        return Number(String(SystemMonitor.getSetting(which)))
    }

    onVisibleChanged: {
        // Left before the time is up (Exit from the maintenance list), the test is abandoned: no verdict,
        // and whatever page the operator went to stays.
        if (!visible) {
            verdictTimer.stop()
            return
        }
        status = qsTr("OK")
        isOk = true
        secondsLeft = setting(SystemMonitor.TempTestTime)
        verdictTimer.interval = secondsLeft * 1000
        verdictTimer.restart()
    }

    function sample() {
        pmicTemp = SystemMonitor.getFileContents("/sys/bus/i2c/drivers/max17135/0-0048/max17135-sns/temp1_input")
        epdTemp = SystemMonitor.getFileContents("/sys/bus/i2c/drivers/max17135/0-0048/max17135-sns/temp2_input")
        // An unreadable file reads as empty, which counts as 0.
        socTemp = Number(SystemMonitor.getFileContents("/sys/devices/virtual/thermal/thermal_zone0/temp")) / 1000
        batteryTemp = Number(SystemMonitor.getFileContents(
                                 "/sys/bus/i2c/drivers/bq27xxx-battery/0-0055/power_supply/bq27441-0/temp")) / 10

        var failures = ""
        var check = function(failed, text, message) {
            if (!failed)
                return
            failures += text
            console.error(message)
            isOk = false
        }
        check(socTemp > setting(SystemMonitor.SocTempMax), qsTr("SOC temp too high "), "soc temp too high")
        check(socTemp < setting(SystemMonitor.SocTempMin), qsTr("SOC temp too low "), "soc temp too low")
        check(batteryTemp > setting(SystemMonitor.BatTempMax), qsTr("Battery temp too high "),
              "battery temp too high")
        check(batteryTemp < setting(SystemMonitor.BatTempMin), qsTr("Battery temp too low "),
              "battery temp too low")

        if (failures === "")
            status = isOk ? qsTr("OK") : qsTr("Not good")
        else
            status = failures
        secondsLeft--
    }

    Timer {
        interval: 1000
        repeat: true
        running: page.visible
        triggeredOnStart: true
        onTriggered: page.sample()
    }

    Timer {
        id: verdictTimer
        onTriggered: {
            var result = page.pmicTemp + "°C"
            if (page.isOk)
                SystemMonitor.markOk("temperature", result)
            else
                SystemMonitor.markFailed("temperature", result)
            window.goNext()
        }
    }

    Text {
        anchors.top: parent.top
        anchors.topMargin: 100
        anchors.horizontalCenter: parent.horizontalCenter
        text: qsTr("Test:") + " " + "temperature" + " (" + page.secondsLeft + "s left)"
        font.pixelSize: 50
        font.bold: true
    }

    Text {
        anchors.bottom: temperatures.top
        anchors.bottomMargin: 50
        width: page.width
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        text: page.status
        font.pixelSize: 60
        font.bold: true
    }

    Column {
        id: temperatures
        anchors.centerIn: parent

        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: qsTr("Temperatures:")
            font.pixelSize: 60
            font.bold: true
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: qsTr("SoC:") + " " + page.socTemp + "°C"
            font.pixelSize: 50
            font.bold: true
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: qsTr("Battery:") + " " + page.batteryTemp + "°C"
            font.pixelSize: 50
            font.bold: true
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: qsTr("EPD:") + " " + page.epdTemp + "°C"
            font.pixelSize: 40
            font.bold: true
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: qsTr("EPD PMIC:") + " " + page.pmicTemp + "°C"
            font.pixelSize: 40
            font.bold: true
        }
    }

    Button {
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 100
        visible: window.maintainMode
        title: qsTr("Exit")
        onClicked: window.goExit()
    }
}
