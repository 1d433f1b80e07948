import QtQuick 2.3
import noteva.ui 1.0
import "SensorReading.js" as SensorReading

// Unattended aging run: keeps the display, the eMMC, the battery, the OTG port and the clocks busy and shows
// live readings over the changing test pictures.
Item {
    id: page

    property real epdTempMax: 0
    property real epdTempMin: 0
    property int ticks: 0
    // Where the status column goes: a fraction of the room its size leaves on each axis (a test picks them).
    property var randomFraction: Math.random
    property real boxFractionX: 0
    property real boxFractionY: 0
    property bool boxMoved: false

    visible: window.currentPage === "aging"
    focus: true

    // NaN when the sensor gives no number.
    function epdTemperature() {
        return SensorReading.number(
                    SystemMonitor.getFileContents("/sys/bus/i2c/drivers/max17135/0-0048/max17135-sns/temp2_input"))
    }

    // One reading that is no number would make the extremes NaN or infinite for the rest of the visit.
    function takeExtremes(t) {
        if (isNaN(t))
            return
        epdTempMax = Math.max(epdTempMax, t)
        epdTempMin = Math.min(epdTempMin, t)
    }

    function showBatteryStatus() {
        batteryStatus.text = qsTr("Battery status:") + " " + (SystemMonitor.isCharging() ? qsTr("Charging")
                                                                                         : qsTr("Not charging"))
    }

    // Whether a run is on: the page is made hidden, and that is no end of a run.
    property bool active: false

    onVisibleChanged: {
        if (visible === active)
            return
        active = visible
        NtpClient.running = visible
        // A long unattended run must not be ended by the empty-battery check.
        SystemMonitor.automaticPoweroff = !visible
        if (visible) {
            SystemMonitor.disableNtp()
            showBatteryStatus()
            batteryStatusAgain.restart()
            SystemMonitor.startBadBlocks()
        } else {
            // The next run starts its extremes from where this one ended (or keeps them without a reading).
            var t = epdTemperature()
            if (!isNaN(t))
                epdTempMax = epdTempMin = t
            // The picture cycle may have left full refreshes on; the other pages are not paying for them.
            EPFrameBuffer.setForceFull(false)
            SystemMonitor.enableNtp()
            SystemMonitor.abortBadBlocks()
        }
    }

    Keys.onPressed: {
        if (event.key === Qt.Key_PowerOff) {
            window.currentPage = ""
            event.accepted = true
        }
    }

    EPDTestItem {
        id: background
        anchors.fill: parent
    }

    // Keeps the USB port powered only while the battery can afford it; in between it stays as it is.
    function driveOtg(voltage) {
        if (voltage > 4000)
            SystemMonitor.enableOtg()
        else if (voltage <= 3850)
            SystemMonitor.disableOtg()
    }

    function readStatus(voltage) {
        var t = epdTemperature()
        takeExtremes(t)
        epdTemp.text = qsTr("EPD temp:") + " " + window.reading(t, "°C") + ", max: " + epdTempMax
                + "°C, min: " + epdTempMin + "°C"
        batteryVoltage.text = qsTr("Battery voltage:") + " " + window.reading(voltage, " mV")
        batteryCharge.text = qsTr("Battery charge:") + " " + window.reading(SystemMonitor.getBatteryPercentage(), "%")
        fuelGauge.text = qsTr("Fuel gauge status:") + " " + SystemMonitor.getFuelGaugeState()
        charger.text = qsTr("Charger ") + " "
                + (SystemMonitor.isChargerPluggedIn() ? qsTr("plugged in") : qsTr("not plugged in"))
                + (SystemMonitor.chargingDisabled ? qsTr(", charging disabled") : qsTr(", charging enabled"))
        // The property reads the strength now, like its getter.
        wifi.text = qsTr("WiFi strength:") + " " + SystemMonitor.wifiStrength + " dB"
    }

    // Only the fractions are drawn: the position follows the box's size, which its lines set once they are
    // laid out (later than this tick) and whenever they grow.
    function moveColumn() {
        boxFractionX = randomFraction()
        boxFractionY = randomFraction()
        boxMoved = true
    }

    Timer {
        id: propertyTimer
        objectName: "propertyTimer"
        interval: 2000
        repeat: true
        running: page.visible
        triggeredOnStart: true
        onTriggered: {
            var voltage = SystemMonitor.getVoltage()
            page.driveOtg(voltage)
            page.readStatus(voltage)
            if (page.ticks % 5 === 0)
                page.moveColumn()
            page.ticks++
            if (page.ticks === 10) {
                page.ticks = 0
                pictureTimer.start()
            }
        }
    }

    Timer {
        id: pictureTimer
        objectName: "pictureTimer"
        interval: 500
        onTriggered: {
            if (background.currentImage < background.imageCount) {
                background.currentImage++
            } else {
                console.log("Switching to full updates")
                background.currentImage = 0
                EPFrameBuffer.setForceFull(!background.fullUpdates)
            }
        }
    }

    Timer {
        id: batteryStatusAgain
        interval: 100
        onTriggered: page.showBatteryStatus()
    }

    Rectangle {
        id: box
        objectName: "statusBox"
        x: page.boxMoved ? page.boxFractionX * (page.width - width - 10) + 10 : 100
        y: page.boxMoved ? page.boxFractionY * (page.height - height - 10) + 10 : 100
        width: column.width + 50
        height: column.height + 50
        color: Qt.rgba(1, 1, 1, 0.75)
        border.width: 2
        border.color: "black"

        Column {
            id: column
            anchors.centerIn: parent

            AgingLine { id: epdTemp }
            AgingLine { id: batteryVoltage }
            AgingLine { id: batteryCharge }
            AgingLine { id: fuelGauge }
            AgingLine { id: charger }
            AgingLine { id: batteryStatus }
            AgingLine { id: wifi }
            AgingLine { text: qsTr("Internet time:") + " " + NtpClient.internetTime }
            AgingLine { text: qsTr("System time:") + " " + NtpClient.localTime }
            AgingLine { text: qsTr("RTC time:") + " " + NtpClient.rtcTime }
            AgingLine { text: qsTr("RTC drift:") + " " + NtpClient.drift }
            AgingLine { text: qsTr("eMMC test:") }
            AgingLine {
                text: SystemMonitor.badBlocksOutput
                font.pixelSize: 30
            }
            AgingLine { text: qsTr("DDR test: DISABLED") }
        }
    }
}
