#pragma once
// Helpers of the notebook's widget tests: the logic tests' helpers and fakes,
// and one QApplication for the whole test binary.

#include <QApplication>

#include "tests/notebook/logic/TestSupport.h"

namespace testsupport {

inline QApplication& App() {
    static int argc = 1;
    static char name[] = "vellumkeep-tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

}  // namespace testsupport
