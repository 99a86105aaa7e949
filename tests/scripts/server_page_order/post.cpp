// A post page that writes the visitor's token before the comment script, and the post's
// address name only after it.
#include <string>

std::string postScripts(const std::string& token, const std::string& slug) {
    std::string out = "<script>var TOKEN = " + token + ";\n";
    out += inlineFile("comment.js");
    out += "var SLUG = " + slug + ";\n</script>\n";
    return out;
}
