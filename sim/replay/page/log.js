// The trace log: every line the brain printed, with its tick, in one list that draws
// only the lines in sight (a run of a million ticks has millions); a search that marks
// the lines that hold a text, and jumps to the next or previous of them.  In a world of
// several animats, the lines of the one selected.

var traceLog = (function () {
  var LH = 16, MAX_SPACE = 4000000; // a line's height; the tallest spacer a browser keeps
  var pane = document.getElementById("log"), rows = document.getElementById("log-rows");
  var space = document.getElementById("log-space"), input = document.getElementById("log-search");
  var logbox = document.getElementById("logbox");
  // The lines of each trace in the dictionary, and every line of the run as its tick and
  // its place in that tick's trace, in the order of their ticks.
  var lines, count = 0, TICK, LINE;
  function load() {
    lines = run.traces.map(function (t) {
      var l = t.split("\n");
      if (l.length && l[l.length - 1] === "") l.pop();
      return l;
    });
    var t;
    for (t = 0, count = 0; t < N; ++t) count += lines[step(t)[3]].length;
    TICK = new Uint32Array(count); LINE = new Uint32Array(count);
    for (t = 0, count = 0; t < N; ++t)
      for (var j = 0, n = lines[step(t)[3]].length; j < n; ++j, ++count) TICK[count] = t, LINE[count] = j;
  }
  load();
  function entry(i) { return step(TICK[i])[3]; }
  var query = "", hits = null, chosen = -1; // hits: the matching lines' indexes, in order

  // The first line whose tick is at least t (count when none is).
  function firstAt(t) {
    var lo = 0, hi = count;
    while (lo < hi) { var mid = (lo + hi) >> 1; if (TICK[mid] < t) lo = mid + 1; else hi = mid; }
    return lo;
  }
  function textOf(i) { return lines[entry(i)][LINE[i]]; }
  function isHit(i) {
    if (!hits) return true;
    var lo = 0, hi = hits.length;
    while (lo < hi) { var mid = (lo + hi) >> 1; if (hits[mid] < i) lo = mid + 1; else hi = mid; }
    return lo < hits.length && hits[lo] === i;
  }
  // Each dictionary line is tested once; the run's lines only look the answer up.
  function search(q) {
    query = q.toLowerCase(); chosen = -1;
    if (!query) { hits = null; countText(); render(); return; }
    var found = lines.map(function (l) {
      return l.map(function (s) { return s.toLowerCase().indexOf(query) >= 0; });
    });
    var n = 0, i, out;
    for (i = 0; i < count; ++i) if (found[entry(i)][LINE[i]]) ++n;
    out = new Uint32Array(n);
    for (i = 0, n = 0; i < count; ++i) if (found[entry(i)][LINE[i]]) out[n++] = i;
    hits = out; countText(); render();
  }
  function countText() {
    var n = hits ? hits.length : count;
    text("log-count", hits ? n + (n === 1 ? " match" : " matches") + " of " + count + " lines" :
      count + (count === 1 ? " line" : " lines") + " printed");
  }

  // ---- The lines in sight.  A spacer gives the list its height; past the tallest one a
  // browser keeps, the scroll position is read as a fraction of the run's lines.
  function visible() { return Math.ceil(pane.clientHeight / LH) + 1; }
  function firstShown() {
    var room = space.offsetHeight - pane.clientHeight;
    if (count * LH <= MAX_SPACE || room <= 0) return Math.floor(pane.scrollTop / LH);
    return Math.round(pane.scrollTop / room * Math.max(0, count - visible() + 1));
  }
  function scrollTo(i) { // the line i in sight, a little below the top
    var first = Math.max(0, i - 2), room = space.offsetHeight - pane.clientHeight;
    if (count * LH <= MAX_SPACE) {
      var top = pane.scrollTop / LH;
      if (i >= top && i < top + visible() - 2) return;
      pane.scrollTop = first * LH;
    } else pane.scrollTop = first / Math.max(1, count - visible() + 1) * room;
  }
  function row(i) {
    var d = document.createElement("div"), tick = d.appendChild(document.createElement("span"));
    tick.className = "t"; tick.textContent = TICK[i];
    var s = textOf(i), at = query && isHit(i) ? s.toLowerCase().indexOf(query) : -1;
    if (at < 0) d.appendChild(document.createTextNode(s));
    else {
      d.appendChild(document.createTextNode(s.slice(0, at)));
      d.appendChild(document.createElement("mark")).textContent = s.slice(at, at + query.length);
      d.appendChild(document.createTextNode(s.slice(at + query.length)));
    }
    d.className = (TICK[i] === current ? "now" : "") + (i === chosen ? " sel" : "");
    d.dataset.line = i;
    return d;
  }
  var drawn = "";
  function render() {
    if (logbox.hidden) return; // drawn when it opens
    var first = Math.min(firstShown(), Math.max(0, count - 1)), n = Math.min(visible(), count - first);
    var key = [first, n, current, chosen, query].join();
    if (key === drawn) return;
    drawn = key;
    rows.textContent = "";
    rows.style.top = pane.scrollTop + "px";
    // The lines keep their places on the scale of the spacer, less what a scaled list
    // shows of the first line.
    if (count * LH <= MAX_SPACE) rows.style.top = first * LH + "px";
    for (var i = first; i < first + n; ++i) rows.appendChild(row(i));
  }
  function resize() {
    space.style.height = Math.min(count * LH, MAX_SPACE) + "px";
    drawn = ""; render();
  }

  // ---- Going to a line, and to the next or previous match from where the tick is.
  function goLine(i) { chosen = i; pause(); go(TICK[i]); scrollTo(i); drawn = ""; render(); }
  function jump(dir) {
    var list = hits, n = list ? list.length : count, k;
    function at(k) { return list ? list[k] : k; }
    // The line to start from: the one chosen, while its tick is shown; else the tick's.
    var from = chosen >= 0 && TICK[chosen] === current ? chosen : firstAt(current) - 0.5;
    var lo = 0, hi = n;
    while (lo < hi) { var mid = (lo + hi) >> 1; if (at(mid) <= from) lo = mid + 1; else hi = mid; }
    k = dir > 0 ? lo : lo - 1;
    if (dir < 0 && k >= 0 && at(k) === from) --k;
    if (k < 0 || k >= n) {
      notice(n ? (dir > 0 ? "no later " : "no earlier ") + (list ? "match" : "trace line") :
        list ? "no line matches" : "the brain printed nothing");
      return;
    }
    goLine(at(k));
  }
  rows.addEventListener("click", function (e) {
    var d = e.target.closest("[data-line]");
    if (d) goLine(parseInt(d.dataset.line, 10));
  });
  pane.addEventListener("scroll", render);
  var searchTimer = null;
  input.addEventListener("input", function () {
    clearTimeout(searchTimer);
    searchTimer = setTimeout(function () { search(input.value); }, 120);
  });
  input.addEventListener("keydown", function (e) {
    e.stopPropagation(); // the page's keys stay out of the box
    if (e.key === "Enter") {
      e.preventDefault();
      if (input.value.toLowerCase() !== query) { clearTimeout(searchTimer); search(input.value); }
      jump(e.shiftKey ? -1 : 1);
    } else if (e.key === "Escape") input.blur();
  });
  countText();
  // The tick moved: its lines marked, and in sight (or the first line after it).
  function follow() {
    if (!count || logbox.hidden) return;
    if (!(chosen >= 0 && TICK[chosen] === current)) {
      chosen = -1;
      scrollTo(Math.min(count - 1, firstAt(current)));
    }
    render();
  }
  // The pane is opened when asked for; the arena gives it room.
  function show(on) {
    if (logbox.hidden === !on) return;
    logbox.hidden = !on; document.getElementById("b-log").setAttribute("aria-pressed", on);
    window.dispatchEvent(new Event("resize")); follow(); addressLater();
  }
  // Another animat selected: its lines, searched for what the box holds.
  function reload() {
    load(); chosen = -1;
    if (query) search(query); else countText();
    resize(); follow();
  }
  grown.push(reload); // a growing run: its new lines too
  return { resize: resize, reload: reload, jump: function (dir) { show(true); jump(dir); }, show: show,
    shown: function () { return !logbox.hidden; },
    focus: function () { show(true); input.focus(); input.select(); },
    follow: follow,
    lines: function () { return count; } };
})();
