/*
 * Derives a symbol's start price and contract details from one hash of its bytes, with no random
 * source and no stored state. Different bits of the hash choose the dollars, cents, sector and
 * name suffix. The hash sees the bytes as given, so "abat" and "ABAT" share the first word of the
 * name but need not share anything else.
 */
#include "apps/bookwatch-sim/symbol_profile.hpp"

#include <array>
#include <string>

namespace bookwatch {
namespace {

struct Sector {
    std::string_view industry;
    std::string_view category;
};

// The hash picks an entry by its remainder, so adding, removing or moving one gives existing
// symbols another sector. The same holds for the suffixes.
constexpr std::array SECTORS{
    Sector{"Technology", "Semiconductors"},
    Sector{"Technology", "Software"},
    Sector{"Industrial", "Electrical Compon&Equip"},
    Sector{"Energy", "Oil&Gas"},
    Sector{"Consumer, Cyclical", "Auto Manufacturers"},
    Sector{"Consumer, Non-cyclical", "Biotechnology"},
    Sector{"Financial", "Banks"},
    Sector{"Basic Materials", "Mining"},
    Sector{"Communications", "Internet"},
    Sector{"Utilities", "Electric"},
};

constexpr std::array SUFFIXES{
    std::string_view{"Holdings Inc."},   std::string_view{"Technologies Corp."},
    std::string_view{"Group Ltd."},      std::string_view{"Systems Inc."},
    std::string_view{"Industries Inc."}, std::string_view{"Resources Corp."},
};

char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

char ascii_upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

std::uint64_t symbol_hash(std::string_view symbol) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char c : symbol) {
        // Without the cast, a byte above 0x7f would be sign-extended where char is signed and give
        // another hash there.
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

std::int64_t start_price_ticks(std::string_view symbol) {
    const std::uint64_t hash = symbol_hash(symbol);
    // The remainder is 0 to 380, hence 20 to 400 dollars. With remainders 5 and 7 the result is 25
    // * 100 + 7 = 2507 ticks, or 25.07.
    const auto dollars = static_cast<std::int64_t>(20 + hash % 381);
    const auto cents = static_cast<std::int64_t>((hash >> 20) % 100);
    return dollars * TICKS_PER_DOLLAR + cents;
}

ContractInfo contract_profile(std::string_view symbol) {
    const std::uint64_t hash = symbol_hash(symbol);
    // Only ASCII letters change case, so any UTF-8 in the symbol stays intact.
    std::string word;
    for (const char c : symbol) {
        // The word is empty just for the first byte, so "aBAT" becomes "Abat".
        word += word.empty() ? ascii_upper(c) : ascii_lower(c);
    }
    if (word.empty()) {
        word = "Unnamed";
    }
    const Sector& sector = SECTORS[(hash >> 8) % SECTORS.size()];
    ContractInfo info;
    info.long_name = word + " " + std::string(SUFFIXES[(hash >> 16) % SUFFIXES.size()]);
    info.industry = std::string(sector.industry);
    info.category = std::string(sector.category);
    return info;
}

}  // namespace bookwatch
