#pragma once
// Helpers of the notebook's widget tests: the logic tests' helpers and fakes,
// and one QApplication for the whole test binary.

#include <QApplication>

#include "tests/common/QtTestApp.h"
#include "tests/notebook/logic/TestSupport.h"

namespace testsupport {

inline QApplication& App() { return vktest::EnsureApp(); }

}  // namespace testsupport
