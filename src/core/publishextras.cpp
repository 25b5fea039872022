/*
 * Holds one PublishExtras for the whole process, created at the first call.
 */
#include "core/publishextras.h"

PublishExtras& publishExtras() {
    static PublishExtras extras;
    return extras;
}
