// The theme start script, allowed; the login trip's lines, allowed too, are gone.
#include <string>

std::string themeStartScript(const std::string& key) {
    return "<script>try{var t=localStorage.getItem(" + key +
           ");if(t===\"light\"||t===\"dark\")document.documentElement.setAttribute(\"data-theme\",t)}catch(e){}"
           "</script>\n";
}
