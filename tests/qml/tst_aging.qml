import QtQuick 2.3
import QtTest 1.2
import noteva.ui 1.0

// The unattended aging and battery-life pages, their timers driven by hand where the real pace is too slow
// for a test.
MainWindowCase {
    name: "aging"

    readonly property string otgLine: "/sys/class/gpio/gpio111/value"

    function page() {
        return window.page("aging")
    }

    function timer(objectName) {
        var found = findChild(page(), objectName)
        verify(found, objectName)
        return found
    }

    // One tick of the property timer, as if two seconds had passed.
    function tick() {
        timer("propertyTimer").triggered()
    }

    function textOn(item, start) {
        var found = findItem(item, function(child) {
            return typeof child.text === "string" && child.text.indexOf(start) === 0
        })
        return found ? found.text : null
    }

    function release() {
        // A run left on would carry over into the next test's window.
        window.currentPage = ""
        device.setBattery(["--voltage", "3987000"])
        device.setTemperatures(["--panel", "24"])
    }

    function test_otg_follows_the_battery_voltage_data() {
        return [
            { tag: "3900 mV leaves it on", voltage: 3900, before: "1", after: "1" },
            { tag: "3900 mV leaves it off", voltage: 3900, before: "0", after: "0" },
            { tag: "4001 mV switches it on", voltage: 4001, before: "0", after: "1" },
            { tag: "4000 mV leaves it off", voltage: 4000, before: "0", after: "0" },
            { tag: "3851 mV leaves it on", voltage: 3851, before: "1", after: "1" },
            { tag: "3850 mV switches it off", voltage: 3850, before: "1", after: "0" }
        ]
    }

    // Shows the page and waits for the first tick, which comes at once.
    function showAging() {
        var ticks = page().ticks
        window.currentPage = "aging"
        tryVerify(function() { return page().ticks !== ticks }, 1000, "the first tick")
    }

    function test_otg_follows_the_battery_voltage(data) {
        device.setBattery(["--voltage", String(data.voltage * 1000)])
        SystemMonitor.setFileContents(otgLine, data.before)
        showAging()
        compare(SystemMonitor.getFileContents(otgLine), data.after)
        compare(textOn(page(), "Battery voltage:"), "Battery voltage: " + data.voltage + " mV")
    }

    function test_status_lines() {
        SystemMonitor.chargingDisabled = false
        showAging()
        var item = page()
        compare(textOn(item, "Battery charge:"), "Battery charge: " + SystemMonitor.getBatteryPercentage() + "%")
        compare(textOn(item, "Fuel gauge status:"), "Fuel gauge status: " + SystemMonitor.getFuelGaugeState())
        compare(textOn(item, "Charger "), "Charger  plugged in, charging enabled")
        compare(textOn(item, "Battery status:"), "Battery status: " + (SystemMonitor.isCharging() ? "Charging"
                                                                                                : "Not charging"))
        verify(textOn(item, "WiFi strength: ") !== null)
        verify(textOn(item, "DDR test: DISABLED") !== null)
        verify(textOn(item, "eMMC test:") !== null)
        compare(textOn(item, "RTC drift:"), "RTC drift: " + NtpClient.drift)
        SystemMonitor.chargingDisabled = true
        tick()
        compare(textOn(item, "Charger "), "Charger  plugged in, charging disabled")
        SystemMonitor.chargingDisabled = false
    }

    // Showing the page starts the background work and holds off the automatic power-off; leaving it undoes both.
    function test_showing_and_leaving() {
        verify(SystemMonitor.automaticPoweroff)
        window.currentPage = "aging"
        verify(NtpClient.running)
        verify(!SystemMonitor.automaticPoweroff)
        verify(!SystemMonitor.isNtpEnabled())

        window.currentPage = ""
        verify(!NtpClient.running)
        verify(SystemMonitor.automaticPoweroff)
        verify(SystemMonitor.isNtpEnabled())
    }

    // The eMMC scan runs while the page is shown; leaving ends it, and the test with it.
    function test_scan_ends_when_the_page_is_left() {
        device.holdTool("badblocks")
        // Earlier visits ended scans of their own.
        SystemMonitor.markOk("emmc")
        window.currentPage = "aging"
        tryVerify(function() { return SystemMonitor.badBlocksOutput.indexOf("50.00% done") >= 0 }, 20000,
                  SystemMonitor.badBlocksOutput)
        compare(SystemMonitor.failedTests.indexOf("emmc"), -1)
        release()
        tryVerify(function() { return SystemMonitor.failedTests.indexOf("emmc") >= 0 }, 10000, "the scan aborted")
    }

    // The column moves on the first tick and on every fifth after it; the tenth starts the next picture.
    function test_column_and_picture_pace() {
        showAging()
        var item = page()
        var box = findItem(item, function(child) { return child.border && child.border.width === 2 })
        verify(box)
        var background = findItem(item, function(child) { return child.imageCount !== undefined })
        verify(background)
        var picture = timer("pictureTimer")

        var moves = []
        var position = Qt.point(box.x, box.y)
        // The first tick ran when the page was shown.
        verify(position.x !== 100 || position.y !== 100, "moved at the first tick")
        for (var i = 1; i < 9; ++i) {
            tick()
            if (box.x !== position.x || box.y !== position.y)
                moves.push(i)
            position = Qt.point(box.x, box.y)
            verify(!picture.running, "no picture change before the tenth tick")
        }
        compare(moves, [5])
        compare(background.currentImage, 0)
        tick()
        verify(picture.running)
        compare(picture.interval, 500)
        tryCompare(background, "currentImage", 1, 2000)

        // After the last picture the set starts again.
        background.currentImage = background.imageCount
        picture.triggered()
        compare(background.currentImage, 0)
    }

    function test_epd_temperature_extremes() {
        device.setTemperatures(["--panel", "27"])
        showAging()
        compare(textOn(page(), "EPD temp:"), "EPD temp: 27°C, max: 27°C, min: 0°C")
        device.setTemperatures(["--panel", "31"])
        tick()
        compare(textOn(page(), "EPD temp:"), "EPD temp: 31°C, max: 31°C, min: 0°C")
        device.setTemperatures(["--panel", "29"])
        window.currentPage = ""
        // The next run starts from the reading taken when this one ended.
        device.setTemperatures(["--panel", "30"])
        showAging()
        compare(textOn(page(), "EPD temp:"), "EPD temp: 30°C, max: 30°C, min: 29°C")
    }

    // A reading that is no number says so and leaves the extremes as they were, on this visit and the next.
    function test_epd_temperature_unreadable_data() {
        return [
            { tag: "letters", text: "abc" },
            { tag: "empty", text: "" },
            { tag: "Infinity", text: "Infinity" },
            { tag: "huge", text: "1" + new Array(400).join("0") }
        ]
    }

    function test_epd_temperature_unreadable(data) {
        device.setTemperatures(["--panel", "27"])
        showAging()
        compare(textOn(page(), "EPD temp:"), "EPD temp: 27°C, max: 27°C, min: 0°C")
        device.setTemperatures(["--panel", data.text])
        tick()
        compare(textOn(page(), "EPD temp:"), "EPD temp: unreadable, max: 27°C, min: 0°C")
        device.setTemperatures(["--panel", "-3"])
        tick()
        compare(textOn(page(), "EPD temp:"), "EPD temp: -3°C, max: 27°C, min: -3°C")
        // Left while the sensor gives nothing: the next run starts from the extremes it had.
        device.setTemperatures(["--panel", data.text])
        window.currentPage = ""
        device.setTemperatures(["--panel", "26"])
        showAging()
        compare(textOn(page(), "EPD temp:"), "EPD temp: 26°C, max: 27°C, min: -3°C")
    }

    // The picture timer shows every picture of the set, then the end of the set, then starts again.
    function test_picture_cycle() {
        showAging()
        var background = findItem(page(), function(child) { return child.imageCount !== undefined })
        verify(background && background.imageCount > 1)
        var picture = timer("pictureTimer")
        var shown = []
        for (var i = 0; i <= background.imageCount; ++i) {
            picture.triggered()
            shown.push(background.currentImage)
        }
        var expected = []
        for (i = 1; i <= background.imageCount; ++i)
            expected.push(i)
        expected.push(0)
        compare(shown, expected)
    }

    // The status box is placed from its laid-out size, from its first placement on and also when its lines
    // grow afterwards: it lies on the panel wherever the draw puts it. (Qt's minimal platform draws each
    // character as wide as it is high, which makes the column wider than the panel here: across, the test
    // holds the box to where its size puts it.)
    function test_status_box_stays_on_the_panel_data() {
        return [
            { tag: "top left", fraction: 0 },
            { tag: "middle", fraction: 0.5 },
            { tag: "bottom right", fraction: 0.999 }
        ]
    }

    function test_status_box_stays_on_the_panel(data) {
        var item = page()
        item.randomFraction = function() { return data.fraction }
        var box = findChild(item, "statusBox")
        verify(box)
        var placed = function() {
            var where = JSON.stringify([box.x, box.y, box.width, box.height])
            verify(box.y >= 0 && box.y + box.height <= item.height, where)
            fuzzyCompare(box.y, data.fraction * (item.height - box.height - 10) + 10, 0.5, where)
            fuzzyCompare(box.x, data.fraction * (item.width - box.width - 10) + 10, 0.5, where)
        }
        showAging()
        placed()
        wait(50)
        placed()
        device.setTemperatures(["--panel", "1" + new Array(40).join("0")])
        tick()
        wait(50)
        placed()
    }

    function test_battery_life_slideshow() {
        var item = window.page("batterylife")
        verify(item)
        var picture = function() {
            var image = findItem(item, function(child) { return child.source !== undefined })
            return String(image.source)
        }
        tapButton("Battery life")
        tryVerify(function() { return picture() === "qrc:/girl.png" }, 1000, "the first picture")
        verify(findItem(item, function(child) { return child.text === "WORK IN PROGRESS" }))
        var names = ["grayscale", "checkered", "modernphysics", "bars", "girl"]
        var slideshow = findChild(item, "slideshow")
        for (var i = 0; i < names.length; ++i) {
            slideshow.triggered()
            compare(picture(), "qrc:/" + names[i] + ".png")
        }
        window.currentPage = ""
        // The next visit goes on from there.
        tapButton("Battery life")
        tryVerify(function() { return picture() === "qrc:/grayscale.png" }, 1000, "the next picture")
        compare(slideshow.interval, 60000)
    }
}
