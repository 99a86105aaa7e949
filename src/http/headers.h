#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace http {

// Header fields in arrival order; names compare without regard to ASCII case.
class Headers {
public:
    using Field = std::pair<std::string, std::string>;

    // First value of name, or empty text.
    std::string_view Get(std::string_view name) const;
    bool Has(std::string_view name) const;
    std::vector<std::string_view> Values(std::string_view name) const;
    void Add(std::string_view name, std::string_view value);
    // Replaces every field of that name with one.
    void Set(std::string_view name, std::string_view value);
    void Del(std::string_view name);
    const std::vector<Field>& All() const { return fields_; }

private:
    std::vector<Field> fields_;
};

}  // namespace http
