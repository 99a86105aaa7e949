/*
 * Turns stored rows into the JSON objects given out. A snippet has two ways there: SnipToJSON
 * builds a tree from an owned row, and AppendSnippetJSON writes the same text straight into a
 * string, so a key changed in one has to change in the other. The functions for lists run a read
 * of the store and pass its rows through objectsOf, which carries the read's status along.
 */
#include "store/objects.h"

#include <utility>
#include <vector>

#include "platform/utf8.h"

namespace store {

Json TextOrNull(const std::optional<std::string>& v) { return v && !v->empty() ? Json(*v) : Json(nullptr); }

// Only the outer form is checked: text that fails to parse or holds an object gives [], but the
// elements of an array are kept whatever they are, so [1] stays [1].
Json TagsArray(const std::string& stored) {
    auto v = jsonx::Parse(stored);
    return v && v->is_array() ? std::move(*v) : Json::array();
}

Json SnipToJSON(Snip s) {
    return Json{
        {"id", std::move(s.ID)},
        {"title", std::move(s.Title)},
        {"group", std::move(s.GroupName)},
        {"lang", std::move(s.Lang)},
        {"tags", TagsArray(s.Tags)},
        {"content", std::move(s.Content)},
        {"starred", s.Starred == 1},
        {"starColor", TextOrNull(s.StarColor)},
        {"note", std::move(s.Note)},
        {"forkOf", TextOrNull(s.ForkOf)},
        {"createdAt", std::move(s.CreatedAt)},
        {"updatedAt", std::move(s.UpdatedAt)},
        {"isPublic", s.IsPublic == 1},
        {"pubSlug", TextOrNull(s.PubSlug)},
        {"publishedAt", TextOrNull(s.PublishedAt)},
        {"pinned", s.Pinned == 1},
        {"todoStatus", std::move(s.TodoStatus)},
        {"dueAt", TextOrNull(s.DueAt)},
        {"contentFormat", s.ContentFormat.empty() ? std::string("md") : std::move(s.ContentFormat)},
        {"metaDesc", std::move(s.MetaDesc)},
        {"metaKeywords", std::move(s.MetaKeywords)},
    };
}

namespace {

// A stored tag list that encodes to itself: compact, strings only, none with a byte
// that is escaped or repaired. Stored lists are nearly always of this form.
bool encodesToItself(std::string_view tags) {
    // The size is tested first: a single character would make size() - 2 wrap around to a huge
    // length below.
    if (tags.size() < 2 || tags.front() != '[' || tags.back() != ']') return false;
    std::string_view rest = tags.substr(1, tags.size() - 2);
    // For ["a","b"] the loop takes "a", the comma and "b", and ends with nothing left; [] skips
    // it. A number, a nested list or a space after a comma fails the test for an opening quote.
    while (!rest.empty()) {
        if (rest.front() != '"') return false;
        size_t close = 1;
        for (; close < rest.size() && rest[close] != '"'; ++close) {
            auto c = static_cast<unsigned char>(rest[close]);
            // A backslash starts an escape, and JSON allows no raw control bytes in a string, so
            // such text is left to the parser.
            if (c < 0x20 || c == '\\') return false;
        }
        if (close == rest.size()) return false;
        rest.remove_prefix(close + 1);
        if (rest.empty()) break;
        // After a tag only a comma with something behind it may follow, which refuses the trailing
        // comma of ["a",].
        if (rest.front() != ',' || rest.size() == 1) return false;
        rest.remove_prefix(1);
    }
    // The two byte sequences are U+2028 and U+2029 in UTF-8: valid text, but counted here among
    // what the encoder does not write as it stands.
    return utf8::Valid(tags) && tags.find("\xE2\x80\xA8") == std::string_view::npos &&
           tags.find("\xE2\x80\xA9") == std::string_view::npos;
}

}  // namespace

// The calls below follow the byte order of the keys, capitals before small letters, so pubSlug
// comes before publishedAt; a new key has to go in its sorted place to match the encoded tree. The
// object is added to what out already holds.
void AppendSnippetJSON(std::string& out, const SnipView& s) {
    // The key is ready JSON with its brace or comma, quotes and colon, and is added unescaped;
    // only the value goes through the string encoder.
    auto text = [&](std::string_view key, std::string_view v) {
        out += key;
        jsonx::AppendString(out, v);
    };
    auto textOrNull = [&](std::string_view key, const std::optional<std::string_view>& v) {
        if (v && !v->empty()) return text(key, *v);
        out += key;
        out += "null";
    };
    auto flag = [&](std::string_view key, int64_t v) {
        out += key;
        out += v == 1 ? "true" : "false";
    };
    text("{\"content\":", s.Content);
    text(",\"contentFormat\":", s.ContentFormat.empty() ? std::string_view("md") : s.ContentFormat);
    text(",\"createdAt\":", s.CreatedAt);
    textOrNull(",\"dueAt\":", s.DueAt);
    textOrNull(",\"forkOf\":", s.ForkOf);
    text(",\"group\":", s.GroupName);
    text(",\"id\":", s.ID);
    flag(",\"isPublic\":", s.IsPublic);
    text(",\"lang\":", s.Lang);
    text(",\"metaDesc\":", s.MetaDesc);
    text(",\"metaKeywords\":", s.MetaKeywords);
    text(",\"note\":", s.Note);
    flag(",\"pinned\":", s.Pinned);
    textOrNull(",\"pubSlug\":", s.PubSlug);
    textOrNull(",\"publishedAt\":", s.PublishedAt);
    textOrNull(",\"starColor\":", s.StarColor);
    flag(",\"starred\":", s.Starred);
    out += ",\"tags\":";
    // Copying the stored text saves a parse and an encoding for each row; any text that fails the
    // test takes the way SnipToJSON takes, so both give the same array.
    if (encodesToItself(s.Tags)) out += s.Tags;
    else out += jsonx::Encode(TagsArray(std::string(s.Tags)));
    text(",\"title\":", s.Title);
    text(",\"todoStatus\":", s.TodoStatus);
    text(",\"updatedAt\":", s.UpdatedAt);
    out += '}';
}

namespace {

// The objects of the rows a read gave, made by toJSON; the read's status when it failed.
template <class T, class ToJSON>
Listed<Json> objectsOf(Listed<T> read, ToJSON&& toJSON) {
    // A failed read looks like an empty or short list here, so the status has to be read before
    // the rows are relied on.
    Listed<Json> out{{}, read.status};
    out.rows.reserve(read.rows.size());
    // The rows are not used again, so each is handed over as an rvalue, which SnipToJSON's
    // by-value parameter takes without copying its texts.
    for (auto& row : read.rows) out.rows.push_back(toJSON(std::move(row)));
    return out;
}

}  // namespace

Listed<Json> SnippetObjects(int64_t userID) { return objectsOf(ListSnippetRows(userID), SnipToJSON); }

Json AnnotationToJSON(const Annotation& a) {
    // The display name goes first; the username takes over when it is NULL or empty, and with
    // neither the author is empty text.
    std::string author = a.AuthorName.value_or("");
    if (author.empty()) author = a.AuthorUsername.value_or("");
    return Json::object({
        {"id", a.ID},
        {"snippetId", a.SnippetID},
        {"kind", a.Kind},
        {"blockIndex", a.BlockIndex},
        {"lineNo", a.LineNo},
        {"offsetStart", a.OffStart},
        {"offsetEnd", a.OffEnd},
        {"quoteText", a.QuoteText},
        {"note", a.Note},
        {"color", TextOrNull(a.Color)},
        {"parentId", TextOrNull(a.ParentID)},
        {"userId", a.UserID},
        {"author", author},
        {"mine", a.IsMine == 1},
        {"createdAt", a.CreatedAt},
    });
}

Listed<Json> AnnotationObjects(int64_t reader) { return objectsOf(AnnotationsOnSnippetsOf(reader), AnnotationToJSON); }

Json CommentToJSON(const Comment& c) {
    return Json{
        {"id", c.ID},
        {"snippetId", c.SnippetID},
        {"authorName", c.AuthorName},
        {"content", c.Content},
        {"status", c.Status},
        {"createdAt", c.CreatedAt},
        {"reviewedAt", TextOrNull(c.ReviewedAt)},
        {"reply", c.Reply},
        {"repliedAt", TextOrNull(c.RepliedAt)},
    };
}

Listed<Json> ModerationObjects(int64_t userID, bool admin, std::string_view status, std::string_view snippetID) {
    return objectsOf(ModerationComments(userID, admin, status, snippetID), [](const ModeratedComment& r) {
        // Starting from the plain comment object keeps the e-mail address and the address hash out
        // of the moderation list too.
        Json item = CommentToJSON(r.comment);
        item["snippetTitle"] = r.SnippetTitle.value_or("");
        item["snippetSlug"] = r.SnippetSlug.value_or("");
        return item;
    });
}

// The stored path serves only to ask whether the file is missing and is not given out; the link
// names the attachment by its identifier. That question is put anew for each object built.
Json AttachmentToJSON(const Attachment& a) {
    return Json::object({
        {"id", a.ID},
        {"snippetId", a.SnippetID},
        {"filename", a.Filename},
        {"mime", a.Mime},
        {"size", a.Size},
        {"ext", a.Ext},
        {"url", "api.php?action=file&id=" + a.ID},
        {"createdAt", a.CreatedAt},
        {"missing", AttachmentFileMissing(a.Path)},
    });
}

}  // namespace store
