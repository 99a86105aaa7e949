#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/base.h"
#include "platform/json.h"
#include "store/store.h"

namespace api {

// ---- snippets ----

// The validated input of one snippet, from a save or a backup import.
struct Payload {
    std::string Title;  // trimmed, 1 to 200 characters
    std::string Group;  // trimmed, "未分组" when empty, at most 200 characters
    std::string Lang;   // a name of the language set
    std::string Content;
    std::vector<std::string> Tags;
    bool Starred = false;
    std::optional<std::string> StarColor;  // a colour key
};

// What Sanitize makes of a body: the payload, or in strict mode the message of the
// first fault. The lenient mode cuts what is too long instead and gives neither for
// an item without a title.
struct Sanitized {
    std::optional<Payload> payload;
    std::string error;
};
Sanitized Sanitize(const Json& body, bool lenient);

// Whether another of the user's snippets in exactly this group has the title,
// ignoring ASCII case and blanks around the stored title.
bool snippetTitleTaken(int64_t userID, std::string_view group, std::string_view title, std::string_view excludedID,
                       store::Rows in = store::Rows::Live);
// The trimmed title when it is free in the group; else the title cut to fit a
// suffix of the local time (and a counter, or random digits) within maximum characters.
std::string uniqueSnippetTitle(int64_t userID, std::string_view group, std::string_view title,
                               std::string_view excludedID, int maximum);

// uniqueSnippetTitle with no snippet excluded, for many snippets of one user written
// one after another (an import): the same titles, found without trying again the
// suffixes seen taken before, so that many equal titles cost hardly more than distinct
// ones. Each title it gives must be written before the next call.
class UniqueTitles {
public:
    // in: the rows whose titles count (a replace's staged set: its own alone).
    UniqueTitles(int64_t userID, int maximum, store::Rows in = store::Rows::Live)
        : userID_(userID), maximum_(maximum), in_(in) {}
    std::string Next(std::string_view group, std::string_view title);

private:
    // Of one title in one group: whether it was seen taken, and how many of the
    // suffixes of the last stamp tried were.
    struct Tried {
        bool taken = false;
        std::string stamp;
        int suffixes = 0;
    };
    int64_t userID_;
    int maximum_;
    store::Rows in_;
    std::map<std::pair<std::string, std::string>, Tried> tried_;
};

void actList(Call& c);
void actSave(Call& c);
void actDelete(Call& c);
void actNote(Call& c);
void actFork(Call& c);
void actSearch(Call& c);
void actRevisions(Call& c);
void actRevisionGet(Call& c);
void actRevisionRestore(Call& c);

// ---- group rename and todo states ----

void actGroupRename(Call& c);
void actTodoSet(Call& c);
void actTodoList(Call& c);

// ---- annotations ----

void actAnnoSave(Call& c);
void actAnnoDel(Call& c);

}  // namespace api
