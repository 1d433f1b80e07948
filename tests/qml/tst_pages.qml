import QtQuick 2.3
import QtTest 1.2
import noteva.ui 1.0

// The display, input and core test pages inside the main window, against the backend on an emulated root.
MainWindowCase {
    name: "pages"

    readonly property string pmicFile: "/sys/bus/i2c/drivers/max17135/0-0048/max17135-sns/temp1_input"
    readonly property string epdFile: "/sys/bus/i2c/drivers/max17135/0-0048/max17135-sns/temp2_input"

    function prepare() {
        // Temperatures inside the default limits (19 to 25 degrees).
        device.setTemperatures(["--cpu", "22000"])
        device.setTemperatures(["--battery", "230"])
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
        // Two updates per picture; a part of a millisecond counts as one.
        page.totalUpdateTime = 2000 * page.imageCount + 1
        compare(textOn(page, "Average display update time:"), "Average display update time: 1001ms")
        page.totalUpdateTime = 2000 * page.imageCount
        compare(textOn(page, "Average display update time:"), "Average display update time: 1000ms")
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
        compare(textOn(page, "EPD: "), "EPD: " + SystemMonitor.getFileContents(epdFile) + "°C")
        compare(textOn(page, "EPD PMIC: "), "EPD PMIC: " + SystemMonitor.getFileContents(pmicFile) + "°C")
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
        device.setTemperatures(["--cpu", "26000"])
        tryCompare(page, "status", "SOC temp too high ", 1500)
        device.setTemperatures(["--cpu", "18000"])
        device.setTemperatures(["--battery", "260"])
        tryCompare(page, "status", "SOC temp too low Battery temp too high ", 1500)
        device.setTemperatures(["--cpu", "22000"])
        device.setTemperatures(["--battery", "230"])
        tryCompare(page, "status", "Not good", 1500)
        tryVerify(function() { return SystemMonitor.failedTests.indexOf("temperature") >= 0 }, 4000)
        compare(window.currentPage, "touchscreen")
    }

    // Each sensor is judged by its own limits: every reading here lies inside one sensor's range and outside
    // the other's.
    function test_temperature_limits_per_sensor_data() {
        return [
            { tag: "SoC below the battery's range", soc: "15000", battery: "250", status: "OK" },
            { tag: "SoC above the battery's range", soc: "35000", battery: "250", status: "OK" },
            { tag: "SoC below its own range", soc: "9000", battery: "250", status: "SOC temp too low " },
            { tag: "SoC above its own range", soc: "41000", battery: "250", status: "SOC temp too high " },
            { tag: "battery below its range", soc: "25000", battery: "120", status: "Battery temp too low " },
            { tag: "battery above its range", soc: "25000", battery: "350", status: "Battery temp too high " },
            { tag: "battery at its limits", soc: "25000", battery: "200", status: "OK" },
            { tag: "SoC at its limits", soc: "10000", battery: "300", status: "OK" }
        ]
    }

    function test_temperature_limits_per_sensor(data) {
        SystemMonitor.setSetting(SystemMonitor.SocTempMin, "10")
        SystemMonitor.setSetting(SystemMonitor.SocTempMax, "40")
        SystemMonitor.setSetting(SystemMonitor.BatTempMin, "20")
        SystemMonitor.setSetting(SystemMonitor.BatTempMax, "30")
        SystemMonitor.setSetting(SystemMonitor.TempTestTime, "1")
        device.setTemperatures(["--cpu", data.soc])
        device.setTemperatures(["--battery", data.battery])
        window.currentPage = "temperature"
        var page = window.page("temperature")
        tryCompare(page, "secondsLeft", 0, 1000)
        compare(page.status, data.status)
        tryCompare(window, "currentPage", "", 3000)
        compare(SystemMonitor.okTests.indexOf("temperature") >= 0, data.status === "OK")
        compare(SystemMonitor.failedTests.indexOf("temperature") >= 0, data.status !== "OK")
    }

    function release() {
        SystemMonitor.setSetting(SystemMonitor.SocTempMin, "19")
        SystemMonitor.setSetting(SystemMonitor.SocTempMax, "25")
        SystemMonitor.setSetting(SystemMonitor.BatTempMin, "19")
        SystemMonitor.setSetting(SystemMonitor.BatTempMax, "25")
        device.setTemperatures(["--pmic", "27"])
        device.setTemperatures(["--panel", "24"])
    }

    // A sensor that gives no number (a dead sensor, a missing file) fails the test by name; it is never taken
    // for a temperature, whatever the limits.
    function test_temperature_unreadable_sensor_data() {
        return [
            { tag: "SoC letters", sensorOption: "--cpu", text: "abc", line: "SoC: ", sensor: "SOC" },
            { tag: "SoC empty", sensorOption: "--cpu", text: "", line: "SoC: ", sensor: "SOC" },
            { tag: "SoC Infinity", sensorOption: "--cpu", text: "Infinity", line: "SoC: ", sensor: "SOC" },
            { tag: "SoC exponent", sensorOption: "--cpu", text: "1e999", line: "SoC: ", sensor: "SOC" },
            { tag: "SoC hexadecimal", sensorOption: "--cpu", text: "0x5000", line: "SoC: ", sensor: "SOC" },
            { tag: "battery letters", sensorOption: "--battery", text: "abc", line: "Battery: ", sensor: "Battery" },
            { tag: "battery empty", sensorOption: "--battery", text: "", line: "Battery: ", sensor: "Battery" },
            { tag: "EPD letters", sensorOption: "--panel", text: "abc", line: "EPD: ", sensor: "EPD" },
            { tag: "EPD PMIC letters", sensorOption: "--pmic", text: "abc", line: "EPD PMIC: ", sensor: "EPD PMIC" }
        ]
    }

    function test_temperature_unreadable_sensor(data) {
        // Limits that 0 degrees would pass.
        SystemMonitor.setSetting(SystemMonitor.SocTempMin, "-20")
        SystemMonitor.setSetting(SystemMonitor.BatTempMin, "-20")
        SystemMonitor.setSetting(SystemMonitor.TempTestTime, "2")
        device.setTemperatures([data.sensorOption, data.text])
        window.currentPage = "temperature"
        var page = window.page("temperature")
        var expected = data.sensor + " temperature could not be read "
        tryCompare(page, "status", expected, 1000)
        compare(textOn(page, data.line), data.line + "unreadable")
        // Read again, the sensor is back: the run stays failed.
        device.setTemperatures([data.sensorOption, data.sensorOption === "--cpu" ? "22000"
                                                   : data.sensorOption === "--battery" ? "230" : "25"])
        tryCompare(page, "status", "Not good", 1500)
        tryCompare(window, "currentPage", "", 3000)
        verify(SystemMonitor.failedTests.indexOf("temperature") >= 0)
        // The record keeps a limited sensor's unreadable sample as no value, beside the limits it failed.
        if (data.sensorOption === "--cpu" || data.sensorOption === "--battery") {
            var name = data.sensorOption === "--cpu" ? "SoC temperature" : "battery temperature"
            var extremes = JSON.parse(storedResults.measurementsOf("temperature")).filter(function(m) {
                return m.name.indexOf(name) === 0
            })
            compare(JSON.stringify(extremes),
                    JSON.stringify([{ low: -20, name: name + " lowest", unit: "°C", value: null },
                                    { high: 25, name: name + " highest", unit: "°C", value: null }]))
        }
    }

    // Left through Exit, the run goes on to its verdict, which then leads to the front page.
    function test_temperature_exit_keeps_the_verdict_timer() {
        SystemMonitor.setSetting(SystemMonitor.TempTestTime, "2")
        SystemMonitor.markFailed("temperature")
        tapButton("Maintain")
        window.currentPage = "temperature"
        var page = window.page("temperature")
        mouseClick(buttonOn(page, "Exit"))
        compare(window.currentPage, "maintain")
        window.currentPage = "keys"
        tryCompare(window, "currentPage", "", 3500)
        verify(SystemMonitor.okTests.indexOf("temperature") >= 0)
        compare(storedResults.resultOf("temperature"),
                SystemMonitor.getFileContents(pmicFile) + "°C")
    }

    // A sequence started after leaving the page is not moved on by the abandoned run's verdict.
    function test_temperature_exit_then_a_sequence() {
        SystemMonitor.setSetting(SystemMonitor.TempTestTime, "2")
        SystemMonitor.markFailed("temperature")
        tapButton("Maintain")
        window.currentPage = "temperature"
        mouseClick(buttonOn(window.page("temperature"), "Exit"))
        window.maintainMode = false
        window.currentPage = ""
        tapButton("Device test")
        compare(window.currentPage, "serialnumbers")
        tryVerify(function() { return SystemMonitor.okTests.indexOf("temperature") >= 0 }, 3500)
        wait(100)
        compare(window.currentPage, "serialnumbers")
        compare(window.currentTestNum, 0)
    }
}
