// A second run beside this one: another replay page chosen with the button or dropped
// on the page, its data read out of it and unpacked once like this run's own; its path
// (and its animat on the tick shown) over the arena, its phases and where the two runs
// differ as a row of the timeline, and the first tick where they differ marked and said.
// In a world of several animats the selected one is compared with the second run's
// animat of the same place in its world (or its first, where it has fewer).

var compare = (function () {
  var other = null, row = null, first = -1, differs = null;
  var LOOK = { colour: "#cc79a7", dash: [6, 4], mark: "#d81b60" };

  // The run inside another replay page's text.
  function readPage(textOfPage) {
    var doc = new DOMParser().parseFromString(textOfPage, "text/html");
    var data = doc.getElementById("replay-data");
    if (!data) throw new Error("it holds no replay");
    var r = JSON.parse(data.textContent);
    // Of one animat or of several, in either layout of several (see replay_format.h).
    if (FORMATS.indexOf(r.format) < 0 || !r.world || typeof r.columns !== "string")
      throw new Error("it holds no replay of this format");
    return r;
  }
  // The same world: the same arena, walls, boxes and items, and as many players; where
  // the players go may differ, as the runs may.
  function sameWorld(a, b) {
    function fixed(w) {
      return JSON.stringify([w.width, w.depth, w.walls, w.boxes, w.items, w.players.length]);
    }
    return fixed(a) === fixed(b);
  }
  // What differs between the two runs' frames on tick t (empty: nothing), from the
  // texts of their tables' entries, made once.
  function differ(a, b) {
    function texts(r) {
      var say = function (x) { return JSON.stringify(x); };
      return { cmd: r.commands.map(say), drawings: r.drawings.map(say), trace: r.traces };
    }
    var ta = texts(a.run), tb = texts(b.run), ca = a.series, cb = b.series;
    return function (t) {
      var what = [], sa = a.run.steps[ca.STEP[t]], sb = b.run.steps[cb.STEP[t]];
      if (ca.X[t] !== cb.X[t] || ca.Y[t] !== cb.Y[t] || ca.Z[t] !== cb.Z[t]) what.push("position");
      if (ca.H[t] !== cb.H[t]) what.push("heading");
      if (ta.cmd[sa[0]] !== tb.cmd[sb[0]]) what.push("commands");
      if (ta.drawings[sa[1]] !== tb.drawings[sb[1]]) what.push("drawings");
      if (ta.trace[sa[3]] !== tb.trace[sb[3]]) what.push("trace");
      return what;
    };
  }
  // Every tick compared once: which differ, and the first that does.
  function compareRuns() {
    var shared = Math.min(N, other.run.ticks), what = [];
    var at = differ({ run: run, series: series(COLUMNS, animat) }, other);
    differs = new Uint8Array(Math.max(N, other.run.ticks));
    first = -1;
    for (var t = 0; t < differs.length; ++t) {
      var here = t < shared ? at(t) : ["length"];
      if (!here.length) continue;
      differs[t] = 1;
      if (first < 0) { first = t; what = here; }
    }
    return what;
  }
  function say(textOfRun) {
    var el = document.getElementById("compare");
    el.textContent = textOfRun; el.hidden = false;
  }

  // Its path, drawn once into a picture of its arena.
  function pathPicture() {
    var w = other.run.world, r = Math.min(2048 / w.width, 2048 / w.depth), c = other.series;
    var pic = document.createElement("canvas"), pg = pic.getContext("2d");
    pic.width = Math.ceil(w.width * r); pic.height = Math.ceil(w.depth * r);
    pg.strokeStyle = LOOK.colour; pg.lineWidth = 2; pg.setLineDash(LOOK.dash);
    pg.lineJoin = "round"; pg.beginPath();
    for (var t = 0; t < other.run.ticks; ++t) {
      var x = c.X[t] * r, y = (w.depth - c.Y[t]) * r;
      if (t) pg.lineTo(x, y); else pg.moveTo(x, y);
    }
    pg.stroke();
    return pic;
  }
  // The timeline's row: the second run's phases, the ticks where the runs differ in the
  // lower half, and the first of them marked across the whole timeline.
  function timelineRow() {
    var phases = other.phased && phased, c = other.series;
    var stepOf = function (t) { return other.run.steps[c.STEP[t]]; };
    return { name: "second run" + (phases ? ": phases; " : ": ") + "where it differs", height: 14,
      draw: function (ctx, r, at) {
        var w = at.width();
        ctx.fillStyle = "#fff"; ctx.fillRect(0, r.y, w, r.h);
        if (phases) at.bands(ctx, { y: r.y, h: r.h / 2 }, stepOf, other.run.ticks);
        for (var i = 0; i < w; ++i) {
          var sp = at.span(i);
          for (var t = sp[0]; t < sp[1] && t < differs.length; ++t)
            if (differs[t]) { ctx.fillStyle = LOOK.colour; ctx.fillRect(i, r.y + r.h / 2, 1, r.h / 2); break; }
        }
        if (first >= 0) {
          var x = at.column(first);
          if (x >= 0 && x < w) { ctx.fillStyle = LOOK.mark; ctx.fillRect(x - 1, 0, 3, r.y + r.h); }
        }
      } };
  }

  // A second run opened: read and unpacked once, compared once, and shown.
  var picture = null;
  function open(textOfPage, name) {
    var r, columns;
    try {
      r = readPage(textOfPage); columns = unpack(r);
    } catch (e) {
      notice(name + " was not opened: " + e.message);
      return;
    }
    if (!other) legendEntry(document.getElementById("legend"), swatch(LOOK.colour, LOOK.dash),
      "the second run: its path, and its animat as a dashed ring");
    other = { run: r, columns: columns, same: sameWorld(world, r.world), name: name };
    show();
  }
  // The second run's animat that stands beside the selected one, compared and shown.
  function show() {
    var r = other.run, name = other.name, a = animat < other.columns.animats ? animat : 0;
    var entry = r.animats ? r.animats[a] || {} : {};
    other.series = series(other.columns, a);
    other.phased = entry.phases !== undefined ? !!entry.phases : !!(r.brain && r.brain.phases);
    if (row) timeline.remove(row);
    picture = pathPicture();
    row = null; first = -1; differs = null;
    if (!other.same) {
      say("The second run (" + name + ") is of another world (" + r.world.name +
        "): only its path is shown.");
    } else {
      var what = compareRuns();
      say(first < 0 ? "No difference: the runs agree on every tick." :
        "The runs differ from tick " + first + ": " + what.join(", ") + ".");
      row = timelineRow();
      timeline.add(row);
    }
    redraw();
  }
  function openFile(file) {
    var reader = new FileReader();
    reader.onload = function () { open(String(reader.result), file.name); };
    reader.onerror = function () { notice(file.name + " could not be read"); };
    reader.readAsText(file);
  }
  var input = document.getElementById("compare-file");
  input.addEventListener("change", function () {
    if (input.files.length) openFile(input.files[0]);
    input.value = "";
  });
  document.addEventListener("dragover", function (e) { e.preventDefault(); });
  document.addEventListener("drop", function (e) {
    e.preventDefault();
    if (e.dataTransfer && e.dataTransfer.files.length) openFile(e.dataTransfer.files[0]);
  });

  return {
    choose: function () { input.click(); },
    // Over the arena: its path, and its animat on the tick shown as a dashed ring with
    // a nose, so that it is not taken for this run's.
    draw: function (t) {
      if (!other) return;
      var w = other.run.world, c = other.series;
      if (showPaths) {
        g.globalAlpha = 0.8;
        g.drawImage(picture, sx(0), sy(w.depth), w.width * cam.s, w.depth * cam.s);
        g.globalAlpha = 1;
      }
      if (!other.same || t >= other.run.ticks) return;
      var x = sx(c.X[t]), y = sy(c.Y[t]), h = c.H[t] * Math.PI / 180;
      var rad = Math.max(6, w.animat.radius * cam.s);
      g.strokeStyle = LOOK.colour; g.lineWidth = 3; g.setLineDash([4, 3]);
      g.beginPath(); g.arc(x, y, rad, 0, 2 * Math.PI); g.stroke(); g.setLineDash([]);
      g.beginPath(); g.moveTo(x, y); g.lineTo(x + Math.cos(h) * rad * 1.7, y - Math.sin(h) * rad * 1.7);
      g.stroke();
    },
    jump: function () {
      if (!other) notice("no second run opened");
      else if (first < 0) notice(other.same ? "no difference" : "another world: not compared");
      else { pause(); go(first); }
    },
    first: function () { return first; },
    // Another animat selected.
    refresh: function () { if (other) show(); }
  };
})();
