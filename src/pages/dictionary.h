#pragma once
#include <chrono>

#include "http/request.h"
#include "http/response.h"

namespace pages {

// "/dictionary.php": the owner's snippets as a two-level group tree or as the hits
// of a search, the feeds of notes, annotations and comments, and a reader; the page
// script gets the data as constants and writes through the action API. With the
// parameter content (a snippet identifier) it answers that snippet's content as JSON
// instead, only for its owner: the page carries no content but the opened item's.
void DictionaryPage(http::Response& res, http::Request& req);
// The same with another time for the search's database work (tests).
void DictionaryPageWithin(http::Response& res, http::Request& req, std::chrono::milliseconds searchTime);

}  // namespace pages
