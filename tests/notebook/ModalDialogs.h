#pragma once
// Drives a modal dialog of the widget tests: step runs on the dialog of type
// TDialog once the next modal event loop is up.

#include <QApplication>
#include <QTimer>

#include <functional>

#include "tests/notebook/TestSupport.h"

namespace testsupport {

template <class TDialog>
void OnNextModal(std::function<void(TDialog&)> step) {
    App();
    QTimer::singleShot(0, [step] {
        if (auto* d = qobject_cast<TDialog*>(QApplication::activeModalWidget())) step(*d);
    });
}

}  // namespace testsupport
