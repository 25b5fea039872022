// vekwave: control and read-out of the ORV grating wavemeter.
#include "app/wmv.h"

int main(int, char**) {
    Wmv wmv;
    (void)wmv;
    return 0;
}
