// The run: the replay's data element read, its tick columns unpacked once into typed
// arrays (the packed form that replay_format.h describes), and what follows from them:
// the nearest visible player and the events that the timeline marks and the keys jump to.
//
// The page's parts (page.html joins them, in its order, into one script) share one
// scope: what a part declares at its top level, the parts after it use.

// ---- The QuorlBrain's numbers: its phases as the replay codes them (with the colours
// of their bands), the reading below which it takes its way ahead as blocked, a flee's
// length.  The page shows them only for a run of the QuorlBrain (`phased`).
var PHASES = [null, { name: "wander", colour: "#c7e9c0" }, { name: "detect: player seen",
  colour: "#e69f00" }, { name: "flee: turning away", colour: "#f4a582" },
  { name: "flee: running", colour: "#b2182b" }];
var THRESHOLD = 24, FLEE_TICKS = 40;

var run = JSON.parse(document.getElementById("replay-data").textContent);
var world = run.world, N = run.ticks, P = world.players.length, phased = run.brain.phases;
// How a run that did not complete ended, and why the replay keeps fewer ticks than the
// run had; null for a whole, completed run.
var END = run.end || null, CUT = run.cut || null;
var A = world.animat, STEPS = run.steps;
var styleNamed = {};
(world.styles || []).forEach(function (s) { styleNamed[s.code] = s; });

// ---- The tick columns (see replay_format.h): unpacked once into typed arrays.  The
// page's own run and a second one opened beside it are unpacked alike.
function wrap(d) { var r = d - 360 * Math.round(d / 360); return r <= -180 ? r + 360 : r; }
function unpack(r) {
  var n = r.ticks, np = r.world.players.length;
  var c = { X: new Float32Array(n), Y: new Float32Array(n), H: new Float32Array(n),
    Z: new Float32Array(n), LIN: new Float32Array(n), STEP: new Uint32Array(n),
    PX: new Float32Array(n * np), PY: new Float32Array(n * np), PZ: new Float32Array(n * np),
    PH: new Float32Array(n * np) };
  var DIG = new Int8Array(128).fill(-1), at = 0, cols = r.columns, i, t, p;
  var digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (i = 0; i < 64; ++i) DIG[digits.charCodeAt(i)] = i;
  function num() {
    for (var v = 0, m = 1; ; m *= 32) {
      var d = DIG[cols.charCodeAt(at++)];
      if (!(d >= 0)) throw new Error("the replay's columns are damaged at " + (at - 1));
      if (d < 32) return v + d * m;
      v += (d - 32) * m;
    }
  }
  function col(order) {
    var last = 0, step = 0;
    return function () {
      var u = num(), s = u % 2 ? -(u + 1) / 2 : u / 2;
      step = order === 2 ? step + s : s; last += step; return last / 1000;
    };
  }
  var cx = col(2), cy = col(2), ch = col(2), cz = col(1), cl = col(1), pc = [];
  for (p = 0; p < np; ++p) pc.push([col(2), col(2), col(2), col(1)]);
  for (t = 0; t < n; ++t) {
    c.STEP[t] = num(); c.X[t] = cx(); c.Y[t] = cy(); c.H[t] = wrap(ch()); c.Z[t] = cz(); c.LIN[t] = cl();
    for (p = 0; p < np; ++p) {
      var k = t * np + p;
      c.PX[k] = pc[p][0](); c.PY[k] = pc[p][1](); c.PZ[k] = pc[p][2](); c.PH[k] = wrap(pc[p][3]());
    }
  }
  return c;
}
var COLUMNS = unpack(run), X = COLUMNS.X, Y = COLUMNS.Y, H = COLUMNS.H, Z = COLUMNS.Z,
  LIN = COLUMNS.LIN, STEP = COLUMNS.STEP, PX = COLUMNS.PX, PY = COLUMNS.PY, PZ = COLUMNS.PZ,
  PH = COLUMNS.PH;
function step(t) { return STEPS[STEP[t]]; }

// ---- What follows from the columns: the nearest visible player, and the events (with
// the colours of their marks on the timeline; the run's end is marked after its last tick).
var MARKS = { collision: "#000", detection: "#e69f00", other: "#0072b2", end: "#d81b60" };
var NEAR = new Float32Array(N), events = [];
(function derive() {
  var lastCollided = false, lastPhase = 0, lastSeen = false;
  for (var t = 0; t < N; ++t) {
    var s = step(t), seen = run.seen[s[2]], best = NaN, sees = false;
    for (var j = 0; j < seen.length; ++j) {
      var i = seen[j];
      if (i >= P) continue;
      var k = t * P + i, d = Math.hypot(PX[k] - X[t], PY[k] - Y[t], PZ[k] - Z[t]);
      if (!(best <= d)) best = d;
      sees = true;
    }
    NEAR[t] = best;
    var collided = (s[4] & 1) === 1, ph = s[5];
    if (collided && !lastCollided) events.push([t, "collision"]);
    if (phased) {
      if (ph === 2) events.push([t, "detection"]);
      if (ph >= 3 && lastPhase < 3) events.push([t, "flee starts"]);
      if (ph >= 3 && s[6] === 0) events.push([t, "flee ends"]);
    } else if (sees && !lastSeen) events.push([t, "player in view"]);
    lastCollided = collided; lastPhase = ph; lastSeen = sees;
  }
})();
function eventAfter(t) {
  for (var i = 0; i < events.length; ++i) if (events[i][0] > t) return events[i][0];
  return t;
}
function eventBefore(t) {
  for (var i = events.length - 1; i >= 0; --i) if (events[i][0] < t) return events[i][0];
  return t;
}
