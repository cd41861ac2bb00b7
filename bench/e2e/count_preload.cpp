// LD_PRELOAD library for the end-to-end bench: counts the viewer's heap
// allocations, its writes to the terminal (fd 1) and its frames into the file
// named by BOOKWATCH_E2E_COUNTERS, which the driver maps too. Without the
// variable it counts into memory nobody reads.
//
// A frame is told by what the terminal loop does once before each one,
// whether or not the frame changes anything on screen: on the main thread it
// takes the data-change signal, an 8-byte read() of an eventfd.
//
// The allocators forward to glibc's own entry points (__libc_malloc and
// friends) rather than to dlsym(RTLD_NEXT): dlsym allocates, so resolving
// malloc through it would recurse.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>

#include "process_counters.hpp"

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void* __libc_valloc(std::size_t size);
void* __libc_pvalloc(std::size_t size);
}

namespace {

using bookwatch::e2e::ProcessCounters;

// Counted into until the constructor has mapped the file (the loader and
// libc allocate before it runs).
ProcessCounters g_before_mapping{};
std::atomic<ProcessCounters*> g_counters{&g_before_mapping};

ProcessCounters& counters() {
    return *g_counters.load(std::memory_order_relaxed);
}

void count_allocation() {
    counters().allocations.fetch_add(1, std::memory_order_relaxed);
}

void count_write(int fd, ssize_t written) {
    if (fd != STDOUT_FILENO) {
        return;
    }
    ProcessCounters& c = counters();
    c.stdout_writes.fetch_add(1, std::memory_order_relaxed);
    if (written > 0) {
        c.stdout_bytes.fetch_add(static_cast<std::uint64_t>(written), std::memory_order_relaxed);
    }
}

__attribute__((constructor)) void map_counter_file() {
    const char* path = std::getenv(bookwatch::e2e::COUNTERS_ENV);
    if (path == nullptr) {
        return;
    }
    const int fd = ::open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    void* mapping =
        ::mmap(nullptr, sizeof(ProcessCounters), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (mapping != MAP_FAILED) {
        g_counters.store(static_cast<ProcessCounters*>(mapping));
    }
}

// The next definition of `name` after this library, resolved once.
template <class Function>
Function next_symbol(std::atomic<Function>& cache, const char* name) {
    Function function = cache.load(std::memory_order_acquire);
    if (function == nullptr) {
        function = reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
        cache.store(function, std::memory_order_release);
    }
    return function;
}

using WriteFunction = ssize_t (*)(int, const void*, std::size_t);
using WritevFunction = ssize_t (*)(int, const iovec*, int);
using ReadFunction = ssize_t (*)(int, void*, std::size_t);
using EventfdFunction = int (*)(unsigned int, int);
std::atomic<WriteFunction> g_write{nullptr};
std::atomic<WritevFunction> g_writev{nullptr};
std::atomic<ReadFunction> g_read{nullptr};
std::atomic<EventfdFunction> g_eventfd{nullptr};

// The descriptors that eventfd() returned, below this many.
constexpr int TRACKED_FDS = 4096;
std::atomic<bool> g_is_eventfd[TRACKED_FDS];

bool on_main_thread() {
    return ::syscall(SYS_gettid) == ::getpid();
}

void count_read(int fd, std::size_t size, ssize_t read) {
    if (read == sizeof(std::uint64_t) && size == sizeof(std::uint64_t) && fd >= 0 &&
        fd < TRACKED_FDS && g_is_eventfd[fd].load(std::memory_order_relaxed) && on_main_thread()) {
        counters().frames.fetch_add(1, std::memory_order_relaxed);
    }
}

bool is_power_of_two(std::size_t n) {
    return n != 0 && (n & (n - 1)) == 0;
}

}  // namespace

extern "C" {

void* malloc(std::size_t size) {
    count_allocation();
    return __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size) {
    count_allocation();
    return __libc_calloc(count, size);
}

void* realloc(void* pointer, std::size_t size) {
    count_allocation();
    return __libc_realloc(pointer, size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size) {
    count_allocation();
    return __libc_memalign(alignment, size);
}

void* memalign(std::size_t alignment, std::size_t size) {
    count_allocation();
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
    count_allocation();
    if (!is_power_of_two(alignment) || alignment % sizeof(void*) != 0) {
        return EINVAL;
    }
    void* pointer = __libc_memalign(alignment, size);
    if (pointer == nullptr) {
        return ENOMEM;
    }
    *out = pointer;
    return 0;
}

void* valloc(std::size_t size) {
    count_allocation();
    return __libc_valloc(size);
}

void* pvalloc(std::size_t size) {
    count_allocation();
    return __libc_pvalloc(size);
}

ssize_t write(int fd, const void* data, std::size_t size) {
    const ssize_t written = next_symbol(g_write, "write")(fd, data, size);
    count_write(fd, written);
    return written;
}

ssize_t writev(int fd, const iovec* pieces, int count) {
    const ssize_t written = next_symbol(g_writev, "writev")(fd, pieces, count);
    count_write(fd, written);
    return written;
}

ssize_t read(int fd, void* data, std::size_t size) {
    const ssize_t got = next_symbol(g_read, "read")(fd, data, size);
    count_read(fd, size, got);
    return got;
}

int eventfd(unsigned int initial, int flags) {
    const int fd = next_symbol(g_eventfd, "eventfd")(initial, flags);
    if (fd >= 0 && fd < TRACKED_FDS) {
        g_is_eventfd[fd].store(true, std::memory_order_relaxed);
    }
    return fd;
}

}  // extern "C"
