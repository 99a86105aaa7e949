// The mind map's records, from the page's constant.
/* global NODES */
const first = NODES[0];
