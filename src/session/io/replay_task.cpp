#include "session/io/replay_task.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <string>
#include <utility>

#include "base/steady_time.hpp"
#include "feed/link/feed_client.hpp"

namespace bookwatch {
namespace {

namespace asio = boost::asio;
constexpr auto relaxed = std::memory_order_relaxed;

// At max speed no record waits; the task still lets the consumers (and
// anything else on the thread) have their turn this often.
constexpr int RECORDS_BETWEEN_TURNS = 64;

// The session's waker for as long as the task runs.
class WakerLease {
public:
    WakerLease(ReplaySession& session, std::function<void()> waker) : session_(session) {
        session_.set_waker(std::move(waker));
    }
    ~WakerLease() { session_.set_waker({}); }
    WakerLease(const WakerLease&) = delete;
    WakerLease& operator=(const WakerLease&) = delete;

private:
    ReplaySession& session_;
};

void set_connected(FeedStatus& status, bool connected) {
    status.connected.store(connected, relaxed);
}

asio::awaitable<void> replay(std::shared_ptr<ReplaySession> session, std::string symbol,
                             ReplayIntakes intakes) {
    const auto executor = co_await asio::this_coro::executor;
    auto timer = std::make_shared<asio::steady_timer>(executor);
    // A key wakes the wait: the cancel is posted to the task's own
    // executor, so it runs after the wait has begun, never during a record.
    const WakerLease lease(*session, [executor, weak = std::weak_ptr(timer)] {
        asio::post(executor, [weak] {
            if (auto waiting = weak.lock()) {
                waiting->cancel();
            }
        });
    });
    FeedStatus& l2_status = *intakes.l2.status;
    FeedStatus& luld_status = *intakes.luld.feed.status;
    int since_turn = 0;
    while (const RecordedEntry* entry = session->upcoming()) {
        const std::optional<SteadyTime> due = session->due_at(entry->t);
        if (!due || *due > std::chrono::steady_clock::now()) {
            timer->expires_at(due ? *due : SteadyTime::max());
            co_await timer->async_wait(asio::as_tuple(asio::use_awaitable));
            since_turn = 0;
            continue;
        }
        const bool l2 = entry->feed == RecordedFeed::L2;
        switch (entry->kind) {
            case RecordKind::Text:
                if (const SteadyTime now = std::chrono::steady_clock::now();
                    l2 ? co_await intakes.l2.sink->take_message(nullptr, entry->payload, now) ==
                             MessageVerdict::ClientEnded
                       : co_await intakes.luld.sink->take_message(nullptr, entry->payload, now) ==
                             MessageVerdict::ClientEnded) {
                    co_return;  // a consumer is gone: the iteration is ending
                }
                break;
            case RecordKind::Connected:
                set_connected(l2 ? l2_status : luld_status, true);
                if (!l2) {
                    // The bands show while the recorded session had them on.
                    luld_status.enabled.store(true, relaxed);
                }
                break;
            case RecordKind::Disconnected:
                set_connected(l2 ? l2_status : luld_status, false);
                break;
            case RecordKind::Symbol:
                if (entry->payload != symbol) {
                    session->switch_symbol(entry->payload);
                    session->released();
                    intakes.changed->notify();
                    co_return;
                }
                break;
        }
        session->released();
        if (++since_turn >= RECORDS_BETWEEN_TURNS) {
            since_turn = 0;
            co_await asio::post(executor, asio::use_awaitable);
        }
    }
    // The end (or a failed line): the screen shows it at once; everything
    // else stays as the recording left it.
    intakes.changed->notify();
}

}  // namespace

void spawn_replay(TaskScope& scope, std::shared_ptr<ReplaySession> session, std::string symbol,
                  ReplayIntakes intakes) {
    scope.spawn(replay(std::move(session), std::move(symbol), std::move(intakes)));
}

}  // namespace bookwatch
