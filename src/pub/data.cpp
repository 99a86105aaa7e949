// Public posts: the one list query and the functions the pages run over its result.
#include "pub/data.h"

#include <algorithm>
#include <unordered_map>

#include <re2/re2.h>

#include "platform/strings.h"
#include "platform/utf8.h"
#include "store/settings.h"

namespace pub {

namespace {

// Counted in code points, not bytes, as publicExcerpt cuts with CutRunes.
constexpr size_t kExcerptLength = 140;
// The blanks belong to the separator: "a/b" is a single level, "a / b" is two.
constexpr std::string_view kLevelSep = " / ";

std::string trimmed(std::string_view s) { return std::string(utf8::TrimSpace(s)); }

// (?s) lets the dot cross line ends, and the lazy .*? stops at the nearest closing fence, so text
// between two code blocks survives. A fence that is never closed does not match.
const RE2 kFence(R"((?s)```.*?```)");
const RE2 kInlineCode(R"(`([^`]*)`)");
const RE2 kHeadingMark(R"((?m)^\s{0,3}#{1,6}\s*)");
const RE2 kImage(R"(!\[[^\]]*\]\([^)]*\))");
const RE2 kLink(R"(\[([^\]]*)\]\([^)]*\))");
// The hyphen stands last in the class to be taken literally. Hyphens inside words are hit as well:
// "well-known" becomes "well known".
const RE2 kMarkRun(R"([>*_\[\]()!|-]+)");

// Words of s joined by single blanks.
std::string collapseSpace(std::string_view s) {
    std::string out;
    bool gap = false;
    for (size_t i = 0; i < s.size();) {
        size_t w = 0;
        char32_t cp = utf8::Decode(s, i, w);
        if (utf8::IsSpace(cp)) {
            gap = true;
        } else {
            // The blank is written only once another word follows, so white space at either end
            // leaves nothing: "  a \n b " gives "a b".
            if (gap && !out.empty()) out += ' ';
            gap = false;
            out.append(s.substr(i, w));
        }
        i += w;
    }
    return out;
}


// Takes r apart by moving its texts, so r is used up afterwards. Content is only read for the
// excerpt and then dropped with r.
PubItem toItem(store::PublicPost&& r) {
    PubItem item;
    item.ID = std::move(r.ID);
    item.Slug = std::move(r.Slug);
    item.Title = std::move(r.Title);
    item.Group = std::move(r.Group);
    item.Lang = std::move(r.Lang);
    item.Tags = decodeTags(r.Tags);
    item.Author = std::move(r.Author);
    item.Excerpt = publicExcerpt(r.Content, kExcerptLength);
    item.CommentCount = r.CommentCount;
    item.PublishedAt = r.PublishedAt.value_or("");
    item.UpdatedAt = std::move(r.UpdatedAt);
    item.Pinned = r.Pinned == 1;
    return item;
}

// Copies the matching posts in their given order, so the filters built on it keep the order of the
// list.
template <class Keep>
Posts select(const Posts& posts, Keep&& keep) {
    Posts out;
    for (const auto& p : posts)
        if (keep(p)) out.push_back(p);
    return out;
}

using Counts = std::map<std::string, int64_t, std::less<>>;

Counts tagCounts(const Posts& posts) {
    Counts counts;
    for (const auto& p : posts)
        for (const auto& t : p.Tags)
            if (auto name = utf8::TrimSpace(t); !name.empty()) ++counts[std::string(name)];
    return counts;
}

// The separators between the references of a featured collection: ASCII commas and
// white space, and the full-width comma.
bool refSeparator(char32_t cp) {
    // Narrower than utf8::IsSpace: a no-break space, for one, stays part of a reference.
    return cp == ',' || cp == U'\uFF0C' || cp == ' ' || cp == '\t' || cp == '\n' || cp == '\f' || cp == '\r';
}

// Empty pieces are dropped, so "a, b,,c" gives three references and no result is ever an empty
// text.
std::vector<std::string> splitRefs(std::string_view text) {
    std::vector<std::string> refs;
    std::string piece;
    for (size_t i = 0; i < text.size();) {
        size_t w = 1;
        char32_t cp = utf8::Decode(text, i, w);
        if (refSeparator(cp)) {
            if (!piece.empty()) refs.push_back(std::move(piece));
            // A string that was moved from has unspecified content, so it must be emptied before
            // the next piece is gathered.
            piece.clear();
        } else {
            piece.append(text.substr(i, w));
        }
        i += w;
    }
    if (!piece.empty()) refs.push_back(std::move(piece));
    return refs;
}

// What was read from the store, kept while its content stays the same. Pages read the
// same lists and settings on every request, and reading them is most of their cost.
// A value read after the version may be newer than it, never older, so nothing stale
// is handed out: the next request sees another version and reads again.
template <class T>
class UntilChanged {
public:
    // read gives a store::Known<T>: what it gives when it fails serves this request
    // alone, and the next reads again.
    template <class Read>
    std::shared_ptr<const T> Get(const store::ContentVersion& version, Read&& read) {
        // Without a known version there is no telling when a kept value goes stale, so this one is
        // read afresh and not stored.
        if (!version.known) return std::make_shared<const T>(read().value);
        // Held during the read as well, so requests that meet a new version together wait for one
        // read instead of each making their own.
        store::Conn lock;  // guards both members
        if (!value_ || version != version_) {
            auto fresh = read();
            auto made = std::make_shared<const T>(std::move(fresh.value));
            if (!fresh.ok()) return made;
            // Replaces only this class's own reference; requests still holding the former value
            // keep it alive until they are done.
            value_ = std::move(made);
            version_ = version;
        }
        return value_;
    }

private:
    store::ContentVersion version_;  // both guarded by the store's lock
    // Null until the first successful read, which is why Get tests it besides the version.
    std::shared_ptr<const T> value_;
};

}  // namespace

// ---- site settings ----

SiteSettings::SiteSettings() : SiteSettings(Json::object()) {}

// Copies of the object share one Json, so copying is cheap and a view from Get outlives the copy
// it was asked from as long as another remains.
SiteSettings::SiteSettings(Json settings) : settings_(std::make_shared<const Json>(std::move(settings))) {}

SiteSettings SiteSettings::Load() { return Load(store::CurrentContentVersion()); }

SiteSettings SiteSettings::Load(const store::ContentVersion& version) {
    // One value for the whole process; each SiteSettings loaded at the same version points to the
    // same Json.
    static UntilChanged<Json> owners;
    SiteSettings site;
    site.settings_ = owners.Get(version, store::SiteOwnerSettings);
    return site;
}

std::string_view SiteSettings::Get(std::string_view key) const {
    const Json* v = jsonx::Field(*settings_, key);
    return v && v->is_string() ? std::string_view(v->get_ref<const std::string&>()) : std::string_view();
}

std::string_view SiteSettings::Trimmed(std::string_view key) const { return utf8::TrimSpace(Get(key)); }

std::vector<std::string_view> settingLines(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        // A CR LF pair yields an empty line between its two characters, which is dropped like any
        // other, so all line endings work alike. The results are views into text.
        size_t end = std::min(text.find_first_of("\r\n"), text.size());
        if (auto line = utf8::TrimSpace(text.substr(0, end)); !line.empty()) out.push_back(line);
        // The last line may have no line end; end + 1 would then lie past the text, which
        // remove_prefix does not allow.
        text.remove_prefix(std::min(end + 1, text.size()));
    }
    return out;
}

// ---- posts ----

const std::string& PubTime(const PubItem& item) { return item.PublishedAt.empty() ? item.UpdatedAt : item.PublishedAt; }

store::Found<store::Snip> SnippetBySlug(std::string_view slug) {
    std::string s = trimmed(slug);
    // An empty slug is answered here without asking the store.
    if (s.empty()) return {std::nullopt, store::Status::Missing()};
    return store::PublishedSnippet(s);
}

std::shared_ptr<const PublicList> publicSnippetsScan(size_t n) {
    return publicSnippetsScan(n, store::CurrentContentVersion());
}

std::shared_ptr<const PublicList> publicSnippetsScan(size_t n, const store::ContentVersion& version) {
    // Entries are never removed, so n has to come from a small fixed set and not from a visitor's
    // input.
    static std::map<size_t, UntilChanged<PublicList>> byLimit;  // the few limits pages use
    // Get takes the lock again while this one is held, so it has to be one that the same thread
    // may nest.
    store::Conn lock;  // which guards it too
    return byLimit[n].Get(version, [n] {
        auto read = store::PublicPosts(static_cast<int64_t>(n));
        // The status travels with the list so that Get can tell a failed read and not keep its
        // result.
        store::Known<PublicList> list{{}, read.status};
        for (auto& r : read.rows) list.value.posts.push_back(toItem(std::move(r)));
        // Counted after the loop, over the posts just added: the topics cover the n posts read,
        // not the whole store.
        list.value.topics = PublicTopics(list.value.posts);
        return list;
    });
}

std::vector<std::string> decodeTags(std::string_view stored) {
    auto v = jsonx::Parse(stored);
    if (!v || !v->is_array()) return {};
    std::vector<std::string> tags;
    for (const auto& t : *v) {
        // One element that is not a text voids the whole list: ["a", 1] gives no tags, not "a".
        if (!t.is_string()) return {};
        tags.push_back(t.get<std::string>());
    }
    return tags;
}

// For example a: 1, b: 3, c: 1 comes out as b, a, c.
std::vector<NameCount> packCounts(const std::map<std::string, int64_t, std::less<>>& counts) {
    std::vector<NameCount> out;
    out.reserve(counts.size());
    for (const auto& [name, count] : counts) out.push_back({name, count});
    // The map walks names in byte order, so a stable sort by count keeps them so among equals.
    std::stable_sort(out.begin(), out.end(), [](const NameCount& a, const NameCount& b) { return a.Count > b.Count; });
    return out;
}

Topics PublicTopics(const Posts& posts) {
    Counts groups, langs;
    for (const auto& p : posts) {
        if (!p.Group.empty()) ++groups[p.Group];
        if (!p.Lang.empty()) ++langs[p.Lang];
    }
    // The order must match the fields of Topics; all three have the same type, so the compiler
    // would not notice a swap.
    return {packCounts(groups), packCounts(tagCounts(posts)), packCounts(langs)};
}

Posts PubInGroup(const Posts& posts, std::string_view group) {
    std::string g = trimmed(group);
    if (g.empty()) return {};
    // The separator is part of the prefix, so "web" finds "web / css" but not "webdev".
    std::string below = g + std::string(kLevelSep);
    return select(posts, [&](const PubItem& p) { return p.Group == g || p.Group.starts_with(below); });
}

Posts PubInTag(const Posts& posts, std::string_view tag) {
    std::string t = trimmed(tag);
    if (t.empty()) return {};
    return select(posts, [&](const PubItem& p) { return std::find(p.Tags.begin(), p.Tags.end(), t) != p.Tags.end(); });
}

Posts PubInLang(const Posts& posts, std::string_view lang) {
    // Both sides are lowered, so "Go" and "go" meet. An empty language gives no posts rather than
    // those without one.
    std::string l = utf8::ToLower(utf8::TrimSpace(lang));
    if (l.empty()) return {};
    return select(posts, [&](const PubItem& p) { return utf8::ToLower(p.Lang) == l; });
}

std::vector<NameCount> PubChildGroups(const Posts& posts, std::string_view parent) {
    std::string prefix = trimmed(parent);
    // With a parent the separator is required, so a post directly in the parent is skipped.
    // Without one the empty prefix fits every group.
    if (!prefix.empty()) prefix += kLevelSep;
    Counts counts;
    for (const auto& p : posts) {
        std::string_view rest = p.Group;
        if (rest.empty() || !rest.starts_with(prefix)) continue;
        rest.remove_prefix(prefix.size());
        // Keeps just the next level: under "a", the groups "a / b" and "a / b / c" both count for
        // "b". Without a further separator the whole rest is taken.
        rest = rest.substr(0, rest.find(kLevelSep));
        if (!rest.empty()) ++counts[std::string(rest)];
    }
    return packCounts(counts);
}

std::vector<NameCount> PubTagsOf(const Posts& posts, size_t n) {
    auto all = packCounts(tagCounts(posts));
    // The list is sorted by count, so the cut keeps the most frequent tags.
    if (all.size() > n) all.resize(n);
    return all;
}

std::vector<std::string> PubGroupChain(std::string_view group) {
    std::string g = trimmed(group);
    if (g.empty()) return {};
    std::vector<std::string> chain;
    // Each separator found ends one ancestor; the search goes on behind it. The full path has no
    // separator after it and is added below.
    for (size_t at = g.find(kLevelSep); at != std::string::npos; at = g.find(kLevelSep, at + kLevelSep.size()))
        chain.push_back(g.substr(0, at));
    chain.push_back(g);
    return chain;
}

// A line reads "Name | ref, ref". Lines starting with # or without a bar are skipped, as are those
// with no name or no references. Only the first bar divides; a later one stays in the references.
std::vector<ManualColl> PubManualColls(const SiteSettings& site) {
    std::vector<ManualColl> colls;
    for (std::string_view line : settingLines(site.Trimmed("manual_colls"))) {
        if (line.starts_with('#')) continue;
        size_t bar = line.find('|');
        if (bar == std::string_view::npos) continue;
        ManualColl c{trimmed(line.substr(0, bar)), splitRefs(utf8::TrimSpace(line.substr(bar + 1)))};
        if (c.Name.empty() || c.Refs.empty()) continue;
        colls.push_back(std::move(c));
    }
    return colls;
}

Posts PubCollPosts(const Posts& posts, const ManualColl& coll) {
    using Index = std::unordered_map<std::string_view, const PubItem*>;
    auto resolve = [](const Index& index, std::string_view key) -> const PubItem* {
        auto it = index.find(key);
        return it == index.end() ? nullptr : it->second;
    };
    // Keys and pointers lead into posts, which must not change while the indexes are in use; they
    // end with this call.
    Index bySlug, byID;
    for (const auto& p : posts) {  // the later post wins
        bySlug[p.Slug] = &p;
        byID[p.ID] = &p;
    }
    Posts out;
    for (const auto& ref : coll.Refs) {
        // Posts without a slug share the empty key, which references from splitRefs never ask for.
        const PubItem* p = resolve(bySlug, ref);
        if (!p) p = resolve(byID, ref);
        if (p) out.push_back(*p);
    }
    return out;
}

std::vector<LiveColl> PubLiveColls(const Posts& posts, const SiteSettings& site) {
    std::vector<LiveColl> live;
    for (const auto& c : PubManualColls(site)) {
        // Count starts at 0 because the items are only resolved in this same expression; it is set
        // below. A collection whose references all lead nowhere is left out.
        LiveColl l{c.Name, 0, PubCollPosts(posts, c)};
        if (l.Items.empty()) continue;
        l.Count = static_cast<int64_t>(l.Items.size());
        live.push_back(std::move(l));
    }
    return live;
}

Posts PubRelated(const Posts& posts, std::string_view slug, const std::vector<std::string>& tags, size_t n,
                 std::string_view group, std::string_view lang) {
    struct scored {
        const PubItem* item;
        int score;
    };
    // Holds pointers into posts, so that sorting moves small records and only the chosen posts are
    // copied.
    std::vector<scored> candidates;
    for (const auto& p : posts) {
        if (p.Slug.empty() || p.Slug == slug) continue;
        // Two shared tags and the same language give 3 + 3 + 1 = 7, ahead of one tag with the same
        // group and language at 3 + 2 + 1 = 6.
        int score = 0;
        for (const auto& t : p.Tags)
            if (std::find(tags.begin(), tags.end(), t) != tags.end()) score += 3;
        if (!group.empty() && p.Group == group) score += 2;
        if (!lang.empty() && p.Lang == lang) score += 1;
        // A post with nothing in common is no candidate, so the result can be shorter than n or
        // empty.
        if (score > 0) candidates.push_back({&p, score});
    }
    std::stable_sort(candidates.begin(), candidates.end(), [](const scored& a, const scored& b) {
        if (a.score != b.score) return a.score > b.score;
        // Dates are compared as text, which follows time only while they share one fixed-width
        // form. Posts equal in both respects keep their order in the list, as the sort is stable.
        return PubTime(*a.item) > PubTime(*b.item);
    });
    Posts out;
    for (size_t i = 0; i < candidates.size() && i < n; ++i) out.push_back(*candidates[i].item);
    return out;
}

std::string publicExcerpt(std::string_view content, size_t n) {
    std::string s(content);
    // The order of the steps matters. Fences go first, or the inline code pattern would pair up
    // their backticks.
    RE2::GlobalReplace(&s, kFence, " ");
    RE2::GlobalReplace(&s, kInlineCode, " \\1 ");
    RE2::GlobalReplace(&s, kHeadingMark, "");
    // Has to come before links: the link pattern also fits the tail of an image and would leave
    // its alternative text behind.
    RE2::GlobalReplace(&s, kImage, " ");
    RE2::GlobalReplace(&s, kLink, "\\1");
    // Comes last, since the patterns above need the brackets it removes. "## Hi [there](/x), `a`"
    // ends as "Hi there, a".
    RE2::GlobalReplace(&s, kMarkRun, " ");
    // Cut after collapsing, so that n counts only what is shown; the cut may fall inside a word.
    // CutRunes returns a view into a temporary, which lives just long enough to be copied here.
    return std::string(utf8::CutRunes(collapseSpace(s), n));
}

}  // namespace pub
