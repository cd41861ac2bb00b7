// The tasks of one orchestration iteration. Ending the scope ends them all:
// the workers stop running them and every task still waiting is destroyed
// where it waits, which releases its connections, channels and shares of the
// shared state.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <optional>

#include "base/io/runtime.hpp"

namespace bookwatch {

class TaskScope {
public:
    explicit TaskScope(Runtime& runtime);
    TaskScope(const TaskScope&) = delete;
    TaskScope& operator=(const TaskScope&) = delete;
    ~TaskScope();

    boost::asio::any_io_executor executor() { return context_.get_executor(); }

    // Starts `task` detached, on a strand of its own (with one worker the
    // worker is that strand). A task that ends with an exception is logged
    // and ends alone; the scope and its other tasks carry on.
    void spawn(boost::asio::awaitable<void> task);

private:
    Runtime& runtime_;
    boost::asio::io_context context_;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
};

}  // namespace bookwatch
