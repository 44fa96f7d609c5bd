import { send } from "./transport";

export type InvokeArgs = Record<string, unknown>;

/** Plain text of a rejection from the channel (WebKit hands an Error; callers expect the text). */
function rejectionText(reason: unknown): string {
  if (typeof reason === "string") return reason;
  if (reason instanceof Error) return reason.message;
  if (reason && typeof reason === "object" && typeof (reason as { message?: unknown }).message === "string") {
    return (reason as { message: string }).message;
  }
  return String(reason);
}

/**
 * Calls a native command or a shell service operation ("plugin:<service>|<op>").
 * Resolves with the parsed JSON answer; rejects with the plain error text.
 */
export async function invoke<T = unknown>(name: string, args: InvokeArgs = {}): Promise<T> {
  let answer: unknown;
  try {
    answer = await send(JSON.stringify({ name, args }));
  } catch (reason) {
    throw rejectionText(reason);
  }
  if (typeof answer !== "string") return answer as T;
  if (answer === "") return null as T;
  return JSON.parse(answer) as T;
}

/** URL of a local file under the shell's asset scheme; the shell serves none, it only names the file. */
export function convertFileSrc(path: string): string {
  return `asset://localhost/${encodeURIComponent(path)}`;
}
