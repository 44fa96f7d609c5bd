/** Inline transparent backgrounds over the stylesheet's body colour. */
export function setTransparentBackground(doc: Document = document): void {
  doc.documentElement.style.backgroundColor = "transparent";
  doc.body.style.backgroundColor = "transparent";
}
