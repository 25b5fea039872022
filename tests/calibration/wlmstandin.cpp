// Stand-in for the WLM software library: the three functions the program binds,
// with a reading and a running flag the test sets.
#include <cstdint>

namespace {
double reading = 0.0;
std::int32_t running = 1;
std::int32_t lastInstantiate[4] = {0, 0, 0, 0};
} // namespace

extern "C" {
__attribute__((visibility("default"))) std::int32_t Instantiate(std::int32_t a, std::int32_t b,
                                                                void* c, std::int32_t d) {
    lastInstantiate[0] = a;
    lastInstantiate[1] = b;
    lastInstantiate[2] = c ? 1 : 0;
    lastInstantiate[3] = d;
    return running;
}
__attribute__((visibility("default"))) double GetWavelength(double arg) {
    return arg == 0.0 ? reading : -5.0;
}
__attribute__((visibility("default"))) std::int32_t GetWLMIndex(std::int32_t) {
    return running;
}
// Test controls.
__attribute__((visibility("default"))) void WlmStandin_Set(double wavelength, std::int32_t run) {
    reading = wavelength;
    running = run;
}
__attribute__((visibility("default"))) const std::int32_t* WlmStandin_LastInstantiate() {
    return lastInstantiate;
}
}
