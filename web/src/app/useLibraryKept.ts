// The first open of the Library after start paid for its fonts and the layout of its heading and
// first cards on the click: with a large library several times an open of an empty one. Laid out
// out of sight once the page is idle, the click only shows it. A page hidden a while (closed to the
// tray) lets the kept view go, as the editor lets go of its drawing, and makes it again once shown.
import { useEffect, useState } from "react";
import { afterFirstCardPicture } from "../library/firstCards";
import { usePageShown } from "../editor/workspace/usePageShown";
import { whenIdle } from "../layout/whenIdle";

/** Whether the library view is mounted: while open, and out of sight once prepared. */
export function useLibraryKept(open: boolean): boolean {
  const pageShown = usePageShown();
  const [prepared, setPrepared] = useState(open);
  if (open && !prepared) setPrepared(true);
  if (!open && !pageShown && prepared) setPrepared(false);

  useEffect(() => {
    if (prepared || !pageShown) return;
    // The recent cards and the restored capture come first; the view waits for them.
    let cancelIdle = () => {};
    const cancelWait = afterFirstCardPicture(() => {
      cancelIdle = whenIdle(() => setPrepared(true));
    });
    return () => {
      cancelWait();
      cancelIdle();
    };
  }, [prepared, pageShown]);

  return open || prepared;
}
