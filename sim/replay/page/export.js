// Export: the frame shown saved as a PNG picture, and the ticks that the timeline shows
// recorded as a WebM video by the browser's own recorder, a tick a frame.

function save(blob, name) {
  var a = document.createElement("a");
  a.href = URL.createObjectURL(blob); a.download = name;
  document.body.appendChild(a); a.click(); a.remove();
  setTimeout(function () { URL.revokeObjectURL(a.href); }, 60000);
}
function savePicture() {
  render(); // the canvas holds the frame now, not a frame to come
  view.toBlob(function (b) { if (b) save(b, "tick-" + current + ".png"); }, "image/png");
}
var recording = null;
function recordVideo() {
  if (recording) { recording.stop(); return; }
  var kind = ["video/webm;codecs=vp9", "video/webm;codecs=vp8", "video/webm"].filter(function (k) {
    return window.MediaRecorder && MediaRecorder.isTypeSupported(k);
  })[0];
  if (!kind || !view.captureStream) { notice("this browser cannot record video"); return; }
  var range = timeline.range(), chunks = [], button = document.getElementById("b-video");
  var rec = new MediaRecorder(view.captureStream(30), { mimeType: kind });
  rec.ondataavailable = function (e) { if (e.data.size) chunks.push(e.data); };
  rec.onstop = function () {
    recording = null; button.textContent = "video";
    save(new Blob(chunks, { type: "video/webm" }), "ticks-" + range[0] + "-" + t + ".webm");
  };
  pause(); recording = rec; button.textContent = "stop";
  var t = range[0];
  go(t); rec.start();
  (function next() {
    if (recording !== rec) return;
    if (t >= range[1]) { rec.stop(); return; }
    go(++t); requestAnimationFrame(next);
  })();
}
document.getElementById("b-png").addEventListener("click", savePicture);
document.getElementById("b-video").addEventListener("click", recordVideo);
