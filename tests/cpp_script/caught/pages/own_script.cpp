// A page that writes its own script into C++ strings, beside what may stand there.
#include <string>

// A comment may name fetch( and document.title: it is no string.
std::string page(const std::string& token) {
    std::string out = "<script>\nconst CSRF = " + token + ";\n";
    out += "fetch('api.php?action=list').then((r) => r.json());\n";
    out += R"(<button id="go">go</button><script>go.addEventListener('click', send);</script>)";
    return out + "</script>\n";
}
