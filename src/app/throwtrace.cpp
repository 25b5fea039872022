// The throw hook. It deliberately includes no <cxxabi.h>, whose declaration of
// __cxa_throw this definition replaces.
#include "app/throwtrace.h"

#include <algorithm>
#include <cstring>
#include <dlfcn.h>
#include <execinfo.h>
#include <typeinfo>

namespace {

constexpr int kMaxFrames = 64;
constexpr int kSlots = 8;

struct Recorded {
    const void* object = nullptr;
    int depth = 0;
    void* frames[kMaxFrames];
};

// The last kSlots throws of this thread.
thread_local Recorded tRecorded[kSlots];
thread_local unsigned tNext = 0;
thread_local bool tInHook = false;

using ThrowFn = void (*)(void*, std::type_info*, void (*)(void*));

ThrowFn realThrow() {
    static const ThrowFn fn = reinterpret_cast<ThrowFn>(::dlsym(RTLD_NEXT, "__cxa_throw"));
    return fn;
}

// The object an exception_ptr refers to (libstdc++: its only member).
const void* objectOf(const std::exception_ptr& e) {
    static_assert(sizeof(std::exception_ptr) == sizeof(void*), "libstdc++ exception_ptr");
    const void* p = nullptr;
    std::memcpy(&p, &e, sizeof p);
    return p;
}

} // namespace

extern "C" [[noreturn]] void __cxa_throw(void* object, std::type_info* type,
                                         void (*destroy)(void*)) {
    if (!tInHook) { // backtrace() itself may throw nothing, but stay safe
        tInHook = true;
        Recorded& r = tRecorded[tNext++ % kSlots];
        r.object = object;
        // The trace starts at the throwing function: the frame holding this
        // hook's return address. Frames before it are the hook itself and,
        // in sanitizer builds, the runtime's wrapper of backtrace().
        void* frames[kMaxFrames + 4];
        const int n = ::backtrace(frames, kMaxFrames + 4);
        const void* caller = __builtin_return_address(0);
        int first = n > 1 ? 1 : n;
        for (int i = 0; i < n && i < 4; ++i)
            if (frames[i] == caller) {
                first = i;
                break;
            }
        r.depth = std::min(n - first, kMaxFrames);
        for (int i = 0; i < r.depth; ++i)
            r.frames[i] = frames[first + i];
        tInHook = false;
    }
    realThrow()(object, type, destroy);
    __builtin_unreachable();
}

namespace throwtrace {

std::vector<void*> framesOf(const std::exception_ptr& e) {
    const void* object = e ? objectOf(e) : nullptr;
    if (!object) return {};
    // Newest first: an object's address can be reused by a later exception.
    for (int k = 1; k <= kSlots; ++k) {
        const Recorded& r = tRecorded[(tNext - static_cast<unsigned>(k)) % kSlots];
        if (r.object == object) return std::vector<void*>(r.frames, r.frames + r.depth);
    }
    return {};
}

} // namespace throwtrace
