/*
 * Turns the simulator's messages into JSON text, and a client's text back into a typed message.
 * Outgoing messages go through a visitor that builds an ordered JSON object, which is then written
 * out on one line. Incoming text is narrowed step by step, and whatever does not fit comes back as
 * a reason to print, not as an exception. No state is kept between calls.
 */
#include "apps/bookwatch-sim/sim_wire.hpp"

#include <nlohmann/json.hpp>

namespace bookwatch {
namespace {

using Json = nlohmann::ordered_json;

// Invalid UTF-8 cannot come from our own texts, but a symbol is the client's.
std::string dump(const Json& json) {
    // An indent of -1 keeps the text on one line. The replace handler writes U+FFFD for bytes that
    // are not valid UTF-8, where the default handler would throw.
    return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// `text` as a JSON string literal, quotes and escapes included.
std::string json_string(std::string_view text) {
    return dump(Json(std::string(text)));
}

std::string_view side_text(Side side) {
    return side == Side::Bid ? "bid" : "ask";
}

// A row inside a snapshot: unlike a depth message it has no "type" and no "operation".
Json row_json(const DepthUpdate& update) {
    return Json{{"position", update.position},
                {"side", side_text(update.side)},
                {"price", update.price},
                {"size", update.size},
                {"exchange", update.exchange}};
}

struct RelayJson {
    Json operator()(const DepthUpdate& update) const {
        // ordered_json keeps insertion order, so the order of these pairs is the order on the
        // wire. The operation goes out as its enumerator's number, so renumbering the enum changes
        // the format.
        return Json{{"type", "depth"},
                    {"position", update.position},
                    {"operation", static_cast<int>(update.operation)},
                    {"side", side_text(update.side)},
                    {"price", update.price},
                    {"size", update.size},
                    {"exchange", update.exchange}};
    }
    Json operator()(const Trade& trade) const {
        return Json{{"type", "trade"},
                    {"time", trade.time},
                    {"price", trade.price},
                    {"size", trade.size},
                    {"exchange", trade.exchange}};
    }
    Json operator()(const RtVolume& volume) const {
        return Json{
            {"type", "rt_volume"}, {"total_volume", volume.total_volume}, {"vwap", volume.vwap}};
    }
    Json operator()(const ContractInfo& info) const {
        return Json{{"type", "contract_info"},
                    {"long_name", info.long_name},
                    {"industry", info.industry},
                    {"category", info.category}};
    }
    Json operator()(const Snapshot& snapshot) const {
        // Both start as arrays, so that a side without rows is sent as [] and not as null. Rows
        // keep the snapshot's order within their side.
        Json bids = Json::array();
        Json asks = Json::array();
        for (const DepthUpdate& update : snapshot) {
            (update.side == Side::Bid ? bids : asks).push_back(row_json(update));
        }
        return Json{{"type", "snapshot"}, {"bids", std::move(bids)}, {"asks", std::move(asks)}};
    }
    Json operator()(const PingMessage&) const { return Json{{"type", "Ping"}}; }
    Json operator()(const StatusNote& note) const {
        return Json{{"type", "Status"}, {"symbol", note.symbol}, {"status", note.status}};
    }
};

struct LuldJson {
    Json operator()(const LuldNote& note) const {
        return Json{{"type", "Luld"},
                    {"data",
                     {{"symbol", note.symbol},
                      {"limit_up", note.bands.limit_up},
                      {"limit_down", note.bands.limit_down}}}};
    }
    Json operator()(const PingMessage&) const { return Json{{"type", "Ping"}}; }
};

bool printable_word(std::string_view text) {
    if (text.empty()) {
        return false;
    }
    for (const char c : text) {
        // Bytes of a multi-byte UTF-8 character fail here whether char is signed (negative, below
        // the blank) or unsigned (above '~').
        if (c <= ' ' || c > '~') {
            return false;
        }
    }
    return true;
}

}  // namespace

std::string relay_text(const SimMessage& message) {
    return dump(std::visit(RelayJson{}, message));
}

std::string luld_text(const LuldSimMessage& message) {
    return dump(std::visit(LuldJson{}, message));
}

ClientMessage parse_client_message(std::string_view text) {
    // With exceptions turned off, a syntax error gives a discarded value, which the next test
    // catches.
    const Json json = Json::parse(text, nullptr, false);
    if (json.is_discarded()) {
        return IgnoredText{"not JSON"};
    }
    if (!json.is_object()) {
        return IgnoredText{"not a JSON object"};
    }
    const auto action = json.find("action");
    if (action == json.end() || !action->is_string()) {
        return IgnoredText{"no action"};
    }
    // get_ref throws on any other type, so the string test has to come first; the symbol test
    // below relies on the same order.
    const auto& name = action->get_ref<const std::string&>();
    if (name == "pong") {
        return PongReply{};
    }
    if (name != "subscribe") {
        // The name is the client's: buy stays as it is, while buy now, with its blank, appears in
        // double quotes.
        return IgnoredText{"unknown action " + event_text(name)};
    }
    const auto symbol = json.find("symbol");
    if (symbol == json.end() || !symbol->is_string() ||
        symbol->get_ref<const std::string&>().empty()) {
        return IgnoredText{"subscribe without a symbol"};
    }
    return SubscribeRequest{symbol->get<std::string>()};
}

std::string event_text(std::string_view text) {
    return printable_word(text) ? std::string(text) : json_string(text);
}

}  // namespace bookwatch
