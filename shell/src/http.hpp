// The HTTP exchange of a custom URI scheme: what the page asked for and
// what it gets back.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace veln::shell {

// Header names keep the page's spelling; lookups ignore ASCII case.
using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
    std::string method = "GET";
    std::string url;  // the whole address, e.g. "http://veln.localhost/index.html?x=1"
    Headers headers;
    std::vector<std::uint8_t> body;
};

struct HttpResponse {
    int status = 200;
    Headers headers;
    std::vector<std::uint8_t> body;
};

// Whether two header names are the same, ASCII case ignored.
bool same_header_name(std::string_view a, std::string_view b);

// The value of the first header with that name, ASCII case ignored.
const std::string* find_header(const Headers& headers, std::string_view name);

}  // namespace veln::shell
