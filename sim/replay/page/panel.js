// The panel beside (or under) the arena: the tick's phase, trace lines, pose, commands
// and readings, and the legend of what the arena draws.

// ---- The panel: what the animat had and did on this tick.
function text(id, value) { document.getElementById(id).textContent = value; }
function commandText(c) {
  if (c[0] === "m") return c[1] === 1 && c[2] === 0 && c[3] === 0 ? "move ahead" : "move (" + c.slice(1).join(", ") + ")";
  if (c[0] === "t") return "turn " + c[1].toFixed(2) + (c[2] ? " pitch " + c[2] : "");
  return c[0] === "a" ? "act (hop)" : "stop";
}
function describe(t) {
  if (!N) { // a run that ended before its first tick
    text("tick", "no ticks"); text("clock", "no ticks"); text("phase", "\u2013");
    document.getElementById("ending").hidden = !END;
    return;
  }
  var s = step(t);
  text("tick", "tick " + t + " of " + (N - 1));
  text("clock", "tick " + t + " / " + (N - 1));
  var ph = PHASES[s[5]];
  text("phase", phased ? (ph ? ph.name : "\u2013") : "no phase");
  text("inferred", phased ? "The phase is inferred from the brain's trace lines and commands." :
    "Phases are read only for the QuorlBrain; this brain is " + ANIMATS[animat].label + ".");
  if (MANY) text("who", ANIMATS[animat].name + " (" + ANIMATS[animat].kind + "), brain " + ANIMATS[animat].label);
  var pos = X[t].toFixed(1) + ", " + Y[t].toFixed(1) + (Z[t] > 0 ? " (in the air)" : "");
  text("pos", pos);
  text("heading", H[t].toFixed(1) + "\u00b0");
  text("cmd", run.commands[s[0]].map(commandText).join(", ") || "none");
  // Tick 0 has no step before it to read; the threshold is the QuorlBrain's
  // rule, no other brain's.
  var low = phased && t > 0 && LIN[t] < THRESHOLD;
  text("linear", LIN[t].toFixed(1) + (t ? "" : " (no step yet)") +
    (low ? " (below " + THRESHOLD + ": blocked)" : "") + ((s[4] & 1) ? "; this step collided" : ""));
  text("seen", run.seen[s[2]].map(seenName).join(", ") || "nothing");
  text("nearest", NEAR[t] >= 0 ? NEAR[t].toFixed(1) + " units" : "none in view");
  document.getElementById("countdown-row").hidden = !phased;
  text("countdown", s[6] ? s[6] + (s[6] === 1 ? " flee tick left" : " flee ticks left") : "not fleeing");
  document.getElementById("values-row").hidden = !VALUES.length;
  text("values", VALUES.filter(function (v) { return v.values[t] === v.values[t]; }).map(function (v) {
    return v.name + " " + +v.values[t].toPrecision(6);
  }).join(", ") || "none this tick");
  var trace = run.traces[s[3]];
  text("trace", trace.replace(/\n$/, "") || "(nothing printed)");
  // How the run ended, from its last tick on.
  document.getElementById("ending").hidden = !(END && t >= N - 1);
  // A reload at this tick: which version took over, or why the new one did not.
  var reload = reloadAt(t);
  text("reload", reload);
  document.getElementById("reload").hidden = !reload;
  describeInspect(t);
  traceLog.follow();
}

// ---- The legend.
function swatch(colour, dash, shape) {
  var c = document.createElement("canvas"), x = c.getContext("2d");
  c.width = 28; c.height = 12;
  x.strokeStyle = colour; x.fillStyle = colour; x.lineWidth = 2; x.setLineDash(dash || []);
  if (shape === "disc") { x.beginPath(); x.arc(14, 6, 5, 0, 7); x.fill(); x.strokeStyle = "#000"; x.lineWidth = 1; x.stroke(); }
  else { x.beginPath(); x.moveTo(1, 6); x.lineTo(27, 6); x.stroke(); }
  return c;
}
function legendEntry(parent, canvas, label) {
  var d = parent.appendChild(document.createElement("div"));
  d.className = "key"; d.appendChild(canvas);
  d.appendChild(document.createElement("span")).textContent = label;
}
// Drawn again as a run grows when it has more to say: new drawings (which may use new
// styles), and its end or cut once they come; and when another animat is selected, whose
// brain may name its styles otherwise.
function legend() {
  var l = document.getElementById("legend");
  l.textContent = "";
  if (MANY) {
    legendEntry(l, swatch(animatColour(0), null, "disc"), "the " + NA + " animats, each in its colour and named, " +
      "nosed where it heads; the one selected ringed; a ring: it hops (act); a cross: its step was blocked");
    legendEntry(l, swatch(C.fovEdge), "what the selected one can see (range, angle, and what walls and boxes hide)");
  } else {
    legendEntry(l, swatch(C.animat, null, "disc"), "the animat, nosed where it heads; a ring: it hops (act); a cross: its step was blocked");
    legendEntry(l, swatch(C.fovEdge), "what it can see (range, angle, and what walls and boxes hide)");
  }
  world.players.forEach(function (p, i) { legendEntry(l, swatch(playerColour(p, i), null, "disc"), p.name + " (" + p.kind + "); outlined thick when seen"); });
  legendEntry(l, swatch(C.path), MANY ? "paths (the selected animat's in grey, the others' in their colours)" : "paths");
  var used = {};
  run.drawings.forEach(function (d) { d.forEach(function (s) { used[s[s.length - 1]] = true; }); });
  Object.keys(used).map(Number).sort(function (a, b) { return a - b; }).forEach(function (s) {
    legendEntry(l, swatch(styleOf(s)[0], styleOf(s)[1]), styleName(s));
  });
  // The timeline's marks.
  var m = l.appendChild(document.createElement("div"));
  m.className = "marks"; m.textContent = "timeline marks:";
  var anyPhased = ANIMATS.some(function (a) { return a.phased; });
  if (anyPhased) {
    legendEntry(l, swatch(MARKS.detection), "a detection");
    legendEntry(l, swatch(MARKS.other), "a flee starts or ends");
  }
  if (ANIMATS.some(function (a) { return !a.phased; }))
    legendEntry(l, swatch(MARKS.other), "a player comes into view" + (anyPhased ? " (a brain without phases)" : ""));
  legendEntry(l, swatch(MARKS.collision), "a collision begins");
  if (END) legendEntry(l, swatch(MARKS.end), "the run's end: " + END.how);
  if (END) text("ending", END.text || "the run " + END.how);
  if (CUT) {
    text("cut", "The replay keeps the first " + CUT.tick + " ticks: " + CUT.reason + ".");
    document.getElementById("cut").hidden = false;
  }
  var labels = ANIMATS.map(function (a) { return a.label; }).filter(function (b, i, all) {
    return all.indexOf(b) === i;
  });
  text("world", world.name + ": " + world.width + " \u00d7 " + world.depth + ", " + P +
    " player(s), " + world.items.length + " item(s); " + (MANY ? NA + " animats; brain" +
    (labels.length > 1 ? "s " : " ") + labels.join(", ") : "brain " + ANIMATS[0].label));
}
legend();
grown.push((function () {
  var drawn = [run.drawings.length, END, CUT, styleNamed];
  return function () {
    var now = [run.drawings.length, END, CUT, styleNamed];
    if (now.some(function (v, i) { return v !== drawn[i]; })) { drawn = now; legend(); }
  };
})());
