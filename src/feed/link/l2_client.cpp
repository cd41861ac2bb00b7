#include "feed/link/l2_client.hpp"

#include <fmt/format.h>

#include <chrono>
#include <string>
#include <string_view>
#include <utility>

#include "base/io/log.hpp"
#include "feed/link/feed_client.hpp"
#include "feed/wire/relay_wire.hpp"

namespace bookwatch {
namespace {

// A message in a debug line, as loggable_message shows it; formatted only when
// the line is written.
struct LoggedMessage {
    std::string_view text;
};

}  // namespace
}  // namespace bookwatch

template <>
struct fmt::formatter<bookwatch::LoggedMessage> : fmt::formatter<std::string_view> {
    template <class Context>
    auto format(const bookwatch::LoggedMessage& message, Context& context) const {
        return fmt::formatter<std::string_view>::format(bookwatch::loggable_message(message.text),
                                                        context);
    }
};

namespace bookwatch {
namespace {

namespace asio = boost::asio;
constexpr auto TARGET = log::Target::WsClient;

// Sends `record`, waiting while the channel is full; false when its
// receiving end is gone. Called once `try_send` found no room: the common
// case, a channel with room, costs no coroutine frame.
template <class T>
asio::awaitable<bool> send_waiting(Sender<T>& sender, T record) {
    const std::optional<T> refused = co_await sender.send(std::move(record));
    co_return !refused.has_value();
}

}  // namespace

asio::awaitable<MessageVerdict> L2Sink::take_message(WsConnection* reply_to,
                                                     const std::string& text, SteadyTime received) {
    RelayMessage message = decoder.decode_streaming(text);
    if (is_data(message)) {
        status->activity.note_data(received);
    }
    if (auto* update = std::get_if<DepthUpdate>(&message)) {
        if (!depth.try_send(*update) && !co_await send_waiting(depth, std::move(*update))) {
            log::debug(TARGET, "Depth receiver dropped");
            co_return MessageVerdict::ClientEnded;
        }
    } else if (auto* trade = std::get_if<Trade>(&message)) {
        if (!trades.try_send(*trade) && !co_await send_waiting(trades, std::move(*trade))) {
            log::debug(TARGET, "Trade receiver dropped");
            co_return MessageVerdict::ClientEnded;
        }
    } else if (auto* volume = std::get_if<RtVolume>(&message)) {
        if (!rt_volume.try_send(*volume) && !co_await send_waiting(rt_volume, *volume)) {
            log::debug(TARGET, "RtVolume receiver dropped");
            co_return MessageVerdict::ClientEnded;
        }
    } else if (auto* contract = std::get_if<ContractInfo>(&message)) {
        // Nobody needs the contract any more: the record is discarded.
        if (!contract_info.try_send(*contract)) {
            co_await send_waiting(contract_info, std::move(*contract));
        }
    } else if (std::holds_alternative<Snapshot>(message)) {
        // Each entry is built from the parsed message only once the one before
        // it is on the channel.
        while (auto entry = decoder.next_snapshot_entry()) {
            if (!depth.try_send(*entry) && !co_await send_waiting(depth, std::move(*entry))) {
                break;  // the rest of this snapshot is abandoned
            }
        }
    } else if (std::holds_alternative<PingMessage>(message)) {
        // A failure shows on the next read.
        if (reply_to != nullptr) {
            static_cast<void>(co_await reply_to->send_text(PONG_TEXT));
        }
    } else if (std::holds_alternative<StatusMessage>(message)) {
        log::debug(TARGET, "L2 WS status message: {}", LoggedMessage{text});
    } else if (std::holds_alternative<UnknownMessage>(message)) {
        log::debug(TARGET, "L2 WS unknown message type: {}", LoggedMessage{text});
    }
    co_return MessageVerdict::KeepReading;
}

L2Intake make_l2_intake(TaskScope& scope) {
    auto executor = scope.executor();
    auto [depth_tx, depth_rx] = make_channel<DepthUpdate>(executor, DEPTH_CHANNEL_CAPACITY);
    auto [trade_tx, trade_rx] = make_channel<Trade>(executor, TRADE_CHANNEL_CAPACITY);
    auto [volume_tx, volume_rx] = make_channel<RtVolume>(executor, RT_VOLUME_CHANNEL_CAPACITY);
    auto [contract_tx, contract_rx] =
        make_channel<ContractInfo>(executor, CONTRACT_INFO_CHANNEL_CAPACITY);
    auto status = std::make_shared<FeedStatus>();
    auto sink = std::make_shared<L2Sink>(L2Sink{.depth = std::move(depth_tx),
                                                .trades = std::move(trade_tx),
                                                .rt_volume = std::move(volume_tx),
                                                .contract_info = std::move(contract_tx),
                                                .status = status});
    return L2Intake{.sink = std::move(sink),
                    .feed = L2Feed{std::move(depth_rx), std::move(trade_rx), std::move(volume_rx),
                                   std::move(contract_rx), status},
                    .status = status};
}

L2Feed spawn_l2_client(TaskScope& scope, FeedOptions options) {
    L2Intake intake = make_l2_intake(scope);
    scope.spawn(run_paced_feed(
        FeedLink({.target = TARGET, .name = "L2 WS"}, std::move(options), std::move(intake.status)),
        std::move(intake.sink)));
    return std::move(intake.feed);
}

}  // namespace bookwatch
