import QtQuick 2.3
import noteva.ui 1.0
import "SensorReading.js" as SensorReading

// Samples the temperatures once a second for the test time and decides by itself: one reading out of its
// range, or one sensor that gives no number, fails the test.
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
    // The extremes of this run's samples, as judged against the limits (NaN once a sample gave no number).
    property var extremes: ({})

    function setting(which) {
        return Number(String(SystemMonitor.getSetting(which)))
    }

    // Left through Exit before the time is up, the verdict timer runs on: the run ends with its verdict, on
    // the samples taken while it was shown.
    onVisibleChanged: {
        if (!visible)
            return
        status = qsTr("OK")
        isOk = true
        extremes = {}
        secondsLeft = setting(SystemMonitor.TempTestTime)
        verdictTimer.interval = secondsLeft * 1000
        verdictTimer.restart()
        // The first sample now: a run left at once still has its verdict on a reading.
        sample()
    }

    // A temperature as the page shows it: the number in degrees, or that there is none.
    function shown(value) {
        return window.reading(value, "°C")
    }

    function noteExtremes(key, value) {
        var known = extremes[key]
        extremes[key] = known === undefined ? { low: value, high: value }
                                            : { low: Math.min(known.low, value), high: Math.max(known.high, value) }
    }

    // What the verdict was judged on, for the test record: each limited sensor's lowest sample against its lower
    // limit and its highest against its upper one, and the last readings of the two that only must give a number.
    function judged() {
        var out = []
        var limited = [
            { key: "soc", name: "SoC temperature", min: SystemMonitor.SocTempMin, max: SystemMonitor.SocTempMax },
            { key: "battery", name: "battery temperature", min: SystemMonitor.BatTempMin, max: SystemMonitor.BatTempMax }
        ]
        for (var i = 0; i < limited.length; ++i) {
            var sensor = limited[i]
            var seen = extremes[sensor.key] || { low: NaN, high: NaN }
            out.push({ name: sensor.name + " lowest", value: seen.low, unit: "°C", low: setting(sensor.min) })
            out.push({ name: sensor.name + " highest", value: seen.high, unit: "°C", high: setting(sensor.max) })
        }
        out.push({ name: "EPD temperature", value: SensorReading.number(epdTemp), unit: "°C" })
        out.push({ name: "EPD PMIC temperature", value: SensorReading.number(pmicTemp), unit: "°C" })
        return out
    }

    function sample() {
        pmicTemp = SystemMonitor.getFileContents("/sys/bus/i2c/drivers/max17135/0-0048/max17135-sns/temp1_input")
        epdTemp = SystemMonitor.getFileContents("/sys/bus/i2c/drivers/max17135/0-0048/max17135-sns/temp2_input")
        socTemp = SensorReading.number(
                    SystemMonitor.getFileContents("/sys/devices/virtual/thermal/thermal_zone0/temp")) / 1000
        batteryTemp = SensorReading.number(SystemMonitor.getFileContents(
                    "/sys/bus/i2c/drivers/bq27xxx-battery/0-0055/power_supply/bq27441-0/temp")) / 10
        noteExtremes("soc", socTemp)
        noteExtremes("battery", batteryTemp)

        var failures = ""
        var check = function(failed, text, message) {
            if (!failed)
                return
            failures += text
            console.error(message)
            isOk = false
        }
        // A reading that is no number compares false against every limit: it is a failure of its own.
        check(isNaN(socTemp), qsTr("SOC temperature could not be read "), "soc temp could not be read")
        check(socTemp > setting(SystemMonitor.SocTempMax), qsTr("SOC temp too high "), "soc temp too high")
        check(socTemp < setting(SystemMonitor.SocTempMin), qsTr("SOC temp too low "), "soc temp too low")
        check(isNaN(batteryTemp), qsTr("Battery temperature could not be read "), "battery temp could not be read")
        check(batteryTemp > setting(SystemMonitor.BatTempMax), qsTr("Battery temp too high "),
              "battery temp too high")
        check(batteryTemp < setting(SystemMonitor.BatTempMin), qsTr("Battery temp too low "),
              "battery temp too low")
        check(isNaN(SensorReading.number(epdTemp)), qsTr("EPD temperature could not be read "),
              "epd temp could not be read")
        check(isNaN(SensorReading.number(pmicTemp)), qsTr("EPD PMIC temperature could not be read "),
              "epd pmic temp could not be read")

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
        onTriggered: page.sample()
    }

    Timer {
        id: verdictTimer
        onTriggered: {
            var result = page.pmicTemp + "°C"
            if (page.isOk)
                SystemMonitor.markOk("temperature", result, page.judged())
            else
                SystemMonitor.markFailed("temperature", result, page.judged())
            // After Exit this leads from the maintenance list to the front page; a sequence the operator has
            // started since is not moved on past a page it has not run.
            if (page.visible || window.currentTestNum < 0)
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
            text: qsTr("SoC:") + " " + page.shown(page.socTemp)
            font.pixelSize: 50
            font.bold: true
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: qsTr("Battery:") + " " + page.shown(page.batteryTemp)
            font.pixelSize: 50
            font.bold: true
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: qsTr("EPD:") + " " + page.shown(SensorReading.number(page.epdTemp))
            font.pixelSize: 40
            font.bold: true
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: qsTr("EPD PMIC:") + " " + page.shown(SensorReading.number(page.pmicTemp))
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
