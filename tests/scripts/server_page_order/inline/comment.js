// The comment form of a post: sent with the visitor's token, for the post's address name.
/* global SLUG, TOKEN */
fetch('api.php?action=public_comment&slug=' + SLUG, { method: 'POST', headers: { 'X-Token': TOKEN } });
