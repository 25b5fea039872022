// The device library's reply readers behind ask_dict, info_dict, versions and
// convert_measurement, on any reply a device can send. A reply they cannot use
// is a DeviceError or PreconditionError with a message; nothing else escapes.
#include "fuzz_check.h"
#include "vekui/vekerrors.h"
#include "vekui/vekparse.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

template <class F> void refusedWithMessageOnly(F&& f) {
    try {
        f();
    } catch (const VekError& e) {
        FUZZ_CHECK(e.what() != nullptr);
    } catch (const PreconditionError& e) {
        FUZZ_CHECK(std::string(e.what()).size() > 0);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const std::string units = in.ConsumeRandomLengthString(8);
    const std::string defaults = in.ConsumeRandomLengthString(8);
    const std::string reply = in.ConsumeRemainingBytesAsString();

    refusedWithMessageOnly([&] {
        const auto dict = vekparse::parseDict(reply, "q");
        FUZZ_CHECK(reply.find(':') != std::string::npos);
        for (const auto& kv : dict)
            FUZZ_CHECK(kv.first.size() + kv.second.size() <= reply.size());
    });
    refusedWithMessageOnly([&] {
        const auto fields = vekparse::splitInfo(reply);
        FUZZ_CHECK(fields.size() >= 1 && fields.size() <= 4);
        (void)vekparse::parseInfo(fields);
    });
    refusedWithMessageOnly([&] { (void)vekparse::parseVersions(reply); });
    refusedWithMessageOnly([&] { (void)vekparse::check_version(units, reply); });
    refusedWithMessageOnly([&] { (void)vekparse::convert_measurement(reply, units, defaults); });
    refusedWithMessageOnly([&] { (void)vekparse::parseScript(reply); });
    FUZZ_CHECK(vekparse::printable(reply).size() <= 4 * 256 + 8);
    (void)vekparse::isUtf8(reply);
    return 0;
}
