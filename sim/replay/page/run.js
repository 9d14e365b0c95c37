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
var world = run.world, N = run.ticks, P = world.players.length, BRAIN = run.brain || {};
// How a run that did not complete ended, and why the replay keeps fewer ticks than the
// run had; null for a whole, completed run.
var END = run.end || null, CUT = run.cut || null;
var STEPS = run.steps;
// The formats that the page reads: a step a tick for each animat, or (several animats)
// each animat's parts.
var FORMATS = ["zelk-replay 2", "zelk-replay 3"];
// The parts that keep something of the run, told when a growing run grew (see grow).
var grown = [];

// ---- The animats, in the world's order: a world of one names none ("animats" is
// absent), a world of several gives each its name, kind, colour and brain.  A body's
// size and vision are its own where it gives them, the world's otherwise.
var ANIMATS = (run.animats || [{}]).map(function (a, i) {
  var brain = a.brain && typeof a.brain === "object" ? a.brain : {};
  function own(k) { return a[k] !== undefined ? a[k] : brain[k]; }
  var phases = own("phases") !== undefined ? own("phases") : own("phased");
  return { name: a.name || (run.animats ? "animat " + (i + 1) : "animat"), kind: a.kind || "animat",
    colour: a.colour || null, label: own("label") || BRAIN.label || "",
    phased: phases !== undefined ? !!phases : !!BRAIN.phases,
    body: { radius: own("radius") || world.animat.radius, range: own("range") || world.animat.range,
      fov: own("fov") || world.animat.fov },
    styles: stylesNamed(own("styles") || (run.animats ? [] : BRAIN.styles) || []) };
});
// The legend's names of one brain's drawing styles, by code: the brain's own, and over
// them the world file's, which keep the brain's colour where they give none.
function stylesNamed(brainStyles) {
  var named = {};
  brainStyles.forEach(function (s) { named[s.code] = s; });
  (world.styles || []).forEach(function (s) {
    var own = named[s.code];
    named[s.code] = { code: s.code, name: s.name, colour: s.colour || (own && own.colour) };
  });
  return named;
}
var NA = ANIMATS.length, MANY = NA > 1;
// ---- The tick columns (see replay_format.h): unpacked once into typed arrays.  The
// page's own run and a second one opened beside it are unpacked alike.
function wrap(d) { var r = d - 360 * Math.round(d / 360); return r <= -180 ? r + 360 : r; }
// Every animat's series lies in one array, animat after animat (animat a's tick t at
// a * ticks + t), so that one animat's series is a view of it; the players' lie tick
// after tick.  The differences are summed in state kept per column, in typed arrays:
// nothing is made per tick or per number.
// The packed numbers of `text`, one a call; `what` names the text in an error.
var DIGIT = new Int8Array(128).fill(-1);
(function () {
  var digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (var i = 0; i < 64; ++i) DIGIT[digits.charCodeAt(i)] = i;
})();
function numbers(text, what) {
  var at = 0;
  return function () {
    for (var v = 0, m = 1; ; m *= 32) {
      var d = DIGIT[text.charCodeAt(at++)];
      if (!(d >= 0)) throw new Error(what + " are damaged at " + (at - 1));
      if (d < 32) return v + d * m;
      v += (d - 32) * m;
    }
  };
}
function unpack(r) {
  var n = r.ticks, np = r.world.players.length, na = r.animats ? r.animats.length : 1;
  var c = { ticks: n, animats: na, X: new Float32Array(n * na), Y: new Float32Array(n * na),
    H: new Float32Array(n * na), Z: new Float32Array(n * na), LIN: new Float32Array(n * na),
    STEP: new Uint32Array(n * na), PX: new Float32Array(n * np), PY: new Float32Array(n * np),
    PZ: new Float32Array(n * np), PH: new Float32Array(n * np) };
  var num = numbers(r.columns, "the replay's columns"), t, a, p;
  function signed() { var u = num(); return u % 2 ? -(u + 1) / 2 : u / 2; }
  // Each column's last value, and for second differences its last step: an animat's
  // x, y, heading (second), z, linear (first); a player's x, y, z (second), heading (first).
  var last = new Float64Array(5 * na + 4 * np), slope = new Float64Array(5 * na + 4 * np);
  function second(k) { slope[k] += signed(); last[k] += slope[k]; return last[k] / 1000; }
  function first(k) { last[k] += signed(); return last[k] / 1000; }
  var parts = r.format === "zelk-replay 3" ? stepsOfParts(r, na, num) : null;
  for (t = 0; t < n; ++t) {
    for (a = 0; a < na; ++a) {
      var o = a * n + t, k = 5 * a;
      c.STEP[o] = parts ? parts(a) : num(); c.X[o] = second(k); c.Y[o] = second(k + 1);
      c.H[o] = wrap(second(k + 2)); c.Z[o] = first(k + 3); c.LIN[o] = first(k + 4);
    }
    for (p = 0; p < np; ++p) {
      var q = t * np + p, j = 5 * na + 4 * p;
      c.PX[q] = second(j); c.PY[q] = second(j + 1); c.PZ[q] = second(j + 2); c.PH[q] = wrap(first(j + 3));
    }
  }
  return c;
}
// A world of several animats keeps no steps (see replay_format.h): each animat's tick
// leads with its parts, each told against the animat's last tick.  The page makes the
// steps from them, each distinct one once (in `r.steps`, as a replay of one has them), so
// that the rest of the page reads them alike; an animat's tick whose parts are all those
// of its last tick is its last tick's step, without a look.  The function gives the step
// of animat a's next tick.
function stepsOfParts(r, na, num) {
  var steps = r.steps = [], size = 1 << 12, slots = new Int32Array(size).fill(-1);
  function hash(p) {
    for (var i = 0, h = 0; i < 7; ++i) { h = Math.imul(h ^ p[i], 0x9e3779b1); h ^= h >>> 15; }
    return h & (size - 1);
  }
  function same(s, p) {
    for (var i = 0; i < 7; ++i) if (s[i] !== p[i]) return false;
    return true;
  }
  // The index of step p, which is added when new.
  function find(p) {
    var h = hash(p);
    for (; slots[h] >= 0; h = (h + 1) & (size - 1)) if (same(steps[slots[h]], p)) return slots[h];
    slots[h] = steps.length;
    steps.push(p);
    if (2 * steps.length > size) {
      size *= 2; slots = new Int32Array(size).fill(-1);
      for (var i = 0; i < steps.length; ++i) {
        for (h = hash(steps[i]); slots[h] >= 0; h = (h + 1) & (size - 1)) {}
        slots[h] = i;
      }
    }
    return steps.length - 1;
  }
  // Each animat's last commands, drawing, seen list and trace (one more than their
  // indexes; 0 before its first tick), state (collided and phase) and countdown, and step.
  var last = new Float64Array(4 * na), state = new Float64Array(na).fill(-1),
    count = new Float64Array(na), was = new Int32Array(na).fill(-1);
  function pick(at, picked) {
    if (picked) { last[at] = picked; return true; }
    if (!last[at]) throw new Error("the replay's columns are damaged: a part names no value");
    return false;
  }
  return function (a) {
    var o = 4 * a, changed = pick(o, num());
    changed = pick(o + 1, num()) || changed;
    changed = pick(o + 2, num()) || changed;
    var s = num(), u = num();
    changed = pick(o + 3, Math.floor(s / 16)) || changed;
    s %= 16;
    if (s !== state[a] || u !== 0) {
      changed = true; state[a] = s; count[a] += u % 2 ? -(u + 1) / 2 : u / 2;
    }
    if (!changed && was[a] >= 0) return was[a];
    return (was[a] = find([last[o] - 1, last[o + 1] - 1, last[o + 2] - 1, last[o + 3] - 1, s & 1,
      (s >> 1) & 7, count[a]]));
  };
}
// One animat's series of unpacked columns, as views of the arrays.
function series(c, a) {
  var o = a * c.ticks, e = o + c.ticks;
  return { X: c.X.subarray(o, e), Y: c.Y.subarray(o, e), H: c.H.subarray(o, e),
    Z: c.Z.subarray(o, e), LIN: c.LIN.subarray(o, e), STEP: c.STEP.subarray(o, e) };
}
var COLUMNS, PX, PY, PZ, PH;
function unpackRun() {
  COLUMNS = unpack(run); PX = COLUMNS.PX; PY = COLUMNS.PY; PZ = COLUMNS.PZ; PH = COLUMNS.PH;
  STEPS = run.steps;
}
unpackRun();

// ---- The values that the brains reported, each a series of one number a tick (NaN on
// the ticks it has none), unpacked from its own column (see replay_format.h), with the
// animat whose brain reported it and whether the timeline plots it.
function unpackValues(r) {
  return (r.values || []).map(function (s) {
    var v = new Float64Array(r.ticks).fill(NaN), num = numbers(s.column, "the values of " + s.name);
    for (var t = s.from, last = 0; t < r.ticks; ++t) {
      var u = num();
      if (u) { u -= 1; last += u % 2 ? -(u + 1) / 2 : u / 2; v[t] = last / 1000; }
    }
    return { name: s.name, animat: s.animat || 0, values: v, shown: true };
  });
}
// The run's values unpacked again (a growing run's), each plot shown or hidden as it was.
var REPORTED = [];
function unpackReported() {
  var was = REPORTED;
  REPORTED = unpackValues(run);
  REPORTED.forEach(function (v, i) { if (i < was.length) v.shown = was[i].shown; });
}
unpackReported();

// ---- What a step says, in a byte a dictionary entry: 1 its move collided, 2 to 8 the
// phase (times 2), 16 the flee countdown is out, 32 a player is in view, 64 it hops.
var STEPCODE;
function codeSteps() {
  STEPCODE = new Uint8Array(STEPS.length);
  STEPS.forEach(function (s, i) {
    var seesPlayer = run.seen[s[2]].some(function (k) { return k < P; });
    var hops = run.commands[s[0]].some(function (m) { return m[0] === "a"; });
    STEPCODE[i] = (s[4] & 1) | (s[5] << 1) | (s[6] === 0 ? 16 : 0) | (seesPlayer ? 32 : 0) | (hops ? 64 : 0);
  });
}
codeSteps();
// The events that a tick starts, from its step's code and the last tick's, as bits in
// the order of EVENT_NAMES (with the colours of their marks on the timeline; the run's
// end is marked after its last tick).  A QuorlBrain's come from its phases, another
// brain's from players coming into view.
var EVENT_NAMES = ["collision", "detection", "flee starts", "flee ends", "player in view"];
var MARKS = { collision: "#000", detection: "#e69f00", other: "#0072b2", end: "#d81b60" };
function eventBits(code, lastCode, phasedBrain) {
  var bits = (code & 1) && !(lastCode & 1) ? 1 : 0, ph = (code >> 1) & 7, was = (lastCode >> 1) & 7;
  if (phasedBrain) {
    if (ph === 2) bits |= 2;
    if (ph >= 3 && was < 3) bits |= 4;
    if (ph >= 3 && (code & 16)) bits |= 8;
  } else if ((code & 32) && !(lastCode & 32)) bits |= 16;
  return bits;
}
// One animat's events as [tick, name], in order.
function eventsOf(a) {
  var list = [], last = 0, steps = COLUMNS.STEP, o = a * N;
  for (var t = 0; t < N; ++t) {
    var code = STEPCODE[steps[o + t]], bits = eventBits(code, last, ANIMATS[a].phased);
    for (var b = 0; bits; ++b, bits >>= 1) if (bits & 1) list.push([t, EVENT_NAMES[b]]);
    last = code;
  }
  return list;
}
// Every animat's events, made when first asked for (and again after the run grew): the
// ticks, the animats and the events' bits, in the order of their ticks and then of the
// world's animats.
var allEvents = (function () {
  var made = null;
  function forget() { made = null; }
  grown.push(forget);
  return function () {
    if (made) return made;
    var ticks = [], who = [], what = [], last = new Uint8Array(NA), steps = COLUMNS.STEP;
    for (var t = 0; t < N; ++t)
      for (var a = 0; a < NA; ++a) {
        var code = STEPCODE[steps[a * N + t]], bits = eventBits(code, last[a], ANIMATS[a].phased);
        if (bits) { ticks.push(t); who.push(a); what.push(bits); }
        last[a] = code;
      }
    made = { T: Uint32Array.from(ticks), A: Uint32Array.from(who), BITS: Uint8Array.from(what) };
    return made;
  };
})();
// The nearest player that animat a sees, tick by tick (NaN: none).
function nearestOf(a) {
  var near = new Float32Array(N), s = series(COLUMNS, a);
  for (var t = 0; t < N; ++t) {
    var seen = run.seen[STEPS[s.STEP[t]][2]], best = NaN;
    for (var j = 0; j < seen.length; ++j) {
      var i = seen[j];
      if (i >= P) continue;
      var k = t * P + i, d = Math.hypot(PX[k] - s.X[t], PY[k] - s.Y[t], PZ[k] - s.Z[t]);
      if (!(best <= d)) best = d;
    }
    near[t] = best;
  }
  return near;
}

// ---- The selected animat: the one whose series, readings, events, body and brain the
// panel, the timeline, the log and the inspector show.  Its series are bound to the
// names the page's parts read (X[t] is its x on tick t).
var animat = -1, X, Y, H, Z, LIN, STEP, NEAR, events, A, phased, styleNamed, VALUES;
function bindAnimat(a) {
  var s = series(COLUMNS, a);
  animat = a; X = s.X; Y = s.Y; H = s.H; Z = s.Z; LIN = s.LIN; STEP = s.STEP;
  A = ANIMATS[a].body; phased = ANIMATS[a].phased; styleNamed = ANIMATS[a].styles;
  VALUES = REPORTED.filter(function (v) { return v.animat === a; });
  NEAR = nearestOf(a); events = eventsOf(a);
}
bindAnimat(0);
function step(t) { return STEPS[STEP[t]]; }
// What a code of the seen list names: a player, an item, or another animat.
function seenName(i) {
  if (i < P) return world.players[i].name;
  return i < P + world.items.length ? world.items[i - P].name : ANIMATS[i - P - world.items.length].name;
}

// The next and the previous event of the selected animat; of every animat, the next
// and previous after (tick, animat) as [tick, animat], or null.
function eventAfter(t) {
  for (var i = 0; i < events.length; ++i) if (events[i][0] > t) return events[i][0];
  return t;
}
function eventBefore(t) {
  for (var i = events.length - 1; i >= 0; --i) if (events[i][0] < t) return events[i][0];
  return t;
}
function anyEventAfter(t, a) {
  var e = allEvents(), lo = 0, hi = e.T.length;
  while (lo < hi) {
    var mid = (lo + hi) >> 1;
    if (e.T[mid] < t || (e.T[mid] === t && e.A[mid] <= a)) lo = mid + 1; else hi = mid;
  }
  return lo < e.T.length ? [e.T[lo], e.A[lo]] : null;
}
function anyEventBefore(t, a) {
  var e = allEvents(), lo = 0, hi = e.T.length;
  while (lo < hi) {
    var mid = (lo + hi) >> 1;
    if (e.T[mid] < t || (e.T[mid] === t && e.A[mid] < a)) lo = mid + 1; else hi = mid;
  }
  return lo > 0 ? [e.T[lo - 1], e.A[lo - 1]] : null;
}

// ---- A run that grows while it is watched (the live view): what the run made since the
// page's data, as its ticks, the dictionaries' new entries and the columns' new text,
// taken in; each part that keeps something of the run is then told (`grown`), with the
// ticks it had.  Each of `list` names where it starts ("from": the ticks, each
// dictionary's length and the columns' before it), so that what the page already has is
// skipped: a whole run sent again adds only what is new.  False when one does not
// follow on from the page's run (what came before it is kept).
var DICTIONARIES = ["steps", "commands", "drawings", "seen", "traces"];
function takeIn(more) {
  var from = more.from, i;
  if (!from || !(from.ticks <= run.ticks) || !(from.columns <= run.columns.length)) return false;
  for (i = 0; i < DICTIONARIES.length; ++i)
    if (!(from[DICTIONARIES[i]] <= run[DICTIONARIES[i]].length)) return false;
  var marks = run.reloads || [];
  if (more.reloads && !(from.reloads <= marks.length)) return false;
  // Each reported value's column goes on from the characters the page has of it; a new
  // value comes whole.
  var values = run.values || [];
  for (i = 0; i < (more.values || []).length; ++i)
    if (values[i] ? !(more.values[i].at <= values[i].column.length) : more.values[i].at !== 0) return false;
  DICTIONARIES.forEach(function (k) {
    for (var j = run[k].length - from[k]; j < more[k].length; ++j) run[k].push(more[k][j]);
  });
  run.columns += more.columns.slice(run.columns.length - from.columns);
  (more.values || []).forEach(function (v, j) {
    if (!values[j]) values.push({ name: v.name, animat: v.animat, from: v.from, column: v.column });
    else values[j].column += v.column.slice(values[j].column.length - v.at);
  });
  if (values.length) run.values = values;
  // The brains' style names, whole each time: an animat's change when its brain names
  // a style again.
  (more.styles || []).forEach(function (list, a) {
    var now = JSON.stringify(list);
    if (ANIMATS[a] && ANIMATS[a].namedAs !== now) { ANIMATS[a].namedAs = now; ANIMATS[a].styles = stylesNamed(list); }
  });
  run.ticks = Math.max(run.ticks, more.ticks);
  if (more.reloads) {
    for (var j = marks.length - from.reloads; j < more.reloads.length; ++j) marks.push(more.reloads[j]);
    run.reloads = marks;
  }
  if (more.cut) run.cut = CUT = more.cut;
  if (more.end) run.end = END = more.end;
  return true;
}
function grow(list) {
  var before = N, ok = true, ended = END, marks = (run.reloads || []).length;
  for (var i = 0; i < list.length && ok; ++i) ok = takeIn(list[i]);
  if (run.ticks === before && END === ended && (run.reloads || []).length === marks) return ok;
  N = run.ticks;
  unpackRun(); codeSteps(); unpackReported(); bindAnimat(animat);
  grown.forEach(function (f) { f(before); });
  return ok;
}
