#pragma once
// Widget tests need one QApplication for the whole test binary, and gtest_main
// makes none. EnsureApp() makes it on first use, on the offscreen platform
// unless QT_QPA_PLATFORM already names one (CTest sets offscreen too), and
// answers it. Only test binaries that link QtWidgets include this header.

#include <QApplication>
#include <cstdlib>

namespace vktest {

inline QApplication& EnsureApp() {
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) return *app;
    if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "vellumkeep-test";
    static char* argv[] = {name, nullptr};
    // Lives until the process ends: Qt objects of static tests may outlive main.
    return *new QApplication(argc, argv);
}

}  // namespace vktest
