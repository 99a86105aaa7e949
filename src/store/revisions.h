#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "store/snippets.h"
#include "store/store.h"

// The revisions table: the earlier versions of a snippet.
namespace store {

// One row of revisions.
struct Revision {
    std::string ID;
    std::string SnippetID;
    int64_t UserID = 0;
    std::string Title;
    std::string Lang;
    std::string Content;
    std::string CreatedAt;  // when the version became current
};

// A revision as its list shows it: the content's size in characters and lines instead
// of the content itself.
struct RevisionEntry {
    std::string ID;
    std::string Title;
    std::string Lang;
    int64_t Bytes = 0;
    int64_t Lines = 0;
    std::string CreatedAt;
};

// A revision as the activity timeline tells it.
struct RevisionEvent {
    std::string SnippetID;
    std::string Title;
    std::string CreatedAt;
};

Found<Revision> FindRevision(std::string_view id, int64_t userID);
// The revisions of the user's snippet, newest first.
Listed<RevisionEntry> RevisionEntries(std::string_view snippetID, int64_t userID);
// The revisions of the user's snippets, oldest first, for a backup.
Listed<Revision> RevisionsOfSnippetsOf(int64_t userID);
// The revisions the user owns, for the activity timeline.
Listed<RevisionEvent> RevisionActivity(int64_t userID);

Result AddRevision(const Revision& r, Rows into = Rows::Live);
// The snippet's stored version as a new revision, current since its update time.
Result KeepVersion(const Snip& current);
// All but the newest keep revisions of the user's snippet go.
Result PruneRevisions(std::string_view snippetID, int64_t userID, int64_t keep);
Result DeleteRevisionsOf(std::string_view snippetID, int64_t userID);

}  // namespace store
