import QtQuick 2.3
import QtTest 1.2
import noteva.ui 1.0

// The power test pages inside the main window, against the backend on an emulated root.
MainWindowCase {
    name: "powerpages"


    function release() {
        PowerTester.currentTest = PowerTester.None
    }

    // The visible text below `item` that starts with `start`, or null.
    function textOn(item, start) {
        var found = findItem(item, function(child) {
            return typeof child.text === "string" && child.text.indexOf(start) === 0
        })
        return found ? found.text : null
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
        device.setBattery(["--current", "-100000"])
        var page = openFromMaintenanceList("battery")
        // Standby from the start: its samples come 3, 6 and 9 s in, the verdict 10 s in.
        PowerTester.currentTest = PowerTester.LowPower
        tryCompare(page, "average", 100, 8000)
        device.setBattery(["--current", "-400000"])
        tryVerify(function() { return window.currentPage !== "battery" }, 6000, "the page judges and moves on")
        compare(storedResults.resultOf("battery standby"), "Peak current 400 Average current 200")
        verify(SystemMonitor.failedTests.indexOf("battery standby") >= 0, "recorded as failed")
        verify(SystemMonitor.okTests.indexOf("battery standby") < 0)
        // The test record has the figures the verdict was judged on, and the limits.
        compare(storedResults.measurementsOf("battery standby"),
                '[{"high":150,"low":5,"name":"average current","unit":"mA","value":200},'
                + '{"name":"peak current","unit":"mA","value":400},{"name":"minimum current","unit":"mA","value":100}]')
    }

    // A gauge reading that is no number the driver could print is said so, never shown as one.
    function test_total_power_says_when_the_charge_reads_as_no_number() {
        var page = openFromMaintenanceList("totalpower")
        device.setBattery(["--charge", "-9223372036854775808"])
        tryVerify(function() { return textOn(page, "Power usage:") === "Power usage: unreadable" }, 3000)
        // Judged so, the record has no number for it either.
        tapButton("OK")
        compare(storedResults.measurementsOf("totalpower"), '[{"name":"power usage","unit":"mAh","value":null}]')
    }

    // The settings page's battery lines, refreshed ten seconds after start.
    function test_settings_battery_lines_say_when_the_gauge_reads_as_no_number() {
        device.setBattery(["--capacity", "-2147483649"])
        device.setBattery(["--voltage", "3.9e6"])
        tapButton("Settings")
        var page = window.page("settings")
        tryVerify(function() { return textOn(page, "Battery charge: ") !== null }, 12000)
        compare(textOn(page, "Battery charge: "), "Battery charge: unreadable")
        compare(textOn(page, "Battery voltage: "), "Battery voltage: unreadable")
    }
}
