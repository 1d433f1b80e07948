import QtQuick 2.3
import QtTest 1.2
import noteva.ui 1.0

MainWindowCase {
    name: "maintenance"

    function line(name) {
        return findChild(window.contentItem, "maintain-" + name)
    }

    function test_lists_every_maintenance_test() {
        tapButton("Maintain")
        for (var i = 0; i < window.maintainTests.length; ++i) {
            var name = window.maintainTests[i]
            verify(line(name), name)
            compare(line(name).text.slice(4), name)
        }
    }

    // The mark follows the last verdict, and a failure wins over an old pass only until the next pass.
    function test_marks_follow_the_verdicts() {
        tapButton("Maintain")
        compare(line("rtc").text, "[ ] rtc")
        SystemMonitor.markFailed("rtc", "drift")
        compare(line("rtc").text, "[X] rtc")
        SystemMonitor.markOk("rtc")
        compare(line("rtc").text, "[O] rtc")
        SystemMonitor.markFailed("rtc")
        compare(line("rtc").text, "[X] rtc")
        compare(line("lowpower").text, "[ ] lowpower")
    }

    function test_tapping_a_line_opens_its_page_in_maintenance_mode() {
        tapButton("Maintain")
        mouseClick(line("totalpower"), line("totalpower").width - 5, 10)
        compare(window.currentPage, "totalpower")
        compare(window.currentTestNum, -1)
        compare(window.maintainMode, true)
    }
}
