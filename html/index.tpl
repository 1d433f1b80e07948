<html>
<head></head>
<body>
<a href="/{logfilename}">Download results file '{logfilename}'.</a>
<pre style="background:black;color:white;">{logfile}</pre>
<a href="/powerlog.csv">Download powerlog file.</a>
<h2><span id="batteryCharge"></span></h2>
<script type="text/javascript">
function getBatteryCharge() {
    var request;
    if (window.XMLHttpRequest)
        request = new XMLHttpRequest();
    else
        request = new ActiveXObject("Microsoft.XMLHTTP");
    request.open("GET", "http://{serveraddress}/batteryCharge", false);
    request.send(null);
    if (request.readyState == 4 && request.status == 200) {
        var element = document.getElementById("batteryCharge");
        var text = "Battery Charge: " + request.responseText;
        if ("textContent" in element)
            element.textContent = text;
        else
            element.innerText = text;
    }
}
setInterval(getBatteryCharge, 1000);
</script>
</body>
</html>
