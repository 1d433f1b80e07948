import QtQuick 2.3
import QtTest 1.2
import noteva.ui 1.0
import "qrc:/qml"

MainWindowCase {
    name: "navigation"

    Component {
        id: testPageComponent
        TestPage {
            width: window.width
            height: window.height
            // Below the buttons: a tap that misses them, or finds them disabled, ends here as on a page of the
            // window's own, rather than on the fallback that the window shows for a page it has no document for.
            MouseArea {
                anchors.fill: parent
            }
        }
    }

    function test_front_page_starts_sequence_data() {
        return [
            { tag: "main board", title: "PCBA test (main board)", sequence: "pcbaMainTests", first: "serialnumbersotg" },
            { tag: "key board", title: "PCBA test (key board)", sequence: "pcbaKeysTests", first: "chargesource" },
            { tag: "device", title: "Device test", sequence: "deviceTests", first: "serialnumbers" },
            { tag: "critical", title: "Critical parts", sequence: "criticalTests", first: "epd" }
        ]
    }

    function test_front_page_starts_sequence(data) {
        compare(window.currentPage, "")
        tapButton(data.title)
        verify(window.currentTests === window[data.sequence], "the sequence itself is running")
        compare(window.currentTestNum, 0)
        compare(window.currentPage, data.first)
        compare(window.maintainMode, false)
    }

    function test_other_front_page_buttons_data() {
        return [
            { tag: "aging", title: "Aging test", page: "aging", maintain: false },
            { tag: "battery life", title: "Battery life", page: "batterylife", maintain: false },
            { tag: "settings", title: "Settings", page: "settings", maintain: false },
            { tag: "maintain", title: "Maintain", page: "maintain", maintain: true }
        ]
    }

    function test_other_front_page_buttons(data) {
        tapButton(data.title)
        compare(window.currentPage, data.page)
        compare(window.currentTestNum, -1)
        compare(window.maintainMode, data.maintain)
    }

    function test_go_next_walks_to_the_end() {
        tapButton("PCBA test (key board)")
        var seen = [window.currentPage]
        for (var i = 0; i < 3; ++i) {
            window.goNext()
            seen.push(window.currentPage)
        }
        compare(seen, ["chargesource", "disablecharger", "otg", "keys"])
        compare(window.currentTestNum, 3)

        window.maintainMode = true
        window.goNext()
        compare(window.currentPage, "")
        compare(window.currentTestNum, -1)
        compare(window.currentTests.length, 0)
        compare(window.maintainMode, false)
    }

    function test_a_sequence_starts_again_from_its_first_page() {
        tapButton("Critical parts")
        window.goNext()
        window.goNext()
        tapButton("Critical parts")
        compare(window.currentPage, "epd")
        compare(window.currentTestNum, 0)
    }

    function test_go_exit() {
        tapButton("Maintain")
        window.currentPage = "vcom"
        window.goExit()
        compare(window.currentPage, "maintain")
        compare(window.currentTestNum, -1)

        tapButton("Exit")
        compare(window.maintainMode, false)
        compare(window.currentPage, "")
        tapButton("Device test")
        window.goExit()
        compare(window.currentPage, "")
        compare(window.currentTestNum, -1)
    }

    // The test page contract: verdicts recorded under the page's name, then the next page.
    function test_test_page_verdicts_data() {
        return [
            { tag: "OK", title: "OK", ok: true, result: "0.95A" },
            { tag: "Not good", title: "Not good", ok: false, result: "0.20A" }
        ]
    }

    function test_test_page_verdicts(data) {
        var page = testPageComponent.createObject(window.contentItem,
                                                  { testName: "disablecharger", testResult: data.result })
        tapButton("PCBA test (key board)")
        compare(window.currentPage, "chargesource")
        verify(!page.visible)
        window.goNext()
        verify(page.visible)
        verify(findItem(page, function(item) { return item.text === "Test: disablecharger" }), "the header")
        verify(!findItem(page, function(item) { return item.title === "Exit" }), "no Exit outside maintenance")

        mouseClick(findItem(page, function(item) { return item.title === data.title }))
        compare(SystemMonitor.okTests.indexOf("disablecharger") >= 0, data.ok)
        compare(SystemMonitor.failedTests.indexOf("disablecharger") >= 0, !data.ok)
        compare(storedResults.resultOf("disablecharger"), data.result)
        compare(window.currentPage, "otg")
        page.destroy()
    }

    // A verdict the store cannot take (storage full or read-only): the page stays and says so, and the
    // sequence goes on from that page once a try stores the verdict.
    function test_verdict_not_stored_holds_the_sequence_data() {
        return [
            { tag: "storage full", readOnly: false },
            { tag: "storage read-only", readOnly: true }
        ]
    }

    function test_verdict_not_stored_holds_the_sequence(data) {
        var page = testPageComponent.createObject(window.contentItem, { testName: "disablecharger", testResult: "0.95A" })
        var notStored = findChild(window.contentItem, "resultsNotStored")
        tapButton("PCBA test (key board)")
        window.goNext()
        verify(page.visible)
        verify(!notStored.visible)
        verify(data.readOnly ? storage.setReadOnly() : storage.fill(), "the store's storage made unwritable")

        mouseClick(findItem(page, function(item) { return item.title === "OK" }))
        compare(window.currentPage, "disablecharger")
        verify(SystemMonitor.okTests.indexOf("disablecharger") >= 0, "the verdict as given")
        verify(!SystemMonitor.resultsStored)
        verify(notStored.visible)
        verify(findItem(notStored, function(item) { return item.text === "Result NOT saved" }), "the title")
        verify(findItem(notStored, function(item) {
            return item.text === "The device storage cannot be written.\nTap \"Try again\". If it fails again, set this device aside."
        }), "what to do")
        tapButton("Try again")
        compare(window.currentPage, "disablecharger")
        verify(notStored.visible)

        storage.restore()
        tapButton("Try again")
        verify(SystemMonitor.resultsStored)
        verify(!notStored.visible)
        compare(window.currentPage, "otg")
        compare(storedResults.resultOf("disablecharger"), "0.95A")
        page.destroy()
    }

    function test_running_test_disables_the_verdict_buttons() {
        var page = testPageComponent.createObject(window.contentItem, { testName: "otg", testRunning: true })
        window.maintainMode = true
        window.currentPage = "otg"
        var titles = ["Not good", "OK", "Exit"]
        for (var i = 0; i < titles.length; ++i) {
            var button = findItem(page, function(item) { return item.title === titles[i] })
            verify(!button.enabled, titles[i])
            mouseClick(button)
        }
        compare(window.currentPage, "otg")
        compare(SystemMonitor.okTests.indexOf("otg"), -1)
        compare(SystemMonitor.failedTests.indexOf("otg"), -1)
        page.testRunning = false
        mouseClick(findItem(page, function(item) { return item.title === "Exit" }))
        compare(window.currentPage, "maintain")
        page.destroy()
    }

    // A page opened from the maintenance list goes to the front page on a verdict, "Exit" back to the list.
    function test_maintenance_round_trip() {
        var page = testPageComponent.createObject(window.contentItem, { testName: "keys", testResult: "5 keys" })
        tapButton("Maintain")
        mouseClick(findChild(window.contentItem, "maintain-keys"))
        compare(window.currentPage, "keys")
        verify(page.visible)
        mouseClick(findItem(page, function(item) { return item.title === "Exit" }))
        compare(window.currentPage, "maintain")

        mouseClick(findChild(window.contentItem, "maintain-keys"))
        mouseClick(findItem(page, function(item) { return item.title === "OK" }))
        verify(SystemMonitor.okTests.indexOf("keys") >= 0)
        compare(storedResults.resultOf("keys"), "5 keys")
        compare(window.currentPage, "")
        compare(window.maintainMode, true)
        tapButton("Maintain")
        compare(window.currentPage, "maintain")
        page.destroy()
    }

    // A reboot in the middle of a sequence puts back the sequence first and then its index.
    function test_restored_position_shows_the_stored_page() {
        window.currentPage = "maintain"
        window.currentTests = ["serialnumbers", "epd", "wifi"]
        window.currentTestNum = 2
        compare(window.currentPage, "wifi")
        window.goNext()
        compare(window.currentPage, "")
    }

    function test_one_page_shown_at_a_time() {
        // Pages are made once and kept, whatever the script engine collects.
        gc()
        wait(0)
        var shown = function() {
            var names = []
            for (var i = 0; i < window.pageRegistry.length; ++i) {
                var item = window.page(window.pageRegistry[i].name)
                if (item && item.visible)
                    names.push(window.pageRegistry[i].name)
            }
            return names
        }
        compare(shown(), [""])
        for (var i = 0; i < 3; ++i)
            verify(window.page(window.pageRegistry[i].name), window.pageRegistry[i].document)
        tapButton("Settings")
        compare(shown(), ["settings"])
        tapButton("Exit")
        tapButton("Maintain")
        compare(shown(), ["maintain"])
        window.currentPage = "no such page"
        compare(shown(), [])
    }
}
