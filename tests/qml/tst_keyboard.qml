import QtQuick 2.3
import QtTest 1.2
import "qrc:/qml"

MainWindowCase {
    name: "keyboard"

    Component {
        id: formComponent
        Column {
            property alias line: line
            property alias range: range
            property alias button: button
            width: window.width
            LineInput { id: line; title: "Name"; placeholderText: "type here" }
            RangeInput { id: range; title: "Range"; placeholderMin: "1"; placeholderMax: "9" }
            Button { id: button; title: "Go" }
        }
    }

    property var form: null

    SignalSpy { id: lineAccepted; signalName: "accepted" }
    SignalSpy { id: rangeAccepted; signalName: "accepted" }

    function prepare() {
        form = formComponent.createObject(window.contentItem)
        lineAccepted.target = form.line
        lineAccepted.clear()
        rangeAccepted.target = form.range
        rangeAccepted.clear()
    }

    function release() {
        form.destroy()
        wait(0)
    }

    function keys() {
        var found = []
        var visit = function(item) {
            for (var i = 0; i < item.children.length; ++i) {
                var child = item.children[i]
                if (!child.visible)
                    continue
                if (child.label !== undefined)
                    found.push(child)
                visit(child)
            }
        }
        visit(keyboard())
        return found
    }

    function key(label) {
        var all = keys()
        for (var i = 0; i < all.length; ++i) {
            if (all[i].label === label)
                return all[i]
        }
        fail("no key " + label)
    }

    // Keys are tapped once the keyboard has been laid out and drawn, as a finger would.
    function tapKeys(labels) {
        for (var i = 0; i < labels.length; ++i) {
            wait(20)
            mouseClick(key(labels[i]))
        }
    }

    function test_keyboard_follows_the_focused_input() {
        var keyboard = this.keyboard()
        verify(!keyboard.visible)
        compare(keyboard.height, 0)

        mouseClick(form.line, 5, 5)
        verify(keyboard.visible)
        compare(keyboard.height, window.height / 3)
        verify(!keyboard.numberPad)
        // The pages give way to the keyboard.
        compare(window.page("").height, window.height - keyboard.height)

        mouseClick(form.range, 5, 5)
        verify(keyboard.visible)
        verify(keyboard.numberPad)

        tapKeys(["HIDE"])
        verify(!keyboard.visible)
        compare(keyboard.height, 0)
    }

    function test_full_keyboard_types_into_the_input() {
        mouseClick(form.line, 5, 5)
        tapKeys(["a", "b"])
        wait(20)
        mouseClick(findChild(keyboard(), "shift"))
        verify(keyboard().shiftPressed)
        tapKeys(["C", "/", ""])
        compare(form.line.text, "abC/ ")
        compare(keyboard().text, "abC/ ")
    }

    function test_backspace_removes_the_last_character() {
        form.line.text = "xyz"
        mouseClick(form.line, 5, 5)
        var backspace = findChild(keyboard(), "backspace")
        compare(String(backspace.color), "#ffffff")
        wait(20)
        for (var i = 0; i < 4; ++i)
            mouseClick(backspace)
        compare(form.line.text, "")
        compare(String(backspace.color), "#d3d3d3")
    }

    function test_number_pad_sends_only_its_keys() {
        mouseClick(form.range, 5, 5)
        var labels = keys().map(function(k) { return k.label })
        labels.sort()
        compare(labels.join(" "), "- . 0 1 2 3 4 5 6 7 8 9 : HIDE OK")
        tapKeys(["1", "-", ".", ":", "0", "9"])
        compare(form.range.valueMin, "1-.:09")
    }

    function test_ok_accepts_the_focused_input() {
        mouseClick(form.line, 5, 5)
        tapKeys(["OK"])
        compare(lineAccepted.count, 1)

        // A range goes from its minimum to its maximum, then lets go of the focus.
        mouseClick(form.range, 5, 5)
        tapKeys(["4", "OK", "7"])
        compare(form.range.valueMin, "4")
        compare(form.range.valueMax, "7")
        compare(rangeAccepted.count, 0)
        verify(keyboard().visible)
        tapKeys(["OK"])
        compare(rangeAccepted.count, 1)
        verify(!keyboard().visible)
    }

    function test_enter_accepts_too() {
        mouseClick(form.line, 5, 5)
        keyClick(Qt.Key_Return)
        compare(lineAccepted.count, 1)
    }

    function test_button_tap_takes_the_focus() {
        mouseClick(form.line, 5, 5)
        verify(keyboard().visible)
        mouseClick(form.button)
        verify(form.button.activeFocus)
        verify(!keyboard().visible)
    }

    // A disabled button neither reacts nor takes the focus.
    function test_disabled_button() {
        var clicked = 0
        form.button.clicked.connect(function() { ++clicked })
        mouseClick(form.line, 5, 5)
        form.button.enabled = false
        mouseClick(form.button)
        compare(clicked, 0)
        verify(keyboard().visible)
        form.button.enabled = true
        mouseClick(form.button)
        compare(clicked, 1)
    }
}
