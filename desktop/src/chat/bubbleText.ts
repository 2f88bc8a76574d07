// How a bubble's text may be laid out. A bubble keeps its text's spaces and line breaks, but an
// engine lays out text whose spaces are kept far more slowly than text whose spaces may collapse:
// working out the widths of a long reply's row took longer than drawing it.

/**
 * Whether collapsing the text's spaces while keeping its line breaks draws it exactly as keeping
 * both does: no tab, no run of spaces, no space at the start or end of a line or of the text.
 */
export function collapsesUnchanged(text: string): boolean {
  return !/[\t\r\f\v]| {2}|^ | $| \n|\n /.test(text);
}
