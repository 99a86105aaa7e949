// The shared front-end kit (web/lib/), joined here first.
// @kit escape storage toast copy api time theme download drafts
