// Buttons that carry their script in event-handler attributes, beside attributes that
// only look alike.
#include <string>

std::string toolbar(const std::string& id) {
    std::string out = "<div class=\"bar\" data-one=\"1\" aria-controls=\"list\">\n";
    out += "<button onclick=\"remove('" + id + "')\">删除</button>\n";
    out += R"(<img src="x.png" alt="" onError='this.hidden=true' />)";
    return out + "</div>\n";
}
