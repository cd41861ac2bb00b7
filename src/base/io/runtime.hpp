// The asynchronous runtime: worker threads that run the tasks of one task
// scope at a time, while the main thread runs the orchestration and the
// terminal loop.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/result.hpp"

namespace boost::asio {
class io_context;
}

namespace bookwatch {

class Runtime {
public:
    // Starts `workers` workers, never fewer than one; fails when a thread
    // cannot be started.
    static Expected<std::unique_ptr<Runtime>> create(unsigned workers);

    unsigned worker_count() const { return static_cast<unsigned>(threads_.size()); }

    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;
    ~Runtime();

private:
    friend class TaskScope;
    Runtime() = default;

    // Every worker runs `context` until it is stopped.
    void attach(boost::asio::io_context& context);
    // Stops `context` and returns once no worker runs it any more.
    void detach(boost::asio::io_context& context);

    void work();

    std::mutex mutex_;
    std::condition_variable changed_;
    boost::asio::io_context* current_ = nullptr;
    std::uint64_t generation_ = 0;
    unsigned running_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace bookwatch
