#pragma once
// Forced failures, for tests of the paths that must report them by return value: while armed,
// the n-th allocation through operator new on the arming thread fails (nothrow forms answer
// null), or every new thread is refused as if the system had run out of them.
//
// Include this header in exactly one source file of a test executable, and in no library: it
// defines the program's operator new and delete and interposes pthread_create.

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <new>

#include <dlfcn.h>
#include <pthread.h>

namespace fault {

inline thread_local long allocationsBeforeFailure = -1;  // -1: disarmed
inline thread_local long failedAllocations = 0;
inline std::atomic<bool> refuseThreads{false};

// From now on on this thread, the allocation after `allowed` successful ones fails, and so
// does every later one until disarmed.
inline void failAllocationAfter(long allowed)
{
    failedAllocations = 0;
    allocationsBeforeFailure = allowed;
}

// Disarms; answers how many allocations failed while armed.
inline long stopFailingAllocations()
{
    allocationsBeforeFailure = -1;
    return failedAllocations;
}

inline bool allocationShouldFail()
{
    if (allocationsBeforeFailure < 0)
        return false;
    if (allocationsBeforeFailure == 0) {
        ++failedAllocations;
        return true;
    }
    --allocationsBeforeFailure;
    return false;
}

// Refuses every thread creation while it lives.
class RefuseThreads {
public:
    RefuseThreads() { refuseThreads = true; }
    ~RefuseThreads() { refuseThreads = false; }
    RefuseThreads(const RefuseThreads&) = delete;
    RefuseThreads& operator=(const RefuseThreads&) = delete;
};

}  // namespace fault

// The replacements pair malloc with free; the compiler, which takes operator new and delete for
// the built-in ones, would warn about that pairing.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size)
{
    if (fault::allocationShouldFail())
        throw std::bad_alloc();
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    if (fault::allocationShouldFail())
        return nullptr;
    return std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return ::operator new(size, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
#pragma GCC diagnostic pop

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg) noexcept
{
    if (fault::refuseThreads)
        return EAGAIN;
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const auto real = reinterpret_cast<Create>(::dlsym(RTLD_NEXT, "pthread_create"));
    return real(thread, attr, start, arg);
}
