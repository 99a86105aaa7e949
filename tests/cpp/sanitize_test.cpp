/*
 * Checks the filter that lets media HTML through into a page, by comparing its complete output
 * with an expected string. Each test gives expectSanitized a table of named cases, which it runs
 * one by one through pub::sanitizeMediaHTML. The three tables cover what is kept, what is removed
 * and which closing tags are added. Since whole strings are compared, the order of attributes, the
 * spacing and the letter case count as well.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pub/markdown.h"

namespace {

struct Case {
    std::string name;
    std::string in;
    std::string want;
};

// The comparison does not stop at the first mismatch, so one run shows every failing case by its
// name.
void expectSanitized(const std::vector<Case>& cases) {
    for (const auto& c : cases) EXPECT_EQ(pub::sanitizeMediaHTML(c.in), c.want) << c.name;
}

}  // namespace

TEST(MediaSanitiser, KeepsTheAllowedElementsAndAttributes) {
    // Attribute values are escaped without being decoded first, so "&amp;" in the input comes out
    // as "&amp;amp;" and "'" as "&#039;". Only src and the block as a whole are shown being
    // trimmed.
    expectSanitized({
        {"embed template loses only border",
         "<iframe src=\"//player.example.com/player.html?vid=xyz\" scrolling=\"no\" width=\"800\" height=\"600\" "
         "border=\"0\" frameborder=\"no\" framespacing=\"0\" allowfullscreen=\"true\"></iframe>",
         "<iframe src=\"//player.example.com/player.html?vid=xyz\" scrolling=\"no\" width=\"800\" height=\"600\" "
         "frameborder=\"no\" framespacing=\"0\" allowfullscreen=\"true\"></iframe>"},
        {"every allowed attribute",
         "<video src=\"https://a/v.mp4\" type=\"video/mp4\" controls poster=\"https://a/p.png\" preload=\"none\" loop "
         "muted playsinline title=\"T\" loading=\"lazy\" allow=\"autoplay\" referrerpolicy=\"no-referrer\"></video>",
         "<video src=\"https://a/v.mp4\" type=\"video/mp4\" controls poster=\"https://a/p.png\" preload=\"none\" loop "
         "muted playsinline title=\"T\" loading=\"lazy\" allow=\"autoplay\" referrerpolicy=\"no-referrer\"></video>"},
        {"upper case comes out lower", "<VIDEO SRC=\"HTTPS://a\" CONTROLS></VIDEO>",
         "<video src=\"HTTPS://a\" controls></video>"},
        {"quotes and bare values", "<video src='https://a' width=100 loop></video>",
         "<video src=\"https://a\" width=\"100\" loop></video>"},
        {"duplicates stay", "<audio src=\"https://a\" loop loop></audio>",
         "<audio src=\"https://a\" loop loop></audio>"},
        {"source and track inside",
         "<video controls>\n<source src=\"https://a/b.webm\" type=\"video/webm\" />\n"
         "<track src=\"https://a/s.vtt\">\n</video>",
         "<video controls>\n<source src=\"https://a/b.webm\" type=\"video/webm\" />\n<track src=\"https://a/s.vtt\">\n"
         "</video>"},
        {"src is trimmed", "<audio src=\"  http://a/b.mp3 \"></audio>", "<audio src=\"http://a/b.mp3\"></audio>"},
        {"values are escaped again", "<video src=\"https://a?x=1&amp;y=2\" title=\"&lt;'\"></video>",
         "<video src=\"https://a?x=1&amp;amp;y=2\" title=\"&amp;lt;&#039;\"></video>"},
        {"white space trimmed", "  <audio src=\"https://a\"></audio>\n ", "<audio src=\"https://a\"></audio>"},
    });
}

// Two levels of removal matter here. A src that is relative, empty or of a scheme like javascript:
// costs the element its whole opening tag, while its text and closing tag stay. Any other bad
// attribute is dropped alone: width "12345px" passes, but "123456" and "10em" go and the video
// remains.
TEST(MediaSanitiser, DropsWhatIsNotAllowed) {
    // Tags that are not allowed vanish but their text stays, so a script element leaves "alert(1)"
    // as plain text. An existing "&amp;" in text is left as it is, unlike in attribute values. The
    // marker case is built from two literals because "\x010" would be read as one hex escape,
    // swallowing the "0" that must survive.
    expectSanitized({
        {"relative src drops the opening tag", "<video src=\"api.php?action=file&id=1\" controls>text</video>",
         "text</video>"},
        {"media address drops it too", "<audio src=\"/media.php?id=x\"></audio>", "</audio>"},
        {"src without value", "<audio src controls>x</audio>", "x</audio>"},
        {"script address", "<iframe src=\"javascript:alert(1)\"></iframe>", "</iframe>"},
        {"event handlers and style",
         "<video src=\"https://a\" onerror=\"x()\" style=\"y\" srcdoc=\"z\" controls></video>",
         "<video src=\"https://a\" controls></video>"},
        {"angle bracket in a value", "<video src=\"https://a\" title=\"a>b\" poster=\"<x\"></video>",
         "<video src=\"https://a\"></video>"},
        {"sizes",
         "<video src=\"https://a\" width=\"12345px\" height=\"50%\"></video><video src=\"https://a\" "
         "width=\"123456\" height=\"10em\"></video>",
         "<video src=\"https://a\" width=\"12345px\" height=\"50%\"></video><video src=\"https://a\"></video>"},
        {"other elements leave their text", "<video src=\"https://a\"><script>alert(1)</script><b>x</b></video>",
         "<video src=\"https://a\">alert(1)x</video>"},
        {"bare angle brackets", "<audio src=\"https://a\"></audio> 1 < 2 > 0 &amp;",
         "<audio src=\"https://a\"></audio> 1 &lt; 2 &gt; 0 &amp;"},
        {"comments vanish with their tags", "<video src=\"https://a\"><!-- <iframe src=\"//e\"></iframe> --></video>",
         "<video src=\"https://a\"></video>"},
        {"typed marker character", std::string("<video src=\"https://a\">\x01") + "0\x01</video>",
         "<video src=\"https://a\">0</video>"},
        {"line ends", "<audio src=\"https://a\">\r\nx\ry</audio>", "<audio src=\"https://a\">\nx\ny</audio>"},
    });
}

// A block stands alone in the page: an element it leaves open would take in the rest
// of the page (a frame as text), and "/>" does not close audio, video or frames.
TEST(MediaSanitiser, ClosesWhatItOpens) {
    // Elements still open at the end are closed from the innermost outwards, and a parent's
    // closing tag first closes what is open inside it. The last case also shows that an element
    // without any src keeps its opening tag, whereas one with a refused src loses it.
    expectSanitized({
        {"unclosed frame", "<iframe src=\"//x\">", "<iframe src=\"//x\"></iframe>"},
        {"self-closing frame", "<iframe src=\"//x\" />", "<iframe src=\"//x\" /></iframe>"},
        {"void elements need nothing", "<source src=\"https://a\" />", "<source src=\"https://a\" />"},
        {"inner element closes with its parent", "<video src=\"https://a\"><audio src=\"https://b\"></video>",
         "<video src=\"https://a\"><audio src=\"https://b\"></audio></video>"},
        {"closing tags in reverse order", "<video><audio>x", "<video><audio>x</audio></video>"},
    });
}
