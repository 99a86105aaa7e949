// The server's Markdown renderer and what the public pages do with its output.
#include <string_view>

#include "pub/markdown.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string html = pub::MarkdownToHTML(text);
    pub::TOC(html, 2, 4);
    pub::SplitBlocks(html);
    return 0;
}
