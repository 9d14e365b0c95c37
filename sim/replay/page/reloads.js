// ---- A live run's reloads (the replay's "reloads", which a growing run adds to): a row
// under the timeline with a mark at each tick where a new version of a brain's library
// took over (its build id's first digits beside it where there is room), or where one
// was refused or rolled back.
function reloadMarks() { return run.reloads || []; }
var reloadRow = null;
function showReloads() {
  if (reloadRow || !reloadMarks().length) return;
  reloadRow = { name: "reloads", height: 14, draw: function (ctx, r, scale) {
    var w = scale.width(), lastEnd = -1;
    ctx.font = "10px sans-serif";
    reloadMarks().forEach(function (m) {
      var x = scale.column(m.tick);
      if (x < 0 || x >= w) return;
      ctx.fillStyle = m.text ? MARKS.end : "#009e73";
      ctx.fillRect(x, r.y, 2, r.h);
      var label = m.text ? "refused" : (m.build || "").slice(0, 7);
      if (x + 4 > lastEnd && label) {
        ctx.fillStyle = "#222"; ctx.fillText(label, x + 4, r.y + 10);
        lastEnd = x + 4 + ctx.measureText(label).width + 4;
      }
    });
  } };
  timeline.add(reloadRow);
}
showReloads();
grown.push(showReloads);
// The line a reload's mark carries, for the tick shown: what took over, or why not.
function reloadAt(t) {
  var marks = reloadMarks();
  for (var i = marks.length - 1; i >= 0; --i)
    if (marks[i].tick === t)
      return marks[i].text || "a new version took over here (build " + marks[i].build + ")";
  return "";
}
