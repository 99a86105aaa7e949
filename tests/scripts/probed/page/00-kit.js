// The kit, joined first.
// @kit escape
