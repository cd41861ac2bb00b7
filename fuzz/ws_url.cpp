// Feed URLs with an API key and a password: neither ever shows in a text
// that may reach the log (a masked or logged URL, a URL error).
//
// Input lines: the base URL as the user gave it; the API key's tail; the
// password's tail. The key and the password each start with a marker that
// no fixed text of the program holds, and bases holding a marker are
// skipped (as are secrets holding the other's marker), so a marker in the
// output can only have come from its secret.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "feed/wire/feed_url.hpp"
#include "feed/wire/ws_url.hpp"
#include "fuzz_check.hpp"

namespace {

using namespace bookwatch;

constexpr std::string_view KEY_MARKER = "Kq7Zv";
constexpr std::string_view PASSWORD_MARKER = "Pw9Xj";
// What user information may hold: unreserved characters, percent escapes,
// sub-delimiters and ":". Others (such as "/" or "?") would end the
// authority, and the password would be no password.
constexpr std::string_view USER_INFO_ALPHABET =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._~%!$&'()*+,;=:";

std::string password_from(std::string_view tail) {
    std::string password(PASSWORD_MARKER);
    for (const char c : tail) {
        password += USER_INFO_ALPHABET[static_cast<unsigned char>(c) % USER_INFO_ALPHABET.size()];
    }
    return password;
}

// `url` with "user:<password>@" put in front of its authority; none when it
// has no "://".
std::optional<std::string> with_user_info(std::string_view url, std::string_view password) {
    const std::size_t scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) {
        return std::nullopt;
    }
    return std::string(url.substr(0, scheme_end + 3)) + "user:" + std::string(password) + "@" +
           std::string(url.substr(scheme_end + 3));
}

void check_hidden(std::string_view secret, std::string_view text, std::string_view where) {
    if (text.find(secret) != std::string_view::npos) {
        fuzz::fail(std::string(where) + " never shows the secret",
                   std::string(text) + "  (secret " + std::string(secret) + ")");
    }
}

void check_error_hidden(std::string_view secret, const Expected<WsUrl>& parsed,
                        std::string_view where) {
    if (!parsed) {
        check_hidden(secret, describe_error(parsed.error()), where);
    }
}

// Every text made from `url` (and the key, when there is one) that may reach
// the log, checked for each secret.
void check_texts(std::string_view url, const std::optional<std::string>& api_key,
                 const std::vector<std::string>& secrets) {
    const std::string composed = compose_feed_url(url, api_key);
    const std::string masked_url = mask_api_key(url);
    const std::string masked_composed = mask_api_key(composed);
    const std::string logged = logged_feed_url(url, api_key);
    const Expected<WsUrl> parsed_url = parse_ws_url(url);
    const Expected<WsUrl> parsed_composed = parse_ws_url(composed);
    for (const std::string& secret : secrets) {
        check_hidden(secret, masked_url, "the masked URL");
        check_hidden(secret, masked_composed, "the masked composed URL");
        check_hidden(secret, logged, "the logged feed URL");
        check_error_hidden(secret, parsed_url, "the error of the URL");
        check_error_hidden(secret, parsed_composed, "the error of the composed URL");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::string_view> lines = fuzz::split_lines(fuzz::as_text(data, size));
    const std::string_view base = lines.empty() ? std::string_view{} : lines[0];
    if (base.find(KEY_MARKER) != std::string_view::npos ||
        base.find(PASSWORD_MARKER) != std::string_view::npos) {
        return 0;
    }
    std::optional<std::string> api_key;
    std::vector<std::string> key_only;
    if (lines.size() > 1) {
        api_key = std::string(KEY_MARKER) + std::string(lines[1]);
        key_only.push_back(*api_key);
        // The URL carries the key percent-encoded, and the encoded key begins
        // with the marker as the key does: the marker alone finds it too.
        key_only.emplace_back(KEY_MARKER);
    }
    check_texts(base, api_key, key_only);

    if (lines.size() > 2) {
        const std::string password = password_from(lines[2]);
        // Each secret's marker must come from that secret alone.
        if (lines[1].find(PASSWORD_MARKER) != std::string_view::npos ||
            password.find(KEY_MARKER) != std::string::npos) {
            return 0;
        }
        if (const std::optional<std::string> url = with_user_info(base, password)) {
            std::vector<std::string> secrets = key_only;
            secrets.push_back(password);
            check_texts(*url, api_key, secrets);
        }
    }
    return 0;
}
