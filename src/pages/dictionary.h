#pragma once
#include "http/request.h"
#include "http/response.h"

namespace pages {

// "/dictionary.php": the owner's snippets as a two-level group tree or as the hits
// of a search, the feeds of notes, annotations and comments, and a reader; the page
// script gets the data as constants and writes through the action API.
void DictionaryPage(http::Response& res, http::Request& req);

}  // namespace pages
