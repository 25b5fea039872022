// Makes sure a Qt application object exists: sockets, processes and serial
// ports want one. Creates a QCoreApplication only when there is none yet, so
// a suite that needs widgets creates its QApplication first.
#pragma once

void ensureQtApp();
