#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json.h"
#include "store/annotations.h"
#include "store/attachments.h"
#include "store/comments.h"
#include "store/snippets.h"

// The rows as JSON objects, the same wherever they are given out: in the action API's
// replies, in backups and in the pages that hand them to their scripts.
namespace store {

// A nullable text column as a value: null when NULL or empty.
Json TextOrNull(const std::optional<std::string>& v);
// The JSON array a stored tags text holds; an empty array for anything else.
Json TagsArray(const std::string& stored);

// The snippet object: 21 keys, flags as booleans, empty optional texts as null. A row
// passed as an rvalue gives up its texts instead of copying them.
Json SnipToJSON(Snip s);
// The same object written straight from a row, byte for byte as SnipToJSON's would be
// encoded: for replies of many rows, without a tree or a copy of each text.
void AppendSnippetJSON(std::string& out, const SnipView& s);
// All of the user's snippets as objects, newest created first.
Listed<Json> SnippetObjects(int64_t userID);

// The annotation object (15 keys) of a row read with its author's names.
Json AnnotationToJSON(const Annotation& a);
// Every annotation on the reader's snippets, oldest first.
Listed<Json> AnnotationObjects(int64_t reader);

// The comment object: never the e-mail address or the address hash.
Json CommentToJSON(const Comment& c);
// The moderation list as objects, each with its snippet's title and slug (empty text
// when gone). As ModerationComments selects.
Listed<Json> ModerationObjects(int64_t userID, bool admin, std::string_view status = {},
                               std::string_view snippetID = {});

// The attachment object (9 keys).
Json AttachmentToJSON(const Attachment& a);

}  // namespace store
