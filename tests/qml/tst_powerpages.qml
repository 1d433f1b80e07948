import QtQuick 2.3
import QtTest 1.2
import noteva.ui 1.0

// The power test pages inside the main window, against the backend on an emulated root.
MainWindowCase {
    name: "powerpages"

    readonly property string currentFile: "/sys/class/power_supply/bq27441-0/current_now"

    function release() {
        PowerTester.currentTest = PowerTester.None
    }

    function openFromMaintenanceList(name) {
        tapButton("Maintain")
        var line = findChild(window.contentItem, "maintain-" + name)
        mouseClick(line, line.width - 5, 10)
        compare(window.currentPage, name)
        return window.page(name)
    }

    // Standby samples of 100, 100 and 400 mA against 5..150: the third comes a second before the verdict, when
    // the page's own figures still show the first two.
    function test_battery_standby_verdict_takes_the_last_sample() {
        SystemMonitor.setSetting(SystemMonitor.IdleAvgCurrentMin, "5")
        SystemMonitor.setSetting(SystemMonitor.IdleAvgCurrentMax, "150")
        SystemMonitor.setFileContents(currentFile, "-100000")
        var page = openFromMaintenanceList("battery")
        // Standby from the start: its samples come 3, 6 and 9 s in, the verdict 10 s in.
        PowerTester.currentTest = PowerTester.LowPower
        tryCompare(page, "average", 100, 8000)
        SystemMonitor.setFileContents(currentFile, "-400000")
        tryVerify(function() { return window.currentPage !== "battery" }, 6000, "the page judges and moves on")
        compare(storedResults.resultOf("battery standby"), "Peak current 400 Average current 200")
        verify(SystemMonitor.failedTests.indexOf("battery standby") >= 0, "recorded as failed")
        verify(SystemMonitor.okTests.indexOf("battery standby") < 0)
    }
}
