#include "http/sniff.h"

namespace http {

std::string DetectContentType(std::string_view data) {
    data = data.substr(0, 512);
    for (unsigned char c : data)
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != 0x1b)
            return "application/octet-stream";
    return "text/plain; charset=utf-8";
}

}  // namespace http
