/*
 * Turns a taskset-style list into a CPU set and applies it to the calling process. The list is cut
 * at commas and each item at its first dash, and one bad item rejects the whole list.
 */
#include "cpu_list.hpp"

#include <charconv>

namespace bookwatch::e2e {
namespace {

std::optional<int> cpu_number(std::string_view text) {
    int value = 0;
    // from_chars takes no leading blank or plus sign, and the end check refuses trailing text, so
    // "3x" fails. A minus does parse, as in "3--5", hence the test for negative values.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size() || value < 0 ||
        value >= CPU_SETSIZE) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::optional<cpu_set_t> parse_cpu_list(std::string_view text) {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (text.empty()) {
        return std::nullopt;
    }
    while (!text.empty()) {
        const auto comma = text.find(',');
        const std::string_view item = text.substr(0, comma);
        text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
        const auto dash = item.find('-');
        const auto first = cpu_number(item.substr(0, dash));
        const auto last =
            dash == std::string_view::npos ? first : cpu_number(item.substr(dash + 1));
        // A missing bound, as in "1-" or "-3", arrives here as an empty number and fails; so does
        // a descending range such as "5-2".
        if (!first || !last || *last < *first) {
            return std::nullopt;
        }
        for (int cpu = *first; cpu <= *last; ++cpu) {
            CPU_SET(cpu, &set);
        }
    }
    return set;
}

void pin_to(const std::optional<cpu_set_t>& cpus) {
    if (cpus) {
        ::sched_setaffinity(0, sizeof(cpu_set_t), &*cpus);
    }
}

}  // namespace bookwatch::e2e
