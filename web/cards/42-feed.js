// Long lists drawn a chunk at a time: the board's cards and the compare's rows.

// Entries drawn at once; more follow while the view nears the end of what is drawn.
const CHUNK = 80;
const FILL_MARGIN = 1600;

// Entries drawn into a box a chunk at a time while its scroller nears the end of
// what is drawn: a list of thousands opens as fast as one of a few.
function startFeed(scroller, box, entries, html, atLeast) {
  const feed = { scroller: scroller, box: box, entries: entries, html: html, next: 0, pending: false };
  do feedMore(feed); while (feed.next < (atLeast || 0));
  scheduleFill(feed);
  return feed;
}

function feedMore(feed) {
  const end = Math.min(feed.entries.length, feed.next + CHUNK);
  let html = '';
  for (let k = feed.next; k < end; k++) html += feed.html(feed.entries[k]);
  feed.next = end;
  feed.box.insertAdjacentHTML('beforeend', html);
}

function fillFeed(feed) {
  feed.pending = false;
  // A feed whose box was drawn over is done.
  if (feed.next >= feed.entries.length || !feed.box.isConnected) return;
  const s = feed.scroller;
  if (s.scrollTop + s.clientHeight + FILL_MARGIN < s.scrollHeight) return;
  feedMore(feed);
  scheduleFill(feed);
}

function scheduleFill(feed) {
  if (!feed || feed.pending) return;
  feed.pending = true;
  requestAnimationFrame(function () { fillFeed(feed); });
}
