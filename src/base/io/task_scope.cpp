#include "base/io/task_scope.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <exception>

#include "base/io/log.hpp"

namespace bookwatch {

namespace {

void log_failure(const std::exception_ptr& failure) {
    if (!failure) {
        return;
    }
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        log::error(log::Target::App, "A task ended with an error: {}", error.what());
    } catch (...) {
        log::error(log::Target::App, "A task ended with an unknown error");
    }
}

}  // namespace

// The context is told how many threads run it: with one, Asio queues what a
// task starts on that thread's own list, without locks or wake-ups.
TaskScope::TaskScope(Runtime& runtime)
    : runtime_(runtime),
      context_(static_cast<int>(runtime.worker_count())),
      work_(context_.get_executor()) {
    runtime_.attach(context_);
}

TaskScope::~TaskScope() {
    runtime_.detach(context_);
    work_.reset();
    // Destroying the context (after this body) destroys every task still
    // suspended in it, on this thread, with no worker running any more.
}

void TaskScope::spawn(boost::asio::awaitable<void> task) {
    // Each task on a strand of its own: what it starts with its own executor
    // never runs at the same time as the task itself. One worker runs one
    // thing at a time already, and a strand would only add its queue.
    if (runtime_.worker_count() == 1) {
        boost::asio::co_spawn(context_, std::move(task), log_failure);
    } else {
        boost::asio::co_spawn(boost::asio::make_strand(context_), std::move(task), log_failure);
    }
}

}  // namespace bookwatch
