// The herd's pixels: the pictures of the other animats laid into an image of the view's
// device pixels.  A picture is a list of entries of two 32-bit words each, the place of
// one of its pixels that show (row << 16 | column) and its colour as the image holds it
// (red, green, blue and alpha bytes: alpha in the top byte of a little-endian word, as
// on every machine a browser runs on and in WebAssembly's memory always).  Its opaque
// pixels come first and are copied as they are, then the others, each laid "over" what
// lies beneath as the canvas would: alpha s's plus what shows of d's, each colour the
// two weighted by them, neither premultiplied.
//
// A picture wholly in the image is laid by a small WebAssembly function assembled here
// from its instructions (a loop of script over typed arrays takes three to four times as
// long a pixel), from a copy of its entries in the function's memory, each place made
// the pixel's offset in an image of this width; the image lies at the start of the same
// memory.  A picture across the image's edges, or any picture where the browser runs no
// WebAssembly, is laid by the same loop in script, pixels outside the image left out.
var herdPixels = (function () {
  // ---- The function, lay(corner, from, soft, to): the entries from byte `from` to
  // `soft` copied, those from `soft` to `to` laid over, each at the image's pixel
  // `corner` plus its offset.
  function assemble() {
    var I32 = 0x7f, F64 = 0x7c, VOID = 0x40;
    var BLOCK = 0x02, LOOP = 0x03, IF = 0x04, ELSE = 0x05, END = 0x0b, BR = 0x0c, BR_IF = 0x0d,
      CALL = 0x10, GET = 0x20, SET = 0x21, TEE = 0x22, LOAD = 0x28, STORE = 0x36,
      CONST = 0x41, F64_CONST = 0x44, EQZ = 0x45, GE_U = 0x4f, ADD = 0x6a,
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
    // lay(...), locals at (the pixel's byte), colour and under.
    var corner = 0, from = 1, soft = 2, to = 3, at = 4, colour = 5, under = 6;
    // One loop over the entries up to `end`, `put` storing each.
    function entries(end, put) {
      return [].concat([BLOCK, VOID, LOOP, VOID, GET, from, GET, end, GE_U, BR_IF, 1,
        GET, corner, GET, from, LOAD, 2, 0, ADD], i32(2), [SHL, SET, at,
        GET, from, LOAD, 2, 4, SET, colour], put, [GET, from], i32(8), [ADD, SET, from, BR, 0,
        END, END]);
    }
    var copy = [GET, at, GET, colour, STORE, 2, 0];
    var laid = [GET, at, LOAD, 2, 0, TEE, under, EQZ, IF, VOID, GET, at, GET, colour, STORE, 2, 0,
      ELSE, GET, at, GET, colour, GET, under, CALL, 1, STORE, 2, 0, END];
    var lay = [].concat(entries(soft, copy), entries(to, laid), [END]);
    var bytes = [0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00].concat(
      section(1, [[0x60].concat(vec([[I32], [I32], [I32], [I32]]), [0]),
        [0x60, 2, I32, I32, 1, I32]]),
      section(2, [[].concat(text("m"), text("memory"), [0x02, 0x00, 1])]),
      section(3, [[0], [1]]),
      section(7, [[].concat(text("lay"), [0x00, 0])]),
      section(10, [vec([[3, I32]]).concat(lay), vec([[3, I32], [1, F64]]).concat(over)]
        .map(function (body) { return uleb(body.length).concat(body); })));
    return new Uint8Array(bytes);
  }

  // ---- The same in script, over a picture's own entries: (left, top) its corner.
  function over(s, d) {
    var sa = s >>> 24, k = (d >>> 24) * (255 - sa), den = sa * 255 + k, inv = 1 / den;
    return Math.floor((den + 127) / 255) << 24 | mix(s, d, sa, k, inv, 0) |
      mix(s, d, sa, k, inv, 8) | mix(s, d, sa, k, inv, 16);
  }
  function mix(s, d, sa, k, inv, at) {
    return Math.floor((((s >>> at) & 255) * sa * 255 + ((d >>> at) & 255) * k) * inv + 0.5) << at;
  }
  function layInScript(cells, from, soft, to, left, top) {
    for (var j = from; j < to; ++j) {
      var xy = cells[2 * j], x = left + (xy & 0xffff), y = top + (xy >>> 16);
      if (x < 0 || y < 0 || x >= width || y >= height) continue;
      var at = y * width + x, v = cells[2 * j + 1];
      pixels[at] = j < soft || pixels[at] === 0 ? v : over(v, pixels[at]);
    }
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
  var width = 0, height = 0, image = null, pixels = null, used = 0, era = 0;
  function room(bytes) {
    if (bytes <= buffer.byteLength) return;
    var pages = Math.ceil((bytes - buffer.byteLength) / PAGE) + (buffer.byteLength / PAGE >> 1);
    if (wasm) { memory.grow(pages); buffer = memory.buffer; } else buffer = new ArrayBuffer(bytes);
    words = new Int32Array(buffer);
    if (image) views();
  }
  function views() {
    image = new ImageData(new Uint8ClampedArray(buffer, 0, width * height * 4), width, height);
    pixels = new Int32Array(buffer, 0, width * height);
  }
  // A picture's entries in the memory, made for this width: their first byte.  Past
  // KEPT bytes of them (a long zoom makes many sizes), those laid from then on are copied
  // in afresh over the others.
  var KEPT = 1 << 25;
  function place(picture) {
    var cells = picture.cells;
    if (picture.era !== era) {
      if (used + cells.byteLength > width * height * 4 + KEPT) { ++era; used = width * height * 4; }
      room(used + cells.byteLength);
      picture.at = used; picture.era = era; used += cells.byteLength;
      for (var j = 0, w = picture.at >> 2; j < cells.length; j += 2, w += 2) {
        words[w] = (cells[j] >>> 16) * width + (cells[j] & 0xffff); words[w + 1] = cells[j + 1];
      }
    }
    return picture.at;
  }
  return {
    // The image, and its pixels as 32-bit words.
    image: function () { return image; }, pixels: function () { return pixels; },
    // The image made `w` x `h` pixels, all clear.
    size: function (w, h) {
      if (w === width && h === height && image) return;
      width = w; height = h; ++era; used = w * h * 4;
      room(used); views(); pixels.fill(0);
    },
    // Entries `from` to `soft` and `soft` to `to` of `picture` (an object with its
    // entries as `cells`, an Int32Array) laid with its corner at pixel (left, top);
    // `whole` when the picture lies wholly in the image.
    lay: function (picture, from, soft, to, left, top, whole) {
      if (!wasm || !whole) { layInScript(picture.cells, from, soft, to, left, top); return; }
      var at = place(picture);
      lay(top * width + left, at + 8 * from, at + 8 * soft, at + 8 * to);
    },
    wasm: wasm };
})();
