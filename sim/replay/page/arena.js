// The arena's view: its colours, the camera (zoom, pan, fit, the canvas sized to its box
// in device pixels), the paths kept as a picture, and one frame of the arena drawn.

// Colours: distinct from each other and told apart by colour-blind readers (the
// Okabe-Ito set), with line patterns where two could meet.
var C = { floor: "#fbfaf6", outside: "#e8e4da", wall: "#33415c", box: "#b89b72",
  boxEdge: "#6b5637", animat: "#f0e442", outline: "#000000", fov: "rgba(240,228,66,0.28)",
  fovEdge: "#8a7f00", path: "#6f6f6f", item: "#8c8c8c" };
// The animats of a world of several, each in its own colour where the world gives none.
var ANIMAT_COLOURS = ["#f0e442", "#56b4e9", "#cc79a7", "#009e73", "#e69f00", "#0072b2",
  "#d55e00", "#999999"];
var PLAYERS = ["#d55e00", "#0072b2", "#009e73", "#cc79a7", "#56b4e9", "#e69f00"];
var STYLES = [["#009e73", []], ["#e69f00", []], ["#56b4e9", []], ["#000000", [6, 3]],
  ["#cc79a7", [6, 3]], ["#0072b2", [2, 3]], ["#d55e00", [2, 3]], ["#6f6f6f", [8, 2, 2, 2]]];

// ---- The camera: the world point at the centre of the view, and pixels per unit.
var view = document.getElementById("view"), g = view.getContext("2d");
var box = document.getElementById("arena"), dpr = 1, vw = 1, vh = 1;
var cam = { x: world.width / 2, y: world.depth / 2, s: 1 }, fitted = true, follow = false;
function fitScale() { return Math.min(vw / (world.width + 40), vh / (world.depth + 40)); }
function fit() {
  cam = { x: world.width / 2, y: world.depth / 2, s: fitScale() }; fitted = true; redraw();
}
function sx(x) { return vw / 2 + (x - cam.x) * cam.s; }
function sy(y) { return vh / 2 - (y - cam.y) * cam.s; }
function zoom(factor, px, py) {
  var s = Math.max(fitScale() / 4, Math.min(fitScale() * 64, cam.s * factor));
  if (follow) { px = vw / 2; py = vh / 2; }
  var wx = cam.x + (px - vw / 2) / cam.s, wy = cam.y - (py - vh / 2) / cam.s;
  cam.x = wx - (px - vw / 2) / s; cam.y = wy + (py - vh / 2) / s; cam.s = s;
  fitted = false; keepInArena(); redraw();
}
// The arena cannot be lost: the point at the centre of the view stays on its floor.
function keepInArena() {
  cam.x = Math.max(0, Math.min(world.width, cam.x));
  cam.y = Math.max(0, Math.min(world.depth, cam.y));
}
function resize() {
  if (window.matchMedia("(max-width: 720px)").matches)
    box.style.height = Math.round(box.clientWidth * (world.depth + 40) / (world.width + 40)) + "px";
  else box.style.height = "";
  dpr = window.devicePixelRatio || 1;
  timeline.resize(); // first: its height takes from the arena's
  traceLog.resize();
  view.style.width = view.style.height = "0";
  vw = Math.max(1, box.clientWidth); vh = Math.max(1, box.clientHeight);
  view.width = Math.round(vw * dpr); view.height = Math.round(vh * dpr);
  view.style.width = vw + "px"; view.style.height = vh + "px";
  if (fitted) cam.s = fitScale(), cam.x = world.width / 2, cam.y = world.depth / 2;
  redraw();
}

// ---- Paths: the ticks long past are drawn once into a picture of the arena and kept;
// only the last 64 to 128 are lines of their own over it (see the backdrop).  Going back,
// or far ahead, starts from the nearest kept picture, so no frame draws the whole run
// again.  The paths are the selected animat's (or every animat's) and the players';
// another choice of them starts the picture again.
var trails = (function () {
  var K = 64, S = 0, r = Math.min(2048 / world.width, 2048 / world.depth);
  var picture = document.createElement("canvas");
  picture.width = Math.ceil(world.width * r); picture.height = Math.ceil(world.depth * r);
  var pg = picture.getContext("2d"), upTo = 0, version = 0, kept = {}, movers = [];
  // Who has a path: a series of x and y read at o + t * stride, and its colour.  With
  // every animat's path, a frame's lines are the last 8 to 16 ticks (the picture taking
  // the rest 8 ticks at a time), so that a frame of a thousand paths stays short.
  function choose() {
    K = everyPath ? 8 : 64; S = K * Math.max(256, Math.ceil(N / 8 / K));
    movers = [];
    if (everyPath)
      for (var a = 0; a < NA; ++a)
        if (a !== animat)
          movers.push({ x: COLUMNS.X, y: COLUMNS.Y, o: a * N, stride: 1, colour: animatColour(a) });
    movers.push({ x: X, y: Y, o: 0, stride: 1, colour: C.path });
    world.players.forEach(function (p, i) {
      movers.push({ x: PX, y: PY, o: i, stride: P, colour: playerColour(p, i) });
    });
  }
  // Each path from tick `from` to `to`, stroked in stretches of STRETCH ticks with round
  // ends that meet without a seam: the browser strokes many short paths far faster than
  // one long one that crosses itself again and again.
  var STRETCH = 256;
  function segments(ctx, from, to, map) {
    ctx.lineCap = "round";
    movers.forEach(function (m) {
      ctx.strokeStyle = m.colour;
      for (var start = from; start === from || start < to; start += STRETCH) {
        var end = Math.min(to, start + STRETCH);
        ctx.beginPath();
        for (var t = start; t <= end; ++t) {
          var k = m.o + t * m.stride, x = map.x(m.x[k]), y = map.y(m.y[k]);
          if (t === start) ctx.moveTo(x, y); else ctx.lineTo(x, y);
        }
        ctx.stroke();
      }
    });
    ctx.lineCap = "butt";
  }
  var inPicture = { x: function (x) { return x * r; }, y: function (y) {
    return (world.depth - y) * r; } };
  function drawTo(t) {
    pg.lineWidth = 1.5; pg.lineJoin = "round";
    while (upTo < t) {
      var next = Math.min(t, (Math.floor(upTo / S) + 1) * S);
      segments(pg, upTo, next, inPicture); upTo = next; ++version;
      if (upTo % S === 0 && !kept[upTo]) {
        var copy = document.createElement("canvas"); copy.width = picture.width;
        copy.height = picture.height; copy.getContext("2d").drawImage(picture, 0, 0);
        kept[upTo] = copy;
      }
    }
  }
  // The picture up to `base` (a multiple of K), from the kept picture nearest before it:
  // one kept every S ticks, and one more a little before the last tick that was far from
  // the picture it started from, so that stepping back from there redraws little.
  var near = null;
  function keptBefore(base) {
    var from = Math.floor(base / S) * S;
    while (from > 0 && !kept[from]) from -= S;
    if (near && near.at <= base && near.at > from) return near;
    return { at: from, canvas: from > 0 ? kept[from] : null };
  }
  function prepare(base) {
    var start = keptBefore(base);
    if (base < upTo || start.at > upTo) {
      pg.clearRect(0, 0, picture.width, picture.height);
      if (start.canvas) pg.drawImage(start.canvas, 0, 0);
      upTo = start.at; ++version;
    }
    var mark = Math.floor((base - S / 32) / K) * K;
    if (mark > upTo) {
      drawTo(mark);
      if (!near) {
        near = { canvas: document.createElement("canvas") };
        near.canvas.width = picture.width; near.canvas.height = picture.height;
      }
      var ng = near.canvas.getContext("2d");
      ng.clearRect(0, 0, picture.width, picture.height); ng.drawImage(picture, 0, 0);
      near.at = mark;
    }
    drawTo(base);
  }
  choose();
  // A growing run: the paths read from its arrays as they are now; what the picture and
  // the kept ones hold of the past stays true (kept ones are dropped when their spacing
  // changed).
  grown.push(function () {
    var spacing = S;
    choose();
    if (S !== spacing) { kept = {}; near = null; }
  });
  function baseOf(t) { return Math.max(0, Math.floor(t / K) * K - K); }
  return { reset: function () {
    choose(); kept = {}; near = null; upTo = 0; ++version;
    pg.clearRect(0, 0, picture.width, picture.height);
  },
  // The picture brought up to the frame of tick `t`; which picture it is now (another
  // number whenever it changed).
  prepare: function (t) { prepare(baseOf(t)); return version; },
  // The picture drawn into `ctx` at the view's scale (nothing while it is empty).
  // Shrunk to less than a third (a narrow window), the picture is filtered with care,
  // or its thin lines would break up into dashes.
  drawPicture: function (ctx) {
    if (!upTo) return;
    ctx.globalAlpha = 0.55;
    ctx.imageSmoothingQuality = world.width * cam.s * dpr < picture.width / 3 ? "medium" : "low";
    ctx.drawImage(picture, sx(0), sy(world.depth), world.width * cam.s, world.depth * cam.s);
    ctx.globalAlpha = 1;
  },
  // The first tick after the picture shown with tick `t`: from there on, the paths are
  // lines of the frame's own.
  from: baseOf,
  // The paths from tick `from` to `to` as lines on `ctx`, in the view.
  lines: function (ctx, from, to) {
    ctx.lineWidth = 1.5; ctx.lineJoin = "round";
    segments(ctx, from, to, { x: sx, y: sy });
  } };
})();

function playerColour(p, i) { return p.colour || PLAYERS[i % PLAYERS.length]; }
function animatColour(a) {
  return ANIMATS[a].colour || (MANY ? ANIMAT_COLOURS[a % ANIMAT_COLOURS.length] : C.animat);
}
function styleOf(s) {
  var own = STYLES[((s % STYLES.length) + STYLES.length) % STYLES.length], named = styleNamed[s];
  return named && named.colour ? [named.colour, own[1]] : own;
}
function styleName(s) { return styleNamed[s] ? styleNamed[s].name : "style " + s; }
function toWorld(t, v) {
  var h = H[t] * Math.PI / 180, c = Math.cos(h), s = Math.sin(h);
  return [X[t] + v[0] * c - v[1] * s, Y[t] + v[0] * s + v[1] * c];
}

// ---- One frame of the arena.
var current = 0, showPaths = true, everyPath = false, everyView = false;
function drawWorld(ctx) {
  ctx.lineJoin = "round";
  ctx.fillStyle = C.outside; ctx.fillRect(0, 0, vw, vh);
  ctx.fillStyle = C.floor;
  ctx.fillRect(sx(0), sy(world.depth), world.width * cam.s, world.depth * cam.s);
  world.boxes.forEach(function (b) {
    ctx.fillStyle = C.box; ctx.strokeStyle = C.boxEdge; ctx.lineWidth = 1;
    ctx.fillRect(sx(b[0]), sy(b[3]), (b[2] - b[0]) * cam.s, (b[3] - b[1]) * cam.s);
    ctx.strokeRect(sx(b[0]), sy(b[3]), (b[2] - b[0]) * cam.s, (b[3] - b[1]) * cam.s);
  });
  ctx.strokeStyle = C.wall; ctx.lineCap = "square";
  world.walls.forEach(function (w) {
    ctx.lineWidth = Math.max(2, w[4] * cam.s);
    ctx.beginPath(); ctx.moveTo(sx(w[0]), sy(w[1])); ctx.lineTo(sx(w[2]), sy(w[3])); ctx.stroke();
  });
  ctx.lineCap = "butt"; ctx.font = "11px sans-serif";
  world.items.forEach(function (it) {
    var x = sx(it.at[0]), y = sy(it.at[1]);
    ctx.fillStyle = C.item; ctx.fillRect(x - 5, y - 5, 10, 10);
    ctx.fillStyle = "#444"; ctx.fillText(it.name, x + 7, y + 4);
  });
}
function drawFrame(t) {
  var s = step(t), x = sx(X[t]), y = sy(Y[t]), h = H[t] * Math.PI / 180;
  if (MANY) placeOthers(t);
  if (everyView && MANY) drawOtherViews(t);
  var fov = fieldOfView(t);
  g.fillStyle = C.fov; g.strokeStyle = C.fovEdge; g.lineWidth = 1; g.beginPath();
  g.moveTo(x, y);
  fov.forEach(function (q) { g.lineTo(sx(q[0]), sy(q[1])); });
  g.closePath(); g.fill(); g.stroke();
  var seen = run.seen[s[2]];
  world.players.forEach(function (p, i) {
    var k = t * P + i, px = sx(PX[k]), py = sy(PY[k]), ph = PH[k] * Math.PI / 180;
    var r = Math.max(5, 16 * cam.s);
    g.fillStyle = playerColour(p, i); g.beginPath(); g.arc(px, py, r, 0, 2 * Math.PI); g.fill();
    g.strokeStyle = C.outline; g.lineWidth = seen.indexOf(i) >= 0 ? 3 : 1; g.stroke();
    g.beginPath(); g.moveTo(px, py);
    g.lineTo(px + Math.cos(ph) * r * 1.6, py - Math.sin(ph) * r * 1.6); g.lineWidth = 2; g.stroke();
    g.fillStyle = "#000"; g.font = "bold 12px sans-serif"; g.fillText(p.name, px + r + 3, py - r);
  });
  run.drawings[s[1]].forEach(function (d) {
    var st = styleOf(d[d.length - 1]), a = toWorld(t, d);
    g.strokeStyle = st[0]; g.setLineDash(st[1]); g.lineWidth = 2; g.beginPath();
    if (d.length === 7) {
      var b = toWorld(t, d.slice(3));
      g.moveTo(sx(a[0]), sy(a[1])); g.lineTo(sx(b[0]), sy(b[1]));
    } else {
      g.moveTo(sx(a[0]) - 5, sy(a[1])); g.lineTo(sx(a[0]) + 5, sy(a[1]));
      g.moveTo(sx(a[0]), sy(a[1]) - 5); g.lineTo(sx(a[0]), sy(a[1]) + 5);
    }
    g.stroke(); g.setLineDash([]);
  });
  if (MANY) drawOthers(t);
  // The animat: a disc with a nose where it heads, a ring when it hops, a cross when a
  // wall or box blocked its step.
  var r = Math.max(6, A.radius * cam.s), c = Math.cos(h), n = Math.sin(h);
  g.fillStyle = animatColour(animat); g.strokeStyle = C.outline; g.lineWidth = 2; g.beginPath();
  g.arc(x, y, r, 0, 2 * Math.PI); g.fill(); g.stroke();
  g.fillStyle = C.outline; g.beginPath();
  g.moveTo(x + c * r * 1.7, y - n * r * 1.7);
  g.lineTo(x + c * r * 0.3 - n * r * 0.6, y - n * r * 0.3 - c * r * 0.6);
  g.lineTo(x + c * r * 0.3 + n * r * 0.6, y - n * r * 0.3 + c * r * 0.6); g.fill();
  if (run.commands[s[0]].some(function (m) { return m[0] === "a"; })) {
    g.lineWidth = 2; g.beginPath(); g.arc(x, y, r + 5, 0, 2 * Math.PI); g.stroke();
  }
  if (s[4] & 1) {
    g.lineWidth = 3; g.beginPath();
    g.moveTo(x - r, y - r); g.lineTo(x + r, y + r); g.moveTo(x + r, y - r); g.lineTo(x - r, y + r);
    g.stroke();
  }
  // Among several, the selected one is ringed and always named.
  if (MANY) {
    g.lineWidth = 5; g.strokeStyle = "#fff"; g.beginPath(); g.arc(x, y, r + 9, 0, 2 * Math.PI); g.stroke();
    g.lineWidth = 2.5; g.strokeStyle = C.wall; g.stroke();
    g.fillStyle = "#000"; g.font = "bold 12px sans-serif";
    g.fillText(ANIMATS[animat].name, x + r + 11, y - r - 4);
  }
}

// A scale bar in the corner: a round length (1, 2 or 5 times a power of ten) near a
// tenth of the view's width.
function drawScale() {
  var want = Math.max(40, vw / 10) / cam.s, p = Math.pow(10, Math.floor(Math.log10(want)));
  var len = [1, 2, 5, 10].map(function (m) { return +(m * p).toPrecision(1); })
    .filter(function (l) { return l <= want; }).pop();
  var label = len + (len === 1 ? " unit" : " units");
  g.font = "11px sans-serif";
  var px = len * cam.s, wide = Math.max(px, g.measureText(label).width);
  var mid = vw - 12 - wide / 2, x = mid - px / 2, y = vh - 12;
  g.fillStyle = "rgba(251,250,246,0.85)"; g.fillRect(mid - wide / 2 - 6, y - 18, wide + 12, 24);
  g.strokeStyle = "#222"; g.lineWidth = 2; g.beginPath();
  g.moveTo(x, y - 5); g.lineTo(x, y); g.lineTo(x + px, y); g.lineTo(x + px, y - 5); g.stroke();
  g.fillStyle = "#222"; g.textAlign = "center"; g.fillText(label, mid, y - 5); g.textAlign = "start";
}
// ---- The backdrop: the world and the paths up to the tick, under everything else of a
// frame.  Its still part (the world and the picture of the paths long past) changes only
// when the camera moves or the picture takes in more ticks (every 64 while playing):
// while it stays, it is drawn once into a canvas of the view's own device pixels, and a
// second one adds the last ticks' lines to a copy of it, the new ticks' only as the run
// goes on; a frame copies that one whole (a plain copy costs a fraction of shrinking the
// picture into the view, and of the 64 to 128 ticks of lines).  While the still part
// changes from frame to frame (following, zooming, fast play), it is drawn straight into
// the view, as copies would only add to that.
var backdrop = (function () {
  var still = layer(), lined = layer(), kept = "", last = "", linesOf = "", linesTo = 0;
  function layer() {
    var canvas = document.createElement("canvas");
    return { canvas: canvas, ctx: canvas.getContext("2d") };
  }
  // `into` made the view's size and cleared, ready to draw on in the view's units.
  function clear(into) {
    if (into.canvas.width !== view.width || into.canvas.height !== view.height) {
      into.canvas.width = view.width; into.canvas.height = view.height;
    }
    into.ctx.setTransform(1, 0, 0, 1, 0, 0);
    into.ctx.clearRect(0, 0, view.width, view.height);
    into.ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
  }
  function copy(from, into) {
    into.setTransform(1, 0, 0, 1, 0, 0); into.drawImage(from.canvas, 0, 0);
    into.setTransform(dpr, 0, 0, dpr, 0, 0);
  }
  function paint(into, paths) {
    drawWorld(into);
    if (paths) trails.drawPicture(into);
  }
  // The backdrop of tick `t`; `picture` is which picture of the paths is shown (see
  // trails.prepare), or -1 for no paths.
  return { draw: function (t, picture) {
    var paths = picture >= 0, key = [cam.x, cam.y, cam.s, vw, vh, dpr, picture].join(" ");
    if (key !== kept && key === last) {
      clear(still); paint(still.ctx, paths); kept = key; linesOf = "";
    }
    last = key;
    if (key !== kept) {
      paint(g, paths);
      if (paths) trails.lines(g, trails.from(t), t);
      return;
    }
    if (!paths) { copy(still, g); return; }
    var from = trails.from(t);
    if (linesOf !== key + " " + from || t < linesTo) {
      clear(lined); copy(still, lined.ctx); linesOf = key + " " + from; linesTo = from;
    }
    if (t > linesTo) { trails.lines(lined.ctx, linesTo, t); linesTo = t; }
    copy(lined, g);
  } };
})();
// Following, the camera is centred on the animat on the tick shown.
function track() { if (follow && N) { cam.x = X[current]; cam.y = Y[current]; } }
function render() {
  if (!N) return;
  track();
  g.setTransform(dpr, 0, 0, dpr, 0, 0);
  g.lineJoin = "round"; g.lineCap = "butt";
  backdrop.draw(current, showPaths ? trails.prepare(current) : -1);
  compare.draw(current);
  drawFrame(current);
  drawPicked(current);
  drawScale();
}
var pending = false;
function redraw() {
  if (pending) return;
  pending = true;
  requestAnimationFrame(function () { pending = false; render(); timeline.draw(); });
}
