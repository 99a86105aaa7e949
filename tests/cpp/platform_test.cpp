/*
 * Checks the platform helpers against fixed expectations: JSON reading and writing, UTF-8, text
 * search, integer scanning, time stamps, Base64 and hashing, freed memory, file mappings and the
 * worker that takes batches. Much of it compares two ways to one result, such as a block-wise
 * check against a plain decoder, or a text cut at many places against the same text whole. The
 * string tests slide their cases over several block widths, because errors in such code tend to
 * sit at block borders. Helpers join what a decoder hands over in pieces and measure resident
 * memory around a call. Each test builds its own data, so they need no order among themselves.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <latch>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include "platform/alloc.h"
#include "platform/crypto.h"
#include "platform/fsutil.h"
#include "platform/handoff.h"
#include "platform/json.h"
#include "platform/scan.h"
#include "platform/strings.h"
#include "platform/timeutil.h"
#include "platform/utf8.h"
#include "test_util.h"

TEST(JSON, EncodeMatchesTheEnvelopeRules) {
    struct Case {
        Json value;
        std::string want;
    };
    // Object keys come out sorted by name whatever order they were given in, so ok, error is
    // written as error, ok. Numbers take the shortest form: 3.0 loses its fraction, 0.000001 is
    // still written out, and 1e-7 and 1e21 switch to an exponent.
    std::vector<Case> cases = {
        {Json::object({{"ok", false}, {"error", "a<b>&c"}}), R"({"error":"a<b>&c","ok":false})"},
        {Json("\u2028x\u2029"), R"("\u2028x\u2029")"},
        {Json(std::string("a\x01\b\f\n\r\t\"\\")), R"("a\u0001\b\f\n\r\t\"\\")"},
        {Json(std::string("ok\xff")), R"("ok\ufffd")"},
        {Json(1.5), "1.5"},
        {Json(3.0), "3"},
        {Json(1e21), "1e+21"},
        {Json(1e-7), "1e-7"},
        {Json(0.000001), "0.000001"},
        {Json(int64_t(-42)), "-42"},
        {Json::array(), "[]"},
        {Json::object(), "{}"},
        {Json::object({{"b", 1}, {"a", Json::array({1, 2})}}), R"({"a":[1,2],"b":1})"},
    };
    for (const auto& c : cases) EXPECT_EQ(jsonx::Encode(c.value), c.want) << c.want;
    // The second argument turns on the escaping of <, > and &; without it they pass unchanged, as
    // the first case above shows.
    EXPECT_EQ(jsonx::Encode(Json("<&>"), true), R"("\u003c\u0026\u003e")");
}

// Strings are escaped sixteen bytes at a time, so each case stands at every place of a
// block, after plain ASCII and after three-byte characters.
TEST(JSON, EncodeEscapesAtEveryPlaceOfABlock) {
    struct Case {
        std::string in, want;
    };
    // An ill-formed sequence is replaced byte by byte and not as a whole: the two bytes e4 b8 of a
    // cut-off character give two replacements, and the three bytes of an encoded surrogate give
    // three.
    const std::string ff = "\\ufffd";
    std::vector<Case> cases = {
        {"\n", "\\n"},
        {"\"", "\\\""},
        {"\\", "\\\\"},
        {"\x01", "\\u0001"},
        {"\x1f", "\\u001f"},
        {"\x7f<&>", "\x7f<&>"},
        {"é数😀\xef\xbf\xbd", "é数😀\xef\xbf\xbd"},
        {"\xe2\x80\xa8\xe2\x80\xa9", "\\u2028\\u2029"},
        {"\xe2\x80\xa7", "\xe2\x80\xa7"},
        {"\xff", ff},
        {"\x80", ff},
        {"\xc0\x80", ff + ff},
        {"\xc2", ff},
        {"\xe4\xb8", ff + ff},
        {"\xe0\x9f\xbf", ff + ff + ff},
        {"\xed\xa0\x80", ff + ff + ff},
        {"\xf0\x8f\xbf\xbf", ff + ff + ff + ff},
        {"\xf4\x90\x80\x80", ff + ff + ff + ff},
        {"\xf5\x80\x80\x80", ff + ff + ff + ff},
    };
    // Text after the case keeps it from being the end of the input, so that it is met inside a
    // block and not just in the remainder. The characters 数据 in it also have to come through
    // unchanged.
    const std::string after = "tail 数据 of some length, longer than a block";
    std::vector<bool> widths = {false};
    // The wide variant runs just where the machine reports it; elsewhere the loop below covers the
    // narrow one alone.
    if (jsonx::detail::HasWideBlocks()) widths.push_back(true);
    for (bool wide : widths) {
        for (const auto& c : cases) {
            for (std::string unit : {"a", "数"}) {
                // With the one-byte unit, n is the offset itself, 0 to 65. With the three-byte
                // unit the offsets are 0, 3, 6 and so on up to 195; since 3 shares no factor with
                // 16 or 32, these too reach each position of a block, and characters get split
                // over its borders.
                for (size_t n = 0; n < 66; ++n) {
                    std::string before;
                    for (size_t k = 0; k < n; ++k) before += unit;
                    std::string got;
                    jsonx::detail::AppendStringInBlocksOf(got, before + c.in + after, false, wide);
                    ASSERT_EQ(got, "\"" + before + c.want + after + "\"") << c.want << " after " << n << " wide " << wide;
                }
            }
        }
    }
    // Twenty < in a row fill more than one block of sixteen, and each grows from one byte to six,
    // so the output runs to 120 bytes before the final & is added.
    std::string escapedHTML;
    for (int i = 0; i < 20; ++i) escapedHTML += "\\u003c";
    EXPECT_EQ(jsonx::Encode(Json(std::string(20, '<') + "&"), true), "\"" + escapedHTML + "\\u0026\"");
}

TEST(JSON, EncodeIndentKeepsEmptyContainersShort) {
    Json v = Json::object({{"a", Json::array({1, Json::object()})}, {"b", Json::array()}});
    // A container with members puts each on its own line, but an empty one stays {} or [] with no
    // line break inside, also when it is nested.
    EXPECT_EQ(jsonx::EncodeIndent(v, "", "  "), "{\n  \"a\": [\n    1,\n    {}\n  ],\n  \"b\": []\n}");
}

TEST(JSON, ParseIsStrictButRepairsUTF8) {
    EXPECT_FALSE(jsonx::Parse(""));
    EXPECT_FALSE(jsonx::Parse("{} x"));
    EXPECT_FALSE(jsonx::Parse("\xEF\xBB\xBF{}"));
    EXPECT_FALSE(jsonx::Parse("{\"a\":1e999}"));
    // The literal is split after \xff because the letter b is a hex digit and would otherwise be
    // read as part of the escape. The key t2 appears twice to show that the later value, 2, wins.
    auto v = jsonx::Parse("{\"t\":\"a\xff" "b\",\"t2\":1,\"t2\":2}");
    ASSERT_TRUE(v);
    EXPECT_EQ((*v)["t"], "a\xEF\xBF\xBD" "b");
    EXPECT_EQ((*v)["t2"], 2);
    // The typed readers convert nothing: a number read as a text gives the empty string, and read
    // as a flag gives false, although 2 is not zero.
    EXPECT_EQ(jsonx::Str(*v, "t2"), "");
    EXPECT_FALSE(jsonx::Flag(*v, "t2"));
    // Half a surrogate pair reads as U+FFFD; a whole pair and an escaped backslash stay.
    auto s = jsonx::Parse(R"({"a":"x\ud800y","b":"\ud83d\ude00","c":"\\ud800","d":"\udc00\ud800"})");
    ASSERT_TRUE(s);
    EXPECT_EQ((*s)["a"], "x\xEF\xBF\xBDy");
    EXPECT_EQ((*s)["b"], "\xF0\x9F\x98\x80");
    EXPECT_EQ((*s)["c"], "\\ud800");
    // A low half followed by a high half is the wrong way round and forms no pair, so each half is
    // replaced by itself.
    EXPECT_EQ((*s)["d"], "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(JSON, SyntaxIsCheckedBeforeAnyTreeIsBuilt) {
    // The pre-check and the parse must agree on every text, or a valid body would read
    // as empty (or an invalid one get through to the tree).
    for (const char* good : {"[1,2]", "1e-999", "1e308", "123456789012345678901234567890", " {\"a\" : [true, false, null, {}]} ", "-0.5e+3", "0", "1E5", "\"\\u00e9\\n\"",
                             "{\"\\\"k\":\"\\/\"}", "[[],[[]]]"})
        EXPECT_TRUE(jsonx::Parse(good)) << good;
    // Numbers too large for a double, such as 1e999 and -2e308, are refused here, while 1e-999 in
    // the list above is accepted, because it merely shrinks towards zero. The other texts break
    // the grammar: leading zeros, trailing commas, missing digits, raw line breaks in strings and
    // unclosed values.
    for (const char* bad : {"[1,]", "1e999", "[-2e308]", "{\"a\"}", "{\"a\":}", "01", "1.", ".5", "-", "1e", "\"\\x\"", "\"\\u12\"",
                            "\"a\nb\"", "[", "tru", "{,}", "[1 2]", "{1:2}", "nul", "\"open"})
        EXPECT_FALSE(jsonx::Parse(bad)) << bad;
}

TEST(JSON, NestingAndTreeCostAreBounded) {
    // Builds n arrays one inside the other, so nested(2) is [[]]; the depth of the result is
    // exactly n.
    auto nested = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
    EXPECT_TRUE(jsonx::Parse(nested(jsonx::kMaxDepth)));
    EXPECT_FALSE(jsonx::Parse(nested(jsonx::kMaxDepth + 1)));
    // The object counts as a level of its own. Around kMaxDepth arrays it makes one level too
    // many, so the limit holds for objects and arrays together.
    EXPECT_FALSE(jsonx::Parse("{\"a\":" + nested(jsonx::kMaxDepth) + "}"));
    // A body that is all opening brackets is refused without building anything.
    EXPECT_FALSE(jsonx::ParseBounded(std::string(8 << 20, '[')));

    // Many tiny values cost many times their text as a tree: refused from outside,
    // still read from the database.
    std::string tiny = "[";
    // Each round adds eight bytes, so the text stays near 160 KB while the tree needs 20000
    // objects with a member each. The 0 appended afterwards gives the last comma an element to
    // stand before.
    for (int i = 0; i < 20000; ++i) tiny += "{\"a\":0},";
    tiny += "0]";
    EXPECT_FALSE(jsonx::ParseBounded(tiny));
    EXPECT_TRUE(jsonx::Parse(tiny));
    // Ordinary bodies pass: long texts, tag lists, a map of groups.
    Json groups = Json::object();
    for (int i = 0; i < 5000; ++i) groups["分组" + std::to_string(i)] = "gold";
    Json tags = Json::array();
    // The remainder keeps the letters within a to z: tags 26 to 29 come round to a, b, c and d
    // again.
    for (int i = 0; i < 30; ++i) tags.push_back(std::string(1, char('a' + i % 26)));
    // One text of a megabyte is a single value in the tree, so its size does not count against it
    // the way the many tiny objects above do. The 5000 groups stay within the bound too.
    for (const Json& body : {Json{{"title", "t"}, {"content", std::string(1 << 20, 'x')}, {"tags", tags}},
                             Json{{"groups", groups}}, Json::object()})
        EXPECT_TRUE(jsonx::ParseBounded(jsonx::Encode(body)));
}

TEST(JSON, OutlineFindsMembersAndElementsAsText) {
    std::string text = R"( {"items" : [ {"id":"a"} , 2,"x" ,[3]], "mode":"replace", "e":[], "items2":{"k":[1]},)"
                       R"( "mode":"merge", "key":null } )";
    auto o = jsonx::OutlineObject(text);
    ASSERT_TRUE(o);
    // Six members are written, but mode appears twice, which leaves five.
    EXPECT_EQ(o->members.size(), 5u);
    // Elements are the exact source text with the blanks around them removed. Quotes and braces
    // stay, and nothing is decoded, so a caller can pass an element on to a parser by itself.
    EXPECT_EQ(o->members["items"].elements, (std::vector<std::string_view>{R"({"id":"a"})", "2", R"("x")", "[3]"}));
    EXPECT_EQ(o->members["mode"].text, R"("merge")") << "the last of a repeated key";
    // The list of elements is filled for arrays alone; for a string the text is all there is.
    EXPECT_TRUE(o->members["mode"].elements.empty());
    EXPECT_EQ(o->members["e"].text, "[]");
    EXPECT_EQ(o->members["items2"].text, R"({"k":[1]})");
    EXPECT_EQ(o->members["key"].text, "null");
    for (const char* bad : {"[]", "{\"a\":1e999}", "{\"a\":[1,]}", "{\"a\":1} x", "{\"a\" 1}", "{\"a\":[1}", "", "{\"a\":1,}"})
        EXPECT_FALSE(jsonx::OutlineObject(bad)) << bad;
    // An object without members is a successful outline, which callers have to tell apart from the
    // refusal of an empty text above.
    EXPECT_TRUE(jsonx::OutlineObject(" {} "));
    // The outline builds no tree, yet it still limits the depth: 600 arrays inside one member are
    // refused though their brackets match.
    EXPECT_FALSE(jsonx::OutlineObject("{\"a\":" + std::string(600, '[') + std::string(600, ']') + "}"));
}

// The value of a string left in its text, decoded in stretches: what the stretches were.
struct Decoded {
    std::string value;
    // Size of the largest stretch received, which shows whether a long value was really handed
    // over in parts.
    size_t longest = 0;
};
// Joins the stretches in the order they arrive. The callback returns true to ask for more; false
// would stop the decoding and make the call fail. A failed decoding is reported as a test failure,
// but what had arrived by then is still returned.
Decoded decodeLeft(const jsonx::TextString& s) {
    Decoded d;
    EXPECT_TRUE(jsonx::DecodeTextString(s, [&](std::string_view stretch) {
        d.value += stretch;
        d.longest = std::max(d.longest, stretch.size());
        return true;
    }));
    return d;
}

TEST(JSON, AStringLeftInItsTextReadsAsTheParseReadsIt) {
    // Escapes on both sides of where a stretch of the decoding ends.
    std::string across = std::string((1 << 20) - 3, 'a') + R"(\/\u00e9\ud83d\ude00\r\n)" + std::string(1 << 20, 'b');
    // These are complete JSON literals, quotes included, ready to be put into a document. They
    // cover short escapes, whole and broken surrogate pairs, raw bytes that are not UTF-8, and one
    // value of over two megabytes, which cannot fit into a single stretch.
    const std::vector<std::string> values = {
        R"("")", R"("plain")", R"("a\/b\"c\\d\b\f\n\r\t")", R"("\u0041\u00e9\u4e2d\u0000")", R"("\ud83d\ude00")",
        R"("\ud800")", R"("\udc00x")", R"("\ud800\u0041")", R"("\ud800\ud800\udc00")", R"("\uD83D\uDE00")",
        "\"raw \xe4\xb8\xad ok\"", "\"bad \xff\xe4\xb8 end\xe4\"", "\"" + across + "\"",
    };
    for (const auto& v : values) {
        // The trace is cut to 40 bytes, since one of the values is megabytes long.
        SCOPED_TRACE(v.substr(0, 40));
        // The key data also occurs deeper down and as a plain array element; both must stay in the
        // tree as ordinary values.
        std::string text = R"({"a": 1, "data" : )" + v + R"(, "z": ["data", {"data": "inner"}]})";
        auto whole = jsonx::ParseBounded(text);
        auto left = jsonx::ParseBoundedLeaving(text, "data");
        ASSERT_TRUE(whole && left);
        auto s = jsonx::TextStringOf(*left, "data");
        ASSERT_TRUE(s);
        Decoded d = decodeLeft(*s);
        EXPECT_EQ(d.value, (*whole)["data"].get<std::string>());
        EXPECT_LE(d.longest, (1u << 20) + 8) << "handed over in stretches";
        // The two trees differ by design at this key, one holding the text and the other a mark
        // for it. With the key removed from both, the rest has to be equal.
        whole->erase("data");
        left->erase("data");
        EXPECT_EQ(*left, *whole) << "everything else as parsed";
    }
    EXPECT_FALSE(jsonx::DecodeTextString({R"(ab\q)"}, [](std::string_view) { return true; }));
    EXPECT_FALSE(jsonx::DecodeTextString({R"(\u12)"}, [](std::string_view) { return true; }));
    EXPECT_FALSE(jsonx::DecodeTextString({"abc"}, [](std::string_view) { return false; })) << "a stretch refused";
}

TEST(JSON, OnlyAStringOfTheKeyAtTheTopIsLeftInTheText) {
    struct Case {
        std::string text;
        std::optional<std::string> left;  // the value left in the text; nothing: none is
    };
    const std::vector<Case> cases = {
        {R"({"data": 5})", {}},
        {R"({"data": {"data": "x"}})", {}},
        {R"({"x": {"data": "x"}})", {}},
        {R"({"data": "first", "data": 7})", {}},
        {R"({"data": 7, "data": "second"})", "second"},
        {R"({"data": "first", "data": "second"})", "second"},
        {R"({"d\u0061ta": "escaped key"})", "escaped key"},
        {R"({"Data": "other key"})", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto whole = jsonx::ParseBounded(c.text);
        auto left = jsonx::ParseBoundedLeaving(c.text, "data");
        ASSERT_TRUE(whole && left);
        auto s = jsonx::TextStringOf(*left, "data");
        ASSERT_EQ(s.has_value(), c.left.has_value());
        if (s) {
            EXPECT_EQ(decodeLeft(*s).value, *c.left);
            EXPECT_EQ(*c.left, (*whole)["data"]);
        } else {
            // With nothing left out, the result has to be the same tree that the plain parse
            // gives.
            EXPECT_EQ(*left, *whole);
        }
    }
    // What is no object, or no JSON, reads as ParseBounded reads it.
    for (std::string text : {"[1, \"data\"]", "\"data\"", "{\"data\": \"x\"", "{\"data\": \"x\"} 1", "", "{\"data\": \"\x01\"}"})
        EXPECT_EQ(jsonx::ParseBoundedLeaving(text, "data"), jsonx::ParseBounded(text)) << text;
    // A parsed text never holds the mark, whatever it says.
    EXPECT_FALSE(jsonx::TextStringOf(*jsonx::Parse(R"({"data": "abc"})"), "data"));

    // The bound on the tree is that of the whole text, the string left out included.
    std::string costly;
    // Adds 100000 empty arrays, three bytes of text each, and the line after the loop adds one
    // more without a comma.
    for (int i = 0; i < 100000; ++i) costly += "[],";
    costly += "[]";
    // Whether the text is accepted must not depend on which of the two readers is used, with an
    // empty string or with one of a megabyte. Just the outcome is compared, because the trees
    // differ at data.
    for (size_t big : {size_t(0), size_t(1 << 20)}) {
        std::string text = "{\"data\": \"" + std::string(big, 'x') + "\", \"k\": [" + costly + "]}";
        EXPECT_EQ(jsonx::ParseBoundedLeaving(text, "data").has_value(), jsonx::ParseBounded(text).has_value()) << big;
    }
}

TEST(JSON, ReadersTellOfWhatTheyHavePassedInOrder) {
    std::string record = R"({"id": "r", "data": ")" + std::string(20 << 20, 'Q') + R"("})";
    std::string text = R"({"attachments": [)" + record + R"(, 2], "tail": ")" + std::string(9 << 20, 't') + R"("})";
    // Each stretch begins where the one before ended, none is long, and together they are the text.
    auto covers = [](const std::vector<std::string_view>& told, std::string_view whole) {
        // Compares addresses and not contents, so the stretches have to be views into the text
        // itself; copies with equal bytes would fail.
        if (told.empty() || told.front().data() != whole.data()) return false;
        for (size_t i = 0; i + 1 < told.size(); ++i)
            if (told[i].data() + told[i].size() != told[i + 1].data()) return false;
        // No stretch may exceed 9 MiB. The record alone holds 20 MiB, so at least three stretches
        // are needed to cover it, which the last condition also asks for.
        for (auto s : told)
            if (s.size() > (9u << 20)) return false;
        return told.back().data() + told.back().size() == whole.data() + whole.size() && told.size() >= 3;
    };
    std::vector<std::string_view> told;
    jsonx::Passed passed = [&](std::string_view s) { told.push_back(s); };
    auto outline = jsonx::OutlineObject(text, passed);
    ASSERT_TRUE(outline);
    EXPECT_TRUE(covers(told, text));
    // The element is a view into text, which therefore has to outlive it. The next reader starts
    // from this view and reports its own progress over the same bytes.
    std::string_view element = outline->members["attachments"].elements[0];
    ASSERT_EQ(element, record);

    // Emptied before each reader, because covers expects the first stretch to begin where the text
    // it is given begins.
    told.clear();
    auto rec = jsonx::ParseBoundedLeaving(element, "data", passed);
    ASSERT_TRUE(rec);
    EXPECT_TRUE(covers(told, element));
    EXPECT_EQ((*rec)["id"], "r");
    auto data = jsonx::TextStringOf(*rec, "data");
    ASSERT_TRUE(data);
    told.clear();
    EXPECT_EQ(decodeLeft(*data).value, std::string(20 << 20, 'Q'));
    // decodeLeft hands over no callback for progress, yet told fills up: the string left in the
    // text carries the one given to ParseBoundedLeaving. Captured variables such as told must
    // therefore live until the decoding is done.
    EXPECT_TRUE(covers(told, data->raw));
}

TEST(JSON, EncodeIndentCutLeavesThePlacesOfBinaryValues) {
    Json doc = {{"a", {{{"data", Json::binary({})}, {"id", "x"}}, {{"id", "y"}}, {{"data", Json::binary({})}, {"z", 1}}}},
                {"b", "</b> \u2028"}};
    std::vector<std::string> cuts;
    // The callback gets the text written since the previous binary value, and the return value is
    // what follows the last one. Two binary values thus give two cuts and a rest, with nothing
    // standing at the gaps; the caller writes the values there.
    std::string rest = jsonx::EncodeIndentCut(doc, "", "    ", [&](std::string before) { cuts.push_back(std::move(before)); });
    ASSERT_EQ(cuts.size(), 2u);
    Json filled = doc;
    // Puts strings where the binary values were, so that an ordinary indented encoding shows what
    // cuts, values and rest must add up to.
    filled["a"][0]["data"] = "first";
    filled["a"][2]["data"] = "second";
    EXPECT_EQ(cuts[0] + "\"first\"" + cuts[1] + "\"second\"" + rest, jsonx::EncodeIndent(filled, "", "    "));
    EXPECT_EQ(jsonx::EncodeIndent(doc, "", "    "), cuts[0] + "null" + cuts[1] + "null" + rest) << "elsewhere null, as before";
}

TEST(UTF8, TrimCountAndCut) {
    // The ideographic space U+3000 and the no-break space U+00A0 count as blanks along with the
    // ASCII ones, while the blank inside the text stays.
    EXPECT_EQ(utf8::TrimSpace("\u3000 ab c\u00a0\n"), "ab c");
    EXPECT_EQ(utf8::TrimSpace("  "), "");
    EXPECT_EQ(utf8::RuneCount("中文a"), 3u);
    EXPECT_EQ(utf8::CutRunes("中文a", 2), "中文");
    EXPECT_EQ(utf8::Repair("a\xe4\xb8z"), "a\xEF\xBF\xBD\xEF\xBF\xBDz");
    EXPECT_FALSE(utf8::Valid("\xed\xa0\x80"));  // a surrogate
    // A byte cut never leaves half a character behind.
    EXPECT_EQ(utf8::CutBytes("a中文", 3), "a");
    // The letter takes one byte and 中 three, so four bytes hold both exactly, whereas three would
    // end inside 中.
    EXPECT_EQ(utf8::CutBytes("a中文", 4), "a中");
    EXPECT_EQ(utf8::CutBytes("ab", 5), "ab");
    EXPECT_EQ(utf8::Fields("\u3000 a  中文\tb\n"), (std::vector<std::string_view>{"a", "中文", "b"}));
    EXPECT_TRUE(utf8::Fields(" \u00a0 ").empty());
}

TEST(UTF8, ValidAgreesWithTheDecoderAtEveryPlaceOfABlock) {
    // Reference answer from the character-wise decoder. A replacement character of width 1 means a
    // byte that could not be decoded; a genuine U+FFFD in the text is three bytes wide and must
    // not count as an error.
    auto decoderValid = [](std::string_view s) {
        for (size_t i = 0, w; i < s.size(); i += w)
            if (utf8::Decode(s, i, w) == utf8::kReplacement && w == 1) return false;
        return true;
    };
    // Pairs on either side of the limits of UTF-8: the lowest two-byte form beside overlong ones,
    // the last character before the surrogates beside the first surrogate, U+10FFFF beside the
    // value after it, and sequences cut short or with a byte too many.
    const std::vector<std::string> pieces = {
        "\xC2\x80", "\xC0\x80", "\xC1\xBF", "\xE0\x9F\xBF", "\xE0\xA0\x80", "\xED\x9F\xBF", "\xED\xA0\x80",
        "\xEF\xBF\xBF", "\xF0\x8F\xBF\xBF", "\xF0\x90\x80\x80", "\xF4\x8F\xBF\xBF", "\xF4\x90\x80\x80",
        "\xF5\x80\x80\x80", "\x80", "\xFF", "\xE4\xB8", "\xE4\xB8\xAD\x80", "\xF0\x9F\x98", "中",
    };
    // Each piece at every place of a few blocks, among ASCII and among characters of
    // three bytes, and last.
    for (const auto& piece : pieces)
        for (const std::string fill : {"a", "\xE4\xB8\xAD"})
            for (size_t before = 0; before < 70; ++before) {
                // The filling goes on until it reaches the wanted length. With three-byte
                // characters it may overshoot, so a length of 4 gives 6 bytes, but no filling
                // character is ever cut.
                std::string s;
                while (s.size() < before) s += fill;
                s += piece;
                for (const std::string& text : {s, s + std::string(40, 'z')})
                    EXPECT_EQ(utf8::Valid(text), decoderValid(text)) << before << " " << str::HexLower(text);
            }
    // Random texts of the bytes that matter.
    const unsigned char bytes[] = {'a', 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC2, 0xDF, 0xE0, 0xE4, 0xED, 0xEF, 0xF0, 0xF4, 0xF5};
    // A fixed seed makes the same texts on each run, so a failure can be repeated. Lengths go from
    // 0 to 79 bytes.
    std::mt19937 rng(7);
    for (int k = 0; k < 20000; ++k) {
        std::string s(rng() % 80, 'a');
        for (auto& c : s) c = static_cast<char>(bytes[rng() % sizeof bytes]);
        ASSERT_EQ(utf8::Valid(s), decoderValid(s)) << str::HexLower(s);
    }
}

TEST(Strings, FindFoldASCIIFindsTheFirstPlaceInEitherCase) {
    struct Case {
        std::string s, needle;
        size_t at;
    };
    constexpr size_t no = std::string_view::npos;
    // Places are counted in bytes and not characters: 量子 takes six bytes and the blank one, so
    // KUBERNETES is found at 7. An empty needle is found at 0, and one longer than the text is not
    // found.
    const std::vector<Case> cases = {
        {"Hello World", "world", 6},
        {"HELLO", "hello", 0},
        {"hello", "", 0},
        {"he", "hello", no},
        {"@x `x", "`x", 3},               // bit 5 makes letters alike, nothing else
        {"[{", "{", 1},
        {"量子 KUBERNETES", "kubernetes", 7},
        {"abcabd", "abd", 3},
        {std::string("a\0b ab", 6), "ab", 4},  // a NUL is a byte like any other here
    };
    for (const auto& c : cases) EXPECT_EQ(str::FindFoldASCII(c.s, c.needle), c.at) << c.s << " / " << c.needle;
    // At every place of a few blocks, after near misses that share its first and last byte.
    for (const std::string needle : {"k", "ku", "kubernetes", "\xE9\xB2\xB8\xE9\xB1\xBC"})
        for (size_t at = 0; at < 70; ++at) {
            // For needles above two bytes the filling repeats the first byte, dots and the last
            // byte, as in k........s, which passes a quick look at both ends but fails in the
            // middle. Shorter needles get plain dots. The resize then cuts the filling to the
            // exact length.
            std::string s;
            while (s.size() < at) s += needle.size() > 2 ? needle.substr(0, 1) + std::string(needle.size() - 2, '.') + needle.back() : ".";
            s.resize(at, '.');
            std::string upper = str::ToUpperASCII(needle);
            EXPECT_EQ(str::FindFoldASCII(s + upper + "..", needle), at) << at << " " << needle;
            EXPECT_EQ(str::FindFoldASCII(s + upper, needle), at) << at << " " << needle;
            // With its last byte missing, the needle must not be found, and the search must not
            // read on past the end to complete it.
            EXPECT_EQ(str::FindFoldASCII(s + upper.substr(0, upper.size() - 1), needle), no) << at << " " << needle;
        }
}

TEST(Scan, FormattedInt) {
    struct Case {
        const char* in;
        std::optional<int64_t> want;
    };
    // The prefix picks the base, so 017 is 1 times 8 plus 7, which is 15. Reading stops at the
    // first character that does not fit: 12abc gives 12, and 09 gives 0 because 9 is no octal
    // digit. A prefix without digits, a doubled or leading underscore and a value beyond 64 bits
    // give nothing.
    Case cases[] = {
        {"0x10", 16}, {"12abc", 12}, {"-3", -3}, {"0", 0}, {"abc", std::nullopt}, {" 7", 7},
        {"0o17", 15}, {"017", 15}, {"0b101", 5}, {"1_000", 1000}, {"1__0", std::nullopt},
        {"_1", std::nullopt}, {"0x", std::nullopt}, {"+5", 5}, {"09", 0},
        {"99999999999999999999", std::nullopt}, {"", std::nullopt}, {"\u00a0\u3000\n16", 16}, {"- 5", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(scan::FormattedInt(c.in), c.want) << c.in;
}

TEST(Time, StampsAndParsing) {
    auto t = timeutil::ParseRFC3339("2024-03-05T07:08:09.010Z");
    ASSERT_TRUE(t);
    EXPECT_EQ(timeutil::StampUTC(*t), "2024-03-05T07:08:09.010Z");
    EXPECT_EQ(timeutil::RFC3339Seconds(*t), "2024-03-05T07:08:09Z");
    EXPECT_EQ(timeutil::HTTPDate(*t), "Tue, 05 Mar 2024 07:08:09 GMT");
    // Two hours ahead of UTC, so 09:08:09 there is 07:08:09 in the stamp expected below.
    auto offset = timeutil::ParseRFC3339("2024-03-05T09:08:09+02:00");
    ASSERT_TRUE(offset);
    EXPECT_EQ(timeutil::RFC3339Seconds(*offset), "2024-03-05T07:08:09Z");
    for (const char* bad : {"2024-02-30T00:00:00Z", "2024-03-05 07:08:09Z", "2024-03-05T07:08:09", "x"})
        EXPECT_FALSE(timeutil::ParseRFC3339(bad)) << bad;
    EXPECT_TRUE(timeutil::ParseStamp("2024-03-05T07:08:09.010Z"));
    // ParseStamp wants the exact form that StampUTC writes, with three digits of fraction.
    EXPECT_FALSE(timeutil::ParseStamp("2024-03-05T07:08:09.01Z"));
    // Years past what the clock holds still order right against now.
    auto now = timeutil::Now();
    EXPECT_GT(timeutil::ParseRFC3339("9999-12-31T23:59:59.999+14:00").value(), now);
    EXPECT_LT(timeutil::ParseRFC3339("0001-01-01T00:00:00-14:00").value(), now);
    // The three date forms of HTTP name the same moment. The second has a two-digit year, where 24
    // must be read as 2024, and the third pads the day with a blank.
    for (const char* d : {"Tue, 05 Mar 2024 07:08:09 GMT", "Tuesday, 05-Mar-24 07:08:09 GMT", "Tue Mar  5 07:08:09 2024"}) {
        auto h = timeutil::ParseHTTPDate(d);
        ASSERT_TRUE(h) << d;
        EXPECT_EQ(timeutil::RFC3339Seconds(*h), "2024-03-05T07:08:09Z") << d;
    }
}

TEST(Crypto, Base64AndSHA256) {
    EXPECT_EQ(crypto::Base64Encode("ab"), "YWI=");
    EXPECT_EQ(crypto::Base64Decode("YWI="), "ab");
    // Line breaks inside the text are skipped, but a missing character in the last group or
    // padding in the middle is refused.
    EXPECT_EQ(crypto::Base64Decode("YW\nI="), "ab");
    EXPECT_FALSE(crypto::Base64Decode("YWI"));
    EXPECT_FALSE(crypto::Base64Decode("Y=I="));
    EXPECT_EQ(crypto::SHA256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Crypto, Base64InStretchesIsBase64Whole) {
    // An empty right-hand side in braces means refusal, which differs from the empty string: a
    // text of nothing but line breaks decodes successfully to no bytes.
    const std::vector<std::pair<std::string, std::optional<std::string>>> texts = {
        {"", ""}, {"Zg==", "f"}, {"Zm8=", "fo"}, {"Zm9v", "foo"}, {"Zm9vYg==", "foob"}, {"Zm9vYmE=", "fooba"},
        {"Zm9vYmFy", "foobar"}, {"Zm\r\n9v\nYmE=\r\n", "fooba"}, {"\r\n", ""}, {"YW\nI=", "ab"},
        {"Zm9", {}}, {"Zg=", {}}, {"Z===", {}}, {"====", {}}, {"Zg==Zg==", {}}, {"Zm=v", {}}, {"Y=I=", {}},
        {"Zm9v!AAA", {}}, {"Zm9v YmFy", {}}, {"Zg==x", {}}, {"Zm9v\xc3\xa9", {}}, {"Zm9v-_==", {}},
    };
    for (const auto& [text, bytes] : texts) {
        EXPECT_EQ(crypto::Base64Decode(text), bytes) << text;
        // Texts with line breaks are left out, since the encoder writes none and could not give
        // them back.
        if (bytes && text.find_first_of("\r\n") == std::string::npos) {
            EXPECT_EQ(crypto::Base64Encode(*bytes), text);
        }
        // Cut anywhere, in two or three: the same bytes, or the same refusal.
        for (size_t a = 0; a <= text.size(); ++a)
            for (size_t b = a; b <= text.size(); ++b) {
                // With a and b running over the whole text, eight characters give 45 ways to cut,
                // including empty parts. A fault such as a bad character may show in Add, but an
                // unfinished group like Zm9 can be known just at Finish, so both results count.
                crypto::Base64Decoder d;
                std::string out;
                bool ok = d.Add(text.substr(0, a), out) && d.Add(text.substr(a, b - a), out) && d.Add(text.substr(b), out);
                ASSERT_EQ(ok && d.Finish() ? std::optional(out) : std::nullopt, bytes) << text << " cut at " << a << ", " << b;
            }
    }
    std::mt19937 random(7);
    // Lengths 0 to 39 cover each remainder of a division by 3, and so each form of padding.
    // Base64Size includes the padding: 4 bytes make 8 characters.
    for (size_t n = 0; n < 40; ++n) {
        std::string bytes(n, '\0');
        for (auto& c : bytes) c = static_cast<char>(random());
        std::string whole = crypto::Base64Encode(bytes);
        ASSERT_EQ(whole.size(), crypto::Base64Size(n));
        ASSERT_EQ(crypto::Base64Decode(whole), bytes);
        for (size_t a = 0; a <= n; ++a)
            for (size_t b = a; b <= n; ++b) {
                // A part may end inside a group of three bytes. The encoder has to carry those
                // bytes over to the next Add, and Finish writes the last group with its padding.
                crypto::Base64Encoder e;
                std::string out;
                e.Add(bytes.substr(0, a), out);
                e.Add(bytes.substr(a, b - a), out);
                e.Add(bytes.substr(b), out);
                e.Finish(out);
                ASSERT_EQ(out, whole) << n << " bytes cut at " << a << ", " << b;
            }
    }
}

// The resident size of this process.
size_t residentBytes() {
    long pages = 0, resident = 0;
    FILE* f = std::fopen("/proc/self/statm", "r");
    // Zero stands for a size that could not be read. The tests using it then fail instead of
    // passing by accident, because nothing is smaller than a held size of zero.
    if (!f) return 0;
    // The second number in the file is the resident part, counted in pages, hence the
    // multiplication by the page size below.
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
    return static_cast<size_t>(resident) * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

TEST(Alloc, WhatEndedThreadsFreedGoesBackToTheSystem) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "the sanitizer's allocator has no arenas";
#endif
    // All alive at once, as connections are under load, each with an arena of its own.
    // Each frees every other block and hands the rest on, so that what it freed lies
    // between blocks still in use, where ending the thread gives nothing back.
    constexpr int kThreads = 16;
    // 256 blocks of 16 KiB are 4 MiB for each thread and 64 MiB for all sixteen.
    constexpr size_t kBlocks = 256, kBlock = 16 * 1024;
    std::latch allocated(kThreads);
    std::mutex keptLock;
    std::vector<std::string> kept;
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&] {
            std::vector<std::string> blocks;
            for (size_t b = 0; b < kBlocks; ++b) blocks.emplace_back(kBlock, 'x');
            // No thread goes on to free anything until all have allocated. Without this wait an
            // early thread could end, and a later one take over its arena.
            allocated.arrive_and_wait();
            std::lock_guard<std::mutex> hold(keptLock);
            // Moving hands over the buffer itself, so the odd blocks stay where the thread
            // allocated them. When the thread's function ends, the lock is released first, and
            // then the vector frees the even blocks.
            for (size_t b = 1; b < kBlocks; b += 2) kept.push_back(std::move(blocks[b]));
        });
    for (auto& t : threads) t.join();
    size_t held = residentBytes();
    alloc::GiveBackFreed();
    size_t after = residentBytes();
    constexpr size_t kFreed = kThreads * kBlocks / 2 * kBlock;  // 32 MiB
    // Half of the freed 32 MiB is enough to pass, which leaves room for other changes in the size
    // of the process.
    EXPECT_LT(after + kFreed / 2, held) << "resident before " << held << ", after " << after;
    // Checks the 2048 kept blocks and also keeps the vector in use until after the measurement, so
    // that the freed memory does lie between live blocks.
    EXPECT_EQ(kept.size(), kThreads * kBlocks / 2);
}

TEST(Files, AMappingLetsGoOfThePagesItsReaderPassed) {
    testutil::TempDir dir;
    constexpr size_t kSize = 48 << 20;
    std::string path = fsutil::Join(dir.path(), "mapped");
    std::string bytes(kSize, '\0');
    for (size_t i = 0; i < kSize; ++i) bytes[i] = static_cast<char>(i * 31 / 7);
    ASSERT_TRUE(fsutil::WriteFile(path, bytes, 0600));
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // The mapping stays valid after the descriptor is closed, as mappings do on POSIX systems, so
    // the close that follows takes nothing away from it.
    fsutil::Mapping map(fd, kSize);
    ::close(fd);
    // Swapping with an empty temporary releases the 48 MiB buffer before the first measurement;
    // clear would keep the capacity.
    std::string().swap(bytes);
    // Reading each byte brings all pages of the mapping into memory, which the first measurement
    // relies on.
    auto sum = [&] {
        uint64_t n = 0;
        for (unsigned char c : map.View()) n += c;
        return n;
    };
    uint64_t first = sum();
    size_t held = residentBytes();
    // The range starts and ends 1000 bytes inside the mapping, so it does not fall on page
    // borders. The pages at the edges may stay resident, and the check below asks for a drop of
    // just half the size.
    map.Forget(map.View().substr(1000, kSize - 2000));
    size_t after = residentBytes();
    EXPECT_LT(after + kSize / 2, held) << "resident before " << held << ", after " << after;
    EXPECT_EQ(sum(), first) << "read again from the file";
}

TEST(Handoff, WorksOnBatchesInOrderWithTwoBuffers) {
    std::vector<std::string> seen;
    // Addresses of the characters the work has seen, used to show that the same few buffers go
    // round instead of a new one for each batch.
    std::set<const char*> buffers;
    {
        handoff::Worker<std::string> worker([&](std::string& b) {
            seen.push_back(b);
            buffers.insert(b.data());
            // Clearing keeps the capacity, so the buffer that goes back to the giver can be filled
            // again without an allocation.
            b.clear();
        });
        std::string batch;
        // More than a string holds within itself, so this buffer lies on the heap and its address
        // goes along when the string is moved or swapped.
        batch.reserve(64);
        for (int i = 0; i < 20; ++i) {
            batch.assign("batch " + std::to_string(i));
            worker.Give(batch);
            EXPECT_TRUE(batch.empty()) << "the batch given back is the one the work left";
        }
        worker.Finish();
        // The vector is filled on the worker's thread without a lock; reading it here is in order
        // because Finish has waited for the last batch.
        ASSERT_EQ(seen.size(), 20u);
    }
    for (int i = 0; i < 20; ++i) EXPECT_EQ(seen[i], "batch " + std::to_string(i));
    EXPECT_LE(buffers.size(), 3u);
}

TEST(Handoff, AFailedBatchStopsTheWorkAndIsReported) {
    int worked = 0;
    handoff::Worker<int> worker([&](int& b) {
        ++worked;
        if (b == 2) throw std::runtime_error("peer gone");
    });
    int batch = 1;
    worker.Give(batch);
    batch = 2;
    worker.Give(batch);
    batch = 3;
    // The failure happens on the worker's thread, so it may surface in Give or not until Finish,
    // depending on timing. The block accepts either.
    EXPECT_THROW(
        {
            worker.Give(batch);
            worker.Finish();
        },
        std::runtime_error);
    // The error is kept after it has been reported once, so a second Finish throws as well and
    // does not look like success.
    EXPECT_THROW(worker.Finish(), std::runtime_error);
    // Batches 1 and 2 were worked on; 3 came after the failure and must not reach the work.
    EXPECT_EQ(worked, 2);
}

TEST(Handoff, EndingWaitsForTheBatchInFlight) {
    std::atomic<bool> done{false};
    {
        handoff::Worker<int> worker([&](int&) {
            // The delay makes it likely that the worker is destroyed while its batch is still
            // running. Finish is not called, so the waiting is left to the destructor.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            done = true;
        });
        int batch = 0;
        worker.Give(batch);
    }
    EXPECT_TRUE(done);
}
