#include "base/io/runtime.hpp"

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <exception>
#include <system_error>

#include "base/io/log.hpp"

namespace bookwatch {

Expected<std::unique_ptr<Runtime>> Runtime::create(unsigned workers) {
    std::unique_ptr<Runtime> runtime(new Runtime());
    try {
        for (unsigned i = 0; i < std::max(1u, workers); ++i) {
            runtime->threads_.emplace_back([r = runtime.get()] { r->work(); });
        }
    } catch (const std::system_error& error) {
        return Error{"Failed building the Runtime", {error.what()}};
    }
    return runtime;
}

Runtime::~Runtime() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    for (auto& thread : threads_) {
        thread.join();
    }
}

void Runtime::attach(boost::asio::io_context& context) {
    {
        std::lock_guard lock(mutex_);
        current_ = &context;
        ++generation_;
    }
    changed_.notify_all();
}

void Runtime::detach(boost::asio::io_context& context) {
    std::unique_lock lock(mutex_);
    current_ = nullptr;
    // A worker that took the context but has not entered run() yet returns
    // from it at once: run() on a stopped context does nothing.
    context.stop();
    changed_.wait(lock, [this] { return running_ == 0; });
}

void Runtime::work() {
    std::uint64_t seen = 0;
    for (;;) {
        boost::asio::io_context* context = nullptr;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(
                lock, [&] { return stopping_ || (current_ != nullptr && generation_ != seen); });
            if (stopping_) {
                return;
            }
            seen = generation_;
            context = current_;
            ++running_;
        }
        try {
            context->run();
        } catch (const std::exception& fault) {
            // Tasks report their own failures; anything reaching this point
            // is an internal fault, and a half-done state must not be used.
            log::error(log::Target::App, "Internal fault in a task: {}", fault.what());
            std::terminate();
        }
        {
            std::lock_guard lock(mutex_);
            --running_;
        }
        changed_.notify_all();
    }
}

}  // namespace bookwatch
