// The shared front-end kit (web/lib/), joined here first.
// @kit escape storage toast copy download api time modal star lang linediff themes drafts
