.pragma library

// A sensor's reading as a number: NaN for anything but a plain decimal number of finite size (an unreadable
// file reads as empty, a dead sensor as anything at all), so that no reading passes a limit by not being one.
function number(text) {
    var trimmed = String(text).trim()
    if (!/^[-+]?[0-9]+(\.[0-9]+)?$/.test(trimmed))
        return NaN
    var value = Number(trimmed)
    return isFinite(value) ? value : NaN
}
