// The page's own notices and questions: a modal dialog drawn in the page, titled with the
// program's name. Unlike `window.alert` it never stops the page's script, so hotkeys, hand-offs
// and library saves go on while one is open.

export const NOTICE_TITLE = "Vorn Screenshot";

export interface Notice {
  id: number;
  kind: "notice" | "question";
  title: string;
  text: string;
  /** The answer: true for OK (or Yes), false for Cancel. */
  answer(ok: boolean): void;
}

type Listener = (list: readonly Notice[]) => void;

/** The notices waiting to be read, first shown first. */
export class NoticeQueue {
  private list: Notice[] = [];
  private nextId = 1;
  private readonly listeners = new Set<Listener>();

  current(): readonly Notice[] {
    return this.list;
  }

  subscribe(listener: Listener): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  /** Shows `text`; resolves once the user has dismissed it. */
  notify(text: string): Promise<void> {
    return this.add("notice", NOTICE_TITLE, text).then(() => undefined);
  }

  /** Asks `text` with OK and Cancel; resolves true for OK. */
  ask(text: string, title = NOTICE_TITLE): Promise<boolean> {
    return this.add("question", title, text);
  }

  private add(kind: Notice["kind"], title: string, text: string): Promise<boolean> {
    return new Promise<boolean>((resolve) => {
      const id = this.nextId++;
      const notice: Notice = {
        id,
        kind,
        title,
        text: String(text),
        answer: (ok) => {
          if (!this.list.some((n) => n.id === id)) return;
          this.list = this.list.filter((n) => n.id !== id);
          this.changed();
          resolve(ok);
        },
      };
      this.list = [...this.list, notice];
      // Kept in the page's log too: a notice nobody reads still says what happened.
      console.info(`[notice] ${notice.text}`);
      this.changed();
    });
  }

  private changed(): void {
    for (const l of [...this.listeners]) l(this.list);
  }
}

/** The page's one queue, drawn by `NoticeHost`. */
export const notices = new NoticeQueue();

/** The page's replacement for `window.alert`: shown in the page, the script goes on. */
export function showNotice(text: string): void {
  void notices.notify(text);
}
