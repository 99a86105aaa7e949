// Script that hides by standing in two literals side by side, which the compiler joins;
// pieces that join into plain markup, or that a value stands between, are let be.
#include <string>

std::string saved(const std::string& name) {
    std::string out = "<p>" "已保存" "</p>\n<p>fet" + name + "ch(</p>\n";
    out += "<script>\ndocu"
           "ment.title = \"已保存\";\n</script>\n";
    out += "<script>\nfet" /* a comment between */ "ch('api.php?action=list');\n</script>\n";
    out += "<scr" u8"ipt>go()</script>\n";
    return out;
}
