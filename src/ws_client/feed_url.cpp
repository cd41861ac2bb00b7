/*
 * Builds the feed URL with its key and a second form of it for the log. logged_feed_url runs the
 * same compose_feed_url as the real connection, but on a masked URL and with the mask as key, so
 * both have the same shape. mask_api_key relies on percent_decode to recognise the parameter's
 * name.
 */
#include "ws_client/feed_url.hpp"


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
    // Negative, so that it cannot be mistaken for the digit 0.
    return -1;
}

}  // namespace

std::string percent_decode(std::string_view name) {
    std::string decoded;
    for (std::size_t i = 0; i < name.size(); ++i) {
        // Both digits must lie inside the text. "%5F" becomes 5 × 16 + 15 = 95, the underscore;
        // the result is not decoded again, so "%255F" gives "%5F".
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
    // A key that is set but empty still adds the parameter.
    if (api_key) {
        composed += url.find('?') == std::string_view::npos ? "?api_key=" : "&api_key=";
        composed += *api_key;
    }
    return composed;
}

std::string mask_api_key(std::string_view url) {
    const std::size_t query = url.find('?');
    if (query == std::string_view::npos) {
        return std::string(url);
    }
    // Everything up to and including the "?" is copied as it is.
    std::string masked(url.substr(0, query + 1));
    std::size_t pos = query + 1;
    // A value runs to the next "&". Splitting only there masks a "#" and
    // what follows it too: hiding too much is better than showing a key.
    for (;;) {
        std::size_t end = url.find('&', pos);
        if (end == std::string_view::npos) {
            end = url.size();
        }
        const std::string_view parameter = url.substr(pos, end - pos);
        const std::size_t equals = parameter.find('=');
        // The name is compared decoded, so "api%5Fkey=abc" is masked too, and then copied as it
        // was written. A parameter without "=" has no value to hide.
        if (equals != std::string_view::npos && percent_decode(parameter.substr(0, equals)) == "api_key") {
            masked += parameter.substr(0, equals + 1);
            masked += API_KEY_MASK;
        } else {
            masked += parameter;
        }
        // Tested against the size, not for a missing "&", so a URL ending in "&" takes one more
        // round with an empty parameter and keeps that "&".
        if (end == url.size()) {
            break;
        }
        masked += '&';
        pos = end + 1;
    }
    return masked;
}

// The key's text is never used here, only whether there is one; without a key, no parameter is
// added.
std::string logged_feed_url(std::string_view url, const std::optional<std::string>& api_key) {
    return compose_feed_url(mask_api_key(url),
                            api_key ? std::optional<std::string>(API_KEY_MASK) : std::nullopt);
}

}  // namespace bookwatch
