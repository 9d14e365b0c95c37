// The herd's pixels: the pictures of the other animats laid into an image of the view's
// device pixels.  The image and the pictures' pixels share one memory, and a small
// routine lays a picture over what lies there: a WebAssembly function assembled here from
// its instructions (a script's loop over typed arrays takes three to four times as long
// for each pixel), or, where the browser runs no WebAssembly, the same loop in script.
//
// A picture is a list of entries of two 32-bit words each: its pixel's place in the
// picture (row << 16 | column) and its colour as the image holds it (red, green, blue and
// alpha bytes, so alpha in the top byte of a little-endian word, which WebAssembly's
// memory always is).  Its opaque pixels come first and are copied as they are, then the
// others that show, each laid "over" what lies beneath as the canvas would: alpha s's
// plus what shows of d's, each colour the two weighted by them, neither premultiplied.
// Pixels outside the image are left out, so a picture may stand across its edges.
var herdPixels = (function () {
  // ---- The routine, lay(left, top, from, soft, to, width, height): the entries from
  // byte `from` to `soft` copied, those from `soft` to `to` laid over, each at (left,
  // top) plus its place, in an image of `width` x `height` pixels at byte 0.
  function assemble() {
    var I32 = 0x7f, F64 = 0x7c, VOID = 0x40;
    var BLOCK = 0x02, LOOP = 0x03, IF = 0x04, ELSE = 0x05, END = 0x0b, BR = 0x0c, BR_IF = 0x0d,
      CALL = 0x10, GET = 0x20, SET = 0x21, TEE = 0x22, LOAD = 0x28, STORE = 0x36,
      CONST = 0x41, F64_CONST = 0x44, EQZ = 0x45, LT_U = 0x49, GE_U = 0x4f, ADD = 0x6a,
      SUB = 0x6b, MUL = 0x6c, DIV_U = 0x6e, AND = 0x71, OR = 0x72, SHL = 0x74, SHR_U = 0x76,
      F64_ADD = 0xa0, F64_MUL = 0xa2, F64_DIV = 0xa3, TRUNC_U = 0xab, CONVERT_U = 0xb8;
    function uleb(n) { var out = []; do { var b = n & 127; n >>>= 7; out.push(n ? b | 128 : b); } while (n); return out; }
    function sleb(n) {
      var out = [];
      for (;;) {
        var b = n & 127; n >>= 7;
        if ((n === 0 && !(b & 64)) || (n === -1 && (b & 64))) { out.push(b); return out; }
        out.push(b | 128);
      }
    }
    function f64(x) {
      var b = new DataView(new ArrayBuffer(8)); b.setFloat64(0, x, true);
      return Array.from(new Uint8Array(b.buffer));
    }
    function i32(n) { return [CONST].concat(sleb(n)); }
    function vec(items) { return uleb(items.length).concat([].concat.apply([], items)); }
    function section(id, items) { var body = vec(items); return [id].concat(uleb(body.length), body); }
    function text(s) { return vec(s.split("").map(function (c) { return [c.charCodeAt(0)]; })); }
    // over(s, d), locals sa, k, den (the new alpha times 255) and inv (1 / den).
    var s = 0, d = 1, sa = 2, k = 3, den = 4, inv = 5;
    function channel(at) {
      return [GET, s].concat(i32(at), [SHR_U], i32(255), [AND, GET, sa, MUL], i32(255), [MUL,
        GET, d], i32(at), [SHR_U], i32(255), [AND, GET, k, MUL, ADD, CONVERT_U, GET, inv, F64_MUL,
        F64_CONST], f64(0.5), [F64_ADD, TRUNC_U], i32(at), [SHL]);
    }
    var over = [].concat([GET, s], i32(24), [SHR_U, SET, sa, GET, d], i32(24), [SHR_U], i32(255),
      [GET, sa, SUB, MUL, SET, k, GET, sa], i32(255), [MUL, GET, k, ADD, SET, den,
      F64_CONST], f64(1), [GET, den, CONVERT_U, F64_DIV, SET, inv, GET, den], i32(127), [ADD],
      i32(255), [DIV_U], i32(24), [SHL], channel(0), [OR], channel(8), [OR], channel(16), [OR, END]);
    // lay(...), locals xy, x, y, at (the pixel's byte), colour and under.
    var left = 0, top = 1, from = 2, soft = 3, to = 4, width = 5, height = 6;
    var xy = 7, x = 8, y = 9, at = 10, colour = 11, under = 12;
    // One loop over the entries up to `end`, `put` storing each that falls in the image.
    function entries(end, put) {
      return [].concat([BLOCK, VOID, LOOP, VOID, GET, from, GET, end, GE_U, BR_IF, 1,
        GET, from, LOAD, 2, 0, TEE, xy], i32(0xffff), [AND, GET, left, ADD, TEE, x, GET, width, LT_U,
        GET, xy], i32(16), [SHR_U, GET, top, ADD, TEE, y, GET, height, LT_U, AND, IF, VOID,
        GET, y, GET, width, MUL, GET, x, ADD], i32(2), [SHL, SET, at,
        GET, from, LOAD, 2, 4, SET, colour], put, [END, GET, from], i32(8), [ADD, SET, from, BR, 0,
        END, END]);
    }
    var copy = [GET, at, GET, colour, STORE, 2, 0];
    var laid = [GET, at, LOAD, 2, 0, TEE, under, EQZ, IF, VOID, GET, at, GET, colour, STORE, 2, 0,
      ELSE, GET, at, GET, colour, GET, under, CALL, 1, STORE, 2, 0, END];
    var lay = [].concat(entries(soft, copy), entries(to, laid), [END]);
    var bytes = [0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00].concat(
      section(1, [[0x60].concat(vec([[I32], [I32], [I32], [I32], [I32], [I32], [I32]]), [0]),
        [0x60, 2, I32, I32, 1, I32]]),
      section(2, [[].concat(text("m"), text("memory"), [0x02, 0x00, 1])]),
      section(3, [[0], [1]]),
      section(7, [[].concat(text("lay"), [0x00, 0])]),
      section(10, [vec([[6, I32]]).concat(lay), vec([[3, I32], [1, F64]]).concat(over)]
        .map(function (body) { return uleb(body.length).concat(body); })));
    return new Uint8Array(bytes);
  }

  // ---- The same in script, for a browser without WebAssembly.
  function layInScript(words) {
    function over(s, d) {
      var sa = s >>> 24, k = (d >>> 24) * (255 - sa), den = sa * 255 + k, inv = 1 / den;
      function mix(at) {
        return Math.floor((((s >>> at) & 255) * sa * 255 + ((d >>> at) & 255) * k) * inv + 0.5) << at;
      }
      return Math.floor((den + 127) / 255) << 24 | mix(0) | mix(8) | mix(16);
    }
    return function (left, top, from, soft, to, width, height) {
      var into = words(), j, end;
      for (j = from >> 2, end = to >> 2; j < end; j += 2) {
        var xy = into[j], x = left + (xy & 0xffff), y = top + (xy >>> 16);
        if (x < 0 || y < 0 || x >= width || y >= height) continue;
        var at = y * width + x, v = into[j + 1];
        into[at] = 4 * j < soft || into[at] === 0 ? v : over(v, into[at]);
      }
    };
  }

  // ---- The memory: the image at byte 0, the pictures after it, each copied in when
  // first laid since the image took its size.
  var PAGE = 65536, memory, lay, wasm = typeof WebAssembly === "object";
  if (wasm) {
    try {
      memory = new WebAssembly.Memory({ initial: 1 });
      lay = new WebAssembly.Instance(new WebAssembly.Module(assemble()), { m: { memory: memory } })
        .exports.lay;
    } catch (e) { wasm = false; }
  }
  var buffer = wasm ? memory.buffer : new ArrayBuffer(PAGE), words = new Int32Array(buffer);
  if (!wasm) lay = layInScript(function () { return words; });
  var width = 0, height = 0, image = null, pixels = null, used = 0, era = 0;
  function room(bytes) {
    if (bytes <= buffer.byteLength) return;
    var pages = Math.ceil((bytes - buffer.byteLength) / PAGE) + (buffer.byteLength / PAGE >> 1);
    if (wasm) { memory.grow(pages); buffer = memory.buffer; } else {
      var larger = new ArrayBuffer(buffer.byteLength + pages * PAGE);
      new Int32Array(larger).set(words); buffer = larger;
    }
    words = new Int32Array(buffer);
    if (image) size(width, height);
  }
  // The image made `w` x `h` pixels, all clear; the pictures copied in again as laid.
  function size(w, h) {
    if (w !== width || h !== height) { width = w; height = h; ++era; used = w * h * 4; room(used); }
    image = new ImageData(new Uint8ClampedArray(buffer, 0, w * h * 4), w, h);
    pixels = new Int32Array(buffer, 0, w * h);
  }
  // A picture, its entries `cells` (see above), in the memory: its first byte.  Past
  // KEPT bytes of pictures (a long zoom makes many sizes), those laid from then on are
  // copied in afresh over the others.
  var KEPT = 1 << 25;
  function place(picture) {
    if (picture.era !== era) {
      if (used + picture.cells.byteLength > width * height * 4 + KEPT) { ++era; used = width * height * 4; }
      room(used + picture.cells.byteLength);
      picture.at = used; picture.era = era; used += picture.cells.byteLength;
      words.set(picture.cells, picture.at >> 2);
    }
    return picture.at;
  }
  return {
    // The image, its pixels as 32-bit words, and the image sized afresh.
    image: function () { return image; }, pixels: function () { return pixels; },
    size: function (w, h) { if (w !== width || h !== height || !image) { size(w, h); pixels.fill(0); } },
    // Entries `from` to `soft` and `soft` to `to` of `picture` laid with its corner at
    // (left, top).
    lay: function (picture, from, soft, to, left, top) {
      var at = place(picture);
      lay(left, top, at + 8 * from, at + 8 * soft, at + 8 * to, width, height);
    },
    wasm: wasm };
})();
