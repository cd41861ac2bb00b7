/*
 * Delivers decoded LULD bands to one bounded channel through the shared feed loop, under a switch
 * kept in the status. spawn_luld_client builds both ends, hands the sending one to the loop and
 * returns the other; take_luld_frame then handles each text frame and reports whether the client
 * goes on.
 */
#include "shell/net/luld_client.hpp"

#include <chrono>
#include <utility>

#include "shell/log/log.hpp"
#include "shell/net/feed_client.hpp"

namespace bookwatch {
namespace {

namespace asio = boost::asio;
constexpr auto TARGET = log::Target::luld;

asio::awaitable<FrameVerdict> handle_text(LuldFrames& frames, WsConnection& connection,
                                          const std::string& text) {
    return take_luld_frame(frames, &connection, text);
}

}  // namespace

struct LuldFrames {
    Sender<LuldBands> bands;
    LuldDecoder decoder{};
    std::shared_ptr<FeedStatus> status;
};

asio::awaitable<FrameVerdict> take_luld_frame(LuldFrames& frames, WsConnection* reply_to,
                                              const std::string& text) {
    const LuldMessage message = frames.decoder.decode(text);
    if (const auto* bands = std::get_if<LuldBands>(&message)) {
        frames.status->activity.note_data(std::chrono::steady_clock::now());
        // send returns the refused record, so a true result here means the receiving end is gone;
        // a full channel only makes it wait.
        if (co_await frames.bands.send(*bands)) {
            log::debug(TARGET, "LULD receiver dropped");
            co_return FrameVerdict::client_ended;
        }
    } else if (std::holds_alternative<PingMessage>(message) && reply_to != nullptr) {
        static_cast<void>(co_await reply_to->send_text(PONG_TEXT));  // a failure is ignored
    }
    // Messages other than bands end here without a log line, as does a ping when there is no
    // connection to answer on.
    co_return FrameVerdict::keep_reading;
}

LuldIntake make_luld_intake(TaskScope& scope, bool enabled) {
    auto [sender, receiver] = make_channel<LuldBands>(scope.executor(), LULD_CHANNEL_CAPACITY);
    auto status = std::make_shared<FeedStatus>();
    // Relaxed is enough: nothing else holds the status yet.
    status->enabled.store(enabled, std::memory_order_relaxed);
    auto frames =
        std::make_shared<LuldFrames>(LuldFrames{.bands = std::move(sender), .status = status});
    return LuldIntake{std::move(frames), LuldFeed{std::move(receiver), std::move(status)}};
}

LuldFeed spawn_luld_client(TaskScope& scope, FeedOptions options, bool enabled) {
    LuldIntake intake = make_luld_intake(scope, enabled);
    // The status is copied, not moved, because the returned feed must still carry it: its
    // `enabled` is the caller's switch.
    spawn_feed_client(scope, {.target = TARGET, .name = "LULD WS", .switchable = true},
                      std::move(options), intake.feed.status,
                      feed_handler(std::move(intake.frames), &handle_text));
    return std::move(intake.feed);
}

}  // namespace bookwatch
