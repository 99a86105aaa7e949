#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.h"
#include "store/snippets.h"

// The read-only model of the public site: published snippets as posts, the site
// settings they are shown with, and the attachment references inside public content.
// Nothing here writes, and nothing fails: a failed read gives an empty result.
namespace pub {

// ---- site settings ----

// The site owner's settings as one request reads them: read once, then asked by key.
class SiteSettings {
public:
    SiteSettings();
    explicit SiteSettings(Json settings);
    // The site owner's settings object as stored now (at version, when the caller has
    // read it already); empty without a site owner.
    static SiteSettings Load();
    static SiteSettings Load(const store::ContentVersion& version);
    // The text under key; empty when missing or not a text. Views stay valid while
    // this object (or a copy) lives.
    std::string_view Get(std::string_view key) const;
    std::string_view Trimmed(std::string_view key) const;

private:
    std::shared_ptr<const Json> settings_;  // shared by the requests of one content version
};

// The lines of a setting that lists one entry a line: split at CR and LF, trimmed,
// empty ones dropped.
std::vector<std::string_view> settingLines(std::string_view text);

// ---- posts ----

// A published snippet as the public pages show it. Content is not kept: lists show
// only its excerpt, and the post page reads the snippet itself.
struct PubItem {
    std::string ID;
    std::string Slug;
    std::string Title;
    std::string Group;  // levels joined by " / "
    std::string Lang;
    std::vector<std::string> Tags;
    std::string Author;   // the owner's user name
    std::string Excerpt;  // plain text, at most 140 characters
    int64_t CommentCount = 0;  // approved comments
    std::string PublishedAt;   // empty when the snippet has no publication time
    std::string UpdatedAt;
    bool Pinned = false;
};

using Posts = std::vector<PubItem>;

// The post's one date: its publication time, else its update time.
const std::string& PubTime(const PubItem& item);

struct NameCount {
    std::string Name;
    int64_t Count = 0;
    bool operator==(const NameCount&) const = default;
};
// Count descending, then name ascending by byte value.
std::vector<NameCount> packCounts(const std::map<std::string, int64_t, std::less<>>& counts);

struct Topics {
    std::vector<NameCount> groups, tags, langs;
};
// Groups (whole paths), trimmed tags per occurrence and languages as stored.
Topics PublicTopics(const Posts& posts);

// The published snippet with that slug (trimmed); not found for an empty slug.
store::Found<store::Snip> SnippetBySlug(std::string_view slug);

// A list of published posts with the topics counted over all of it.
struct PublicList {
    Posts posts;
    Topics topics;
};
// The first n published posts: pinned first, then newest publication, then identifier
// descending. The list is shared and never changes; it is read again once the stored
// content has changed.
std::shared_ptr<const PublicList> publicSnippetsScan(size_t n);
// The same at a content version the caller has read already, so that one request asks
// for it once.
std::shared_ptr<const PublicList> publicSnippetsScan(size_t n, const store::ContentVersion& version);
// A stored tags text as a list; empty unless it is a JSON array of texts.
std::vector<std::string> decodeTags(std::string_view stored);

// The posts of the group and of every path below it.
Posts PubInGroup(const Posts& posts, std::string_view group);
// The posts carrying exactly that tag.
Posts PubInTag(const Posts& posts, std::string_view tag);
// The posts of the language, compared lower-cased.
Posts PubInLang(const Posts& posts, std::string_view lang);
// The next level below parent (the first level without one), counted once per post.
std::vector<NameCount> PubChildGroups(const Posts& posts, std::string_view parent);
// The first n tag counts.
std::vector<NameCount> PubTagsOf(const Posts& posts, size_t n);
// "a / b / c" gives "a", "a / b", "a / b / c".
std::vector<std::string> PubGroupChain(std::string_view group);

// A featured collection as the site owner lists it: a name and post slugs or identifiers.
struct ManualColl {
    std::string Name;
    std::vector<std::string> Refs;
};
// A featured collection resolved against the posts; Count is the number of Items.
struct LiveColl {
    std::string Name;
    int64_t Count = 0;
    Posts Items;
};
std::vector<ManualColl> PubManualColls(const SiteSettings& site);
std::vector<LiveColl> PubLiveColls(const Posts& posts, const SiteSettings& site);
// The posts a collection's references name, in their order: a slug first, else an
// identifier; unknown references are skipped, repeated ones repeat.
Posts PubCollPosts(const Posts& posts, const ManualColl& coll);

// At most n posts that share tags (3 each), the group (2) or the language (1) with the
// given post, best first and newer first among equals; the post itself is never one.
Posts PubRelated(const Posts& posts, std::string_view slug, const std::vector<std::string>& tags, size_t n,
                 std::string_view group, std::string_view lang);

// Content reduced to plain words for a list entry: code, markup and punctuation runs
// dropped, white space collapsed, at most n code points.
std::string publicExcerpt(std::string_view content, size_t n);

// ---- attachment references ----

// Attachment identifiers that text refers to, each once, in order of first appearance.
std::vector<std::string> PubMediaIDsIn(std::string_view text);
// Identifier -> lower-cased extension ("bin" when none) of those that exist.
std::map<std::string, std::string, std::less<>> PubMediaExts(const std::vector<std::string>& ids);
// Markdown whose link and image targets at existing attachments point at public media.
std::string PubContentMedia(std::string_view markdown);
// HTML whose workspace and media addresses of existing attachments point at public media.
std::string PubRewriteMedia(std::string_view html);
// The absolute image URL of a page: its first image when that is an attachment or an
// absolute address, else the site's share image; empty when there is none.
std::string PubShareImage(std::string_view scheme, std::string_view host, std::string_view markdown,
                          const SiteSettings& site);
// An absolute http(s) address as it is, else the absolute public media URL of the
// attachment that ref names (a bare identifier or an address); empty otherwise.
std::string pubMediaURLAbs(std::string_view scheme, std::string_view host, std::string_view ref);

}  // namespace pub
