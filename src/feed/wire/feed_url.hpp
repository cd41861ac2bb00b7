// Feed URLs: adding the API key, and writing URLs to the log without it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace bookwatch {

// What stands in the log in place of an API key or of user information.
inline constexpr std::string_view API_KEY_MASK = "***";

// The URL to connect to: `url` unchanged without a key; with one, the URL
// followed by "?api_key=" (or "&api_key=" when it already holds a "?") and
// the key, every byte of it but A-Z, a-z, 0-9 and "-._~" percent-encoded
// (uppercase hex): whatever it holds, it stays one parameter's value.
std::string compose_feed_url(std::string_view url, const std::optional<std::string>& api_key);

// `url` as it may be written to the log or to an error text: the value of
// every api_key parameter (in any letter case, "API_KEY" too) and the whole
// user information ("user:password@") replaced by the mask. Text that is not
// a well-formed URL is masked all the same, erring towards hiding too much: a
// parameter starts after any "?", "&" or ";", and user information runs to
// the last "@".
std::string mask_api_key(std::string_view url);

// How a client writes its composed URL to the log: masked, the appended key
// included.
std::string logged_feed_url(std::string_view url, const std::optional<std::string>& api_key);

// Percent escapes ("%5F") decoded, as a server reads a query; a "%" without
// two hex digits after it stays as it is.
std::string percent_decode(std::string_view text);

}  // namespace bookwatch
