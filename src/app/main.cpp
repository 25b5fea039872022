// vekwave: control and read-out of the ORV grating wavemeter.
#include "app/wmargs.h"
#include "app/wmv.h"

int main(int argc, char** argv) {
    Wmv wmv;
    const WmArgsResult args = wmargs(wmv, argc, argv);
    if (args.exit) return args.status;
    return 0;
}
