import QtQuick 2.3
import QtTest 1.2
import noteva.ui 1.0

// The display, input and core test pages inside the main window, against the backend on an emulated root.
MainWindowCase {
    name: "pages"

    readonly property string socFile: "/sys/devices/virtual/thermal/thermal_zone0/temp"
    readonly property string batteryFile: "/sys/bus/i2c/drivers/bq27xxx-battery/0-0055/power_supply/bq27441-0/temp"

    function prepare() {
        // Temperatures inside the default limits (19 to 25 degrees).
        SystemMonitor.setFileContents(socFile, "22000")
        SystemMonitor.setFileContents(batteryFile, "230")
        SystemMonitor.setSetting(SystemMonitor.TempTestTime, "3")
    }

    // The visible text below `item` that starts with `start`, or null.
    function textOn(item, start) {
        var found = findItem(item, function(child) {
            return typeof child.text === "string" && child.text.indexOf(start) === 0
        })
        return found ? found.text : null
    }

    function buttonOn(item, title) {
        return findItem(item, function(child) { return child.title === title })
    }

    function test_epd_critical_parts_shows_three_pictures_then_waits() {
        tapButton("Critical parts")
        var page = window.page("epd")
        verify(page.visible)
        verify(page.lotsOfText)
        compare(page.currentImage, 0)
        // When each picture came, taken as it changes.
        var shown = [0]
        var times = []
        var started = Date.now()
        var record = function() {
            shown.push(page.currentImage)
            times.push(Date.now() - started)
        }
        page.currentImageChanged.connect(record)
        wait(3500)
        page.currentImageChanged.disconnect(record)
        compare(shown, [0, 1, 2])
        // One second apart: the second change comes at least a second after the first.
        verify(times[0] >= 900 && times[1] - times[0] >= 900, JSON.stringify(times))
        verify(textOn(page, "Press to show previous") !== null, "hints on picture 2")

        mouseClick(page)
        compare(page.currentImage, 3)
        verify(textOn(page, "Press to show previous") === null)
    }

    function test_epd_other_sequences_wait_from_the_first_picture() {
        tapButton("Device test")
        window.goNext()
        var page = window.page("epd")
        verify(page.visible)
        verify(!page.lotsOfText)
        verify(textOn(page, "Press key or screen to show next") !== null)
        wait(1500)
        compare(page.currentImage, 0)

        keyClick(Qt.Key_Right)
        compare(page.currentImage, 1)
        keyClick(Qt.Key_Left)
        keyClick(Qt.Key_Left)
        compare(page.currentImage, 0)
        for (var i = 0; i < page.imageCount; ++i)
            mouseClick(page, 700, 300)
        verify(page.finished)
        compare(textOn(page, "Average display update time:"),
                "Average display update time: " + Math.ceil(page.totalUpdateTime / (page.imageCount * 2)) + "ms")
        verify(buttonOn(page, "Not good") && buttonOn(page, "OK"))
        verify(!buttonOn(page, "Exit"), "Exit only in maintenance")

        // Past the last picture nothing moves.
        mouseClick(page, 700, 300)
        keyClick(Qt.Key_Right)
        compare(page.currentImage, page.imageCount)
        verify(buttonOn(page, "OK"))

        mouseClick(buttonOn(page, "Not good"))
        verify(SystemMonitor.failedTests.indexOf("epd") >= 0)
        compare(window.currentPage, "temperature")
    }

    function test_epd_starts_over_on_every_visit() {
        tapButton("Maintain")
        window.currentPage = "epd"
        var page = window.page("epd")
        for (var i = 0; i < page.imageCount; ++i)
            mouseClick(page, 700, 300)
        mouseClick(buttonOn(page, "Exit"))
        compare(window.currentPage, "maintain")
        compare(page.currentImage, 0)
        window.currentPage = "epd"
        compare(page.currentImage, 0)
        verify(!page.finished)
        mouseClick(page, 700, 300)
        keyClick(Qt.Key_Right)
        compare(page.currentImage, 2)
        for (i = 2; i < page.imageCount; ++i)
            mouseClick(page, 700, 300)
        mouseClick(buttonOn(page, "OK"))
        verify(SystemMonitor.okTests.indexOf("epd") >= 0)
        compare(window.currentPage, "")
    }

    // The power key has no character, which the test library's key events need: the end-to-end test presses it.
    function test_keys_show_what_is_held() {
        window.currentPage = "keys"
        var page = window.page("keys")
        var boxes = ["Power key", "Left key", "Home key", "Right key"]
        var states = function() {
            var result = []
            for (var i = 0; i < boxes.length; ++i) {
                var title = findItem(page, function(item) { return item.text === boxes[i] })
                verify(title, boxes[i])
                result.push(textOn(title.parent, "O"))
            }
            return result
        }
        compare(states(), ["OFF", "OFF", "OFF", "OFF"])
        keyPress(Qt.Key_Left)
        keyPress(Qt.Key_Right)
        compare(states(), ["OFF", "ON", "OFF", "ON"])
        keyRelease(Qt.Key_Left)
        keyPress(Qt.Key_Home)
        compare(states(), ["OFF", "OFF", "ON", "ON"])
        keyRelease(Qt.Key_Home)
        keyRelease(Qt.Key_Right)
        keyClick(Qt.Key_A)
        compare(states(), ["OFF", "OFF", "OFF", "OFF"])
    }

    function test_drawing_pages_data() {
        return [
            { tag: "touchscreen", touchscreen: true, ruler: false },
            { tag: "digitizer", touchscreen: false, ruler: true }
        ]
    }

    function test_drawing_pages(data) {
        window.currentPage = data.tag
        var page = window.page(data.tag)
        var area = findItem(page, function(item) { return item.isTouchscreen !== undefined })
        verify(area)
        compare(area.isTouchscreen, data.touchscreen)
        verify(textOn(page, "Test: " + data.tag) !== null)
        verify(!buttonOn(page, "Clear"), "Clear only in maintenance")
        var lines = []
        var collect = function(item) {
            for (var i = 0; i < item.children.length; ++i) {
                var child = item.children[i]
                if (child.width === 1 && child.height === 100)
                    lines.push(child.mapToItem(page, 0, 0))
                collect(child)
            }
        }
        collect(page)
        compare(lines.length, data.ruler ? 20 : 0)
        for (var i = 0; i < lines.length; ++i)
            verify(lines[i].x === 100 * i && lines[i].y === 200, JSON.stringify(lines[i]))

        window.maintainMode = true
        var clear = buttonOn(page, "Clear")
        verify(clear)
        compare(clear.height, 75)
        mouseClick(clear)
        compare(window.currentPage, data.tag)
    }

    function test_vcom_page() {
        window.currentPage = "vcom"
        compare(textOn(window.page("vcom"), "Currently set VCOM:"),
                "Currently set VCOM: " + SystemMonitor.getVcom() + " V")
    }

    function test_temperature_passes_and_moves_on() {
        tapButton("Device test")
        window.goNext()
        var epd = window.page("epd")
        epd.currentImage = epd.imageCount
        mouseClick(buttonOn(epd, "OK"))
        compare(window.currentPage, "temperature")
        var page = window.page("temperature")
        tryCompare(page, "secondsLeft", 2, 500)
        compare(textOn(page, "Test: "), "Test: temperature (2s left)")
        compare(textOn(page, "SoC: "), "SoC: 22°C")
        compare(textOn(page, "Battery: "), "Battery: 23°C")
        compare(textOn(page, "EPD: "), "EPD: " + SystemMonitor.getFileContents(
                    "/sys/bus/i2c/drivers/max17135/0-0048/max17135-sns/temp2_input") + "°C")
        compare(textOn(page, "EPD PMIC: "), "EPD PMIC: " + SystemMonitor.getFileContents(
                    "/sys/bus/i2c/drivers/max17135/0-0048/max17135-sns/temp1_input") + "°C")
        compare(page.status, "OK")
        tryCompare(page, "secondsLeft", 1, 1500)
        compare(textOn(page, "Test: "), "Test: temperature (1s left)")
        verify(window.currentPage === "temperature")
        tryCompare(window, "currentPage", "touchscreen", 5000)
        verify(SystemMonitor.okTests.indexOf("temperature") >= 0)
    }

    // One sample out of range fails the whole run, even when the next is back in range.
    function test_temperature_one_bad_sample_fails() {
        SystemMonitor.setSetting(SystemMonitor.TempTestTime, "5")
        tapButton("Device test")
        window.goNext()
        window.goNext()
        var page = window.page("temperature")
        tryCompare(page, "status", "OK", 500)
        SystemMonitor.setFileContents(socFile, "26000")
        tryCompare(page, "status", "SOC temp too high ", 1500)
        SystemMonitor.setFileContents(socFile, "18000")
        SystemMonitor.setFileContents(batteryFile, "260")
        tryCompare(page, "status", "SOC temp too low Battery temp too high ", 1500)
        SystemMonitor.setFileContents(socFile, "22000")
        SystemMonitor.setFileContents(batteryFile, "230")
        tryCompare(page, "status", "Not good", 1500)
        tryVerify(function() { return SystemMonitor.failedTests.indexOf("temperature") >= 0 }, 4000)
        compare(window.currentPage, "touchscreen")
    }

    // An unreadable sensor reads as 0 degrees: below the limits.
    function test_temperature_unreadable_sensor_is_too_low() {
        SystemMonitor.setFileContents(batteryFile, "")
        window.currentPage = "temperature"
        tryCompare(window.page("temperature"), "status", "Battery temp too low ", 1500)
    }

    // Leaving through Exit abandons the run: no verdict, and the operator stays where they went.
    function test_temperature_exit_records_nothing() {
        var ok = SystemMonitor.okTests
        var failed = SystemMonitor.failedTests
        tapButton("Maintain")
        window.currentPage = "temperature"
        var page = window.page("temperature")
        verify(buttonOn(page, "Exit"))
        mouseClick(buttonOn(page, "Exit"))
        compare(window.currentPage, "maintain")
        window.currentPage = "keys"
        wait(3500)
        compare(window.currentPage, "keys")
        compare(SystemMonitor.okTests, ok)
        compare(SystemMonitor.failedTests, failed)
    }
}
