/*
 * Checks the text helpers of the public pages: HTML escaping and unescaping, link building,
 * reading a page number, and parsing and printing timestamps. Most tests walk a table of inputs
 * and expected results, and stream the input or link kind into the failure message so that a
 * broken row can be found. The date tests that print local time run under a fixed zone, while the
 * others do not depend on the machine's zone.
 */
#include <gtest/gtest.h>

#include "platform/timeutil.h"
#include "pub/html.h"
#include "scoped_env.h"

TEST(PubHTML, EscapesFiveCharactersInOnePass) {
    EXPECT_EQ(pub::H(R"(<a href="x">Tom & 'Jerry'</a>)"),
              "&lt;a href=&quot;x&quot;&gt;Tom &amp; &#039;Jerry&#039;&lt;/a&gt;");
    // An ampersand that already starts a reference is escaped again, so escaping twice changes the
    // text. Chinese characters and newlines pass through.
    EXPECT_EQ(pub::H("&amp; 中文\n"), "&amp;amp; 中文\n");
    EXPECT_EQ(pub::H(""), "");
}

TEST(PubHTML, PubURLBuildsEveryKind) {
    struct Case {
        std::string kind;
        pub::Params params;
        std::string want;
    };
    // A page number of 1 or less, or one that does not parse, leaves the query off, so the first
    // page has a single address. The "page" kind encodes differently from the rest: a space
    // becomes %20 rather than +, and $&+:=@ stay as they are. An unknown kind leads to "/".
    std::vector<Case> cases = {
        {"rss", {}, "/rss.xml"},
        {"sitemap", {}, "/sitemap.xml"},
        {"topic", {{"tag", "x"}}, "/topic.php"},
        {"home", {}, "/index.php?p=pub"},
        {"blog", {}, "/blog.php"},
        {"blog", {{"page", "1"}}, "/blog.php"},
        {"blog", {{"page", "0"}}, "/blog.php"},
        {"blog", {{"page", "abc"}}, "/blog.php"},
        {"blog", {{"page", "-5"}}, "/blog.php"},
        {"blog", {{"page", "3"}}, "/blog.php?page=3"},
        {"blog", {{"page", "3x"}}, "/blog.php?page=3"},
        {"blog", {{"page", " +12"}}, "/blog.php?page=12"},
        {"post", {{"slug", "hello world"}}, "/post.php?slug=hello+world"},
        {"post", {}, "/post.php?slug="},
        {"tag", {{"tag", "C++ 笔记"}}, "/topic.php?tag=C%2B%2B+%E7%AC%94%E8%AE%B0"},
        {"lang", {{"lang", "go"}}, "/topic.php?lang=go"},
        {"group", {{"g", "工作 / 项目"}}, "/topic.php?g=%E5%B7%A5%E4%BD%9C+%2F+%E9%A1%B9%E7%9B%AE"},
        {"media", {{"id", "a1b2"}}, "/media.php?id=a1b2"},
        {"page", {{"p", "a b$&+:=@/;,?~"}}, "/page.php?p=a%20b$&+:=@%2F%3B%2C%3F~"},
        {"coll", {{"c", "R&D + ops"}}, "/collection.php?c=R%26D+%2B+ops"},
        {"nothing", {{"slug", "x"}}, "/"},
    };
    for (const auto& c : cases) EXPECT_EQ(pub::PubURL(c.kind, c.params), c.want) << c.kind;
}

TEST(PubHTML, PageArgReadsTheLeadingInteger) {
    struct Case {
        const char* in;
        long long want;
    };
    // Digits are read as decimal up to the first other character, so "0x10" stops at the x and
    // gives 0, while "09" gives 9. The last input exceeds the range of long long and gives 0, not
    // the largest value.
    Case cases[] = {{"7", 7},       {"  42abc", 42}, {"-3", -3}, {"+8", 8},  {"x1", 0},
                    {"", 0},        {"-", 0},        {"09", 9},  {"0x10", 0}, {"99999999999999999999", 0}};
    for (const auto& c : cases) EXPECT_EQ(pub::pageArg(c.in), c.want) << c.in;
}

TEST(PubHTML, UnescapeDecodesNamedAndNumericReferences) {
    struct Case {
        const char* in;
        const char* want;
    };
    // Without its semicolon only a legacy name counts, and the longest one that fits wins:
    // "&notit;" becomes "¬" followed by "it;". Zero, a surrogate, a value just past U+10FFFF and
    // an overflowing number all become U+FFFD. Numbers 128 to 159 follow the HTML table based on
    // windows-1252, hence "€" for 128.
    Case cases[] = {
        {"&amp;&lt;&gt;&quot;&#039;&#39;", "&<>\"''"},
        {"&amp;amp;", "&amp;"},  // one pass only
        {"&copy; &nbsp;|&NotEqualTilde;", "© \u00a0|\u2242\u0338"},
        {"&copy and &ampx", "© and &x"},  // legacy names stand without ";"
        {"&notin; &notit;", "∉ ¬it;"},
        {"&#x4e2d;&#25991;&#X41;", "中文A"},
        {"&#0; &#xD800; &#x110000; &#99999999999;", "\uFFFD \uFFFD \uFFFD \uFFFD"},
        {"&#128; &#x9f;", "€ Ÿ"},
        {"&unknown; & &# &#x; a&", "&unknown; & &# &#x; a&"},
    };
    for (const auto& c : cases) EXPECT_EQ(pub::UnescapeHTML(c.in), c.want) << c.in;
}

// Pins local time to UTC+8 for the whole body of each date test, since googletest builds a new
// fixture object per test and destroys it afterwards.
class PubDates : public ::testing::Test {
private:
    testutil::ScopedTZ tz_{"Asia/Shanghai"};
};

TEST_F(PubDates, FmtIsoShowsLocalMinutesOrTheTextUnchanged) {
    struct Case {
        const char* in;
        const char* want;
    };
    // The second row is 21:59:59.5 in UTC, which is 05:59 on the next day at +8; seconds are cut
    // off, not rounded. A stamp with a space instead of "T" is not recognised and comes back
    // unchanged.
    Case cases[] = {
        {"2024-03-05T07:08:09.010Z", "2024-03-05 15:08"},
        {"2024-03-05T23:59:59.5+02:00", "2024-03-06 05:59"},
        {"2024-12-31T16:00:00Z", "2025-01-01 00:00"},
        {"", ""},
        {"yesterday", "yesterday"},
        {"2024-03-05 07:08:09", "2024-03-05 07:08:09"},
    };
    for (const auto& c : cases) EXPECT_EQ(pub::FmtIso(c.in), c.want) << c.in;
}

TEST_F(PubDates, FeedFormsAreUTCAndFallBackToNow) {
    // The fixture's zone must not leak into feeds: 09:08:09+02:00 is printed as 07:08:09 +0000,
    // not as 15:08:09.
    EXPECT_EQ(pub::FmtRSS("2024-03-05T07:08:09.010Z"), "Tue, 05 Mar 2024 07:08:09 +0000");
    EXPECT_EQ(pub::FmtRSS("2024-03-05T09:08:09+02:00"), "Tue, 05 Mar 2024 07:08:09 +0000");
    EXPECT_EQ(pub::FmtW3C("2024-03-05T07:08:09.010Z"), "2024-03-05T07:08:09+00:00");
    EXPECT_EQ(pub::FmtW3C("2024-03-05T07:08:09Z"), "2024-03-05T07:08:09+00:00");

    // The fallback reads the clock itself, so two readings taken around the call bound its result.
    auto before = timeutil::RFC3339Seconds(timeutil::Now());
    std::string w3c = pub::FmtW3C("not a time");
    auto after = timeutil::RFC3339Seconds(timeutil::Now());
    // The first 19 characters run up to the seconds. Replacing the "+00:00" offset with "Z" lets
    // fixed-width stamps be compared as text in time order.
    std::string asStamp = w3c.substr(0, 19) + "Z";
    EXPECT_GE(asStamp, before);
    EXPECT_LE(asStamp, after);
    EXPECT_TRUE(pub::FmtRSS("").ends_with(" +0000"));
}

TEST(PubHTML, TimestampReaderAcceptsThreeForms) {
    auto stamp = pub::ParseTimestamp("2024-03-05T07:08:09.010Z");
    ASSERT_TRUE(stamp);
    EXPECT_EQ(timeutil::StampUTC(*stamp), "2024-03-05T07:08:09.010Z");
    auto fraction = pub::ParseTimestamp("2024-03-05T07:08:09.123456+01:00");
    ASSERT_TRUE(fraction);
    EXPECT_EQ(timeutil::StampUTC(*fraction), "2024-03-05T06:08:09.123Z");
    auto whole = pub::ParseTimestamp("2024-03-05T07:08:09Z");
    ASSERT_TRUE(whole);
    EXPECT_EQ(timeutil::StampUTC(*whole), "2024-03-05T07:08:09.000Z");
    // February 30 is refused rather than rolled over into March.
    for (const char* bad : {"", "2024-03-05", "2024-03-05 07:08:09", "2024-02-30T00:00:00Z"})
        EXPECT_FALSE(pub::ParseTimestamp(bad)) << bad;
}
