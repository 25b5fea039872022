// A TCP port on 127.0.0.1 that was free a moment ago (bound to port 0, read
// back and released), for servers that a test starts on a port of its own.
#pragma once

int freePort();
