/*
 * Turns the two samples that bracket a viewer's window into rates, and lays these out as text
 * tables. viewer_figures subtracts the start sample from the end sample, divides by seconds,
 * messages or frames, and pairs the relay's marker times with those seen on screen for the
 * latencies. It has to run before the relay accepts another viewer, since the relay answers for
 * its latest L2 connection apart from the anchor's. The table functions only format: each line of
 * figures goes through row, and most values through number.
 */
#include "figures.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace bookwatch::e2e {
namespace {

// A quotient that is 0 when there is nothing to divide by. The idle scenario depends on it: with
// no messages in the window its per-message figures become 0 and not infinity or NaN.
double per(double amount, double count) {
    return count > 0.0 ? amount / count : 0.0;
}

// Nearest rank: the smallest sample with at least `fraction` of them at or
// below it.
double percentile(const std::vector<double>& sorted, double fraction) {
    // With 103 samples and 0.99 the rank is ceil(101.97) = 102, the second largest; with 50
    // samples it is ceil(49.5) = 50, the largest itself.
    const auto rank =
        static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(sorted.size())));
    // Ranks count from 1, indexes from 0. The samples must be sorted and there must be at least
    // one: for none, the upper bound of the clamp would lie below the lower one.
    return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
}

// 412345.6 -> "412 346"; small values keep `decimals` decimals.
std::string number(double value, int decimals) {
    char text[64];
    if (std::fabs(value) < 1000.0) {
        std::snprintf(text, sizeof text, "%.*f", decimals, value);
        return text;
    }
    // From 1000 on the decimals are dropped whatever the caller asked for, so the digits can be
    // grouped as a whole number.
    std::snprintf(text, sizeof text, "%.0f", value);
    std::string digits = text;
    std::string out;
    // The length of a short first group, or 0 when the digits divide evenly. "50000" has lead 2,
    // so a space goes in before index 2 and gives "50 000"; "412346" has lead 0 and is split
    // before index 3. Adding 3 below keeps the unsigned difference from wrapping when i is smaller
    // than lead.
    const std::size_t lead = digits.size() % 3;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (i + 3 - lead) % 3 == 0) {
            out.push_back(' ');
        }
        out.push_back(digits[i]);
    }
    return out;
}

// Lays out one line of a table: the name on the left, three cells aligned right. The widths are
// minimums, so a longer cell, such as the three latencies in market_table, pushes the rest of its
// line to the right.
std::string row(const std::string& name, const std::string& viewer, const std::string& anchor,
                const std::string& ratio) {
    // printf pads by bytes; "µ" takes two for one column.
    const auto continuation = std::count_if(name.begin(), name.end(), [](char c) {
        // In UTF-8 each byte after the first of a character has the form 10xxxxxx. "CPU
        // µs/message" contains one, so its field is padded to 27 bytes, which fill 26 columns.
        return (static_cast<unsigned char>(c) & 0xc0) == 0x80;
    });
    char text[160];
    std::snprintf(text, sizeof text, "  %-*s %12s %12s %14s\n", 26 + static_cast<int>(continuation),
                  name.c_str(), viewer.c_str(), anchor.c_str(), ratio.c_str());
    return text;
}

}  // namespace

// Nearly every figure is the end sample minus the start sample, so whatever the viewer did while
// it settled drops out.
ViewerFigures viewer_figures(const ViewerRun& run, const BenchRelay& relay) {
    ViewerFigures f;
    // The time between the two samples as it was measured, not the configured window, so a late
    // sample does not distort the rates.
    f.seconds = std::chrono::duration<double>(run.end.time - run.start.time).count();
    const auto messages = static_cast<double>(run.end.relay_messages - run.start.relay_messages);
    f.messages_per_second = per(messages, f.seconds);
    const double cpu = run.end.proc.cpu_seconds - run.start.proc.cpu_seconds;
    // Seconds to microseconds, then shared out: 2 s of CPU over 500 000 messages are 4 µs each.
    f.cpu_us_per_message = per(cpu * 1e6, messages);
    f.cpu_percent = per(cpu * 100.0, f.seconds);
    f.switches_per_message =
        per(static_cast<double>(run.end.proc.context_switches - run.start.proc.context_switches),
            messages);
    const CounterValues& a = run.start.counters;
    const CounterValues& b = run.end.counters;
    f.allocations_per_message = per(static_cast<double>(b.allocations - a.allocations), messages);
    const auto frames = static_cast<double>(b.frames - a.frames);
    f.frames_per_second = per(frames, f.seconds);
    // Without a frame these stay unset, and the tables show "-". A 0 would read as frames that
    // wrote nothing.
    if (frames > 0.0) {
        f.bytes_per_frame = static_cast<double>(b.stdout_bytes - a.stdout_bytes) / frames;
        f.writes_per_frame = static_cast<double>(b.stdout_writes - a.stdout_writes) / frames;
    }
    f.pty_bytes_per_second =
        per(static_cast<double>(run.end.pty_bytes - run.start.pty_bytes), f.seconds);
    // A state and not a counter, so the value at the end of the window is taken as it is.
    f.threads = run.end.proc.threads;
    // The rate needs a reading of the screen at both ends. If either is missing, or the later one
    // is smaller, it stays unset and is printed as "-".
    if (run.start.screen_updates && run.end.screen_updates &&
        *run.end.screen_updates >= *run.start.screen_updates) {
        f.screen_updates_per_second = per(
            static_cast<double>(*run.end.screen_updates - *run.start.screen_updates), f.seconds);
    }

    // A second measure of CPU time, kept apart from cpu_seconds above: the market and idle tables
    // use this one, the churn table the other. Figures from the two kinds of table are therefore
    // not measured the same way.
    const double on_cpu = run.end.proc.run_seconds - run.start.proc.run_seconds;
    const double main_on_cpu = run.end.proc.main_run_seconds - run.start.proc.main_run_seconds;
    f.run_percent = per(on_cpu * 100.0, f.seconds);
    f.main_run_percent = per(main_on_cpu * 100.0, f.seconds);
    f.run_us_per_message = per(on_cpu * 1e6, messages);
    if (frames > 0.0) {
        // For example, 0.5 s of main thread time over 100 frames makes 5 ms a frame.
        f.main_run_ms_per_frame = main_on_cpu * 1e3 / frames;
        f.allocations_per_frame = static_cast<double>(b.allocations - a.allocations) / frames;
    }
    f.allocations_per_second = per(static_cast<double>(b.allocations - a.allocations), f.seconds);
    f.writes_per_second = per(static_cast<double>(b.stdout_writes - a.stdout_writes), f.seconds);
    const ByteCounts& from = run.start.pty_categories;
    const ByteCounts& to = run.end.pty_categories;
    // Reads f.seconds through the reference, so that field has to be set before the first call.
    const auto rate = [&f](std::uint64_t start, std::uint64_t end) {
        return per(static_cast<double>(end - start), f.seconds);
    };
    f.text_per_second = rate(from.text, to.text);
    f.cursor_per_second = rate(from.cursor, to.cursor);
    f.style_per_second = rate(from.style, to.style);
    f.erase_per_second = rate(from.erase, to.erase);
    f.other_per_second = rate(from.other, to.other);

    std::vector<double> latencies;
    // Asks the relay about each index from 1 up to the limit; those that were not sent return
    // nothing and are skipped.
    for (std::uint32_t index = 1; index < MARKER_LIMIT; ++index) {
        const auto sent = relay.marker_sent(index);
        // A marker belongs to the window by the time it was sent. One sent shortly before the end
        // still counts as shown if the run saw it afterwards, so a slow marker is not lost from
        // the latencies.
        if (!sent || *sent < run.start.time || *sent > run.end.time) {
            continue;
        }
        ++f.markers_sent;
        // The length is tested first because marker_seen may be shorter than the limit. A marker
        // sent but not seen raises only the sent count, and the gap between the two counts shows
        // up in the tables.
        if (index < run.marker_seen.size() && run.marker_seen[index]) {
            ++f.markers_shown;
            latencies.push_back(
                std::chrono::duration<double, std::milli>(*run.marker_seen[index] - *sent).count());
        }
    }
    // The percentiles and the maximum all rely on the ascending order and on at least one sample.
    // Otherwise the latency stays unset.
    if (!latencies.empty()) {
        std::sort(latencies.begin(), latencies.end());
        f.latency =
            Latency{percentile(latencies, 0.50), percentile(latencies, 0.99), latencies.back()};
    }
    return f;
}

std::string anchor_line(const AnchorFigures& mean, const AnchorFigures& before,
                        const AnchorFigures& after) {
    return "anchor: " + number(mean.messages_per_second, 0) + " messages/s, " +
           number(mean.cpu_us_per_message, 3) + " CPU µs/message (mean of " +
           number(before.messages_per_second, 0) + " and " + number(after.messages_per_second, 0) +
           " messages/s, " + number(before.cpu_us_per_message, 3) + " and " +
           number(after.cpu_us_per_message, 3) + " µs/message, before and after the scenarios)\n";
}

// The table of one churn load, set against the mean of the two anchor runs. Rows for which the
// anchor has no figure show "-" in its column.
std::string scenario_table(const std::string& title, const ViewerFigures& v,
                           const AnchorFigures& anchor, bool rate_limited) {
    const std::string none = "-";
    std::string out = title + "\n";
    out += row("", "viewer", "anchor", "viewer/anchor");
    // Under a capped rate the ratio would describe the relay's limit and not the viewer's speed,
    // so the cell says so instead.
    out += row(
        "messages/s", number(v.messages_per_second, 1), number(anchor.messages_per_second, 1),
        rate_limited ? "(capped)" : number(v.messages_per_second / anchor.messages_per_second, 3));
    out +=
        row("CPU µs/message", number(v.cpu_us_per_message, 2), number(anchor.cpu_us_per_message, 2),
            number(v.cpu_us_per_message / anchor.cpu_us_per_message, 1));
    out += row("context switches/message", number(v.switches_per_message, 3), none, "");
    out += row("heap allocations/message", number(v.allocations_per_message, 2), none, "");
    if (v.latency) {
        out += row("tick-to-screen p50 ms", number(v.latency->p50_ms, 1), none, "");
        out += row("tick-to-screen p99 ms", number(v.latency->p99_ms, 1), none, "");
        out += row("tick-to-screen max ms", number(v.latency->max_ms, 1), none, "");
    } else {
        out += row("tick-to-screen", "no marker", none, "");
    }
    out += row("bytes/frame", v.bytes_per_frame ? number(*v.bytes_per_frame, 0) : none, none, "");
    out += row("write() calls/frame", v.writes_per_frame ? number(*v.writes_per_frame, 2) : none,
               none, "");
    char text[320];
    // The strings made by number are temporaries; they live until this call has finished, which is
    // just long enough for their c_str pointers.
    std::snprintf(
        text, sizeof text,
        "  (%.1f s window; viewer CPU %.0f %%, %d threads; %.1f frames/s, pty %s B/s;\n"
        "   \"Updates:\" on screen %s/s; markers: %zu sent, %zu on screen)\n",
        v.seconds, v.cpu_percent, v.threads, v.frames_per_second,
        number(v.pty_bytes_per_second, 0).c_str(),
        v.screen_updates_per_second ? number(*v.screen_updates_per_second, 1).c_str() : "-",
        v.markers_sent, v.markers_shown);
    out += text;
    return out;
}

namespace {

std::string latency_text(const std::optional<Latency>& latency) {
    if (!latency) {
        return "no marker";
    }
    return number(latency->p50_ms, 1) + " / " + number(latency->p99_ms, 1) + " / " +
           number(latency->max_ms, 1);
}

// The percentage goes through per, so a window without any terminal bytes gives "0.0 %" for each
// category.
std::string share(double part, double whole) {
    return number(per(part * 100.0, whole), 1) + " %";
}

// Keeps a figure that could not be taken, shown as "-", apart from one that was measured as 0.
std::string optional_number(const std::optional<double>& value, int decimals) {
    return value ? number(*value, decimals) : "-";
}

std::string window_note(const ViewerFigures& v) {
    char text[320];
    std::snprintf(
        text, sizeof text,
        "  (%.1f s window; %d threads; \"Updates:\" on screen %s/s; markers: %zu sent, "
        "%zu on screen)\n",
        v.seconds, v.threads,
        v.screen_updates_per_second ? number(*v.screen_updates_per_second, 1).c_str() : "-",
        v.markers_sent, v.markers_shown);
    return text;
}

}  // namespace

// The table of one market run. The ratios go through per, so an anchor figure of 0 gives a ratio
// of 0 and no division by zero.
std::string market_table(const std::string& title, const ViewerFigures& v,
                         const AnchorFigures& anchor) {
    const std::string none = "-";
    std::string out = title + "\n";
    out += row("", "viewer", "anchor", "viewer/anchor");
    out +=
        row("messages/s", number(v.messages_per_second, 1), number(anchor.messages_per_second, 1),
            number(per(v.messages_per_second, anchor.messages_per_second), 3));
    out += row("CPU % of a core", number(v.run_percent, 2), number(anchor.cpu_percent, 2),
               number(per(v.run_percent, anchor.cpu_percent), 2));
    out += row("  main thread", number(v.main_run_percent, 2), none, "");
    out +=
        row("CPU µs/message", number(v.run_us_per_message, 2), number(anchor.cpu_us_per_message, 2),
            number(per(v.run_us_per_message, anchor.cpu_us_per_message), 2));
    out += row("main thread CPU ms/frame", optional_number(v.main_run_ms_per_frame, 3), none, "");
    out += row("heap allocations/frame", optional_number(v.allocations_per_frame, 1), none, "");
    out += row("frames/s", number(v.frames_per_second, 1), none, "");
    out += row("tick-to-screen p50/p99/max", latency_text(v.latency) + " ms", none, "");
    // The sum of the five categories is the whole for the shares, so they add up to 100 % apart
    // from rounding.
    const double total = v.text_per_second + v.cursor_per_second + v.style_per_second +
                         v.erase_per_second + v.other_per_second;
    out += row("terminal bytes/s", number(total, 0), none, "share");
    out += row("  text", number(v.text_per_second, 0), none, share(v.text_per_second, total));
    out += row("  cursor moves", number(v.cursor_per_second, 0), none,
               share(v.cursor_per_second, total));
    out += row("  colour, attributes", number(v.style_per_second, 0), none,
               share(v.style_per_second, total));
    out += row("  erase", number(v.erase_per_second, 0), none, share(v.erase_per_second, total));
    out += row("  other", number(v.other_per_second, 0), none, share(v.other_per_second, total));
    // Comes from the write counters inside the viewer's process, whereas the bytes per second
    // above were counted on the pty; the two rows have separate sources.
    out += row("terminal bytes/frame", optional_number(v.bytes_per_frame, 0), none, "");
    out += row("write() calls/frame", optional_number(v.writes_per_frame, 2), none, "");
    out += window_note(v);
    return out;
}

// Shows costs per second only, as there are no messages to share them among, and gives CPU to
// three decimals where market_table gives two.
std::string idle_table(const std::string& title, const ViewerFigures& v) {
    std::string out = title + "\n";
    out += row("", "viewer", "", "");
    out += row("CPU % of a core", number(v.run_percent, 3), "", "");
    out += row("  main thread", number(v.main_run_percent, 3), "", "");
    out += row("heap allocations/s", number(v.allocations_per_second, 1), "", "");
    out += row("write() calls/s", number(v.writes_per_second, 1), "", "");
    out += row("terminal bytes/s", number(v.pty_bytes_per_second, 0), "", "");
    char text[160];
    std::snprintf(text, sizeof text, "  (%.1f s window; %d threads)\n", v.seconds, v.threads);
    out += text;
    return out;
}

}  // namespace bookwatch::e2e
