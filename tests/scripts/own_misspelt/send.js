// A script the server writes into its page after the page's token: the token, sent
// back under a misspelt name.
/* global CSRF */
fetch('api.php?action=meta', { headers: { 'X-CSRF-Token': CRSF || CSRF } });
