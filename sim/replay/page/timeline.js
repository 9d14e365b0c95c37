// The timeline under the arena: phase bands, event marks and small plots of the whole
// run, clicked or dragged to jump to a tick.

// ---- The timeline: the whole run at a glance, drawn once per size and kept; each
// frame only adds the cursor.
var timeline = (function () {
  var tl = document.getElementById("timeline"), tg = tl.getContext("2d");
  var kept = document.createElement("canvas"), w = 1, h = 1, rows = [];
  function layout() {
    rows = [];
    var y = 2;
    function row(name, height, draw) { rows.push({ name: name, y: y, h: height, draw: draw }); y += height + 4; }
    function plotRow(name, height, draw) { row(name, height, draw); rows[rows.length - 1].veil = true; }
    if (phased) row("phase (inferred)", 12, bands);
    row("events", 10, marks);
    if (phased) plotRow("linear reading (" + THRESHOLD + ")", 30, plot(LIN, 0, 40, THRESHOLD));
    else plotRow("linear reading", 30, plot(LIN, 0, 40));
    plotRow("nearest player", 30, plot(NEAR, 0, A.range));
    if (phased) plotRow("flee countdown", 24, plot(countdowns(), 0, FLEE_TICKS));
  }
  function countdowns() {
    var c = new Float32Array(N);
    for (var t = 0; t < N; ++t) c[t] = step(t)[6];
    return c;
  }
  function span(i) { return [Math.floor(i * N / w), Math.max(Math.floor(i * N / w) + 1, Math.floor((i + 1) * N / w))]; }
  function bands(ctx, r) {
    var rank = [0, 1, 4, 2, 3];
    for (var i = 0; i < w; ++i) {
      var sp = span(i), best = 0;
      for (var t = sp[0]; t < sp[1] && t < N; ++t) { var ph = step(t)[5]; if (rank[ph] > rank[best]) best = ph; }
      if (best) { ctx.fillStyle = PHASES[best].colour; ctx.fillRect(i, r.y, 1, r.h); }
    }
  }
  function marks(ctx, r) {
    events.forEach(function (e) {
      var x = Math.floor(e[0] * w / N);
      ctx.fillStyle = MARKS[e[1]] || MARKS.other;
      ctx.fillRect(x, e[1] === "collision" ? r.y + r.h / 2 : r.y, e[1] === "collision" ? 1 : 2, e[1] === "collision" ? r.h / 2 : r.h);
    });
    if (END) { ctx.fillStyle = MARKS.end; ctx.fillRect(w - 4, r.y, 4, r.h); }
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
  function resize() {
    w = Math.max(1, tl.clientWidth); layout();
    h = rows.length ? rows[rows.length - 1].y + rows[rows.length - 1].h + 2 : 20;
    tl.style.height = h + "px";
    tl.width = Math.round(w * dpr); tl.height = Math.round(h * dpr);
    kept.width = tl.width; kept.height = tl.height;
    var kg = kept.getContext("2d");
    kg.setTransform(dpr, 0, 0, dpr, 0, 0); kg.fillStyle = "#f4f1ea"; kg.fillRect(0, 0, w, h);
    rows.forEach(function (r) { r.draw(kg, r); });
    // Each row's name, a plot's on a veil of the background so that no line strikes it out.
    kg.font = "10px sans-serif";
    rows.forEach(function (r) {
      kg.fillStyle = "rgba(244,241,234,0.8)";
      if (r.veil) kg.fillRect(1, r.y, kg.measureText(r.name).width + 4, Math.min(r.h, 12));
      kg.fillStyle = "#333"; kg.fillText(r.name, 3, r.y + Math.min(r.h, 10));
    });
  }
  function draw() {
    tg.setTransform(1, 0, 0, 1, 0, 0); tg.drawImage(kept, 0, 0);
    tg.setTransform(dpr, 0, 0, dpr, 0, 0);
    var x = N > 1 ? current * (w - 1) / (N - 1) : 0;
    tg.fillStyle = "#000"; tg.fillRect(Math.round(x) - 1, 0, 2, h);
    tl.setAttribute("aria-valuenow", current);
  }
  function tickAt(clientX) {
    var x = clientX - tl.getBoundingClientRect().left;
    return Math.round(Math.max(0, Math.min(1, x / Math.max(1, w - 1))) * (N - 1));
  }
  tl.addEventListener("pointerdown", function (e) {
    tl.setPointerCapture(e.pointerId); pause(); go(tickAt(e.clientX));
  });
  tl.addEventListener("pointermove", function (e) {
    if (tl.hasPointerCapture(e.pointerId)) go(tickAt(e.clientX));
  });
  tl.setAttribute("aria-valuemin", 0); tl.setAttribute("aria-valuemax", Math.max(0, N - 1));
  return { resize: resize, draw: draw };
})();
