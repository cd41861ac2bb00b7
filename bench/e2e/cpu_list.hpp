// Which CPUs a child of the bench runs on: a list as taskset takes it
// ("10-11", "14", "0,2-3"), set between fork and exec.
#pragma once

#include <sched.h>

#include <optional>
#include <string_view>

namespace bookwatch::e2e {

// Nothing for an empty or malformed list.
std::optional<cpu_set_t> parse_cpu_list(std::string_view text);

// Pins the calling process; nothing to do without a set.
void pin_to(const std::optional<cpu_set_t>& cpus);

}  // namespace bookwatch::e2e
