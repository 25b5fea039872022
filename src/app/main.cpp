// vekwave: control and read-out of the ORV grating wavemeter.
#include "app/startup.h"

int main(int argc, char** argv) {
    return vekwaveMain(argc, argv);
}
