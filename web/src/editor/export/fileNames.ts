const two = (n: number) => String(n).padStart(2, "0");

export function timestampedFileName(prefix = "screenshot", extension = "png", now: Date = new Date()): string {
  const date = `${String(now.getFullYear()).padStart(4, "0")}-${two(now.getMonth() + 1)}-${two(now.getDate())}`;
  const time = `${two(now.getHours())}-${two(now.getMinutes())}-${two(now.getSeconds())}`;
  return `${prefix}_${date}_${time}.${extension}`;
}

export function withExtension(name: string, extension: string): string {
  return name.toLowerCase().endsWith(`.${extension}`) ? name : `${name}.${extension}`;
}

/** The file name a download lands under, directly inside the Downloads folder. */
export function downloadFileName(name: string | undefined, format: string, now: Date = new Date()): string {
  const base = name && /\S/.test(name) ? name : timestampedFileName("vornscreenshot", format, now);
  return withExtension(base.replace(/\//g, "-"), format);
}

export function dataUrlToBytes(dataUrl: string): Uint8Array {
  const comma = typeof dataUrl === "string" ? dataUrl.indexOf(",") : -1;
  // Only data:<mime>;base64,<payload>; an empty payload would become an empty file.
  if (comma < 0 || !/^data:[^;,]+;base64$/i.test(dataUrl.slice(0, comma))) {
    throw new Error("Not a Base64 data URL");
  }
  if (comma + 1 >= dataUrl.length) throw new Error("The exported image is empty");
  const bin = atob(dataUrl.slice(comma + 1));
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}
