// Call traces taken where an exception is thrown.
//
// The program's __cxa_throw (throwtrace.cpp) records the return addresses of
// the throwing call chain for each of the last few exceptions of a thread,
// keyed by the exception object, and then throws as usual. The crash hook
// looks up the trace of the exception it reports, so the report names the
// function that threw rather than the handler that caught.
#pragma once

#include <exception>
#include <vector>

namespace throwtrace {

// The return addresses recorded when the exception was thrown, innermost (the
// throwing function) first; empty when none was recorded (thrown before the
// hook was linked in, or pushed out by later throws).
std::vector<void*> framesOf(const std::exception_ptr& e);

} // namespace throwtrace
