// Links and forms whose address is script, beside strings that only name the language.
#include <string>

std::string links(const std::string& href) {
    std::string out = "<a href=\"" + href + "\" type=\"text/javascript\">打开</a>\n";
    out += "<a href=\"javascript:history.back()\">返回</a>\n";
    out += "<form action=\" JavaScript:void 0\"></form>\n";
    return out + "application/javascript; charset=utf-8";
}
