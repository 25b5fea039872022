/*
 * Turns the address picked in the finder dialog into the link settings held in wmv; a dismissed
 * dialog leaves them untouched.
 */
#include "app/finderstep.h"

#include "core/wmv.h"
#include "vekui/vekdiscoverer.h"

void applyFinderChoice(Wmv& wmv, const std::string& addr) {
    if (addr == "-") return;
    if (addr.rfind("COM", 0) == 0 || addr == "USB" || addr.rfind("/dev/", 0) == 0) {
        // The port is the text before the first blank: "COM3 abc" gives "COM3". Without a blank,
        // find returns npos and the whole text is kept.
        wmv.usb_port = addr.substr(0, addr.find(' '));
        wmv.usb = true;
        wmv.server_port = 0; // never a measurement server on a USB link
        return;
    }
    wmv.usb = false;
    wmv.ip = addr;
}

bool chooseInstrument(Wmv& wmv) {
    VekDiscovererOptions o;
    o.filter = std::vector<std::string>{"WM"};
    VekDiscoverer finder(o);
    if (finder.exec() != QDialog::Accepted || !finder.host) return false;
    applyFinderChoice(wmv, finder.host->toStdString());
    if (finder.dev) finder.dev->close(); // the program's own link opens next
    return true;
}
