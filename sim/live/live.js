// The live view's part of the replay page, which the live server puts after the page's
// own script: the run's controls in the page's bar (pause and resume, a step, the speed,
// a restart from tick 0, "save replay"), and the run's socket, which brings the run's
// state and its new ticks.  The ticks are handed to the page (zelkReplay.grow), whose
// timeline and views grow with them while the page stays loaded; a fresh run (a
// restart) loads the page again.
"use strict";
(function () {
  var replay = window.zelkReplay;
  // The run whose ticks the page holds, as the server wrote it in.
  var generation = Number(document.currentScript.dataset.generation);
  // The token came in this page's address; every request and the socket carry it.
  var token = new URLSearchParams(location.search).get("token") || "";
  var state = null, waiting = [], timer = null, cost = 0;
  // The run's latest tick, unless the address names one; the page follows the latest
  // while it shows it.
  if (!/(^#|&)tick=/.test(location.hash)) replay.go(replay.ticks - 1);

  // ---- The controls, after the page's own in its bar.
  var bar = document.getElementById("bar");
  function add(tag, id, label, title) {
    var e = bar.appendChild(document.createElement(tag));
    e.id = id;
    if (label) e.textContent = label;
    if (title) e.title = title;
    return e;
  }
  add("span", "l-run", "run:").style.marginLeft = "12px";
  var pauseButton = add("button", "l-pause", "pause", "pause or resume the run");
  add("button", "l-step", "step", "the run one tick on");
  var rate = add("select", "l-rate", "", "the run's speed in ticks a second");
  [5, 10, 30, 60, 120, 0].forEach(function (v) {
    var o = rate.appendChild(document.createElement("option"));
    o.value = v;
    o.textContent = v ? v + " ticks/s" : "as fast as it goes";
    o.selected = v === 30;
  });
  add("button", "l-restart", "restart", "a fresh world and brain from tick 0");
  add("button", "l-save", "save replay", "write the run so far as a replay page");
  // What a rebuilt brain library does once it has run its first ticks.
  var onReload = add("select", "l-reload", "", "what a rebuilt brain does once it has proven itself");
  [["continue", "new brain takes over"], ["restart", "new brain restarts the run"]].forEach(function (m) {
    var o = onReload.appendChild(document.createElement("option"));
    o.value = m[0];
    o.textContent = m[1];
  });
  var status = add("span", "l-status", "connecting");
  status.setAttribute("role", "status");
  var said = add("span", "l-notice");
  said.style.fontSize = "12px";

  var sock = new WebSocket("ws://" + location.host + "/socket?token=" + encodeURIComponent(token));
  function send(message) { if (sock.readyState === 1) sock.send(JSON.stringify(message)); }
  pauseButton.onclick = function () { send({ kind: state && state.paused ? "resume" : "pause" }); };
  document.getElementById("l-step").onclick = function () { send({ kind: "step" }); };
  rate.onchange = function () { send({ kind: "speed", rate: parseFloat(rate.value) }); };
  document.getElementById("l-restart").onclick = function () { send({ kind: "restart" }); };
  document.getElementById("l-save").onclick = function () { send({ kind: "save" }); };
  onReload.onchange = function () { send({ kind: "reload", mode: onReload.value }); };

  // ---- The run's ticks, handed to the page in batches: at most one every tenth of a
  // second, and never more often than four times what the last one cost, so that a fast
  // run of many ticks leaves the page time to be used.
  function later() {
    if (timer === null) timer = setTimeout(apply, Math.max(100, 4 * cost));
  }
  function apply() {
    timer = null;
    var list = waiting, start = performance.now();
    waiting = [];
    if (!replay.grow(list)) { location.reload(); return; } // it does not follow on
    cost = performance.now() - start;
    document.body.dataset.shown = generation + ":" + replay.ticks;
  }

  sock.onmessage = function (e) {
    var m = JSON.parse(e.data);
    if (m.generation !== generation) { // a fresh run: the page is loaded again to show it
      sock.onmessage = null;
      location.reload();
      return;
    }
    if (m.kind === "ticks") {
      waiting.push(m);
      later();
      return;
    }
    state = m;
    document.body.dataset.ticks = state.ticks;
    document.body.dataset.paused = state.paused ? "1" : "0";
    status.textContent = state.ticks + " ticks made" + (state.ended ? " \u00b7 ended" +
      (state.end ? ": " + state.end : "") : state.paused ? " \u00b7 paused" : "");
    said.textContent = state.notice;
    pauseButton.textContent = state.paused ? "resume" : "pause";
    if (String(state.rate) !== rate.value) rate.value = String(state.rate);
    if (state.reload && state.reload !== onReload.value) onReload.value = state.reload;
    document.body.dataset.reloads = state.reloads;
  };
  sock.onclose = function () { status.textContent = "the run's server is gone"; };

  // For tests and tools: the run's requests by name, and its state as last told.
  window.zelkLive = { send: send, state: function () { return state; },
    generation: function () { return generation; } };
})();
