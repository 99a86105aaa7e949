// Throughput of the Markdown renderer beside md4c on the same documents: a short note,
// a 1 MB mixed Chinese and English document, and that document doubled and quadrupled,
// so the figures also show how the cost grows with the size; then a document of the
// constructs both render alike (the common subset), the fair comparison. Times are the
// thread's own CPU time, best of several runs: the machine may be busy with other work.
#include <md4c-html.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "pub/markdown.h"

namespace {

// One section of a typical post: prose in both languages with inline marks, links and
// images, lists, a table, a quote, a callout, code and a footnote.
std::string section(int n) {
    std::string s;
    s += fmt::format("## 第 {} 节：缓存与索引 Section {}\n\n", n, n);
    s += fmt::format(
        "本节讨论**本地缓存**的设计，以及 `index_{0}` 如何与 *full-text search* 配合。"
        "The snippet store keeps every revision, so a __rollback__ never loses data[^n{0}]. "
        "参见 [上一篇](post.php?slug=cache-{0}) 和 [工作区](index.php#abc{0})，还有 ~~旧的方案~~ ==重点== 与 x^2^。\n"
        "第二行继续说明：读写都经过同一把锁，queries run one at a time, 因此不会出现竞争。\n\n",
        n);
    s += "- 打开数据目录 open the data directory\n- 复制 `app.sqlite` 与 uploads\n  - 嵌套项 nested item\n"
         "- 重新启动 restart the server\n\n";
    s += "1. 第一步 first step\n2. 第二步 second step with **bold**\n3. 第三步 third step\n\n";
    s += "| 名称 Name | 类型 Type | 说明 Notes |\n|---|:---:|---|\n";
    for (int r = 0; r < 4; ++r) s += fmt::format("| item_{} | `TEXT` | 第 {} 行 row *{}* |\n", r, r, r);
    s += "\n> 引用一段话：quoted text with a [link](https://example.org/docs/page.html)。\n> 第二行 second line.\n\n";
    s += "> [!TIP] 提示 Tip\n> 备份前先停止写入 stop writing before a backup.\n\n";
    s += fmt::format(
        "```python\ndef handler_{0}(req):\n    rows = db.query(\"SELECT * FROM snippets WHERE id = ?\", req.id)\n"
        "    return [r for r in rows if r.ok]  # 过滤\n```\n\n",
        n);
    s += fmt::format("![架构图 diagram {0}](https://example.org/img/arch-{0}.png \"架构\")\n\n", n);
    s += "---\n\n";
    s += fmt::format("[^n{0}]: 脚注 footnote {0}，说明回滚 rollback details.\n\n", n);
    return s;
}

// The same kind of text with only what both renderers know: headings, emphasis, strong,
// code spans, links, images, lists, a table, a quote, fenced code and rules.
std::string commonSection(int n) {
    std::string s;
    s += fmt::format("## 第 {} 节：缓存与索引 Section {}\n\n", n, n);
    s += fmt::format(
        "本节讨论**本地缓存**的设计，以及 `index_{0}` 如何与 *full-text search* 配合。"
        "The snippet store keeps every revision, so a rollback never loses data. "
        "参见 [上一篇](https://example.org/posts/cache-{0}.html) 和 [文档](https://example.org/docs/)。\n"
        "第二行继续说明：读写都经过同一把锁，queries run one at a time, 因此不会出现竞争。\n\n",
        n);
    s += "- 打开数据目录 open the data directory\n- 复制 `app.sqlite` 与 uploads\n- 重新启动 restart the server\n\n";
    s += "1. 第一步 first step\n2. 第二步 second step with **bold**\n3. 第三步 third step\n\n";
    s += "| 名称 Name | 类型 Type | 说明 Notes |\n|---|---|---|\n";
    for (int r = 0; r < 4; ++r) s += fmt::format("| item_{} | `TEXT` | 第 {} 行 row *{}* |\n", r, r, r);
    s += "\n> 引用一段话：quoted text with a [link](https://example.org/docs/page.html)。\n\n";
    s += fmt::format(
        "```python\ndef handler_{0}(req):\n    rows = db.query(\"SELECT * FROM snippets WHERE id = ?\", req.id)\n"
        "    return [r for r in rows if r.ok]  # 过滤\n```\n\n",
        n);
    s += fmt::format("![架构图 diagram {0}](https://example.org/img/arch-{0}.png)\n\n", n);
    s += "---\n\n";
    return s;
}

std::string documentOf(size_t bytes, std::string (*sectionOf)(int) = section) {
    std::string doc = "# 笔记 Notes\n\n";
    for (int n = 1; doc.size() < bytes; ++n) doc += sectionOf(n);
    return doc;
}

double cpuSeconds() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

void md4cSink(const MD_CHAR* text, MD_SIZE size, void* userdata) {
    static_cast<std::string*>(userdata)->append(text, size);
}

std::string renderMD4C(const std::string& doc) {
    std::string out;
    out.reserve(doc.size() * 2);
    md_html(doc.data(), static_cast<MD_SIZE>(doc.size()), md4cSink, &out, MD_DIALECT_GITHUB, 0);
    return out;
}

// MB (10^6 bytes) per second of the fastest of enough rounds to take about a second.
double rate(const std::string& doc, const std::function<std::string(const std::string&)>& render) {
    size_t rounds = 0, sink = 0;
    double spent = 0, fastest = 1e9;
    do {
        double start = cpuSeconds();
        sink += render(doc).size();
        double took = cpuSeconds() - start;
        fastest = std::min(fastest, took);
        spent += took;
        ++rounds;
    } while (spent < 1.0 || rounds < 5);
    if (sink == 0) std::puts("(empty output)");
    return static_cast<double>(doc.size()) / fastest / 1e6;
}

// Seconds for one render of a long run of one construct, the fastest of five.
double secondsFor(const std::string& doc) {
    double fastest = 1e9;
    for (int i = 0; i < 5; ++i) {
        double start = cpuSeconds();
        size_t size = pub::MarkdownToHTML(doc).size();
        fastest = std::min(fastest, cpuSeconds() - start);
        if (size == 0) std::puts("(empty output)");
    }
    return fastest;
}

std::string repeat(const std::string& unit, size_t bytes) {
    std::string s;
    while (s.size() < bytes) s += unit;
    return s;
}

// Runs of single constructs at 32 KB and four times that: a ratio near 4 is linear,
// near 16 quadratic.
void adversarialGrowth() {
    const std::vector<std::pair<std::string, std::string>> units = {
        {"asterisks", "*"},   {"brackets", "["},         {"backquotes", "`"},     {"angle brackets", "<"},
        {"open links", "[a](b"}, {"quote markers", "> "}, {"fold openings", "<details>\n"},
        {"fences", "```\n"},   {"tables", "|a|b|\n|-|-|\n"}, {"marks", "**a ==b ++c ^d ~e "},
    };
    std::printf("\n%-16s %12s %12s %8s\n", "run of", "32 KB ms", "128 KB ms", "ratio");
    for (const auto& [name, unit] : units) {
        double a = secondsFor(repeat(unit, 32 * 1024)), b = secondsFor(repeat(unit, 128 * 1024));
        std::printf("%-16s %12.2f %12.2f %8.1f\n", name.c_str(), a * 1e3, b * 1e3, b / a);
    }
}

}  // namespace

int main() {
    std::string big = documentOf(1000000);
    struct Doc {
        std::string name;
        std::string text;
    };
    std::vector<Doc> docs = {
        {"note 20 KB", documentOf(20000)},
        {"mixed 1 MB", big},
        {"mixed 1 MB x2", big + big},
        {"mixed 1 MB x4", big + big + big + big},
        {"common 1 MB", documentOf(1000000, commonSection)},
    };
    std::printf("%-16s %12s %12s %12s %10s\n", "document", "bytes", "ours MB/s", "md4c MB/s", "md4c/ours");
    for (const auto& d : docs) {
        double ours = rate(d.text, [](const std::string& s) { return pub::MarkdownToHTML(s); });
        double theirs = rate(d.text, renderMD4C);
        std::printf("%-16s %12zu %12.1f %12.1f %10.2f\n", d.name.c_str(), d.text.size(), ours, theirs,
                    theirs / ours);
    }
    adversarialGrowth();
    return 0;
}
