/*
 * Turns the endpoint's texts into band records on a bounded channel and starts the client that
 * feeds it. The sink, the client's link and the returned feed share one status, so a change the
 * feed's holder makes to the switch reaches the client's loop. Pings are answered but not counted
 * as data.
 */
#include "feed/link/luld_client.hpp"

#include <chrono>
#include <utility>

#include "base/io/log.hpp"
#include "feed/link/feed_client.hpp"

namespace bookwatch {
namespace {

namespace asio = boost::asio;
constexpr auto TARGET = log::Target::Luld;

}  // namespace

asio::awaitable<MessageVerdict> LuldSink::take_message(WsConnection* reply_to,
                                                       const std::string& text,
                                                       SteadyTime received) {
    const LuldMessage message = decoder.decode(text);
    if (const auto* update = std::get_if<LuldBands>(&message)) {
        // Counted before the send, so a wait on a full channel does not delay the status.
        status->activity.note_data(received);
        // The send gives back a record it could not deliver, so a value here means the receiving
        // end is gone.
        if (co_await bands.send(*update)) {
            log::debug(TARGET, "LULD receiver dropped");
            co_return MessageVerdict::ClientEnded;
        }
    } else if (std::holds_alternative<PingMessage>(message) && reply_to != nullptr) {
        static_cast<void>(co_await reply_to->send_text(PONG_TEXT));  // a failure is ignored
    }
    co_return MessageVerdict::KeepReading;
}

LuldIntake make_luld_intake(TaskScope& scope, bool enabled) {
    auto [sender, receiver] = make_channel<LuldBands>(scope.executor(), LULD_CHANNEL_CAPACITY);
    auto status = std::make_shared<FeedStatus>();
    status->enabled.store(enabled, std::memory_order_relaxed);
    auto sink = std::make_shared<LuldSink>(LuldSink{.bands = std::move(sender), .status = status});
    return LuldIntake{std::move(sink), LuldFeed{std::move(receiver), std::move(status)}};
}

LuldFeed spawn_luld_client(TaskScope& scope, FeedOptions options, bool enabled) {
    LuldIntake intake = make_luld_intake(scope, enabled);
    // The link gets a copy of the status pointer, since the feed returned below must keep its own.
    scope.spawn(run_switchable_feed(
        FeedLink({.target = TARGET, .name = "LULD WS"}, std::move(options), intake.feed.status),
        std::move(intake.sink)));
    return std::move(intake.feed);
}

}  // namespace bookwatch
