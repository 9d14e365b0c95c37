// Time and input: play, speeds and steps; the selected animat; one table for the keys,
// the buttons and the help overlay; wheel, pinch and drag on the arena; the view in the
// address; the start.

// ---- Time.
var SPEEDS = [0.25, 0.5, 1, 2, 4, 8, 16, 32, 64];
var playing = false, speed = 2, carry = 0, hashTimer = null, ownAddress = null;
function go(t) {
  t = Math.max(0, Math.min(N - 1, Math.round(t) || 0));
  if (t === current && N) { redraw(); return; }
  current = t; timeline.reveal(t); describe(t); redraw(); addressLater();
}
// The view in the address, so that a shared link opens the same picture: the tick, and
// what differs from the page's start: the zoom (against the fitted scale) and the centre,
// following, the paths, the animat selected, the thing inspected, the timeline's window,
// the plots of the brain's values that it hides.
function viewState() {
  var v = ["tick=" + current];
  var zoomed = +(cam.s / fitScale()).toPrecision(6);
  if (!fitted && !follow) v.push("zoom=" + zoomed, "x=" + +cam.x.toFixed(3), "y=" + +cam.y.toFixed(3));
  if (follow) v.push("follow=1");
  if (follow && zoomed !== 1) v.push("zoom=" + zoomed);
  if (!showPaths) v.push("paths=0");
  if (everyPath) v.push("allpaths=1");
  if (everyView) v.push("views=1");
  if (everyEvent) v.push("events=all");
  if (traceLog.shown()) v.push("log=1");
  if (animat) v.push("animat=" + animat);
  if (picked) v.push("inspect=" + picked.kind + "-" + picked.index);
  var r = timeline.range();
  if (r[0] > 0 || r[1] < N - 1) v.push("timeline=" + r[0] + "-" + r[1]);
  if (timeline.hidden().length) v.push("hide=" + timeline.hidden().join("."));
  return "#" + v.join("&");
}
function addressLater() {
  if (hashTimer) return;
  hashTimer = setTimeout(function () {
    hashTimer = null;
    // An address given since the page last wrote or read one (a link, a tool) is read by
    // the hashchange handler first: writing the view now would put the old tick over it.
    if (ownAddress !== null && location.hash !== ownAddress) return;
    history.replaceState(null, "", viewState());
    ownAddress = location.hash;
  }, 150);
}
// A short word in the bar, for a key that had nothing to do.
var noticeTimer = null;
function notice(what) {
  text("notice", what); clearTimeout(noticeTimer);
  noticeTimer = setTimeout(function () { text("notice", ""); }, 2500);
}
function pause() { playing = false; document.getElementById("b-play").textContent = "\u25B6"; }
function play() {
  if (current >= N - 1) go(0);
  playing = true; carry = 0; document.getElementById("b-play").textContent = "\u2759\u2759";
  requestAnimationFrame(tickLoop);
}
function tickLoop() {
  if (!playing) return;
  carry += SPEEDS[speed];
  var n = Math.floor(carry);
  carry -= n;
  if (n) go(current + n);
  if (current >= N - 1) pause(); else requestAnimationFrame(tickLoop);
}
function setSpeed(i) {
  speed = Math.max(0, Math.min(SPEEDS.length - 1, i));
  var v = SPEEDS[speed];
  text("speed", (v < 1 ? "1/" + 1 / v : v) + (v <= 1 ? " tick/frame" : " ticks/frame"));
}
function setFollow(on) {
  follow = on; fitted = fitted && !on;
  document.getElementById("b-follow").setAttribute("aria-pressed", on); redraw(); addressLater();
}
function togglePaths() {
  showPaths = !showPaths;
  document.getElementById("b-paths").setAttribute("aria-pressed", showPaths); redraw(); addressLater();
}
function setEveryPath(on) {
  everyPath = on; trails.reset();
  document.getElementById("b-every-path").setAttribute("aria-pressed", on); redraw(); addressLater();
}
function setEveryView(on) {
  everyView = on;
  document.getElementById("b-every-view").setAttribute("aria-pressed", on); redraw(); addressLater();
}
// Next and previous event: the selected animat's, or every animat's (which selects the
// animat whose event it is).
var everyEvent = false;
function setEveryEvent(on) {
  everyEvent = on;
  document.getElementById("b-events").setAttribute("aria-pressed", on); addressLater();
}
function nextEvent(dir) {
  pause();
  if (!everyEvent) {
    jumpTo(dir > 0 ? eventAfter(current) : eventBefore(current), dir > 0 ? "no later event" : "no earlier event");
    return;
  }
  var e = dir > 0 ? anyEventAfter(current, animat) : anyEventBefore(current, animat);
  if (!e) { notice(dir > 0 ? "no later event of any animat" : "no earlier event of any animat"); return; }
  selectAnimat(e[1]); go(e[0]);
}

// ---- The selected animat: the panel, the view, the drawings, the timeline, the log
// and the inspector move to it.
var animatList = document.getElementById("animat-list");
function selectAnimat(a) {
  a = ((Math.round(a) % NA) + NA) % NA;
  if (a === animat || !(a >= 0)) return;
  var own = picked && picked.kind === "animat" && picked.index === animat;
  bindAnimat(a);
  if (own) picked = { kind: "animat", index: a };
  animatList.value = String(a);
  trails.reset(); timeline.rebind(); traceLog.reload(); compare.refresh(); legend();
  describe(current); redraw(); addressLater();
}
if (MANY) {
  ANIMATS.forEach(function (an, i) {
    var o = animatList.appendChild(document.createElement("option"));
    o.value = String(i); o.textContent = an.name;
  });
  animatList.value = String(animat);
  // Its own keys while it has the focus (the arrows go through the list), as the log's
  // search box has.
  animatList.addEventListener("keydown", function (e) { e.stopPropagation(); });
  animatList.addEventListener("change", function () {
    selectAnimat(parseInt(animatList.value, 10)); animatList.blur();
  });
  ["animats", "b-every-path", "b-every-view", "b-events"].forEach(function (id) {
    document.getElementById(id).hidden = false;
  });
  document.getElementById("b-slower").title = "slower ({)";
  document.getElementById("b-faster").title = "faster (})";
}
function help(open) { document.getElementById("help").hidden = !open; }

// One table for the keys, the buttons and the help overlay.
var ACTIONS = [
  { keys: [" ", "k"], label: "Space, K", what: "play / pause", button: "b-play",
    run: function () { if (playing) pause(); else play(); } },
  { keys: ["ArrowRight", "."], label: "\u2192, .", what: "one tick on", button: "b-step",
    run: function () { pause(); go(current + 1); } },
  { keys: ["ArrowLeft", ","], label: "\u2190, ,", what: "one tick back", button: "b-back",
    run: function () { pause(); go(current - 1); } },
  { keys: ["Home"], label: "Home", what: "jump to the start", button: "b-start",
    run: function () { pause(); go(0); } },
  { keys: ["End"], label: "End", what: "jump to the end", button: "b-end",
    run: function () { pause(); go(N - 1); } },
  { keys: ["n", "PageDown"], label: "N, PgDn", what: "next event (" + (phased ?
    "detection, flee start and end, " : "player in view, ") + "collision)", button: "b-next",
    run: function () { nextEvent(1); } },
  { keys: ["p", "PageUp"], label: "P, PgUp", what: "previous event", button: "b-prev",
    run: function () { nextEvent(-1); } },
  // Among several animats, [ and ] cycle them and the speed moves to { and }.
  { keys: [MANY ? "}" : "]"], label: MANY ? "}" : "]", what: "faster (up to 64 ticks a frame)",
    button: "b-faster", run: function () { setSpeed(speed + 1); } },
  { keys: [MANY ? "{" : "["], label: MANY ? "{" : "[", what: "slower (down to a quarter tick a frame)",
    button: "b-slower", run: function () { setSpeed(speed - 1); } },
  { keys: ["f"], label: "F", what: "follow the animat", button: "b-follow",
    run: function () { setFollow(!follow); } },
  { keys: ["0"], label: "0", what: "fit the arena", button: "b-fit",
    run: function () { setFollow(false); fit(); } },
  { keys: ["+", "="], label: "+, \u2212", what: "zoom in, out", run: function () { zoom(1.25, vw / 2, vh / 2); } },
  { keys: ["-"], run: function () { zoom(0.8, vw / 2, vh / 2); } },
  { keys: ["t"], label: "T", what: "paths on or off", button: "b-paths", run: togglePaths },
  { keys: ["l"], label: "L", what: "the trace log, shown or not", button: "b-log",
    run: function () { traceLog.show(!traceLog.shown()); } },
  { keys: ["/"], label: "/", what: "search the trace log", run: function () { traceLog.focus(); } },
  { keys: ["m"], label: "M, Shift+M", what: "next, previous line of the trace log that matches",
    run: function (e) { traceLog.jump(e && e.shiftKey ? -1 : 1); } },
  { keys: ["c"], label: "C", what: "open a second replay to compare (or drop its file on the page)",
    button: "b-compare", run: function () { compare.choose(); } },
  { keys: ["d"], label: "D", what: "jump to the first tick where the two runs differ",
    run: function () { compare.jump(); } },
  { keys: ["?"], label: "?", what: "this list", button: "b-help",
    run: function () { help(document.getElementById("help").hidden); } },
  { keys: ["Escape"], run: function () {
    if (document.getElementById("help").hidden) select(null); else help(false); } }
];
if (MANY) ACTIONS.splice(ACTIONS.length - 2, 0,
  { keys: ["]"], label: "], [", what: "select the next, the previous animat",
    run: function () { selectAnimat(animat + 1); } },
  { keys: ["["], run: function () { selectAnimat(animat - 1); } },
  { keys: ["a"], label: "A", what: "every animat's path, or the selected one's", button: "b-every-path",
    run: function () { setEveryPath(!everyPath); } },
  { keys: ["v"], label: "V", what: "every animat's field of view, or the selected one's",
    button: "b-every-view", run: function () { setEveryView(!everyView); } },
  { keys: ["e"], label: "E", what: "next and previous event of every animat, or of the selected one",
    button: "b-events", run: function () { setEveryEvent(!everyEvent); } });
var keyTable = document.getElementById("keys");
ACTIONS.forEach(function (a) {
  if (a.button) document.getElementById(a.button).addEventListener("click", function () { a.run(); });
  if (!a.label) return;
  var tr = keyTable.insertRow(), k = tr.insertCell(), w = tr.insertCell();
  a.label.split(", ").forEach(function (l, i) {
    if (i) k.appendChild(document.createTextNode(" "));
    k.appendChild(document.createElement("kbd")).textContent = l;
  });
  w.textContent = a.what;
});
document.addEventListener("keydown", function (e) {
  if (e.ctrlKey || e.metaKey || e.altKey) return;
  var key = e.key.length === 1 ? e.key.toLowerCase() : e.key;
  for (var i = 0; i < ACTIONS.length; ++i)
    if (ACTIONS[i].keys.indexOf(key) >= 0 || ACTIONS[i].keys.indexOf(e.key) >= 0) {
      e.preventDefault(); ACTIONS[i].run(e); return;
    }
});

// ---- Looking around: wheel or pinch to zoom, drag to pan.  A pinch keeps the point
// between the two fingers under them, as it zooms and as the fingers move.
var pointers = {}, pinch = null;
box.addEventListener("wheel", function (e) {
  e.preventDefault();
  var r = box.getBoundingClientRect();
  zoom(Math.exp(-e.deltaY * (e.ctrlKey ? 0.01 : 0.0015)), e.clientX - r.left, e.clientY - r.top);
}, { passive: false });
function panBy(dx, dy) {
  cam.x -= dx / cam.s; cam.y += dy / cam.s;
  fitted = false; keepInArena(); redraw(); addressLater();
}
// The two fingers' distance and the point between them in the arena, or null.
function fingers() {
  var ids = Object.keys(pointers);
  if (ids.length !== 2) return null;
  var a = pointers[ids[0]], b = pointers[ids[1]], r = box.getBoundingClientRect();
  return { d: Math.max(1, Math.hypot(a[0] - b[0], a[1] - b[1])),
    x: (a[0] + b[0]) / 2 - r.left, y: (a[1] + b[1]) / 2 - r.top };
}
// A press let go where it was pressed is a click: it inspects what is under it.
var pressed = null;
box.addEventListener("pointerdown", function (e) {
  box.setPointerCapture(e.pointerId); pointers[e.pointerId] = [e.clientX, e.clientY];
  pinch = fingers();
  pressed = pinch ? null : [e.clientX, e.clientY];
});
box.addEventListener("pointermove", function (e) {
  var was = pointers[e.pointerId], r = view.getBoundingClientRect();
  var wx = cam.x + (e.clientX - r.left - vw / 2) / cam.s, wy = cam.y - (e.clientY - r.top - vh / 2) / cam.s;
  text("coords", "x " + wx.toFixed(1) + ", y " + wy.toFixed(1));
  if (!was) return;
  if (pressed && Math.hypot(e.clientX - pressed[0], e.clientY - pressed[1]) < 4) return;
  pressed = null;
  pointers[e.pointerId] = [e.clientX, e.clientY];
  if (pinch) {
    var now = fingers();
    zoom(now.d / pinch.d, pinch.x, pinch.y);
    if (!follow) panBy(now.x - pinch.x, now.y - pinch.y);
    pinch = now;
  } else if (Object.keys(pointers).length === 1) {
    if (follow) setFollow(false);
    panBy(e.clientX - was[0], e.clientY - was[1]);
  }
});
function lift(e) { delete pointers[e.pointerId]; pinch = fingers(); }
box.addEventListener("pointerup", function (e) {
  lift(e);
  if (!pressed || !N) return;
  var r = view.getBoundingClientRect();
  select(pick(e.clientX - r.left, e.clientY - r.top, current));
  pressed = null;
});
box.addEventListener("pointerleave", function () { text("coords", ""); });
box.addEventListener("pointercancel", lift);

function jumpTo(t, none) { if (t === current) notice(none); else go(t); }

// ---- Start: the view in the address, or the first tick fitted.  Only what the address
// names changes.
function fromAddress() {
  ownAddress = location.hash;
  var v = {};
  location.hash.slice(1).split("&").forEach(function (kv) {
    var i = kv.indexOf("=");
    if (i > 0) v[kv.slice(0, i)] = decodeURIComponent(kv.slice(i + 1));
  });
  function number(k) { var n = parseFloat(v[k]); return isFinite(n) ? n : null; }
  if (v.paths !== undefined && (v.paths !== "0") !== showPaths) togglePaths();
  if (v.follow !== undefined) setFollow(v.follow === "1");
  if (v.log !== undefined) traceLog.show(v.log === "1");
  if (number("zoom") !== null) {
    cam.s = Math.max(fitScale() / 4, Math.min(fitScale() * 64, number("zoom") * fitScale()));
    fitted = false;
  }
  if (number("x") !== null && number("y") !== null) {
    cam.x = number("x"); cam.y = number("y"); fitted = false; keepInArena();
  }
  if (v.allpaths !== undefined && (v.allpaths === "1") !== everyPath) setEveryPath(v.allpaths === "1");
  if (v.views !== undefined) setEveryView(v.views === "1");
  if (v.events !== undefined) setEveryEvent(v.events === "all");
  if (number("animat") !== null && number("animat") >= 0 && number("animat") < NA) selectAnimat(number("animat"));
  var m = /^(animat|player|item|wall|box)-(\d+)$/.exec(v.inspect || "");
  if (m) picked = { kind: m[1], index: parseInt(m[2], 10) };
  if (picked && !(picked.index < ({ animat: NA, player: P, item: world.items.length,
    wall: world.walls.length, box: world.boxes.length })[picked.kind])) picked = null;
  m = /^(\d+)-(\d+)$/.exec(v.timeline || "");
  if (m) timeline.setRange(parseInt(m[1], 10), parseInt(m[2], 10));
  if (v.hide !== undefined) {
    var hide = v.hide.split(".");
    VALUES.forEach(function (x, i) { timeline.show(i, hide.indexOf(String(i)) < 0); });
  }
  if (number("tick") !== null) go(number("tick"));
  describe(current); redraw();
}
window.addEventListener("hashchange", fromAddress);
window.addEventListener("resize", resize);
if (window.ResizeObserver) new ResizeObserver(function () { resize(); }).observe(box);
setSpeed(speed);
resize();
current = -1; go(0); fromAddress();
// For tools and tests: the vision rule, and a frame drawn now.
window.zelkReplay = { ticks: N, sees: sees, perceive: perceive, current: function () { return current; },
  view: viewState, timeline: function () { return timeline.range(); }, log: traceLog.lines,
  rows: timeline.rows,
  difference: compare.first, animat: function () { return animat; }, animats: NA,
  camera: function () { track(); return { x: cam.x, y: cam.y, s: cam.s, fit: fitScale(), follow: follow }; },
  screen: function (x, y) { var r = view.getBoundingClientRect(); return [r.left + sx(x), r.top + sy(y)]; },
  frame: function (t) {
    current = Math.max(0, Math.min(N - 1, t)); describe(current); render(); timeline.draw();
    return g.getImageData(0, 0, 1, 1).data[0];
  }, ready: true, herdLaidBy: herdPixels.wasm ? "WebAssembly" : "script",
  // A growing run's new ticks (see grow), false when they do not follow on; a tick shown.
  grow: grow, go: go };
// The view stays at the tick it shows; shown the last, it goes on to the new last one.
grown.push(function (before) {
  window.zelkReplay.ticks = N;
  if (current >= before - 1) go(N - 1);
  else { describe(current); redraw(); }
});
