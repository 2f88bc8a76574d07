// The preview of an edit: a positional comparison of lines, not a longest-common-subsequence
// difference, so a line inserted near the top makes every later line differ.

export interface LineDiff {
  add: string[];
  remove: string[];
}

/** Lines end at LF only: a carriage return stays part of its line. */
export function diffLines(oldText: string, newText: string): LineDiff {
  const oldLines = oldText.split("\n");
  const newLines = newText.split("\n");
  const add: string[] = [];
  const remove: string[] = [];
  const length = Math.max(oldLines.length, newLines.length);
  for (let index = 0; index < length; index++) {
    const hasOld = index < oldLines.length;
    const hasNew = index < newLines.length;
    if (hasOld && hasNew && oldLines[index] === newLines[index]) continue;
    if (hasOld) remove.push(oldLines[index]);
    if (hasNew) add.push(newLines[index]);
  }
  return { add, remove };
}
