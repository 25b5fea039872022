/*
 * Maps each ReadingReason to its wire token and display words through one table, searched by
 * reason or by token, so a new reason needs a row here.
 */
#include "analysis/readingstate.h"

namespace {

struct Entry {
    ReadingReason reason;
    const char* token;
    const char* words;
};

// The good row must stay first, because entryOf falls back to kEntries[0] for a value that has no
// row.
constexpr Entry kEntries[] = {
    {ReadingReason::good, "", ""},
    {ReadingReason::no_signal, "no_signal", "no signal"},
    {ReadingReason::low_signal, "low_signal", "signal too weak"},
    {ReadingReason::saturated, "saturated", "saturated"},
    {ReadingReason::out_of_range, "out_of_range", "out of range"},
    {ReadingReason::reference_lost, "reference_lost", "reference laser lost"},
    {ReadingReason::sensor_fault, "sensor_fault", "sensor fault"},
    {ReadingReason::settling, "settling", "settling"},
    {ReadingReason::link_lost, "link_lost", "instrument not answering"},
    {ReadingReason::stopped, "stopped", "stopped"},
};

const Entry& entryOf(ReadingReason r) {
    for (const auto& e : kEntries)
        if (e.reason == r) return e;
    return kEntries[0];
}

} // namespace

const char* reasonToken(ReadingReason r) {
    return entryOf(r).token;
}

const char* reasonWords(ReadingReason r) {
    return entryOf(r).words;
}

std::optional<ReadingReason> reasonFromToken(std::string_view token) {
    // Without this test an empty token would match the good row and come back as good.
    if (token.empty()) return std::nullopt;
    for (const auto& e : kEntries)
        if (token == e.token) return e.reason;
    return std::nullopt;
}
