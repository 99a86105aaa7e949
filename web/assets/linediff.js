// The history viewer's line diff as the global LineDiff: the kit's line diff core
// (web/lib/linediff.js) with its defaults. The workspace loads it by a script tag.
/* global countLines, diffLines, foldRows, MAX_EDITS, splitHighlighted, splitRows */
(function (root) {
  'use strict';

  // @kit linediff

  root.LineDiff = {
    countLines: countLines,
    diffLines: function (oldText, newText) { return diffLines(oldText, newText); },
    foldRows: function (rows) { return foldRows(rows); },
    splitRows: splitRows,
    splitHighlighted: splitHighlighted,
    MAX_EDITS: MAX_EDITS,
  };
})(window);
