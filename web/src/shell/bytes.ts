// Raw bodies through the shell's scheme: image bytes never cross the command channel as JSON
// number lists, which cost about four characters a byte each way.
const ORIGIN = "vorn://localhost";
/** Where capture results name their parked PNG; nothing else is fetched for a result. */
export const CAPTURE_BYTES_PREFIX = `${ORIGIN}/__capture/`;

// The scheme answers failures with the error text as body; callers get that text, as from invoke.
async function failureText(res: Response): Promise<string> {
  const body = await res.text().catch(() => "");
  return body || `request failed with status ${res.status}`;
}

async function request(url: string, init?: RequestInit): Promise<Response> {
  let res: Response;
  try {
    res = await fetch(url, init);
  } catch (err) {
    throw err instanceof Error ? err.message : String(err);
  }
  if (!res.ok) throw await failureText(res);
  return res;
}

function post(route: string, bytes: Uint8Array): Promise<Response> {
  return request(`${ORIGIN}${route}`, {
    method: "POST",
    body: bytes as unknown as BodyInit,
    headers: { "Content-Type": "application/octet-stream" },
  });
}

/** POSTs the bytes to a "/__<service>/<op>" route; resolves with the answer's text. */
export async function postBytes(route: string, bytes: Uint8Array): Promise<string> {
  return (await post(route, bytes)).text();
}

/** WebP of an image by the program's own encoder (the web view's canvas has none), at quality 1..100. */
export async function encodeWebpNatively(image: Uint8Array, quality: number): Promise<Uint8Array> {
  const res = await post(`/__capture/encode_webp?quality=${Math.round(quality)}`, image);
  return new Uint8Array(await res.arrayBuffer());
}

/** The PNG a capture result names by `bytesUrl`; the native side hands each out once. */
export async function fetchCaptureBytes(url: string): Promise<Uint8Array> {
  if (!url.startsWith(CAPTURE_BYTES_PREFIX)) throw `not a capture bytes URL: ${url}`;
  const res = await request(url);
  return new Uint8Array(await res.arrayBuffer());
}

/**
 * A capture result with its bytes in `data`: one that names them by `bytesUrl` is fetched,
 * any other is answered as it is.
 */
export async function withCaptureBytes<T>(result: T): Promise<T> {
  const r = result as { bytesUrl?: unknown; data?: unknown } | null;
  if (!r || typeof r !== "object" || typeof r.bytesUrl !== "string" || (r.data !== undefined && r.data !== null)) return result;
  const { bytesUrl, ...rest } = r;
  return { ...rest, data: await fetchCaptureBytes(bytesUrl as string) } as T;
}

/** The program's own clipboard writer (xclip, then the shell's clipboard) with the file as body. */
export async function writeImageToClipboardNatively(bytes: Uint8Array): Promise<void> {
  await postBytes("/__capture/write_image_to_clipboard", bytes);
}

/** Holds the bytes natively for one command that names them by the answered URL (auto-save). */
export async function parkBytes(bytes: Uint8Array): Promise<string> {
  return postBytes("/__capture/park", bytes);
}
