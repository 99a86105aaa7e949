// The multipart reader: the first byte picks how many bytes each read of the body
// gives, the rest is the body of a form with the boundary "XyZ".
#include <filesystem>
#include <string>

#include "http/multipart.h"

namespace {

struct Drip : http::BodySource {
    std::string data;
    size_t step;
    size_t pos = 0;
    Drip(std::string d, size_t s) : data(std::move(d)), step(s) {}
    size_t Read(char* buf, size_t n) override {
        size_t k = std::min({n, step, data.size() - pos});
        std::copy_n(data.data() + pos, k, buf);
        pos += k;
        return k;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static const std::string spool = std::filesystem::temp_directory_path().string();
    size_t step = data[0] % 8 == 0 ? 65536 : data[0] % 8;
    auto req = http::Request::Make("POST", "/api.php?action=upload_file");
    req.headers.Set("Content-Type", "multipart/form-data; boundary=XyZ");
    req.SetBodySource(std::make_shared<Drip>(std::string(reinterpret_cast<const char*>(data) + 1, size - 1), step));
    http::MultipartForm form;
    if (http::ParseMultipartForm(req, 1 << 20, form, spool) == http::FormStatus::Ok) {
        for (const auto& f : form.files) f.Data();
        http::FormValue(req, form, "csrf");
    }
    return 0;
}
