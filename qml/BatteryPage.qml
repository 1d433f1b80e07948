import QtQuick 2.3
import noteva.ui 1.0

// Battery current in four load states, 10 s each; only the last, standby, is judged.
Rectangle {
    id: page
    color: "white"

    // Test text, upper and lower limit setting of each tester state, in the order of PowerTester's states.
    readonly property var phases: [
        { text: "unknown" },
        { text: "epd", max: SystemMonitor.EpdAvgCurrentMax, min: SystemMonitor.EpdAvgCurrentMin },
        { text: "wifi", max: SystemMonitor.WifiAvgCurrentMax, min: SystemMonitor.WifiAvgCurrentMin },
        { text: "normal", max: SystemMonitor.NormalAvgCurrentMax, min: SystemMonitor.NormalAvgCurrentMin },
        { text: "standby", max: SystemMonitor.IdleAvgCurrentMax, min: SystemMonitor.IdleAvgCurrentMin }
    ]
    readonly property var phase: phases[PowerTester.currentTest] || phases[0]
    readonly property string testText: phase.text
    readonly property int upperLimit: limit(phase.max)
    readonly property int lowerLimit: limit(phase.min)
    readonly property int average: PowerTester.averageCurrent

    function limit(setting) {
        return setting === undefined ? 0 : parseInt(String(SystemMonitor.getSetting(setting)), 10) || 0
    }

    function figure(value) {
        return value === 0 ? "-" : String(value)
    }

    // The recorded verdict is strict at both ends. It reads the tester now: the bound average only follows
    // every second sample, so the last one may not have reached it yet.
    function recordVerdict() {
        var standby = phases[PowerTester.LowPower]
        var averageNow = PowerTester.averageCurrent
        var passed = averageNow < limit(standby.max) && averageNow > limit(standby.min)
        var result = "Peak current " + PowerTester.peakCurrent + " Average current " + averageNow
        var judged = [{ name: "average current", value: averageNow, unit: "mA", low: limit(standby.min),
                        high: limit(standby.max) },
                      { name: "peak current", value: PowerTester.peakCurrent, unit: "mA" },
                      { name: "minimum current", value: PowerTester.minCurrent, unit: "mA" }]
        if (passed)
            SystemMonitor.markOk("battery " + testText, result, judged)
        else
            SystemMonitor.markFailed("battery " + testText, result, judged)
    }

    onVisibleChanged: {
        if (visible) {
            // The battery poll and the Wi-Fi link would add their own current.
            SystemMonitor.setPollInterval(60000)
            SystemMonitor.disconnectWifi()
            PowerTester.currentTest = PowerTester.Epd
            phaseTimer.start()
            return
        }
        // A phase must not go on, or judge, behind another page.
        phaseTimer.stop()
        if (PowerTester.currentTest !== PowerTester.None)
            SystemMonitor.connectWifi()
        SystemMonitor.setPollInterval(1000)
        PowerTester.currentTest = PowerTester.None
    }

    Timer {
        id: phaseTimer
        interval: 10000
        onTriggered: {
            if (PowerTester.currentTest >= PowerTester.LowPower) {
                page.recordVerdict()
                PowerTester.currentTest = PowerTester.None
                window.goNext()
            } else {
                PowerTester.currentTest = PowerTester.currentTest + 1
                phaseTimer.restart()
            }
        }
    }

    Text {
        anchors.top: parent.top
        anchors.topMargin: 100
        anchors.horizontalCenter: parent.horizontalCenter
        text: qsTr("Test: battery ") + page.testText
        font.pixelSize: 50
        font.bold: true
    }

    Rectangle {
        anchors.centerIn: parent
        width: page.width - 100
        height: 750
        border.width: 1
        border.color: "black"

        Column {
            anchors.centerIn: parent

            Text {
                objectName: "status"
                anchors.horizontalCenter: parent.horizontalCenter
                font.pixelSize: 50
                font.bold: true
                text: {
                    if (page.average === 0)
                        return "-"
                    if (page.average > page.upperLimit)
                        return qsTr("Not good: over ") + page.upperLimit
                    if (page.average < page.lowerLimit)
                        return qsTr("Not good: under ") + page.lowerLimit
                    return qsTr("OK")
                }
            }
            Item { width: 1; height: 150 }
            Text { text: qsTr("Max value") + " " + page.upperLimit }
            Text { text: qsTr("Average current:") + " " + page.figure(page.average) }
            Text { text: qsTr("Min value") + " " + page.lowerLimit }
            Item { width: 1; height: 150 }
            Text { text: qsTr("Peak current:") + " " + page.figure(PowerTester.peakCurrent) }
            Text { text: qsTr("Min current:") + " " + page.figure(PowerTester.minCurrent) }
        }
    }

    Button {
        anchors.right: parent.right
        anchors.rightMargin: 100
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 100
        title: qsTr("Exit")
        visible: window.maintainMode
        onClicked: {
            phaseTimer.stop()
            PowerTester.currentTest = PowerTester.None
            window.goExit()
        }
    }
}
