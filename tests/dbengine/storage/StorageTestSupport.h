#pragma once
// Helpers shared by the storage layer's tests: the engine code or message an
// action raises. (Scratch folders, hex and outside tools: tests/common.)

#include <cstdint>
#include <exception>
#include <string>

#include "dbengine/storage/CVXExcept.h"

namespace storagetest {

// Runs f and returns the engine code it raised (0 when it raised nothing);
// Message, when given, receives the exception's text.
template <class F>
std::int32_t CodeOf(F&& f, std::string* Message = nullptr) {
    try {
        f();
    } catch (const dbengine::ECVXException& e) {
        if (Message) *Message = e.Message();
        return e.NativeError();
    }
    return 0;
}

// Runs f and returns the text of whatever it raised ("" when nothing).
template <class F>
std::string ErrorText(F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

}  // namespace storagetest
