// A feed tap that fails the handling of any text message holding a marker,
// as the client hands it on and before the feed's sink sees it: a connection
// failing half way through a message.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "feed/link/feed_tap.hpp"

namespace bookwatch::testing {

class ThrowingTap final : public FeedTap {
public:
    // `fail` throws whatever the test needs.
    ThrowingTap(std::string marker, std::function<void()> fail)
        : marker_(std::move(marker)), fail_(std::move(fail)) {}

    void on_text(std::string_view text) override {
        if (text.find(marker_) != std::string_view::npos) {
            fail_();
        }
    }
    void on_connected() override {}
    void on_disconnected() override {}

private:
    std::string marker_;
    std::function<void()> fail_;
};

}  // namespace bookwatch::testing
