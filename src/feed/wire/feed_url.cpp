#include "feed/wire/feed_url.hpp"

#include <algorithm>
#include <cctype>
#include <vector>

namespace bookwatch {
namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// RFC 3986's unreserved characters, the only ones a query value carries as
// they are. Spelled out: std::isalnum would follow the locale.
bool is_unreserved(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

// Every other byte as "%XX", so that a key holding "#", "&", "=", "%" or a
// space can neither cut the URL short nor add parameters to it, and a server
// that decodes its query reads the key as given.
std::string percent_encode(std::string_view text) {
    constexpr std::string_view HEX_DIGITS = "0123456789ABCDEF";
    std::string encoded;
    for (const char c : text) {
        if (is_unreserved(c)) {
            encoded += c;
            continue;
        }
        const auto byte = static_cast<unsigned char>(c);
        encoded += '%';
        encoded += HEX_DIGITS[byte >> 4];
        encoded += HEX_DIGITS[byte & 0x0F];
    }
    return encoded;
}

// Whatever its case: a server may well read "API_KEY" as the key.
bool is_key_name(std::string_view name) {
    const std::string decoded = percent_decode(name);
    constexpr std::string_view KEY_NAME = "api_key";
    return std::ranges::equal(decoded, KEY_NAME, [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == b;
    });
}

// Whether `text` may be a URL's scheme: a letter, then letters, digits, "+",
// "-" or ".".
bool is_scheme(std::string_view text) {
    const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    return !text.empty() && letter(text.front()) && std::ranges::all_of(text, [&](char c) {
        return letter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    });
}

// A stretch [begin, end) of the URL to hide; an empty one still shows the mask.
struct Hidden {
    std::size_t begin = 0;
    std::size_t end = 0;
};

// The values of the api_key parameters. A parameter starts after every "?",
// "&" or ";" (which some servers take as "&"), not only after the first "?":
// a "?" inside a password would otherwise move the start of the query past a
// key that follows it. A value runs to the next "&", so a "#", a ";" and what
// follows them are hidden too.
void find_key_values(std::string_view url, std::vector<Hidden>& hidden) {
    constexpr std::string_view STARTS = "?&;";
    for (std::size_t i = 0; i < url.size(); ++i) {
        if (STARTS.find(url[i]) == std::string_view::npos) {
            continue;
        }
        const std::size_t name_end = url.find_first_of("=?&;", i + 1);
        if (name_end != std::string_view::npos && url[name_end] == '=' &&
            is_key_name(url.substr(i + 1, name_end - i - 1))) {
            hidden.push_back({name_end + 1, std::min(url.find('&', name_end + 1), url.size())});
        }
    }
}

// The user information, user name included: some services take a token as
// the user name. It runs to the last "@" of the text, so that a password
// holding an unescaped "/", "?", "#" or "@" is hidden whole.
void find_user_information(std::string_view url, std::vector<Hidden>& hidden) {
    const std::size_t scheme_end = url.find("://");
    const std::size_t start =
        scheme_end != std::string_view::npos && is_scheme(url.substr(0, scheme_end))
            ? scheme_end + 3
            : 0;
    const std::size_t at = url.rfind('@');
    if (at != std::string_view::npos && at >= start) {
        hidden.push_back({start, at});
    }
}

}  // namespace

std::string percent_decode(std::string_view name) {
    std::string decoded;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '%' && i + 2 < name.size()) {
            const int high = hex_value(name[i + 1]);
            const int low = hex_value(name[i + 2]);
            if (high >= 0 && low >= 0) {
                decoded += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        decoded += name[i];
    }
    return decoded;
}

std::string compose_feed_url(std::string_view url, const std::optional<std::string>& api_key) {
    std::string composed(url);
    if (api_key) {
        composed += url.find('?') == std::string_view::npos ? "?api_key=" : "&api_key=";
        composed += percent_encode(*api_key);
    }
    return composed;
}

std::string mask_api_key(std::string_view url) {
    // Both kinds are found in the URL as given and hidden together: where
    // they overlap (a key holding "@", a password holding "&api_key="), which
    // is which cannot be told, so the mask covers both.
    std::vector<Hidden> hidden;
    find_key_values(url, hidden);
    find_user_information(url, hidden);
    std::ranges::sort(hidden, {}, &Hidden::begin);
    std::string masked;
    std::size_t shown_from = 0;
    for (std::size_t i = 0; i < hidden.size();) {
        const std::size_t begin = hidden[i].begin;
        std::size_t end = hidden[i].end;
        for (++i; i < hidden.size() && hidden[i].begin <= end; ++i) {
            end = std::max(end, hidden[i].end);
        }
        masked += url.substr(shown_from, begin - shown_from);
        masked += API_KEY_MASK;
        shown_from = end;
    }
    masked += url.substr(shown_from);
    return masked;
}

std::string logged_feed_url(std::string_view url, const std::optional<std::string>& api_key) {
    // Encoded, the key holds no "&", "#" or "@": the mask covers all of it.
    return mask_api_key(compose_feed_url(url, api_key));
}

}  // namespace bookwatch
