// The device library's failures (see vekerrors.h).
#include "vekui/vekerrors.h"

#include "vekui/vekdevice.h"
#include "vekui/vekparse.h"

// Copies the connection text at once, so the error stays usable after the device is gone.
DeviceError::DeviceError(const std::string& resp, const std::string& query, const VekDevice* dev)
    : VekError(vekparse::trim(resp)), resp_(vekparse::trim(resp)), query_(vekparse::trim(query)),
      connection_(dev ? dev->connection() : std::string()) {}

// Leaves out empty parts: resp "Bad" with no query or link gives DeviceError("Bad").
std::string DeviceError::debugForm() const {
    std::string s = "DeviceError(\"" + resp_ + "\"";
    if (!query_.empty()) s += ", tried \"" + query_ + "\"";
    if (!connection_.empty()) s += ", <" + connection_ + ">";
    return s + ")";
}

// The debug form is tested first and so wins when both markers occur. Without a colon, find()
// yields npos and substr() keeps the whole text.
std::string usbErrorMessage(const std::string& text, const std::string& debug) {
    if (debug.find("went wrong") != std::string::npos)
        return "Error configuring USB port; unplug USB then try again";
    if (text.find("ClearCommError") != std::string::npos) return "Device disconnected";
    return text.substr(0, text.find(':'));
}

USBError::USBError(const std::string& text) : VekError(text) {}

USBError::USBError(const std::string& text, const std::string& debug)
    : VekError(usbErrorMessage(text, debug)) {}
