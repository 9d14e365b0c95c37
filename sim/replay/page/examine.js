// Inspect: a thing in the arena clicked (a player, an item, a wall, a box, an animat)
// and what it is, with how the selected animat's brain perceives it on the tick shown:
// where it lies in the body's frame, how far, at what bearing, and whether it is in
// view, and if not, why.  The selected animat itself shows what its calls returned.

function poseOf(t) { return [X[t], Y[t], Z[t], H[t]]; }
var picked = null; // { kind: "player" | "item" | "wall" | "box" | "animat", index }

function wallName(i) { return "wall " + (i + 1); }
function boxName(i) { return "box " + (i + 1); }
function coverName(by) { return by.kind === "wall" ? wallName(by.index) : boxName(by.index); }
function num(v) { return (Math.abs(v) < 0.05 ? 0 : v).toFixed(1); }

// The point of segment a-b nearest to p.
function nearestOnSegment(p, a, b) {
  var dx = b[0] - a[0], dy = b[1] - a[1], l = dx * dx + dy * dy;
  var u = l ? Math.max(0, Math.min(1, ((p[0] - a[0]) * dx + (p[1] - a[1]) * dy) / l)) : 0;
  return [a[0] + u * dx, a[1] + u * dy];
}
// Where the picked thing is on tick t, as a point [x, y, z] the animat could look at.
function placeOf(thing, t) {
  var p = [X[t], Y[t]];
  if (thing.kind === "player") {
    var k = t * P + thing.index;
    return [PX[k], PY[k], PZ[k]];
  }
  if (thing.kind === "item") { var at = world.items[thing.index].at; return [at[0], at[1], at[2] || 0]; }
  if (thing.kind === "wall") {
    var w = world.walls[thing.index], q = nearestOnSegment(p, [w[0], w[1]], [w[2], w[3]]);
    return [q[0], q[1], 0];
  }
  if (thing.kind === "box") {
    var b = world.boxes[thing.index];
    return [Math.max(b[0], Math.min(b[2], p[0])), Math.max(b[1], Math.min(b[3], p[1])), 0];
  }
  if (thing.index === animat) return [X[t], Y[t], Z[t]];
  var o = thing.index * N + t;
  return [COLUMNS.X[o], COLUMNS.Y[o], COLUMNS.Z[o]];
}

// ---- Picking: the thing under a point of the view (CSS pixels), nearest first; things
// that stand on others (the animat, players, items) before walls and boxes.
function pick(px, py, t) {
  var wx = cam.x + (px - vw / 2) / cam.s, wy = cam.y - (py - vh / 2) / cam.s;
  var slack = 6 / cam.s, best = null, bestD = Infinity;
  function consider(kind, index, d, reach) {
    if (d <= reach && d < bestD) { best = { kind: kind, index: index }; bestD = d; }
  }
  for (var a = 0; a < NA; ++a) {
    var o = a * N + t;
    consider("animat", a, Math.hypot(wx - COLUMNS.X[o], wy - COLUMNS.Y[o]),
      Math.max(6 / cam.s, ANIMATS[a].body.radius));
  }
  world.players.forEach(function (p, i) {
    var k = t * P + i;
    consider("player", i, Math.hypot(wx - PX[k], wy - PY[k]), Math.max(5 / cam.s, 16));
  });
  world.items.forEach(function (it, i) {
    consider("item", i, Math.hypot(wx - it.at[0], wy - it.at[1]), 7 / cam.s);
  });
  if (best) return best;
  world.walls.forEach(function (w, i) {
    var q = nearestOnSegment([wx, wy], [w[0], w[1]], [w[2], w[3]]);
    consider("wall", i, Math.hypot(wx - q[0], wy - q[1]), Math.max(slack, w[4] / 2));
  });
  world.boxes.forEach(function (b, i) {
    var inside = wx >= b[0] && wx <= b[2] && wy >= b[1] && wy <= b[3];
    consider("box", i, inside ? 0 : Infinity, 0);
  });
  return best;
}
// A click on another animat selects it (an inspector open on the one selected before
// follows to it); on the selected one, or on anything else, inspects it.
function select(thing) {
  if (thing && thing.kind === "animat" && thing.index !== animat) {
    selectAnimat(thing.index);
    return;
  }
  picked = thing; describeInspect(current); redraw(); addressLater();
}

// ---- The panel.
// The animat's own readings of the tick: what its calls returned.
function animatRows(t) {
  var s = step(t), seen = run.seen[s[2]], rows = [];
  rows.push(["position", num(X[t]) + ", " + num(Y[t]) + ", " + num(Z[t])]);
  rows.push(["heading", num(H[t]) + "\u00b0"]);
  rows.push(["linear reading", LIN[t].toFixed(1) + (t ? "" : " (no step yet)")]);
  seen.forEach(function (i) {
    var thing = seenThing(i), p = perceive(poseOf(t), placeOf(thing, t));
    rows.push(["sees " + seenName(i),
      num(p.x) + " ahead, " + num(p.y) + " left; " + num(p.distance) + " away"]);
  });
  if (!seen.length) rows.push(["sees", "nothing"]);
  rows.push(["commands", run.commands[s[0]].map(commandText).join(", ") || "none"]);
  return rows;
}
// The thing that a code of the seen list names.
function seenThing(i) {
  if (i < P) return { kind: "player", index: i };
  var items = world.items.length;
  return i < P + items ? { kind: "item", index: i - P } : { kind: "animat", index: i - P - items };
}
function seenCode(thing) {
  return thing.kind === "player" ? thing.index : thing.kind === "item" ? P + thing.index :
    P + world.items.length + thing.index;
}
function thingTitle(thing) {
  var i = thing.index;
  function span(r) { return " from " + num(r[0]) + ", " + num(r[1]) + " to " + num(r[2]) + ", " + num(r[3]); }
  if (thing.kind === "player") return "player " + world.players[i].name + " (" + world.players[i].kind + ")";
  if (thing.kind === "animat") return "animat " + ANIMATS[i].name + " (" + ANIMATS[i].kind + ")";
  if (thing.kind === "item") {
    var it = world.items[i];
    return "item " + it.name + (it.kind ? " (" + it.kind + ")" : "");
  }
  return thing.kind === "wall" ? wallName(i) + span(world.walls[i]) : boxName(i) + span(world.boxes[i]);
}
function whyNot(p) {
  if (p.visible) return "yes";
  if (p.why === "range") return "no: out of range (" + num(p.distance) + " > " + A.range + ")";
  if (p.why === "angle")
    return "no: outside the angle of view (" + num(Math.abs(p.yaw)) + "\u00b0 > " + A.fov / 2 + "\u00b0)";
  return "no: hidden by " + coverName(p.by);
}
// How the animat perceives the thing: where, how far, at what bearing, and whether in view.
function perceptionRows(thing, t) {
  var target = placeOf(thing, t), p = perceive(poseOf(t), target), rows = [];
  var solid = thing.kind === "wall" || thing.kind === "box";
  rows.push(["position" + (solid ? " (its nearest point)" : ""),
    num(target[0]) + ", " + num(target[1]) + ", " + num(target[2])]);
  rows.push(["from the animat", num(p.x) + " ahead, " + num(p.y) + " left" +
    (Math.abs(p.z) >= 0.05 ? ", " + num(p.z) + " up" : "")]);
  rows.push(["distance", num(p.distance)]);
  rows.push(["bearing", num(Math.abs(p.yaw)) + "\u00b0 " + (p.yaw > 0 ? "right" : p.yaw < 0 ? "left" : "ahead")]);
  if (solid) {
    rows.push(["in view", "walls and boxes are not reported; they hide what lies beyond"]);
    return rows;
  }
  rows.push(["in view", whyNot(p)]);
  rows.push(["the brain was told", run.seen[step(t)[2]].indexOf(seenCode(thing)) >= 0 ? "seen" : "not seen"]);
  return rows;
}
function inspectRows(t) {
  if (picked.kind === "animat" && picked.index === animat)
    return { title: (MANY ? ANIMATS[animat].name : "the animat") + ": what its calls returned", rows: animatRows(t) };
  return { title: thingTitle(picked), rows: perceptionRows(picked, t) };
}
function describeInspect(t) {
  var box = document.getElementById("inspect");
  box.hidden = !picked || !N;
  if (box.hidden) return;
  var got = inspectRows(t), table = document.getElementById("inspect-rows");
  text("inspect-title", got.title);
  table.textContent = "";
  got.rows.forEach(function (r) {
    var tr = table.insertRow();
    tr.insertCell().textContent = r[0]; tr.insertCell().textContent = r[1];
  });
}

// ---- In the arena: the picked thing ringed, and the line of sight to it, cut where
// what hides it stands.
function drawPicked(t) {
  if (!picked) return;
  var target = placeOf(picked, t), x = sx(target[0]), y = sy(target[1]);
  if (picked.kind !== "animat" || picked.index !== animat) {
    var p = perceive(poseOf(t), target), reach = 1;
    if (p.why === "cover") reach = firstCover([X[t], Y[t]], [target[0], target[1]]);
    g.strokeStyle = p.visible ? "#009e73" : "#d55e00"; g.lineWidth = 1.5; g.setLineDash([5, 4]);
    g.beginPath(); g.moveTo(sx(X[t]), sy(Y[t]));
    g.lineTo(sx(X[t] + (target[0] - X[t]) * reach), sy(Y[t] + (target[1] - Y[t]) * reach));
    g.stroke(); g.setLineDash([]);
  }
  g.strokeStyle = "#0072b2"; g.lineWidth = 2;
  if (picked.kind === "wall") {
    var w = world.walls[picked.index];
    g.lineWidth = Math.max(2, w[4] * cam.s) + 4; g.globalAlpha = 0.5;
    g.beginPath(); g.moveTo(sx(w[0]), sy(w[1])); g.lineTo(sx(w[2]), sy(w[3])); g.stroke();
    g.globalAlpha = 1;
  } else if (picked.kind === "box") {
    var b = world.boxes[picked.index];
    g.strokeRect(sx(b[0]) - 2, sy(b[3]) - 2, (b[2] - b[0]) * cam.s + 4, (b[3] - b[1]) * cam.s + 4);
  } else {
    g.beginPath(); g.arc(x, y, Math.max(10, 22 * cam.s), 0, 2 * Math.PI); g.stroke();
  }
}
