// The other animats of a world of several: their places on the screen, their pictures,
// and the herd's layer that a frame draws them into.

// ---- Only the animats in the view are drawn: their places on the screen found once a
// frame into arrays made once, each animat copied from a picture of its disc and nose made
// once for its colour, size and heading (to 5 degrees) while it is small on the screen,
// whole device pixels from its place so that the copy is a plain one, and the few that hop
// or collide get their ring or cross.  (One path of many discs is far slower: the
// browser's rasteriser works over the whole path's bounds.)  Their names are written while
// the view holds few enough of them to read.
var SHOWN = new Uint32Array(NA), SX = new Float32Array(NA), SY = new Float32Array(NA);
var ON = new Uint8Array(NA), shownCount = 0, MOST_NAMED = 150;
var GROUP = new Uint16Array(NA), GROUP_COLOURS = [];
(function () {
  var by = {};
  for (var a = 0; a < NA; ++a) {
    var c = animatColour(a);
    if (by[c] === undefined) { by[c] = GROUP_COLOURS.length; GROUP_COLOURS.push(c); }
    GROUP[a] = by[c];
  }
})();
var RADIUS = Float32Array.from(ANIMATS, function (a) { return a.body.radius; });
function screenRadius(a) { return Math.max(6, RADIUS[a] * cam.s); }
function placeOthers(t) {
  shownCount = 0;
  var X = COLUMNS.X, Y = COLUMNS.Y, s = cam.s, cx = cam.x, cy = cam.y, mx = vw / 2, my = vh / 2;
  for (var a = 0; a < NA; ++a) { // sx and sy, written out
    var k = a * N + t, x = mx + (X[k] - cx) * s, y = my - (Y[k] - cy) * s, r = 2 * Math.max(6, RADIUS[a] * s);
    ON[a] = a !== animat && x > -r && y > -r && x < vw + r && y < vh + r ? 1 : 0;
    if (ON[a]) { SHOWN[shownCount++] = a; SX[a] = x; SY[a] = y; }
  }
}
// An animat's disc with its outline and its nose where it heads, at (x, y) on `ctx`.
function animatShape(ctx, x, y, r, h, colour, outline) {
  var c = Math.cos(h), n = Math.sin(h);
  ctx.fillStyle = colour; ctx.strokeStyle = C.outline; ctx.lineWidth = outline; ctx.beginPath();
  ctx.arc(x, y, r, 0, 2 * Math.PI); ctx.fill(); ctx.stroke();
  ctx.fillStyle = C.outline; ctx.beginPath();
  ctx.moveTo(x + c * r * 1.7, y - n * r * 1.7);
  ctx.lineTo(x + c * r * 0.3 - n * r * 0.6, y - n * r * 0.3 - c * r * 0.6);
  ctx.lineTo(x + c * r * 0.3 + n * r * 0.6, y - n * r * 0.3 + c * r * 0.6); ctx.fill();
}
// The pictures, one sheet for each size (in quarter pixels): a row for each colour, a
// cell for each heading.  A new pixel ratio makes them again.
var SPRITE_LARGEST = 24, HEADINGS = 72, sheets = new Map(), sheetRatio = 0;
function sheetFor(r) {
  if (sheetRatio !== dpr) { sheets = new Map(); sheetRatio = dpr; }
  var q = Math.round(r * 4), sheet = sheets.get(q);
  if (sheet) return sheet;
  var half = Math.ceil(q / 4 * 1.7 + 3), cell = Math.ceil(2 * half * dpr);
  var canvas = document.createElement("canvas");
  canvas.width = cell * HEADINGS; canvas.height = cell * GROUP_COLOURS.length;
  var ctx = canvas.getContext("2d");
  ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
  GROUP_COLOURS.forEach(function (colour, row) {
    for (var turn = 0; turn < HEADINGS; ++turn)
      animatShape(ctx, (turn * cell) / dpr + half, (row * cell) / dpr + half, q / 4,
        turn * 2 * Math.PI / HEADINGS, colour, 1.5);
  });
  sheet = { canvas: canvas, cell: cell, half: half, rows: [] };
  sheets.set(q, sheet);
  return sheet;
}
function headingCell(d) {
  return Math.round((((d % 360) + 360) % 360) / (360 / HEADINGS)) % HEADINGS;
}

// ---- The herd's layer.  A thousand copies onto the view cost the browser's canvas a
// few microseconds each, most of it when the view is drawn out, so the pictures are
// laid into an image of the view's device pixels instead (herdPixels): a colour's row of
// a sheet read once into each heading's list of pixels that show, opaque ones first, and
// the image put into a canvas of its own and drawn onto the view in one copy.  Only the
// rectangle that holds this frame's animats is put and drawn, and only last frame's is
// cleared.
var herdLayer = (function () {
  var canvas = document.createElement("canvas"), ctx = canvas.getContext("2d");
  var width = 0, height = 0;
  var box = { x0: 0, y0: 0, x1: 0, y1: 0 }, was = { x0: 0, y0: 0, x1: 0, y1: 0 };
  // The cells of the colour in row `row` of `sheet`, read once: for the cell of heading
  // `turn`, its entries (see herdPixels) from first[turn], the opaque ones up to
  // soft[turn] and the others up to first[turn + 1]; and bounds, the rectangle of the
  // cell that holds anything.
  function read(sheet, row) {
    var w = sheet.canvas.width, cell = sheet.cell, cells = [];
    var all = new Int32Array(sheet.canvas.getContext("2d").getImageData(0, row * cell, w, cell).data.buffer);
    var first = new Int32Array(HEADINGS + 1), soft = new Int32Array(HEADINGS);
    var bounds = new Int32Array(4 * HEADINGS);
    for (var turn = 0; turn < HEADINGS; ++turn) {
      var bx0 = cell, by0 = cell, bx1 = 0, by1 = 0, others = [];
      first[turn] = cells.length / 2;
      for (var y = 0; y < cell; ++y)
        for (var x = 0; x < cell; ++x) {
          var v = all[y * w + turn * cell + x], alpha = v >>> 24;
          if (!alpha) continue;
          (alpha === 255 ? cells : others).push(y << 16 | x, v);
          bx0 = Math.min(bx0, x); bx1 = Math.max(bx1, x + 1); by0 = Math.min(by0, y); by1 = y + 1;
        }
      soft[turn] = cells.length / 2;
      for (var j = 0; j < others.length; ++j) cells.push(others[j]);
      bounds.set([bx0, by0, bx1, by1], 4 * turn);
    }
    first[HEADINGS] = cells.length / 2;
    sheet.rows[row] = { first: first, soft: soft, bounds: bounds, cells: new Int32Array(cells) };
    return sheet.rows[row];
  }
  // A new frame: the image the view's size, last frame's rectangle cleared.
  function begin() {
    if (width !== view.width || height !== view.height) {
      width = canvas.width = view.width; height = canvas.height = view.height;
      herdPixels.size(width, height);
    } else {
      var pixels = herdPixels.pixels();
      for (var y = was.y0; y < was.y1; ++y) pixels.fill(0, y * width + was.x0, y * width + was.x1);
    }
    box.x0 = width; box.y0 = height; box.x1 = box.y1 = 0;
  }
  // The picture of heading `turn` in row `row` of `sheet`, its corner at device pixel
  // (left, top).
  function add(sheet, row, turn, left, top) {
    var p = sheet.rows[row] || read(sheet, row), b = 4 * turn;
    var x0 = left + p.bounds[b], y0 = top + p.bounds[b + 1];
    var x1 = left + p.bounds[b + 2], y1 = top + p.bounds[b + 3];
    var bx0 = Math.max(0, x0), by0 = Math.max(0, y0), bx1 = Math.min(width, x1), by1 = Math.min(height, y1);
    if (bx0 >= bx1 || by0 >= by1) return;
    if (bx0 < box.x0) box.x0 = bx0;
    if (by0 < box.y0) box.y0 = by0;
    if (bx1 > box.x1) box.x1 = bx1;
    if (by1 > box.y1) box.y1 = by1;
    herdPixels.lay(p, p.first[turn], p.soft[turn], p.first[turn + 1], left, top,
      bx0 === x0 && by0 === y0 && bx1 === x1 && by1 === y1);
  }
  // The layer drawn onto `into`, in device pixels.
  function draw(into) {
    was.x0 = box.x0; was.y0 = box.y0; was.x1 = box.x1; was.y1 = box.y1;
    if (box.x0 >= box.x1 || box.y0 >= box.y1) { was.x1 = was.x0; return; }
    var w = box.x1 - box.x0, h = box.y1 - box.y0;
    ctx.putImageData(herdPixels.image(), 0, 0, box.x0, box.y0, w, h);
    into.setTransform(1, 0, 0, 1, 0, 0);
    into.drawImage(canvas, box.x0, box.y0, w, h, box.x0, box.y0, w, h);
    into.setTransform(dpr, 0, 0, dpr, 0, 0);
  }
  return { begin: begin, add: add, draw: draw };
})();

// The other animats in the view: the small ones copied into the herd's layer, the large
// ones drawn as their shapes, then the rings and crosses of those that hop or collide,
// and their names while few enough are shown.
function drawOthers(t) {
  var i, a, r, large = 0, sheet = null, sized = 0;
  herdLayer.begin();
  for (i = 0; i < shownCount; ++i) {
    a = SHOWN[i]; r = screenRadius(a);
    if (r > SPRITE_LARGEST) { ++large; continue; }
    if (r !== sized) { sheet = sheetFor(r); sized = r; }
    herdLayer.add(sheet, GROUP[a], headingCell(COLUMNS.H[a * N + t]),
      Math.round((SX[a] - sheet.half) * dpr), Math.round((SY[a] - sheet.half) * dpr));
  }
  herdLayer.draw(g);
  for (i = 0; i < shownCount && large; ++i) {
    a = SHOWN[i]; r = screenRadius(a);
    if (r > SPRITE_LARGEST)
      animatShape(g, SX[a], SY[a], r, COLUMNS.H[a * N + t] * Math.PI / 180, animatColour(a), 1.5);
  }
  drawOtherMarks(t);
  if (shownCount > MOST_NAMED) return;
  g.fillStyle = "#222"; g.font = "11px sans-serif";
  for (i = 0; i < shownCount; ++i) {
    a = SHOWN[i]; r = screenRadius(a);
    g.fillText(ANIMATS[a].name, SX[a] + r + 3, SY[a] - r);
  }
}
// A ring round each other animat that hops, a cross over each that collided.
function drawOtherMarks(t) {
  g.strokeStyle = C.outline;
  for (var i = 0; i < shownCount; ++i) {
    var a = SHOWN[i], code = STEPCODE[COLUMNS.STEP[a * N + t]];
    if (!(code & 65)) continue;
    var r = screenRadius(a);
    if (code & 64) { g.lineWidth = 2; g.beginPath(); g.arc(SX[a], SY[a], r + 5, 0, 2 * Math.PI); g.stroke(); }
    if (code & 1) {
      g.lineWidth = 3; g.beginPath();
      g.moveTo(SX[a] - r, SY[a] - r); g.lineTo(SX[a] + r, SY[a] + r);
      g.moveTo(SX[a] + r, SY[a] - r); g.lineTo(SX[a] - r, SY[a] + r); g.stroke();
    }
  }
}
// Every other animat's field of view in the view, as one tinted shape.
function drawOtherViews(t) {
  g.fillStyle = C.fov; g.strokeStyle = C.fovEdge; g.lineWidth = 0.5; g.beginPath();
  for (var i = 0; i < shownCount; ++i) {
    var a = SHOWN[i], k = a * N + t;
    var fov = fieldOfViewFrom(COLUMNS.X[k], COLUMNS.Y[k], COLUMNS.Z[k], COLUMNS.H[k], ANIMATS[a].body, true);
    g.moveTo(SX[a], SY[a]);
    for (var j = 0; j < fov.length; ++j) g.lineTo(sx(fov[j][0]), sy(fov[j][1]));
    g.closePath();
  }
  g.fill(); g.stroke();
}
