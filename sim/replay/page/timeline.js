// The timeline under the arena: phase bands, event marks and small plots of the run,
// clicked or dragged to jump to a tick, zoomed with the wheel and panned with Shift and
// the wheel.

// ---- The timeline: the ticks of its window at a glance, drawn once per size and window
// and kept; each frame only adds the cursor.
var timeline = (function () {
  var tl = document.getElementById("timeline"), tg = tl.getContext("2d");
  var kept = document.createElement("canvas"), w = 1, h = 1, rows = [], more = [];
  var lo = 0, hi = Math.max(0, N - 1); // the window: the ticks shown, both ends in
  // The rows, from a list: a band row, the events (in a world of several, every
  // animat's too), one plot row for each series of the selected animat, and the rows
  // that other parts add (a second run's).
  var PLOTS = [];
  function plots() {
    PLOTS = [phased ? { name: "linear reading (" + THRESHOLD + ")", values: LIN, lo: 0, hi: 40, line: THRESHOLD }
      : { name: "linear reading", values: LIN, lo: 0, hi: 40 },
      { name: "nearest player", values: NEAR, lo: 0, hi: A.range }];
    if (phased) PLOTS.push({ name: "flee countdown", values: countdowns(), lo: 0, hi: FLEE_TICKS, height: 24 });
    // One plot for each value that the brain reported, scaled to the values it took,
    // shown while the chooser under the timeline ticks it.
    VALUES.forEach(function (v) {
      var a = Infinity, b = -Infinity;
      for (var t = 0; t < N; ++t) {
        if (v.values[t] < a) a = v.values[t];
        if (v.values[t] > b) b = v.values[t];
      }
      if (!(a <= b)) { a = 0; b = 1; } // none reported
      if (a === b) { a -= 1; b += 1; }
      PLOTS.push({ name: v.name + " (" + +a.toPrecision(4) + " to " + +b.toPrecision(4) + ")",
        values: v.values, lo: a, hi: b, reported: v });
    });
    choices();
  }
  // The chooser of the reported values' plots: one box each.
  var chooser = document.getElementById("plots"), chosen = null;
  function choices() {
    var names = animat + "\n" + VALUES.map(function (v) { return v.name; }).join("\n");
    if (chosen === names) return; // the same values' boxes, kept as they are
    chosen = names;
    chooser.querySelectorAll("label").forEach(function (l) { l.remove(); });
    chooser.hidden = !VALUES.length;
    VALUES.forEach(function (v, i) {
      var label = chooser.appendChild(document.createElement("label"));
      var box = label.appendChild(document.createElement("input"));
      box.type = "checkbox"; box.checked = v.shown;
      label.appendChild(document.createTextNode(v.name));
      box.addEventListener("change", function () { show(i, box.checked); });
    });
  }
  function show(i, on) {
    var v = VALUES[i];
    if (!v || v.shown === on) return;
    v.shown = on; chooser.querySelectorAll("input")[i].checked = on;
    resize(); redraw(); addressLater();
  }
  plots();
  function layout() {
    rows = [];
    var y = 2;
    function row(name, height, draw) { rows.push({ name: name, y: y, h: height, draw: draw }); y += height + 4; }
    if (phased) row("phase (inferred)", 12, function (ctx, r) { bands(ctx, r, step); });
    row(MANY ? "events: " + ANIMATS[animat].name : "events", 10, marks);
    if (MANY) row("events of every animat", 10, everyMark);
    PLOTS.forEach(function (p) {
      if (!p.reported || p.reported.shown) row(p.name, p.height || 30, plot(p.values, p.lo, p.hi, p.line));
    });
    more.forEach(function (m) { row(m.name, m.height, function (ctx, r) { m.draw(ctx, r, scale); }); });
  }
  function countdowns() {
    var c = new Float32Array(N);
    for (var t = 0; t < N; ++t) c[t] = step(t)[6];
    return c;
  }
  // The ticks that pixel column i shows, and the column of tick t.
  function span(i) {
    var n = hi - lo + 1, a = Math.floor(i * n / w);
    return [lo + a, lo + Math.max(a + 1, Math.floor((i + 1) * n / w))];
  }
  function column(t) { return Math.floor((t - lo) * w / (hi - lo + 1)); }
  // The phases of a run, `stepOf` giving a tick's step (up to `ticks`, this run's own
  // by default).
  function bands(ctx, r, stepOf, ticks) {
    var rank = [0, 1, 4, 2, 3], end = ticks === undefined ? N : ticks;
    for (var i = 0; i < w; ++i) {
      var sp = span(i), best = 0;
      for (var t = sp[0]; t < sp[1] && t < end; ++t) { var ph = stepOf(t)[5]; if (rank[ph] > rank[best]) best = ph; }
      if (best) { ctx.fillStyle = PHASES[best].colour; ctx.fillRect(i, r.y, 1, r.h); }
    }
  }
  // Events merged per pixel column: one mark a column, a detection before a flee's start
  // or end; collisions in the lower half of the row.
  function marks(ctx, r) {
    var top = new Uint8Array(w + 2), low = new Uint8Array(w + 1), rank = { detection: 2 };
    events.forEach(function (e) {
      if (e[0] < lo || e[0] > hi) return;
      var x = column(e[0]);
      if (e[1] === "collision") low[x] = 1;
      else top[x] = Math.max(top[x], rank[e[1]] || 1);
    });
    for (var x = 0; x < w; ++x) {
      if (low[x]) { ctx.fillStyle = MARKS.collision; ctx.fillRect(x, r.y + r.h / 2, 1, r.h / 2); }
      var k = top[x] || (x && top[x - 1]);
      if (k) { ctx.fillStyle = k === 2 ? MARKS.detection : MARKS.other; ctx.fillRect(x, r.y, 1, r.h); }
    }
    if (END && hi >= N - 1) { ctx.fillStyle = MARKS.end; ctx.fillRect(w - 4, r.y, 4, r.h); }
  }
  // Every animat's events merged per pixel column, detections above the others and
  // collisions in the lower half, as for one animat.
  function everyMark(ctx, r) {
    var e = allEvents(), top = new Uint8Array(w + 2), low = new Uint8Array(w + 1);
    var from = 0, to = e.T.length;
    while (from < to) { var mid = (from + to) >> 1; if (e.T[mid] < lo) from = mid + 1; else to = mid; }
    for (var i = from; i < e.T.length && e.T[i] <= hi; ++i) {
      var x = column(e.T[i]), bits = e.BITS[i];
      if (bits & 1) low[x] = 1;
      if (bits & 2) top[x] = 2; else if (bits & ~1) top[x] = Math.max(top[x], 1);
    }
    for (x = 0; x < w; ++x) {
      if (low[x]) { ctx.fillStyle = MARKS.collision; ctx.fillRect(x, r.y + r.h / 2, 1, r.h / 2); }
      var k = top[x] || (x && top[x - 1]);
      if (k) { ctx.fillStyle = k === 2 ? MARKS.detection : MARKS.other; ctx.fillRect(x, r.y, 1, r.h); }
    }
  }
  function plot(values, lo, hi, line) {
    return function (ctx, r) {
      var yOf = function (v) { return r.y + r.h - (Math.min(hi, Math.max(lo, v)) - lo) / (hi - lo) * r.h; };
      ctx.fillStyle = "#fff"; ctx.fillRect(0, r.y, w, r.h);
      ctx.fillStyle = "#0072b2";
      for (var i = 0; i < w; ++i) {
        var sp = span(i), a = Infinity, b = -Infinity;
        for (var t = sp[0]; t < sp[1] && t < N; ++t) { var v = values[t]; if (v < a) a = v; if (v > b) b = v; }
        if (a <= b) ctx.fillRect(i, yOf(b), 1, Math.max(1, yOf(a) - yOf(b)));
      }
      if (line !== undefined) {
        ctx.strokeStyle = "#d55e00"; ctx.setLineDash([4, 3]); ctx.beginPath();
        ctx.moveTo(0, yOf(line) + 0.5); ctx.lineTo(w, yOf(line) + 0.5); ctx.stroke(); ctx.setLineDash([]);
      }
    };
  }
  // What an added row draws with: the width, the ticks of a column, the column of a
  // tick, and the phase bands.
  var scale = { width: function () { return w; }, height: function () { return h; },
    span: span, column: column, bands: bands };
  function resize() {
    w = Math.max(1, tl.clientWidth); layout(); paint();
  }
  function paint() {
    h = rows.length ? rows[rows.length - 1].y + rows[rows.length - 1].h + 2 : 20;
    tl.style.height = h + "px";
    tl.width = Math.round(w * dpr); tl.height = Math.round(h * dpr);
    kept.width = tl.width; kept.height = tl.height;
    var kg = kept.getContext("2d");
    kg.setTransform(dpr, 0, 0, dpr, 0, 0); kg.fillStyle = "#f4f1ea"; kg.fillRect(0, 0, w, h);
    rows.forEach(function (r) { r.draw(kg, r); });
    // Each row's name on a backing, so that neither a band nor a mark nor a line strikes
    // it out however dense the run.
    kg.font = "10px sans-serif";
    rows.forEach(function (r) {
      kg.fillStyle = "rgba(255,255,255,0.9)";
      kg.fillRect(1, r.y, kg.measureText(r.name).width + 4, Math.min(r.h, 12));
      kg.fillStyle = "#222"; kg.fillText(r.name, 3, r.y + Math.min(r.h, 10));
    });
    if (lo > 0 || hi < N - 1) { // a zoomed window says which ticks it shows
      var say = "ticks " + lo + "\u2013" + hi, sw = kg.measureText(say).width + 6;
      kg.fillStyle = "rgba(255,255,255,0.9)"; kg.fillRect(w - sw - 1, h - 13, sw, 12);
      kg.fillStyle = "#222"; kg.fillText(say, w - sw + 2, h - 4);
    }
  }
  // A new window is painted once, on the next frame, however many wheel turns set it.
  var stale = false;
  function draw() {
    if (stale) { stale = false; paint(); }
    tg.setTransform(1, 0, 0, 1, 0, 0); tg.drawImage(kept, 0, 0);
    tg.setTransform(dpr, 0, 0, dpr, 0, 0);
    if (current >= lo && current <= hi) {
      var x = hi > lo ? (current - lo) * (w - 1) / (hi - lo) : 0;
      tg.fillStyle = "#000"; tg.fillRect(Math.round(x) - 1, 0, 2, h);
    }
    tl.setAttribute("aria-valuenow", current);
  }
  function tickAt(clientX) {
    var x = clientX - tl.getBoundingClientRect().left;
    return lo + Math.round(Math.max(0, Math.min(1, x / Math.max(1, w - 1))) * (hi - lo));
  }
  // The window set (kept within the run, two ticks at least), and redrawn.
  function setRange(a, b) {
    var last = Math.max(0, N - 1), n = Math.max(Math.min(2, last + 1), Math.min(last + 1, Math.round(b - a) + 1));
    a = Math.max(0, Math.min(last + 1 - n, Math.round(a)));
    if (a === lo && a + n - 1 === hi) return;
    lo = a; hi = a + n - 1; stale = true; redraw(); addressLater();
  }
  // The wheel zooms about the tick under the pointer; with Shift (or sideways) it pans.
  tl.addEventListener("wheel", function (e) {
    e.preventDefault();
    var n = hi - lo, x = (e.clientX - tl.getBoundingClientRect().left) / Math.max(1, w - 1);
    var sideways = e.shiftKey ? e.deltaY || e.deltaX : e.deltaX;
    if (sideways) { setRange(lo + sideways / w * n, hi + sideways / w * n); return; }
    var k = Math.exp(e.deltaY * 0.002), at = lo + x * n, m = Math.max(1, n * k);
    setRange(at - x * m, at - x * m + m);
  }, { passive: false });
  tl.addEventListener("pointerdown", function (e) {
    tl.setPointerCapture(e.pointerId); pause(); go(tickAt(e.clientX));
  });
  tl.addEventListener("pointermove", function (e) {
    if (tl.hasPointerCapture(e.pointerId)) go(tickAt(e.clientX));
  });
  tl.setAttribute("aria-valuemin", 0); tl.setAttribute("aria-valuemax", Math.max(0, N - 1));
  // A growing run: the series as they are now, and a window that reached the run's last
  // tick keeps reaching it.
  grown.push(function (before) {
    if (hi >= before - 1) hi = Math.max(lo + Math.min(1, N - 1), N - 1);
    tl.setAttribute("aria-valuemax", Math.max(0, N - 1));
    plots(); resize();
  });
  return { resize: resize, draw: draw, setRange: setRange, range: function () { return [lo, hi]; },
    // The selected brain's reported values' plots: which are hidden (their numbers in the
    // chooser's order), and one shown or hidden.
    hidden: function () {
      return VALUES.map(function (v, i) { return v.shown ? -1 : i; }).filter(function (i) { return i >= 0; });
    },
    show: show,
    // The rows as drawn now: name, top and height, for tools and tests.
    rows: function () { return rows.map(function (r) { return { name: r.name, y: r.y, h: r.h }; }); },
    // A row added under the others (name, height, draw(ctx, row, scale)), or taken away.
    add: function (row) { more.push(row); resize(); redraw(); },
    // Another animat selected: its rows in place of the last one's.
    rebind: function () { plots(); resize(); redraw(); },
    remove: function (row) { more = more.filter(function (m) { return m !== row; }); resize(); redraw(); },
    // The window moves along to keep the tick shown in it.
    reveal: function (t) {
      if (t >= lo && t <= hi) return;
      var n = hi - lo;
      setRange(t < lo ? t : t - n, t < lo ? t + n : t);
    } };
})();
