import QtQuick 2.3
import QtTest 1.2
import noteva.ui 1.0

// The network, clock and identity pages inside the main window, against the backend on an emulated root.
MainWindowCase {
    name: "netpages"

    readonly property string epdId: "EPD0123456789ABCDEF"

    // Read by the pages when the window is made, so set before the first one.
    function initTestCase() {
        device.setVcom("-1870000")
        SystemMonitor.setSetting(SystemMonitor.EpdID, epdId)
    }

    // The EPD values the next window's pages read.
    function release() {
        device.setVcom("-1870000")
        SystemMonitor.setSetting(SystemMonitor.EpdID, epdId)
    }

    function setting(which) {
        return String(SystemMonitor.getSetting(which))
    }

    function shown(name) {
        window.currentPage = name
        var page = window.page(name)
        verify(page && page.visible, name)
        return page
    }

    // The visible input row or button of a title on the page shown.
    function titled(title) {
        var found = findItem(window.page(window.currentPage), function(item) { return item.title === title })
        verify(found, "a visible " + title)
        return found
    }

    function textOn(item, start) {
        var found = findItem(item, function(child) {
            return typeof child.text === "string" && child.text.indexOf(start) === 0
        })
        return found ? found.text : null
    }

    // Characters as a keyboard (or a scanner, which is one) sends them to the focused input.
    function type(text) {
        for (var i = 0; i < text.length; ++i)
            keyClick(text.charAt(i))
    }

    // Whether the active focus is inside `item` (an input row passes it on to its box).
    function typingInto(item) {
        for (var focused = window.activeFocusItem; focused; focused = focused.parent) {
            if (focused === item)
                return true
        }
        return false
    }

    function calls() {
        return SystemMonitor.getFileContents("/.emulator/calls.log")
    }

    // ---- Wi-Fi and watchdog --------------------------------------------------------------------------------

    function test_wifi_test_runs_when_shown_and_upload_waits_for_the_watchdog() {
        window.maintainMode = true
        var page = shown("wifi")
        compare(textOn(page, "Testing wifi"), "Testing wifi...")
        verify(!titled("OK").enabled, "verdicts wait for the Wi-Fi test")
        verify(!titled("Upload results by wifi").enabled)
        verify(!titled("Test watchdog").enabled)
        tryVerify(function() { return textOn(page, "WiFi result:") !== null }, 10000)
        verify(titled("Test watchdog").enabled)
        verify(!titled("Upload results by wifi").enabled, "no upload before the watchdog test")
        verify(textOn(page, "WDOG") === null)

        mouseClick(titled("OK"))
        compare(storedResults.resultOf("wifi"), SystemMonitor.wifiStrength + " dB")
        verify(SystemMonitor.okTests.indexOf("wifi") >= 0)
    }

    function test_back_from_the_watchdog_data() {
        return [
            { tag: "reset by the watchdog", reset: true, shows: "WDOG OK", list: "okTests" },
            { tag: "not reset by it", reset: false, shows: "WDOG NOT GOOD", list: "failedTests" }
        ]
    }

    function test_back_from_the_watchdog(data) {
        // The opposite verdict before, so that only the page can make it right.
        if (data.reset)
            SystemMonitor.markFailed("wdog")
        else
            SystemMonitor.markOk("wdog")
        // As the start after the reboot puts the window back.
        window.currentTests = window.deviceTests
        window.currentTestNum = window.deviceTests.length - 1
        window.wdogtestresult = data.reset
        window.wdogtest = true
        var page = window.page("wifi")
        verify(page.visible)
        compare(textOn(page, "WDOG "), data.shows)
        verify(SystemMonitor[data.list].indexOf("wdog") >= 0, data.list)
        verify(findItem(page, function(item) { return item.title === "Test watchdog" }) === null)
        tryVerify(function() { return titled("Upload results by wifi").enabled }, 10000)
    }

    // ---- serial numbers ------------------------------------------------------------------------------------

    function test_serial_number_stores_itself_at_its_length_data() {
        return [
            { tag: "device", title: "Device SN", value: "DSN190412000345", which: SystemMonitor.DeviceSN,
              next: "PCBA SN" },
            { tag: "pcba", title: "PCBA SN", value: "PCB190401077", which: SystemMonitor.PcbaSN, next: "Battery ID" },
            { tag: "battery", title: "Battery ID", value: "BAT19033100812", which: SystemMonitor.BatteryID,
              next: "EPD ID and VCOM" }
        ]
    }

    function test_serial_number_stores_itself_at_its_length(data) {
        SystemMonitor.setSetting(data.which, "before")
        shown("serialnumbers")
        var row = titled(data.title)
        row.text = ""
        row.focusInput()
        type(data.value.slice(0, -1))
        compare(setting(data.which), "before")
        verify(typingInto(row))

        type(data.value.slice(-1))
        compare(setting(data.which), data.value)
        verify(typingInto(titled(data.next)), "the focus moves on")

        // One more character afterwards is not a serial number of that length.
        SystemMonitor.setSetting(data.which, "before")
        row.focusInput()
        type("X")
        compare(row.text, data.value + "X")
        compare(setting(data.which), "before")
    }

    function test_device_serial_on_the_first_page_of_the_device_test() {
        tapButton("Device test")
        verify(typingInto(titled("Device SN")), "focus on the device serial number")
        compare(keyboard().visible, true)
    }

    function fillSerialNumbers(epdText) {
        shown("serialnumbers")
        titled("Device SN").text = "DSN-SHORT"
        titled("PCBA SN").text = "PCB-SHORT"
        titled("Battery ID").text = "BAT-SHORT"
        titled("EPD ID and VCOM").text = epdText
    }

    function test_empty_epd_input_takes_its_placeholder() {
        SystemMonitor.setSetting(SystemMonitor.DeviceSN, "unchanged")
        window.startTests(["serialnumbers", "epd"])
        titled("Device SN").text = ""
        var epd = titled("EPD ID and VCOM")
        compare(epd.placeholderText, epdId + " -1.87")
        epd.focusInput()
        keyClick(Qt.Key_Return)
        compare(epd.text, epdId + " -1.87")
        compare(setting(SystemMonitor.EpdID), epdId)
        // A serial number still missing: OK is not tapped.
        compare(window.currentPage, "serialnumbers")
        compare(setting(SystemMonitor.DeviceSN), "unchanged")
    }

    function test_accepted_epd_values_tap_ok_when_all_are_there() {
        device.setVcom("-1870000")
        fillSerialNumbers("")
        window.startTests(["serialnumbers", "epd"])
        var epd = titled("EPD ID and VCOM")
        epd.focusInput()
        type("EPD98765432109876ZZ -2.05")
        keyClick(Qt.Key_Return)
        compare(setting(SystemMonitor.EpdID), "EPD98765432109876ZZ")
        compare(SystemMonitor.getVcom(), -2.05)
        compare(window.currentPage, "epd")
        compare(setting(SystemMonitor.DeviceSN), "DSN-SHORT")
        compare(setting(SystemMonitor.PcbaSN), "PCB-SHORT")
        compare(setting(SystemMonitor.BatteryID), "BAT-SHORT")
        verify(SystemMonitor.okTests.indexOf("serialnumbers") < 0, "no verdict on acceptance")
    }

    // Whatever VCOM the device holds, the page's own text of it passes the page's check: five characters, also
    // with trailing zeros.
    function test_held_vcom_passes_the_page_check_data() {
        return [
            { tag: "-2.00", microvolts: "-2000000", text: "-2.00", volts: -2 },
            { tag: "-1.50", microvolts: "-1500000", text: "-1.50", volts: -1.5 },
            { tag: "-2.10", microvolts: "-2100000", text: "-2.10", volts: -2.1 },
            { tag: "-10.0", microvolts: "-10000000", text: "-10.0", volts: -10 },
            { tag: "-0.50", microvolts: "-500000", text: "-0.50", volts: -0.5 },
            { tag: "-2.35", microvolts: "-2350000", text: "-2.35", volts: -2.35 }
        ]
    }

    function test_held_vcom_passes_the_page_check(data) {
        // The placeholder is made with the window.
        cleanup()
        device.setVcom(data.microvolts)
        init()
        window.startTests(["serialnumbers", "epd"])
        fillSerialNumbers("")
        var epd = titled("EPD ID and VCOM")
        compare(epd.placeholderText, epdId + " " + data.text)
        epd.focusInput()
        keyClick(Qt.Key_Return)
        compare(window.currentPage, "epd")
        compare(SystemMonitor.getVcom(), data.volts)
        compare(setting(SystemMonitor.EpdID), epdId)
    }

    function test_refused_epd_text_stores_nothing_data() {
        return [
            { tag: "accepted by OK", viaOk: true },
            { tag: "accepted in the input", viaOk: false }
        ]
    }

    function test_refused_epd_text_stores_nothing(data) {
        device.setVcom("-1870000")
        SystemMonitor.setSetting(SystemMonitor.DeviceSN, "unchanged")
        fillSerialNumbers("EPD-SHORT -2.05")
        var epd = titled("EPD ID and VCOM")
        if (data.viaOk) {
            mouseClick(titled("OK"))
        } else {
            epd.focusInput()
            keyClick(Qt.Key_Return)
        }
        compare(epd.text, "")
        compare(epd.placeholderText, "Invalid value")
        compare(window.currentPage, "serialnumbers")
        compare(setting(SystemMonitor.EpdID), epdId)
        compare(setting(SystemMonitor.DeviceSN), "unchanged")
        compare(SystemMonitor.getVcom(), -1.87)
        if (data.viaOk)
            verify(typingInto(epd), "the EPD input is focused again")
        verify(!titled("OK").enabled)
    }

    function test_serial_numbers_not_good_records_the_failure() {
        window.startTests(["serialnumbers", "epd"])
        mouseClick(titled("Not good"))
        verify(SystemMonitor.failedTests.indexOf("serialnumbers") >= 0)
        compare(window.currentPage, "epd")
    }

    function test_pcba_only_page_data() {
        return [
            { tag: "accepted in the input", typed: "PCB190401099", stored: "PCB190401099", moves: true },
            { tag: "nothing typed", typed: "", stored: "unchanged", moves: false }
        ]
    }

    function test_pcba_only_page(data) {
        SystemMonitor.setSetting(SystemMonitor.PcbaSN, "unchanged")
        window.startTests(window.pcbaMainTests)
        var row = titled("PCBA SN")
        verify(typingInto(row))
        row.text = ""
        type(data.typed)
        keyClick(Qt.Key_Return)
        compare(setting(SystemMonitor.PcbaSN), data.stored)
        compare(window.currentPage, data.moves ? "chargesource" : "serialnumbersotg")
        verify(SystemMonitor.okTests.indexOf("serialnumbersotg") < 0)
    }

    // ---- network settings ----------------------------------------------------------------------------------

    function test_network_settings_store_on_exit() {
        SystemMonitor.setSetting(SystemMonitor.FtpPath, "/reports/")
        var essid = setting(SystemMonitor.WifiEssid)
        var passPhrase = setting(SystemMonitor.WifiPassword)
        SystemMonitor.setSetting(SystemMonitor.WifiPassword, "old secret")
        // The inputs are filled when the window is made.
        cleanup()
        init()
        tapButton("Settings")
        tapButton("Network config")
        compare(window.currentPage, "wifisettings")
        verify(typingInto(titled("WiFi SSID")), "focus on the SSID")
        compare(titled("FTP upload path").text, "/reports/")

        var password = titled("WiFi Password")
        compare(password.text, "old secret")
        var echo = findItem(password, function(item) { return item.displayText !== undefined })
        verify(echo.displayText !== password.text && echo.displayText.length === password.text.length,
               "the password is masked")

        var values = { "FTP server address": "127.0.0.1:2121", "FTP upload path": "/line 3/",
                       "FTP username": "line3", "FTP password": "ftp secret", "WiFi SSID": "FACTORY-5G",
                       "WiFi Password": "wifi secret" }
        for (var title in values)
            titled(title).text = values[title]
        tapButton("Exit")
        compare(window.currentPage, "settings")
        compare(setting(SystemMonitor.FtpHost), "127.0.0.1:2121")
        compare(setting(SystemMonitor.FtpPath), "/line 3/")
        compare(setting(SystemMonitor.FtpUsername), "line3")
        compare(setting(SystemMonitor.FtpPassword), "ftp secret")
        compare(setting(SystemMonitor.WifiEssid), "FACTORY-5G")
        compare(setting(SystemMonitor.WifiPassword), "wifi secret")
        SystemMonitor.setSetting(SystemMonitor.WifiEssid, essid)
        SystemMonitor.setSetting(SystemMonitor.WifiPassword, passPhrase)
    }

    // With the keyboard up the connection log keeps room for several lines, and a log longer than its frame
    // shows its latest lines (cut at the top).
    function test_connection_log_shows_its_latest_lines_above_the_keyboard() {
        var page = shown("wifisettings")
        verify(keyboard().visible, "the SSID input has the keyboard")
        var log = findChild(page, "connectionLog")
        var frame = log.parent
        for (var i = 0; i < 4 && log.contentHeight <= frame.height; ++i) {
            var before = SystemMonitor.logOutput
            SystemMonitor.connectWifi()
            tryVerify(function() {
                return SystemMonitor.logOutput !== before && SystemMonitor.logOutput.indexOf("obtained, lease") >= 0
            }, 30000, "the daemons have spoken")
        }
        verify(log.contentHeight > frame.height, "more log than fits")
        var lineHeight = log.contentHeight / log.lineCount
        verify(frame.height - 10 >= 6 * lineHeight, "room for six lines, not " + (frame.height - 10) / lineHeight)
        compare(log.y + log.height, frame.height - 5)
        verify(log.y < 0, "the oldest lines are the ones cut")
        verify(frame.clip)
        verify(typingInto(titled("WiFi SSID")), "still typing")
    }

    function test_connect_wifi_needs_an_ssid_and_uses_the_new_values() {
        var essid = setting(SystemMonitor.WifiEssid)
        var passPhrase = setting(SystemMonitor.WifiPassword)
        shown("wifisettings")
        titled("WiFi SSID").text = ""
        verify(!titled("Connect WiFi").enabled)
        titled("WiFi SSID").text = "LINE-7"
        titled("WiFi Password").text = "line7 pass"
        var before = calls().length
        mouseClick(titled("Connect WiFi"))
        compare(setting(SystemMonitor.WifiEssid), "LINE-7")
        compare(setting(SystemMonitor.WifiPassword), "line7 pass")
        var config = SystemMonitor.getFileContents("/tmp/wifisettings")
        verify(config.indexOf("\"LINE-7\"") >= 0, config)
        verify(calls().slice(before).indexOf("wpa_supplicant") >= 0, calls().slice(before))
        // Back to the network in range, for the Wi-Fi test.
        SystemMonitor.setSetting(SystemMonitor.WifiEssid, essid)
        SystemMonitor.setSetting(SystemMonitor.WifiPassword, passPhrase)
    }

    // ---- clock ---------------------------------------------------------------------------------------------

    function test_clock_page_runs_the_time_client_only_while_shown() {
        compare(NtpClient.running, false)
        tapButton("Settings")
        tapButton("Set RTC")
        var page = window.page("rtc")
        compare(NtpClient.running, true)
        verify(typingInto(titled("Time and date")))
        // The current local time as an example, in the form the button takes.
        var placeholder = function() { return titled("Time and date").placeholderText }
        var shownTime = function() {
            var f = /^(\d\d):(\d\d):(\d\d)-(\d\d\d\d)\.(\d\d)\.(\d\d)$/.exec(placeholder())
            return f ? new Date(f[4], f[5] - 1, f[6], f[1], f[2], f[3]).getTime() : NaN
        }
        tryVerify(function() { return Math.abs(shownTime() - Date.now()) < 2000 }, 3000, "the time now")
        // Day and month apart, and each field in its place (a time now may have them alike).
        compare(page.timeExample(new Date(2031, 4, 17, 7, 8, 9)), "07:08:09-2031.05.17")
        compare(page.timeExample(new Date(2029, 11, 3, 23, 59, 58)), "23:59:58-2029.12.03")

        tapButton("Exit")
        compare(window.currentPage, "settings")
        compare(NtpClient.running, false)
        compare(NtpClient.internetTime, "Fetching time...")
        compare(NtpClient.rtcTime, "")
    }

    function test_set_rtc_needs_the_whole_time_data() {
        return [
            { tag: "18 characters", text: "07:08:09-2031.05.0", enabled: false },
            { tag: "19 characters", text: "07:08:09-2031.05.06", enabled: true },
            { tag: "20 characters", text: "07:08:09-2031.05.066", enabled: false }
        ]
    }

    function test_set_rtc_needs_the_whole_time(data) {
        shown("rtc")
        var input = titled("Time and date")
        input.text = data.text
        var button = titled("Set RTC")
        compare(button.enabled, data.enabled)
        if (!data.enabled)
            return
        var before = calls().length
        mouseClick(button)
        compare(input.text, "")
        verify(!typingInto(input))
        verify(calls().slice(before).indexOf("/bin/date\t-s\t2031.05.06-07:08:09") >= 0, calls().slice(before))
    }

    function test_accepting_the_time_submits_any_text() {
        shown("rtc")
        var input = titled("Time and date")
        input.text = ""
        type("12:00")
        var before = calls().length
        keyClick(Qt.Key_Return)
        compare(input.text, "")
        compare(calls().slice(before).indexOf("/bin/date"), -1, "a text that does not parse is ignored")
    }

    // Every page is made with the window; the clock page asks the time service (a tool run) only once shown.
    function test_time_service_asked_only_when_the_clock_page_shows() {
        var before = calls().length
        var other = Qt.createComponent("qrc:/qml/main.qml").createObject(null)
        verify(other.page("rtc"), "the clock page is made with the window")
        var made = calls().slice(before)
        other.destroy()
        compare(made.indexOf("/usr/bin/timedatectl\tstatus"), -1, made)
        before = calls().length
        shown("rtc")
        verify(calls().slice(before).indexOf("/usr/bin/timedatectl\tstatus") >= 0, "the sync button asks once shown")
    }

    function test_network_sync_toggles() {
        shown("rtc")
        var initially = SystemMonitor.ntpEnabled
        var titles = ["Enable network sync", "Disable network sync"]
        for (var i = 0; i < 2; ++i) {
            var enabled = SystemMonitor.ntpEnabled
            mouseClick(titled(titles[enabled ? 1 : 0]))
            compare(SystemMonitor.ntpEnabled, !enabled)
            verify(titled(titles[enabled ? 0 : 1]))
        }
        compare(SystemMonitor.ntpEnabled, initially)
    }

    // ---- parameters ----------------------------------------------------------------------------------------

    function test_range_entries_data() {
        return [
            { tag: "both stored", min: "5", max: "45", storedMin: "5", storedMax: "45" },
            { tag: "zero maximum kept", min: "7", max: "0", storedMin: "7", storedMax: "30" },
            { tag: "empty minimum kept", min: "", max: "44", storedMin: "10", storedMax: "44" },
            { tag: "not a number kept", min: "1-2", max: "3.5", storedMin: "10", storedMax: "3.5" }
        ]
    }

    function test_range_entries(data) {
        SystemMonitor.setSetting(SystemMonitor.SocTempMin, "10")
        SystemMonitor.setSetting(SystemMonitor.SocTempMax, "30")
        shown("parameterssettings")
        var range = titled("SOC temperature range")
        range.valueMin = ""
        range.valueMax = ""
        range.focusInput()
        type(data.min)
        keyClick(Qt.Key_Return)
        type(data.max)
        keyClick(Qt.Key_Return)
        compare(setting(SystemMonitor.SocTempMin), data.storedMin)
        compare(setting(SystemMonitor.SocTempMax), data.storedMax)
        verify(typingInto(titled("Temperature test time")), "the focus moves on")
    }

    // Whatever the font, a range's title ends before its inputs begin (the panel's font: the identity pages'
    // end-to-end test).
    function test_range_titles_stay_left_of_their_inputs() {
        shown("parameterssettings")
        var titles = ["Battery temperature range", "SOC temperature range", "EPD current range",
                      "WiFi current range", "Normal current range", "Idle current range"]
        for (var i = 0; i < titles.length; ++i) {
            var range = titled(titles[i])
            var title = findChild(range, "rangeTitle")
            var input = findChild(range, "rangeMin")
            verify(title.x + title.contentWidth <= input.x, titles[i] + " " + title.contentWidth + " " + input.x)
        }
    }

    function test_parameters_walk_to_ok() {
        SystemMonitor.setSetting(SystemMonitor.TempTestTime, "5")
        SystemMonitor.setSetting(SystemMonitor.IdleAvgCurrentMax, "200")
        cleanup()
        init()
        tapButton("Settings")
        tapButton("Set parameters")
        verify(typingInto(titled("Battery temperature range")), "focus on the first range")
        compare(titled("Temperature test time").placeholderText, "5 seconds")
        compare(titled("Idle current range").placeholderMax, "200")

        // Accept everything as it stands, entering only the test time and the last maximum.
        for (var i = 0; i < 4; ++i)
            keyClick(Qt.Key_Return)
        type("12")
        keyClick(Qt.Key_Return)
        compare(setting(SystemMonitor.TempTestTime), "12")
        for (i = 0; i < 7; ++i)
            keyClick(Qt.Key_Return)
        type("220")
        keyClick(Qt.Key_Return)
        compare(setting(SystemMonitor.IdleAvgCurrentMax), "220")
        compare(window.currentPage, "settings", "the last range taps OK")
    }
}
