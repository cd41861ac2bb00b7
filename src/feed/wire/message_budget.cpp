/*
 * Hands freed heap memory back to the system through glibc's malloc_trim.
 */
#include "feed/wire/message_budget.hpp"

#include <malloc.h>

namespace bookwatch {

void return_freed_memory() {
    ::malloc_trim(0);
}

}  // namespace bookwatch
