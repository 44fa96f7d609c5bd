// The page shows its notices as its own dialog. A case that wants them as a list runs this
// script in the page: each notice's text is pushed to window[name] as it opens, and it is
// dismissed, so it covers nothing the case goes on to click.
export function collectNotices(name) {
  return `
    window[${JSON.stringify(name)}] = [];
    if (!window.__noticeWatch) {
      window.__noticeWatch = new Set();
      const take = () => {
        for (const d of document.querySelectorAll('[data-testid=notice-dialog]')) {
          if (d.dataset.seen) continue;
          d.dataset.seen = '1';
          const text = d.querySelector('[data-testid=notice-text]')?.textContent ?? '';
          for (const list of window.__noticeWatch) (window[list] = window[list] || []).push(text);
          d.querySelector('[data-testid=notice-ok]')?.click();
        }
      };
      new MutationObserver(take).observe(document.body, { childList: true, subtree: true });
    }
    window.__noticeWatch.add(${JSON.stringify(name)});`;
}
