#include "api/backup_actions.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <re2/re2.h>

#include "api/auth_actions.h"
#include "api/file_actions.h"
#include "api/snippet_actions.h"
#include "api/util.h"
#include "platform/crypto.h"
#include "platform/fsutil.h"
#include "platform/strings.h"
#include "platform/timeutil.h"
#include "platform/utf8.h"
#include "store/activity.h"
#include "store/annotations.h"
#include "store/attachments.h"
#include "store/comments.h"
#include "store/content.h"
#include "store/objects.h"
#include "store/revisions.h"
#include "store/settings.h"
#include "store/snippets.h"
#include "store/staged.h"
#include "store/store.h"
#include "store/users.h"

namespace api {

namespace {

namespace fs = std::filesystem;

constexpr int64_t kMediaMaxDefault = 16777216;    // largest file embedded, 16 MiB
constexpr int64_t kMediaTotalDefault = 67108864;  // most bytes embedded in one backup, 64 MiB
constexpr size_t kMaxTitle = 200;
constexpr size_t kMaxNote = 2000;

// ---- export ----

// An embedding limit from the environment: the text as it stands read as a signed
// decimal integer; def when unset, empty, unreadable or outside 1 to most.
int64_t mediaLimit(const char* name, int64_t def, int64_t most) {
    const char* v = std::getenv(name);
    if (!v || !*v) return def;
    std::string_view text(v);
    if (utf8::TrimSpace(text).size() != text.size()) return def;
    auto n = fmtSscan(text);
    return n && *n >= 1 && *n <= most ? *n : def;
}

// A file whose bytes an export embeds: its Base64 goes into the reply as the file is read.
struct Embedded {
    std::string path;
    uint64_t size = 0;
};

// What an export embeds and what it leaves out.
struct Media {
    bool embedded = false;
    int64_t perFile = kMediaMaxDefault;
    int64_t total = kMediaTotalDefault;
    int64_t bytes = 0;
    Json omitted = Json::array();
    Json missing = Json::array();
    std::vector<Embedded> files;  // in the order of their records
};

// Whether the file reads from start to end; nothing of it is kept.
bool readsWhole(const std::string& path) {
    return fsutil::ReadStretches(path, 1 << 16, [](std::string_view) { return true; });
}

// One attachment record, with its bytes when they are embedded and fit the limits.
Json attachmentRecord(const store::Attachment& a, Media& m) {
    Json rec = {
        {"id", a.ID},         {"snippetId", a.SnippetID}, {"filename", a.Filename},   {"mime", a.Mime},
        {"size", a.Size},     {"ext", a.Ext},             {"createdAt", a.CreatedAt}, {"stored", store::storedName(a.Path)},
    };
    auto mark = [&](const char* key, Json entry, Json& list) {
        list.push_back(entry);
        rec[key] = std::move(entry);
        return rec;
    };
    auto missing = [&] { return mark("missing", {{"filename", a.Filename}, {"stored", rec["stored"]}}, m.missing); };
    std::string file = store::AttachmentFilePath(a.Path);
    if (file.empty()) return missing();
    std::error_code ec;
    auto size = fs::file_size(file, ec);
    if (ec) return missing();
    if (!m.embedded) return rec;
    auto n = static_cast<int64_t>(size);
    if (n > m.perFile || n > m.total - m.bytes)
        return mark("omitted", {{"filename", a.Filename}, {"size", n}}, m.omitted);
    // The bytes go into the reply only as it is sent; read through once now, a file that
    // cannot be read is missing, as it always was, and the backup is still made.
    if (!readsWhole(file)) return missing();
    rec["data"] = Json::binary({});  // the place of the Base64, cut out when the reply is written
    m.files.push_back({file, size});
    m.bytes += n;
    return rec;
}

constexpr size_t kBase64Stretch = 3 << 18;  // bytes read at a time, whole groups of Base64

// The file's Base64 as a JSON string, made as the file is read while the reply goes out.
// A file that can no longer be read, or is no longer the size the reply's length counts
// on, throws: the reply ends short of its length rather than carry wrong bytes.
http::BodyStream base64StringOf(const Embedded& f) {
    return [f](const http::BodySink& send) {
        crypto::Base64Encoder base64;
        std::string out = "\"";
        uint64_t read = 0;
        bool whole = fsutil::ReadStretches(f.path, kBase64Stretch, [&](std::string_view bytes) {
            if ((read += bytes.size()) > f.size) return false;
            base64.Add(bytes, out);
            send(out);
            out.clear();
            return true;
        });
        if (!whole || read != f.size) throw std::runtime_error("attachment file changed: " + f.path);
        base64.Finish(out);
        send(out + "\"");
    };
}

// The document as the reply's body: embedded files go out as they are read, each where
// its record's data stands, with the whole length known beforehand.
void writeDocument(http::Response& res, const Json& doc, const std::vector<Embedded>& files) {
    res.pieces.clear();
    size_t next = 0;
    std::string rest = jsonx::EncodeIndentCut(doc, "", "    ", [&](std::string before) {
        const Embedded& f = files.at(next++);
        res.pieces.push_back({std::move(before), nullptr, 0, crypto::Base64Size(f.size) + 2, base64StringOf(f)});
    });
    rest += "\n";
    if (res.pieces.empty()) res.body = std::move(rest);
    else res.pieces.push_back({std::move(rest)});
}

// The records of a table whose rows hang on a snippet, for the user's snippets, oldest
// first, by the keys of their fields; nothing when the query failed.
template <class Row, class Record>
std::optional<Json> records(const store::Listed<Row>& read, Record&& record) {
    if (!read.ok()) return std::nullopt;
    Json out = Json::array();
    for (const auto& row : read.rows) out.push_back(record(row));
    return out;
}

std::optional<Json> revisionRecords(int64_t userID) {
    return records(store::RevisionsOfSnippetsOf(userID), [](const store::Revision& r) {
        return Json{{"id", r.ID},       {"snippetId", r.SnippetID}, {"title", r.Title},
                    {"lang", r.Lang},   {"content", r.Content},     {"createdAt", r.CreatedAt}};
    });
}

std::optional<Json> eventRecords(int64_t userID) {
    return records(store::EventsOfSnippetsOf(userID), [](const store::ActivityEvent& e) {
        return Json{{"id", e.ID},         {"snippetId", e.SnippetID}, {"kind", e.Kind},
                    {"detail", e.Detail}, {"createdAt", e.CreatedAt}};
    });
}

// The backup form of a comment: the public one with the address and its hash.
Json commentRecord(const store::Comment& c) {
    Json rec = store::CommentToJSON(c);
    rec["authorEmail"] = c.AuthorEmail;
    rec["ipHash"] = c.IPHash;
    return rec;
}

// The site settings as stored, read once: texts, empty when unset or not text; nothing
// when they cannot be read.
std::optional<Json> siteRecord() {
    auto read = store::SiteOwnerSettings();
    if (!read.ok()) return std::nullopt;
    const Json& stored = read.value;
    Json site = Json::object();
    for (const auto& k : store::kSiteKeys) site[std::string(k.key)] = jsonx::Str(stored, k.key);
    site["ad_notice_on"] = jsonx::Str(stored, "ad_notice_on") == "1" ? "1" : "";
    return site;
}

// The user's snippets, each with the annotations on it; nothing when either cannot be read.
std::optional<Json> itemsWithAnnotations(int64_t userID) {
    auto annotations = store::AnnotationObjects(userID);
    auto snippets = store::SnippetObjects(userID);
    if (!annotations.ok() || !snippets.ok()) return std::nullopt;
    std::map<std::string, Json> bySnippet;
    for (auto& a : annotations.rows) {
        a.erase("mine");
        std::string snippet = a.value("snippetId", "");
        bySnippet.try_emplace(snippet, Json::array()).first->second.push_back(std::move(a));
    }
    std::vector<Json> items = std::move(snippets).OrEmpty();
    for (auto& item : items) {
        auto it = bySnippet.find(item.value("id", ""));
        item["annotations"] = it == bySnippet.end() ? Json::array() : std::move(it->second);
    }
    return Json(std::move(items));
}

// ---- clearing ----

// The entries of a directory that are not directories; none when it cannot be listed.
std::vector<std::string> filesIn(const std::string& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeErr;
        if (!it->is_directory(typeErr)) out.push_back(it->path().string());
    }
    return out;
}

// The tables of content with the keys of their counts, in the order they are deleted.
struct ContentTable {
    store::Table table;
    const char* key;
};
constexpr std::array<ContentTable, 6> kContentTables = {{
    {store::Table::Attachments, "attachments"},
    {store::Table::Annotations, "annotations"},
    {store::Table::Comments, "comments"},
    {store::Table::Revisions, "revisions"},
    {store::Table::ActivityEvents, "events"},
    {store::Table::Snippets, "snippets"},
}};

// ---- import ----

// Each reference form on its own, in either case: they are applied one after the other.
const std::array<RE2, 3> kAttachmentRefsAnyCase = {RE2("(?i)" + std::string(kAttachmentRefForms[0])),
                                                   RE2("(?i)" + std::string(kAttachmentRefForms[1])),
                                                   RE2("(?i)" + std::string(kAttachmentRefForms[2]))};

// The objects of an array under key; nothing for another type.
std::vector<const Json*> objectsOf(const Json& obj, std::string_view key) {
    std::vector<const Json*> out;
    const Json* arr = jsonx::Field(obj, key);
    if (!arr || !arr->is_array()) return out;
    for (const auto& e : *arr)
        if (e.is_object()) out.push_back(&e);
    return out;
}

// The file's time as it stands; the current time when there is none.
std::string timeOf(const Json& obj, std::string_view key) {
    std::string t = jsonx::Str(obj, key);
    return t.empty() ? store::Now() : t;
}

// A text of the file, nothing when empty.
std::optional<std::string> textOrNothing(std::string s) {
    if (s.empty()) return std::nullopt;
    return s;
}

// 6 to 40 hexadecimal characters, either case: an identifier a restored snippet keeps.
bool keepableID(std::string_view s) {
    if (s.size() < 6 || s.size() > 40) return false;
    return std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
}

bool oneOf(std::string_view s, std::initializer_list<std::string_view> values) {
    return std::find(values.begin(), values.end(), s) != values.end();
}

// An attachment's extension: ASCII letters and digits, lower-cased; "bin" when none.
std::string importedExt(std::string_view ext) {
    std::string out;
    for (char c : ext)
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) out += c;
    out = str::ToLowerASCII(out);
    return out.empty() ? "bin" : out;
}

std::string lastElement(std::string_view path) { return fsutil::Base(str::ReplaceAll(path, "\\", "/")); }

// The stored file a record names: its "stored", else its "path"; empty for none.
std::string oldStoredName(const Json& rec) {
    std::string name = lastElement(jsonx::Str(rec, "stored"));
    if (name.empty() || name == ".") name = lastElement(jsonx::Str(rec, "path"));
    return store::storedName(name);
}

// Copies a found file to a new name in dir; a copy cut short leaves nothing behind.
bool copyStoredFile(const std::string& from, const std::string& dir, const std::string& name) {
    if (!fsutil::MkdirAll(dir, 0775)) return false;
    int fd = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    auto file = fsutil::TempFile::Create(dir);
    bool ok = file != nullptr;
    for (uint64_t at = 0; ok;) {
        std::string chunk = fsutil::ReadAt(fd, at, 1 << 20);
        if (chunk.empty()) break;
        ok = file->Write(chunk);
        at += chunk.size();
    }
    ::close(fd);
    return ok && file->Keep(fsutil::Join(dir, name));
}

std::optional<size_t> siteKeyLimit(std::string_view key) {
    for (const auto& k : store::kSiteKeys)
        if (k.key == key) return k.limit;
    return std::nullopt;
}

// References of one form whose identifier the map renews, rewritten; the prefix of
// each stays as it was written.
std::string renewAttachmentRefs(const std::string& text, const RE2& form,
                                const std::map<std::string, std::string>& renewed) {
    std::string out;
    re2::StringPiece input(text);
    std::array<re2::StringPiece, 2> m;
    size_t pos = 0;
    while (pos < text.size() && form.Match(input, pos, text.size(), RE2::UNANCHORED, m.data(), 2)) {
        size_t at = static_cast<size_t>(m[1].data() - text.data());
        out.append(text, pos, at - pos);
        auto it = renewed.find(std::string(m[1]));
        out += it == renewed.end() ? std::string(m[1]) : it->second;
        pos = at + m[1].size();
    }
    out.append(text, pos);
    return out;
}

// Every reference form in turn, so that a match of one form never hides another.
std::string renewAttachmentRefs(std::string text, const std::map<std::string, std::string>& renewed) {
    for (const auto& form : kAttachmentRefsAnyCase) text = renewAttachmentRefs(text, form, renewed);
    return text;
}

// Whether an attachment record carries bytes: its data a non-empty text.
bool carriesBytes(const Json& rec) {
    auto data = jsonx::TextStringOf(rec, "data");
    return data && !data->raw.empty();
}

// A backup body as text: its members found once, and each record parsed only when its
// turn comes, so a large backup is never held as one tree. An attachment record's data
// stays in the text (jsonx::TextStringOf reads it), to be decoded straight into its file.
// The pages of the mapped text that its readers have passed are let go of, so that a
// body of hundreds of MiB is not held either.
class BackupText {
public:
    explicit BackupText(const fsutil::Mapping& text)
        : forget_([&text](std::string_view passed) { text.Forget(passed); }),
          outline_(jsonx::OutlineObject(text.View(), forget_)) {}

    // The member's value; nothing when absent.
    std::optional<Json> Value(std::string_view key) const {
        const auto* m = member(key);
        return m ? jsonx::ParseBounded(m->text) : std::nullopt;
    }
    // Each object of the array under key, in order; other elements are passed over.
    template <class Fn>
    void EachObject(std::string_view key, Fn&& fn) const {
        const auto* m = member(key);
        if (!m) return;
        const char* behind = nullptr;  // the first record not yet let go of
        for (std::string_view text : m->elements) {
            if (!behind) behind = text.data();
            if (text.starts_with('{')) {
                auto rec = key == "attachments" ? jsonx::ParseBoundedLeaving(text, "data", forget_)
                                                : jsonx::ParseBounded(text);
                if (rec && rec->is_object()) fn(*rec);
            }
            auto read = std::string_view(behind, static_cast<size_t>(text.data() + text.size() - behind));
            if (read.size() >= kForgetEvery || text.data() == m->elements.back().data()) {
                forget_(read);
                behind = nullptr;
            }
        }
    }

private:
    static constexpr size_t kForgetEvery = 8 << 20;

    const jsonx::Outline::Member* member(std::string_view key) const {
        if (!outline_) return nullptr;
        auto it = outline_->members.find(key);
        return it == outline_->members.end() ? nullptr : &it->second;
    }
    jsonx::Passed forget_;
    std::optional<jsonx::Outline> outline_;
};

// What an import has written.
struct Counts {
    int64_t added = 0, annotations = 0, replies = 0, attachments = 0, titleAdjusted = 0, mediaSkipped = 0, comments = 0,
            revisions = 0, events = 0, groups = 0, site = 0;

    Json Reply(const std::string& mode) const {
        return {{"mode", mode},         {"added", added},         {"annotations", annotations},
                {"replies", replies},   {"attachments", attachments}, {"titleAdjusted", titleAdjusted},
                {"mediaSkipped", mediaSkipped}, {"comments", comments}, {"revisions", revisions},
                {"events", events},     {"groups", groups},       {"site", site}};
    }
    std::string Summary() const {
        return fmt::format("片段 {} 个、批注 {} 条、附件 {} 个、评论 {} 条、版本 {} 个、事件 {} 条", added, annotations,
                           attachments, comments, revisions, events);
    }
};

constexpr std::string_view kImportRunning = "已有导入正在进行，请稍后再试";

// A write of the import failed (a full disk, a refused row): the import ends.
struct WriteFailed {};

// Records and writes between two turns of the other requests, and how long the import
// keeps the connection while another request waits for it.
constexpr int kBatchSteps = 500;
constexpr auto kLongestHold = std::chrono::milliseconds(20);

// One import: the identifier maps, the records waiting for their parents and the counts.
// It writes in batches, each committed. A merge writes into the account itself; a
// replace writes a staged set that is swapped in for the account's rows once all of it
// is written, so that it holds nobody back and a failure leaves the account as it was.
class Importer {
public:
    explicit Importer(const sess::User& u) : uid_(u.id), admin_(u.is_admin == 1) {}

    // The reply; status 500 when a write failed.
    void Run(const BackupText& body, http::Response& res) {
        auto modeValue = body.Value("mode");
        std::string mode = modeValue && modeValue->is_string() ? modeValue->get<std::string>() : "";
        if (mode.empty()) mode = "merge";
        replace_ = mode == "replace";
        into_ = replace_ ? store::Rows::Staged : store::Rows::Live;
        titles_.emplace(uid_, int(kMaxTitle), into_);
        bool bringsBytes = false;
        body.EachObject("attachments", [&](const Json& a) { bringsBytes |= carriesBytes(a); });
        auto before = store::AllAttachmentsOf(uid_);
        if (!before.ok()) return ReplyError(res, 500, kNothingChanged);
        for (const auto& a : before.rows) ownNames_.insert(store::storedName(a.Path));

        if (replace_) {
            store::Status begun = store::BeginStaged(uid_);
            if (begun.code == store::Code::Busy) return ReplyError(res, 429, kImportRunning);
            if (!begun) return ReplyError(res, 500, kNothingChanged);
        }
        // However the import ends (a throw too), a set not taken to its swap goes, and
        // the account is no longer kept.
        StagedSet staged{replace_, txn_};
        txn_.emplace(store::Transaction::Kind::Batches);
        try {
            if (!txn_->Begun()) throw WriteFailed{};
            body.EachObject("items", [&](const Json& item) { importItem(item); });
            body.EachObject("annotations", [&](const Json& a) {
                step();
                if (auto snippet = resolve(jsonx::Str(a, "snippetId"))) pendAnno_.push_back({*snippet, a});
            });
            linkForks();
            for (const auto& p : pendAnno_) importAnnotation(p.snippet, p.record);
            for (const auto& p : pendReply_) importReply(p.snippet, p.record);
            body.EachObject("attachments", [&](const Json& a) { importAttachment(a); });
            renewLinks();
            body.EachObject("comments", [&](const Json& r) { importComment(r); });
            body.EachObject("revisions", [&](const Json& r) { importRevision(r); });
            body.EachObject("events", [&](const Json& r) { importEvent(r); });
            auto groups = body.Value("groups");
            importGroups(groups ? &*groups : nullptr);
            auto site = body.Value("site");
            importSite(site ? &*site : nullptr);
            if (!txn_->Commit()) throw WriteFailed{};
        } catch (const WriteFailed&) {
            return fail(res);
        }
        // The swap takes the connection slice by slice, as the others do.
        txn_.reset();
        staged.open = false;
        if (replace_) {
            // Old files go with the swap, and only those no row names any more: records
            // without bytes may have been restored from them.
            staged_.removeOldFiles = bringsBytes;
            switch (store::SwapStaged(staged_)) {
                case store::SwapOutcome::Swapped: break;
                case store::SwapOutcome::NothingChanged: return ReplyError(res, 500, kNothingChanged);
                case store::SwapOutcome::BeingUndone: return ReplyError(res, 503, store::kUndoingText);
            }
        }
        ReplyOK(res, counts_.Reply(mode));
    }

private:
    struct Pending {
        std::string snippet;
        Json record;
    };
    // A replace's set until its swap: dropped, once the connection is let go of, when the
    // import ends before it.
    struct StagedSet {
        bool open;
        std::optional<store::Transaction>& txn;
        ~StagedSet() {
            if (!open) return;
            txn.reset();
            store::DiscardStaged();
        }
    };

    static constexpr std::string_view kNothingChanged = "导入失败，未做任何更改";

    // A replace leaves everything as it was; a merge keeps what it could write.
    void fail(http::Response& res) {
        // A replace's set goes with the import.
        if (replace_) return ReplyError(res, 500, kNothingChanged);
        bool kept = txn_->Commit();
        if (!kept) {
            txn_->Rollback();
            for (const auto& f : batchFiles_) fsutil::Remove(f);
        }
        ReplyError(res, 500, "导入中途失败（写入出错，磁盘可能已满），已写入：" + (kept ? counts_ : committed_).Summary());
    }

    // Counts a record or a write; every few hundred, or soon when another request
    // waits, other requests get their turn.
    void step() {
        bool waited = store::OthersWaiting() && std::chrono::steady_clock::now() - lastTurn_ >= kLongestHold;
        if (++steps_ % kBatchSteps == 0 || waited) breathe();
    }
    void breathe() {
        if (!txn_->Breathe()) throw WriteFailed{};
        lastTurn_ = std::chrono::steady_clock::now();
        committed_ = counts_;
        batchFiles_.clear();
    }
    void wrote(const store::Result& r) {
        if (!r) throw WriteFailed{};
        step();
    }
    // Where the files of this import go: the uploads, or a replace's pending folder.
    std::string filesDir() const { return replace_ ? store::PendingDir() : store::UploadDir(); }
    // A merge's files go again when their batch fails; a replace's with its staged set.
    void madeFile(const std::string& name) {
        if (!replace_) batchFiles_.push_back(fsutil::Join(store::UploadDir(), name));
    }

    // The snippet a record names: the one its item became in this import, else (in a
    // merge, where the account stays) one of the caller's own.
    std::optional<std::string> resolve(const std::string& ref) {
        if (auto it = snippets_.find(ref); it != snippets_.end()) return it->second;
        if (replace_ || ref.empty()) return std::nullopt;
        auto own = store::FindSnippet(ref, uid_);
        // A read that failed is no answer: taken for none, the record would go unsaid.
        if (!own && !own.status.NotFound()) throw WriteFailed{};
        if (own) return ref;
        return std::nullopt;
    }

    void importItem(const Json& item) {
        step();
        Sanitized in = Sanitize(item, true);
        if (!in.payload) return;
        Payload& p = *in.payload;
        std::string oldID = jsonx::Str(item, "id");
        std::string created = timeOf(item, "createdAt");
        std::string updated = jsonx::Str(item, "updatedAt");
        if (updated.empty()) updated = created;
        std::string slug = TrimmedStr(item, "pubSlug");
        std::string todo = jsonx::Str(item, "todoStatus");
        std::string due = jsonx::Str(item, "dueAt");  // kept when date-shaped, as it was stored

        // The title and identifier checks and the insert form one step. The lock ends
        // before the write is counted: a turn for the others while it is held would be none.
        std::optional<store::Conn> lock(std::in_place);
        std::string title = titles_->Next(p.Group, p.Title);
        std::string id = keepableID(oldID) ? oldID : store::NewID();
        if (store::SnippetIDTaken(id, into_).value_or(true)) id = store::NewID();
        bool isPublic =
            jsonx::Flag(item, "isPublic") && !slug.empty() && !store::SlugTaken(slug, into_).value_or(true);
        store::Snip row;
        row.ID = id;
        row.UserID = uid_;
        row.Title = title;
        row.GroupName = p.Group;
        row.Lang = p.Lang;
        row.Tags = TagsJSON(p.Tags);
        row.Content = std::move(p.Content);
        row.Starred = p.Starred;
        row.StarColor = p.StarColor;
        row.Note = TrimCut(jsonx::Str(item, "note"), kMaxNote);
        row.CreatedAt = created;
        row.UpdatedAt = updated;
        row.IsPublic = isPublic;
        if (isPublic) {
            row.PubSlug = slug;
            row.PublishedAt = jsonx::Str(item, "publishedAt");
        }
        row.Pinned = jsonx::Flag(item, "pinned");
        row.TodoStatus = oneOf(todo, {"todo", "doing", "done"}) ? todo : std::string();
        if (DateShaped(due)) row.DueAt = due;
        row.ContentFormat = jsonx::Str(item, "contentFormat") == "html" ? "html" : "md";
        row.MetaDesc = TrimCut(jsonx::Str(item, "metaDesc"), 300);
        row.MetaKeywords = TrimCut(jsonx::Str(item, "metaKeywords"), 200);
        store::Result inserted = store::RestoreSnippet(row, into_);
        lock.reset();
        wrote(inserted);
        if (!oldID.empty()) snippets_[oldID] = id;
        ++counts_.added;
        if (title != p.Title) ++counts_.titleAdjusted;
        written_.push_back(id);
        for (const Json* a : objectsOf(item, "annotations")) pendAnno_.push_back({id, *a});
        if (std::string fork = TrimmedStr(item, "forkOf"); !fork.empty())
            pendFork_.push_back({id, fork});
    }

    void linkForks() {
        for (const auto& [id, old] : pendFork_) {
            step();
            auto target = resolve(old);
            if (!target || *target == id) continue;
            wrote(store::SetForkOf(id, uid_, *target, into_));
        }
    }

    void importAnnotation(const std::string& snippet, const Json& a) {
        step();
        std::string kind = jsonx::Str(a, "kind");
        if (kind.empty()) kind = "line";
        if (kind == "reply") {
            pendReply_.push_back({snippet, a});
            return;
        }
        if (kind != "line" && kind != "quote") return;
        int64_t line = NumberField(a, "lineNo");
        int64_t start = std::max<int64_t>(0, NumberField(a, "offsetStart"));
        int64_t end = std::max<int64_t>(0, NumberField(a, "offsetEnd"));
        if (kind == "line" && line <= 0) return;
        if (kind == "quote" && start >= end) return;
        std::string color = jsonx::Str(a, "color");
        store::Annotation row;
        row.ID = store::NewID();
        row.UserID = uid_;
        row.SnippetID = snippet;
        row.Kind = kind;
        row.BlockIndex = NumberField(a, "blockIndex");
        row.LineNo = std::max<int64_t>(0, line);
        row.OffStart = start;
        row.OffEnd = end;
        row.QuoteText = TrimCut(jsonx::Str(a, "quoteText"), kMaxNote);
        row.Note = TrimCut(jsonx::Str(a, "note"), kMaxNote);
        if (!color.empty()) row.Color = TrimCut(color, 16);
        row.CreatedAt = timeOf(a, "createdAt");
        wrote(store::AddRestoredAnnotation(row, into_));
        if (std::string old = jsonx::Str(a, "id"); !old.empty()) annos_[old] = std::move(row);
        ++counts_.annotations;
    }

    // A reply to a line or quote annotation of this same import, with its new parent's anchor.
    void importReply(const std::string& snippet, const Json& a) {
        step();
        auto parent = annos_.find(jsonx::Str(a, "parentId"));
        if (parent == annos_.end()) return;
        std::string note = TrimCut(jsonx::Str(a, "note"), kMaxNote);
        if (note.empty()) return;
        store::Annotation row = parent->second;
        row.ParentID = row.ID;
        row.ID = store::NewID();
        row.UserID = uid_;
        row.SnippetID = snippet;
        row.Note = std::move(note);
        row.CreatedAt = timeOf(a, "createdAt");
        wrote(store::AddRestoredReply(std::move(row), into_));
        ++counts_.replies;
        ++counts_.annotations;
    }

    // A fresh identifier no attachment row has; the sixth candidate goes unchecked.
    std::string freshAttachmentID() const {
        std::string id = store::NewID();
        for (int i = 0; i < 5 && store::AttachmentIDTaken(id, into_).value_or(true); ++i) id = store::NewID();
        return id;
    }

    // The row an attachment record becomes, under a fresh identifier and stored name.
    store::Attachment attachmentOf(const Json& rec, const std::string& snippet) const {
        store::Attachment a;
        a.ID = freshAttachmentID();
        a.UserID = uid_;
        a.SnippetID = snippet;
        a.Filename = TrimCut(jsonx::Str(rec, "filename"), 200);
        if (a.Filename.empty()) a.Filename = "file";
        a.Ext = importedExt(jsonx::Str(rec, "ext"));
        // The type follows the extension alone: a record must not choose what is served.
        const store::AttType* type = store::attType(a.Ext);
        a.Mime = type ? std::string(type->mime) : "application/octet-stream";
        a.CreatedAt = timeOf(rec, "createdAt");
        a.Path = a.ID + "." + a.Ext;
        return a;
    }

    // Puts the record's file under the row's stored name: its bytes written, else an older
    // stored file copied, else the row names that file as it was. Whether a file of this
    // import is now there.
    bool placeFile(const Json& rec, store::Attachment& a) {
        if (carriesBytes(rec)) {
            auto written = writeStoredFileFromBase64(filesDir(), a.Path, *jsonx::TextStringOf(rec, "data"));
            if (written == StoredFromBase64::Refused) throw WriteFailed{};
            return written == StoredFromBase64::Written;
        }
        std::string old = oldStoredName(rec);
        // Another user's file is never taken, nor pointed at; one that no row of the account
        // named before may be anyone's, and is taken only as a repair would give it. Any
        // other is copied when found, else named as it was, so that it is found once the
        // old uploads are put in place.
        if (old.empty() || store::StoredNameUsedByOthers(old, uid_).value_or(true)) return false;
        if (std::string found = store::AttachmentFilePath(old); !found.empty()) {
            if (!ownNames_.count(old) && !mayTakeUnnamedFiles(admin_)) return false;
            if (!copyStoredFile(found, filesDir(), a.Path)) throw WriteFailed{};
            return true;
        }
        a.Path = old;
        return false;
    }

    void importAttachment(const Json& rec) {
        step();
        auto snippet = resolve(jsonx::Str(rec, "snippetId"));
        if (!snippet) return;
        store::Attachment a = attachmentOf(rec, *snippet);
        std::string fresh = a.Path;
        bool present = placeFile(rec, a);  // a file of this import, under the new name
        if (present) madeFile(fresh);
        std::error_code ec;
        auto size = fs::file_size(fsutil::Join(present ? filesDir() : store::UploadDir(), a.Path), ec);
        a.Size = present && !ec ? static_cast<int64_t>(size) : NumberField(rec, "size");
        auto r = store::AddAttachment(a, into_);
        if (!r && present) fsutil::Remove(fsutil::Join(filesDir(), fresh));
        wrote(r);
        if (std::string old = jsonx::Str(rec, "id"); !old.empty()) atts_[old] = a.ID;
        ++counts_.attachments;
        if (!present) ++counts_.mediaSkipped;
        // Bytes take long to write: the others get their turn after each file.
        if (present) breathe();
    }

    void renewLinks() {
        if (atts_.empty()) return;
        for (const auto& id : written_) {
            step();
            auto s = store::FindSnippet(id, uid_, into_);
            if (!s && !s.status.NotFound()) throw WriteFailed{};
            if (!s) continue;
            std::string content = renewAttachmentRefs(s->Content, atts_);
            std::string note = renewAttachmentRefs(s->Note, atts_);
            if (content == s->Content && note == s->Note) continue;
            wrote(store::SetSnippetTexts(id, uid_, content, note, into_));
        }
    }

    void importComment(const Json& rec) {
        step();
        auto snippet = resolve(jsonx::Str(rec, "snippetId"));
        if (!snippet) return;
        std::string status = jsonx::Str(rec, "status");
        if (!oneOf(status, {"pending", "approved", "rejected"})) status = "pending";
        std::string name = TrimCut(jsonx::Str(rec, "authorName"), 100);
        if (name.empty()) name = "访客";
        store::Comment row;
        row.ID = store::NewID();
        row.SnippetID = *snippet;
        row.UserID = uid_;
        row.AuthorName = std::move(name);
        row.AuthorEmail = TrimCut(jsonx::Str(rec, "authorEmail"), 200);
        row.Content = TrimCut(jsonx::Str(rec, "content"), 5000);
        row.Status = std::move(status);
        row.IPHash = TrimCut(jsonx::Str(rec, "ipHash"), 100);
        row.CreatedAt = timeOf(rec, "createdAt");
        row.ReviewedAt = textOrNothing(jsonx::Str(rec, "reviewedAt"));
        row.Reply = TrimCut(jsonx::Str(rec, "reply"), 5000);
        row.RepliedAt = textOrNothing(jsonx::Str(rec, "repliedAt"));
        wrote(store::AddComment(row, into_));
        ++counts_.comments;
    }

    void importRevision(const Json& rec) {
        step();
        auto snippet = resolve(jsonx::Str(rec, "snippetId"));
        if (!snippet) return;
        std::string lang = TrimCut(jsonx::Str(rec, "lang"), 32);
        if (lang.empty()) lang = "plaintext";
        wrote(store::AddRevision({store::NewID(), *snippet, uid_, TrimCut(jsonx::Str(rec, "title"), kMaxTitle),
                                  std::move(lang), jsonx::Str(rec, "content"), timeOf(rec, "createdAt")},
                                 into_));
        ++counts_.revisions;
    }

    void importEvent(const Json& rec) {
        step();
        auto snippet = resolve(jsonx::Str(rec, "snippetId"));
        if (!snippet) return;
        wrote(store::AddEvent({store::NewID(), uid_, *snippet, TrimCut(jsonx::Str(rec, "kind"), 32),
                               TrimCut(jsonx::Str(rec, "detail"), 200), timeOf(rec, "createdAt")},
                              into_));
        ++counts_.events;
    }

    void importGroups(const Json* groups) {
        if (!groups || !groups->is_object() || groups->empty()) return;
        Json taken = acceptedGroups(*groups);
        counts_.groups = static_cast<int64_t>(taken.size());
        // A replace's colours take the place of the old ones with the swap.
        if (replace_) {
            staged_.groups = std::move(taken);
            return;
        }
        bool saved = store::SettingUpdate(uid_, [&](Json& s) {
            Json& current = s["groups"];
            if (!current.is_object()) current = Json::object();
            current.update(taken);
            return true;
        });
        if (!saved) throw WriteFailed{};
    }

    void importSite(const Json* site) {
        if (!site || !site->is_object() || !admin_) return;
        auto ownerRead = store::SiteOwnerID();
        if (!ownerRead.ok()) throw WriteFailed{};
        int64_t owner = ownerRead.value;
        if (owner == 0) return;
        Json taken = Json::object();
        for (const auto& [key, value] : site->items()) {
            if (!value.is_string()) continue;
            const auto& text = value.get_ref<const std::string&>();
            if (key == "ad_notice_on") taken[key] = text.empty() ? "" : "1";
            else if (auto limit = siteKeyLimit(key); limit && utf8::RuneCount(text) <= *limit) taken[key] = text;
        }
        counts_.site = static_cast<int64_t>(taken.size());
        if (replace_) {
            staged_.site = std::move(taken);
            staged_.siteOwner = owner;
            return;
        }
        bool saved = store::SettingUpdate(owner, [&](Json& s) {
            s.update(taken);
            return true;
        });
        if (!saved) throw WriteFailed{};
    }

    int64_t uid_;
    bool admin_;
    std::set<std::string> ownNames_;  // stored names of the account's rows before the import
    bool replace_ = false;
    store::Rows into_ = store::Rows::Live;
    std::optional<UniqueTitles> titles_;
    store::StagedSettings staged_;  // what a replace's swap writes beside the rows
    std::optional<store::Transaction> txn_;
    int steps_ = 0;
    std::chrono::steady_clock::time_point lastTurn_ = std::chrono::steady_clock::now();
    Counts counts_, committed_;                     // committed_: as of the last batch a merge committed
    std::vector<std::string> batchFiles_;  // files a merge wrote since its last commit
    std::map<std::string, std::string> snippets_;   // old identifier -> new
    std::map<std::string, store::Annotation> annos_;  // line and quote annotations, as written
    std::map<std::string, std::string> atts_;
    std::vector<std::string> written_;              // snippets this import wrote
    std::vector<std::pair<std::string, std::string>> pendFork_;  // new snippet, old forkOf
    std::vector<Pending> pendAnno_, pendReply_;
};

// Imports run one at a time: each holds the connection for long stretches.
std::mutex gImporting;
constexpr std::string_view kBackupTooLarge = "备份文件过大，未导入任何内容";

// The body, up to one byte past limit, copied to an unnamed file in the data
// directory so that it is not held in memory; nothing when the disk takes no more. A
// body that breaks off is no request: its cut passes on to the server, which answers it.
std::unique_ptr<fsutil::TempFile> spoolBody(http::Request& req, uint64_t limit) {
    auto file = fsutil::TempFile::Create(store::DataDir());
    if (!file) return nullptr;
    std::string buf(1 << 20, '\0');
    try {
        while (file->Size() <= limit) {
            size_t n = req.ReadSome(buf.data(), buf.size());
            if (n == 0) break;
            if (!file->Write(std::string_view(buf.data(), n))) return nullptr;
        }
    } catch (const std::exception&) {
    }
    return file;
}

}  // namespace

void actExport(Call& c) {
    int64_t uid = c.user->id;
    auto now = timeutil::Now();
    Media media;
    media.embedded = c.req.Query("media") == "1";
    media.perFile = mediaLimit("TARNWICK_BACKUP_MEDIA_MAX", kMediaMaxDefault, std::numeric_limits<int64_t>::max());
    media.total = mediaLimit("TARNWICK_BACKUP_MEDIA_TOTAL_MAX", kMediaTotalDefault, kMediaTotalDefault - 1);
    auto rows = store::AttachmentsOfSnippetsOf(uid);
    auto comments = records(store::CommentsOnSnippetsOf(uid), commentRecord);
    auto settings = store::SettingGet(uid);
    auto events = eventRecords(uid);
    auto items = itemsWithAnnotations(uid);
    auto revisions = revisionRecords(uid);
    auto site = c.user->is_admin == 1 ? siteRecord() : std::optional<Json>(Json::object());
    // A backup that left out what could not be read would pass for a whole one.
    if (!rows.ok() || !comments || !settings.ok() || !events || !items || !revisions || !site)
        return ReplyError(c.res, 500, "导出失败");
    Json attachments = Json::array();
    for (const auto& a : rows.rows) attachments.push_back(attachmentRecord(a, media));
    auto count = static_cast<int64_t>(attachments.size());
    const Json* groups = jsonx::Field(settings.value, "groups");
    auto day = timeutil::UTC(now);

    Json doc = {
        {"app", "tarnwick.local"},
        {"attachments", std::move(attachments)},
        {"comments", std::move(*comments)},
        {"events", std::move(*events)},
        {"exportedAt", timeutil::StampUTC(now)},
        {"groups", groups ? *groups : Json(nullptr)},
        {"items", std::move(*items)},
        {"kind", "full-backup"},
        {"media",
         {{"count", count},
          {"bytes", media.bytes},
          {"embedded", media.embedded},
          {"omitted", media.omitted},
          {"missing", media.missing},
          {"filesDir", "data/uploads/"},
          {"totalCap", media.total},
          {"dir", store::UploadDir()}}},
        {"revisions", std::move(*revisions)},
        {"site", std::move(*site)},
        {"version", 5},
    };
    c.res.status = 200;
    c.res.headers.Set("Content-Type", "application/json; charset=utf-8");
    c.res.headers.Set("Content-Disposition", fmt::format("attachment; filename=\"tarnwick-backup-{:04d}{:02d}{:02d}.json\"",
                                                         day.year, day.month, day.day));
    writeDocument(c.res, doc, media.files);
}

void actClearData(Call& c) {
    // Every account's rows: not half of one that a replace import swaps in.
    store::AwaitSwaps();
    bool purge = jsonx::Flag(JSONIn(c.req), "purgeFiles");
    Json deleted = Json::object();
    int64_t total = 0;
    store::Listed<store::Attachment> rows;
    {
        // Every table in one commit, so that a failure (or a crash) leaves all of it
        // there; the counts describe exactly what the deletes remove.
        store::Transaction clearing;
        bool cleared = bool(clearing);
        for (const auto& t : kContentTables) {
            auto n = store::CountRows(t.table);
            cleared = cleared && n.ok();
            deleted[t.key] = n.value;
            total += n.value;
        }
        if (purge) rows = store::AllAttachments();
        cleared = cleared && rows.ok();
        for (const auto& t : kContentTables) cleared = cleared && store::DeleteRows(t.table);
        if (!cleared || !store::ClearSettings() || !clearing.Commit()) return ReplyError(c.res, 500, "清空失败");
    }
    std::string dir = store::UploadDir();
    if (purge) {
        // Only after the commit: the file removal keeps files that a row still names.
        purgeAttachmentFiles(rows.rows);
        for (const auto& f : filesIn(dir)) fsutil::Remove(f);
    }
    deleted["total"] = total;
    deleted["filesKept"] = static_cast<int64_t>(filesIn(dir).size());
    ReplyOK(c.res, {{"deleted", deleted}});
}

void actImport(Call& c) {
    if (auto declared = fmtSscan(c.req.headers.Get("Content-Length")); declared && uint64_t(*declared) > kImportBodyLimit)
        return ReplyError(c.res, 413, kBackupTooLarge);
    // The body first: one that comes slowly holds nothing but its own connection.
    auto spooled = spoolBody(c.req, kImportBodyLimit);
    if (!spooled) return ReplyError(c.res, 500, "导入失败，未做任何更改");
    if (spooled->Size() > kImportBodyLimit) return ReplyError(c.res, 413, kBackupTooLarge);
    std::unique_lock one(gImporting, std::try_to_lock);
    if (!one) return ReplyError(c.res, 429, kImportRunning);
    fsutil::Mapping text(spooled->fd(), spooled->Size());
    Importer importer(*c.user);
    importer.Run(BackupText(text), c.res);
}

}  // namespace api
