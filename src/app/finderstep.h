// Start-up's finder step: without an address, the user picks the instrument.
#pragma once

#include <optional>
#include <string>

struct Wmv;

// Takes the address the user connected to in the finder: "-" changes nothing;
// "COM…" or "USB" makes it the USB port (server off); anything else becomes
// the network address.
void applyFinderChoice(Wmv& wmv, const std::string& addr);

// Shows the finder (device types "WM") and takes the chosen address. Returns
// false when the user closed it without connecting. The finder's own link is
// closed before returning.
bool chooseInstrument(Wmv& wmv);
