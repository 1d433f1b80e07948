import QtQuick 2.3
import QtTest 1.2
import noteva.ui 1.0

MainWindowCase {
    name: "settings"

    // The text of the settings page that starts with `start`, shown or not; null when there is none.
    function find(start) {
        var search = function(item) {
            for (var i = 0; i < item.children.length; ++i) {
                var child = item.children[i]
                if (typeof child.text === "string" && child.text.indexOf(start) === 0)
                    return child.text
                var found = search(child)
                if (found !== null)
                    return found
            }
            return null
        }
        return search(window.page("settings"))
    }

    function line(start) {
        var text = find(start)
        verify(text !== null, "a line starting with " + start)
        return text
    }

    function test_identity_is_read_each_time_the_page_is_shown() {
        SystemMonitor.setSetting(SystemMonitor.DeviceSN, "DSN000000000001")
        SystemMonitor.setSetting(SystemMonitor.EpdID, "EPD0123456789ABCDEF")
        tapButton("Settings")
        compare(line("Device SN: "), "Device SN: DSN000000000001")
        compare(line("EPD ID: "), "EPD ID: EPD0123456789ABCDEF")
        compare(line("PCBA SN: "), "PCBA SN: ")
        compare(line("CPU ID: "), "CPU ID: " + SystemMonitor.cpuId())
        verify(SystemMonitor.cpuId().length > 0)
        compare(line("VCOM: "), "VCOM: " + SystemMonitor.getVcom() + " V")
        compare(line("Wacom FW: "), "Wacom FW: " + SystemMonitor.wacomVersion)

        SystemMonitor.setSetting(SystemMonitor.DeviceSN, "DSN000000000002")
        compare(line("Device SN: "), "Device SN: DSN000000000001")
        tapButton("Exit")
        compare(window.currentPage, "")
        tapButton("Settings")
        compare(line("Device SN: "), "Device SN: DSN000000000002")
    }

    function test_settings_buttons_lead_to_their_pages_data() {
        return [
            { tag: "network", title: "Network config", page: "wifisettings" },
            { tag: "rtc", title: "Set RTC", page: "rtc" },
            { tag: "parameters", title: "Set parameters", page: "parameterssettings" }
        ]
    }

    function test_settings_buttons_lead_to_their_pages(data) {
        tapButton("Settings")
        tapButton(data.title)
        compare(window.currentPage, data.page)
    }

    function test_flashing_disables_the_buttons_until_done() {
        tapButton("Settings")
        tapButton("Flash CTP/Wacom FW")
        compare(line("Wacom FW: "), "Wacom FW: Flashing...")
        compare(line("CTP FW: "), "CTP FW: Flashing...")
        var titles = ["Network config", "Set RTC", "Set parameters", "Flash CTP/Wacom FW",
                      "Finish (disable testing app)", "Exit"]
        for (var i = 0; i < titles.length; ++i)
            verify(!button(titles[i]).enabled, titles[i])

        tryVerify(function() { return button("Exit").enabled }, 60000, "flashing ends")
        for (i = 0; i < titles.length; ++i)
            verify(button(titles[i]).enabled, titles[i])
        compare(line("Wacom FW: "), "Wacom FW: " + SystemMonitor.wacomVersion)
        // The CTP line is read again by its own timer, whose first tick comes on the next turn of the event loop.
        var ctp = "CTP FW: " + SystemMonitor.cyttspVersion()
        tryVerify(function() { return find("CTP FW: ") === ctp }, 5000, ctp)
    }

    // The battery lines are refreshed every ten seconds from start-up, shown or not.
    function test_battery_lines_refresh_in_the_background() {
        compare(find("Battery voltage: "), null)
        wait(9000)
        compare(find("Battery voltage: "), null)
        tryVerify(function() { return find("Battery charge: ") !== null }, 3000)
        tapButton("Settings")
        compare(line("Battery voltage: "), "Battery voltage: " + SystemMonitor.getVoltage() / 1000 + " V")
        compare(line("Battery charge: "), "Battery charge: " + SystemMonitor.getFileContents("/sys/class/power_supply/bq27441-0/capacity") + "%")
    }
}
