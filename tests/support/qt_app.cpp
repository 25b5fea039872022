/*
 * Creates one QCoreApplication on static argc and argv, which it refers to throughout.
 */
#include "support/qt_app.h"

#include <QCoreApplication>

void ensureQtApp() {
    if (QCoreApplication::instance()) return;
    static int argc = 1;
    static char name[] = "vekwave_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
}
