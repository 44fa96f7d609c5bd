// The recent list mounts only the cards near view: to see every entry the page scrolls it through,
// top to bottom, as a user would, and then puts the scroll back.

// Every recent card as { id, name }, newest first; [] without a list, `onFail` when the page does
// not answer.
export function recentCards(driver, onFail = []) {
  return driver
    .executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       const list = document.querySelector('[data-testid=recent-list]');
       if (!list) return done([]);
       let box = list.parentElement;
       while (box && !/auto|scroll/.test(getComputedStyle(box).overflowY)) box = box.parentElement;
       const tops = new Map();
       const take = () => {
         for (const c of list.querySelectorAll('[data-screenshot-id]')) tops.set(c.dataset.screenshotId, { top: c.offsetTop, name: c.textContent });
       };
       // After a scroll the list mounts the cards now in view in its next render: wait (bounded)
       // until mounted cards span the visible part of the list.
       const covered = () => {
         const b = box.getBoundingClientRect(), l = list.getBoundingClientRect();
         const top = Math.max(b.top, l.top), bottom = Math.min(b.bottom, l.bottom);
         if (bottom <= top) return true;
         const cs = [...list.querySelectorAll('[data-screenshot-id]')].map((c) => c.getBoundingClientRect());
         return cs.some((r) => r.top <= top + 8) && cs.some((r) => r.bottom >= bottom - 8);
       };
       const settle = async () => {
         for (let t = 0; t < 150; t++) {
           await new Promise((r) => setTimeout(r, 20));
           if (!box || covered()) return;
         }
       };
       (async () => {
         take();
         if (box) {
           const was = box.scrollTop;
           const step = Math.max(box.clientHeight, 100);
           for (let y = 0; ; y += step) {
             box.scrollTop = y;
             box.dispatchEvent(new Event('scroll'));
             await settle();
             take();
             if (box.scrollTop + box.clientHeight >= box.scrollHeight - 1) break;
           }
           box.scrollTop = was;
           box.dispatchEvent(new Event('scroll'));
           await settle();
         }
         done([...tops].sort((a, b) => a[1].top - b[1].top).map(([id, c]) => ({ id, name: c.name })));
       })().catch(() => done(null));`,
    )
    .then((cards) => cards ?? onFail, () => onFail);
}

// Ids of every recent card, newest first.
export async function recentIds(driver, onFail = []) {
  const cards = await recentCards(driver, null);
  return cards ? cards.map((c) => c.id) : onFail;
}
