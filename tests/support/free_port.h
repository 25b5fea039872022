// Loopback TCP for tests and benchmarks.
#pragma once

// A TCP port on 127.0.0.1 that was free a moment ago (bound to port 0, read
// back and released), for servers that a test starts on a port of its own.
int freePort();

// A blocking connection to 127.0.0.1:port, or -1. With timeoutS > 0, sends,
// receives and the connect itself give up after that many seconds.
int connectLoopback(int port, double timeoutS = 0.0);
