// A page that starts its own script from C++ strings, between values of the server;
// a script element that loads a file or holds data, and text outside them, run nothing.
#include <string>

std::string boot(const std::string& userJSON, const std::string& help) {
    std::string out = "<script src=\"/assets/app.js\"></script>\n";
    out += "<script type=\"application/json\" id=\"user\">" + userJSON + "</script>\n";
    out += "<p>说明 (" + help + ")</p>\n<script>\nconst USER = " + userJSON + ";\n";
    out += "startApp(USER);\n";
    out += "</script>\n<p>see help(1)</p>\n<script>showHelp()</script>\n";
    return out;
}
