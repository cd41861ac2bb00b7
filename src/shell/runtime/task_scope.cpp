#include "shell/runtime/task_scope.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <exception>

#include "shell/log/log.hpp"

namespace bookwatch {

TaskScope::TaskScope(Runtime& runtime) : runtime_(runtime), work_(context_.get_executor()) {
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
    // never runs at the same time as the task itself.
    boost::asio::co_spawn(
        boost::asio::make_strand(context_), std::move(task), [](const std::exception_ptr& failure) {
            if (!failure) {
                return;
            }
            try {
                std::rethrow_exception(failure);
            } catch (const std::exception& error) {
                log::error(log::Target::app, "A task ended with an error: {}", error.what());
            } catch (...) {
                log::error(log::Target::app, "A task ended with an unknown error");
            }
        });
}

}  // namespace bookwatch
