// The field of view: the page works out what the animat sees by the simulator's own
// rule (Body::Sees), and draws it as the polygon that walls and boxes leave of its range
// and angle.

// ---- The simulator's vision: what the animat sees from a pose, by the rules of its
// body (range and angle in single precision, walls by their centre lines, boxes whole).
//
// How far along the segment from p to q (0 at p, 1 at q) the first wall or box stands
// that hides what lies beyond it; 1 when nothing does.  With `by`, by.kind and by.index
// name that wall or box.
function firstCover(p, q, by) {
  var best = 1, rx = q[0] - p[0], ry = q[1] - p[1];
  world.walls.forEach(function (w, wi) {
    var sx = w[2] - w[0], sy = w[3] - w[1], den = rx * sy - ry * sx;
    if (Math.abs(den) < 1e-12) return;
    var apx = w[0] - p[0], apy = w[1] - p[1];
    var t = (apx * sy - apy * sx) / den, u = (apx * ry - apy * rx) / den;
    if (t > 0 && t < best && u >= 0 && u <= 1) { best = t; if (by) by.kind = "wall", by.index = wi; }
  });
  world.boxes.forEach(function (b, bi) {
    var t0 = 0, t1 = 1;
    var pv = [-rx, rx, -ry, ry], qv = [p[0] - b[0], b[2] - p[0], p[1] - b[1], b[3] - p[1]];
    for (var i = 0; i < 4; ++i) {
      if (pv[i] === 0) { if (qv[i] < 0) return; continue; }
      var t = qv[i] / pv[i];
      if (pv[i] < 0) t0 = Math.max(t0, t); else t1 = Math.min(t1, t);
      if (t0 > t1) return;
    }
    if (t1 > t0 && t0 < best) { best = t0; if (by) by.kind = "box", by.index = bi; }
  });
  return best;
}
// How the animat at `pose` ([x, y, z, heading]) perceives a point `target` ([x, y, z]):
// where it is in the body's frame (x ahead, y left, z up), its distance and yaw (degrees,
// to the right positive), and whether it is in view; if not, `why`: "range", "angle" or
// "cover", with `by` the wall or box that hides it.
function perceive(pose, target) {
  var h = pose[3] * Math.PI / 180, dx = target[0] - pose[0], dy = target[1] - pose[1],
    dz = target[2] - pose[2];
  var bx = dx * Math.cos(h) + dy * Math.sin(h), by = -dx * Math.sin(h) + dy * Math.cos(h);
  var flat = Math.hypot(bx, by);
  var p = { x: bx, y: by, z: dz, yaw: Math.fround(-Math.atan2(by, bx) * 180 / Math.PI),
    distance: Math.fround(Math.sqrt(flat * flat + dz * dz)), visible: false, why: null,
    by: null };
  if (!(p.distance <= A.range)) p.why = "range";
  else if (!(Math.abs(p.yaw) <= A.fov / 2)) p.why = "angle";
  else {
    var cover = {};
    if (firstCover([pose[0], pose[1]], [target[0], target[1]], cover) >= 1) p.visible = true;
    else p.why = "cover", p.by = cover;
  }
  return p;
}
function sees(pose, target) { return perceive(pose, target).visible; }
// Distance along the ray from p at angle a (radians) to the first thing that hides
// what lies beyond it, or `limit`.
function sightDistance(p, a, limit) {
  return firstCover(p, [p[0] + Math.cos(a) * limit, p[1] + Math.sin(a) * limit]) * limit;
}
// The field of view as a polygon: rays a degree apart, and on both sides of every wall
// end and box corner, so that shadows have sharp edges.  `near`: only the corners within
// its range, which are the only ones that can cast an edge it sees (for the views of
// every animat at once).
function fieldOfViewFrom(x, y, z, heading, body, near) {
  var p = [x, y], h = heading * Math.PI / 180, half = body.fov * Math.PI / 360;
  var range = Math.sqrt(Math.max(0, body.range * body.range - z * z)), angles = [];
  for (var a = -half; a < half; a += Math.PI / 180) angles.push(a);
  angles.push(half);
  var corners = [];
  world.walls.forEach(function (w) { corners.push([w[0], w[1]], [w[2], w[3]]); });
  world.boxes.forEach(function (b) {
    corners.push([b[0], b[1]], [b[2], b[1]], [b[0], b[3]], [b[2], b[3]]);
  });
  corners.forEach(function (c) {
    if (near && Math.hypot(c[0] - p[0], c[1] - p[1]) > range) return;
    var a = wrap((Math.atan2(c[1] - p[1], c[0] - p[0]) - h) * 180 / Math.PI) * Math.PI / 180;
    for (var e = -1e-4; e <= 1e-4; e += 1e-4) if (Math.abs(a + e) <= half) angles.push(a + e);
  });
  angles.sort(function (u, v) { return u - v; });
  return angles.map(function (a) {
    var d = sightDistance(p, h + a, range);
    return [p[0] + Math.cos(h + a) * d, p[1] + Math.sin(h + a) * d];
  });
}
// The selected animat's, on tick t.
function fieldOfView(t) { return fieldOfViewFrom(X[t], Y[t], Z[t], H[t], A, false); }
