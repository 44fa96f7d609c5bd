// The packed slice as the native side sends it, read in plain JavaScript so that the page and
// the end-to-end cases read it the same way.
//
// A head of width, height and band count, each band's rows and length (little-endian 32-bit
// words), then each band as one zlib stream of its pixels in runs: a word with the top bit set
// repeats the next word that many times, any other word is followed by that many pixels. A
// desktop's runs inflate and expand far faster than its raw rows would.

/**
 * Inflates one band, giving up as soon as it passes `limit` bytes: a band that inflates past what
 * its pixels can take is broken, and inflating it whole could take the web process's memory.
 * @param {Uint8Array<ArrayBuffer>} bytes
 * @param {number} limit
 * @returns {Promise<ArrayBuffer>}
 */
export async function inflate(bytes, limit) {
  const reader = new Blob([bytes]).stream().pipeThrough(new DecompressionStream("deflate")).getReader();
  const chunks = [];
  let total = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    total += value.byteLength;
    if (total > limit) {
      await reader.cancel().catch(() => undefined);
      throw new Error("Overlay slice band inflates past its size");
    }
    chunks.push(value);
  }
  const out = new Uint8Array(total);
  let at = 0;
  for (const c of chunks) {
    out.set(c, at);
    at += c.byteLength;
  }
  return out.buffer;
}

/**
 * Expands one band's words into `out`; false when they do not fill it exactly.
 * @param {Uint32Array} words
 * @param {Uint32Array} out
 * @returns {boolean}
 */
export function expandRuns(words, out) {
  let i = 0;
  let o = 0;
  while (i < words.length) {
    const w = words[i++];
    if (w & 0x80000000) {
      const n = w & 0x7fffffff;
      if (i >= words.length || o + n > out.length) return false;
      out.fill(words[i++], o, o + n);
      o += n;
    } else {
      if (w === 0 || i + w > words.length || o + w > out.length) return false;
      out.set(words.subarray(i, i + w), o);
      i += w;
      o += w;
    }
  }
  return o === out.length;
}

/**
 * The slice's pixels (RGBA, one 32-bit word each) from a body that holds it from byte `from` on.
 * @param {ArrayBuffer} body
 * @param {number} [from]
 * @param {(bytes: Uint8Array<ArrayBuffer>, limit: number) => Promise<ArrayBuffer>} [unpack]
 * @returns {Promise<{ width: number; height: number; pixels: Uint32Array<ArrayBuffer> }>}
 */
export async function unpackSlice(body, from = 0, unpack = inflate) {
  const tooShort = () => new Error("Overlay slice answer is too short");
  if (body.byteLength < from + 12) throw tooShort();
  const head = new DataView(body, from);
  const width = head.getUint32(0, true);
  const height = head.getUint32(4, true);
  const count = head.getUint32(8, true);
  if (width === 0 || height === 0 || count === 0 || head.byteLength < 12 + count * 8) throw tooShort();
  const bands = [];
  let y = 0;
  let at = from + 12 + count * 8;
  for (let i = 0; i < count; i++) {
    const rows = head.getUint32(12 + i * 8, true);
    const bytes = head.getUint32(16 + i * 8, true);
    bands.push({ y, rows, at, bytes });
    y += rows;
    at += bytes;
  }
  if (y !== height || at > body.byteLength) throw tooShort();
  const pixels = new Uint32Array(width * height);
  await Promise.all(
    bands.map(async (b) => {
      // At worst a pixel costs two words (a literal run of one): past that the band cannot fit.
      const words = await unpack(new Uint8Array(body, b.at, b.bytes), b.rows * width * 8);
      if (words.byteLength % 4 !== 0) throw tooShort();
      if (!expandRuns(new Uint32Array(words), pixels.subarray(b.y * width, (b.y + b.rows) * width))) throw tooShort();
    }),
  );
  return { width, height, pixels };
}
