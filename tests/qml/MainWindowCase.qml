import QtQuick 2.3
import QtTest 1.2

// A test case with a fresh main window per test function, and ways to find and tap what the operator sees.
TestCase {
    id: testCase
    when: windowShown

    // Named as in the application: pages made by a test find the window under the same name.
    property var window: null

    function init() {
        var component = Qt.createComponent("qrc:/qml/main.qml")
        verify(component.status === Component.Ready, component.errorString())
        window = component.createObject(null)
        window.requestActivate()
        tryVerify(function() { return window.active }, 5000, "the main window becomes active")
        prepare()
    }

    // Per-test set-up of a derived case, run once the window is open.
    function prepare() {
    }

    // Per-test tear-down of a derived case, run while the window is still open.
    function release() {
    }

    function cleanup() {
        release()
        // Items the test made inside the window go with it, before the name stops meaning the window.
        window.destroy()
        wait(0)
        window = null
    }

    // Depth-first search of the visible items below `item` for one that satisfies `test`.
    function findItem(item, test) {
        var children = item.children
        for (var i = 0; i < children.length; ++i) {
            var child = children[i]
            if (!child.visible)
                continue
            if (test(child))
                return child
            var found = findItem(child, test)
            if (found)
                return found
        }
        return null
    }

    function button(title) {
        var found = findItem(window.contentItem, function(item) { return item.title === title })
        verify(found, "a visible button " + title)
        return found
    }

    function tapButton(title) {
        mouseClick(button(title))
    }

    function keyboard() {
        return findChild(window.contentItem, "keyboard")
    }
}
