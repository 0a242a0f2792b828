#pragma once
// The components' error for the outcome of an engine record change (insert,
// edit, cancel, post, delete). The cursor does not raise for these: it leaves
// a code and a text, and the dataset turns a non-zero code into this error.
// It derives from the dataset framework's error, so one handler catches both.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/data/DBConsts.h"

namespace dbengine {

class ECVXEngineError : public data::EDatabaseError {
public:
    // The text comes from the code's table entry; EngineMessage is used only
    // for -8 (the engine's own text). Unknown codes have an empty text.
    ECVXEngineError(std::int32_t ErrorCode, std::string_view EngineMessage);

    std::int32_t ErrorCode() const noexcept { return FErrorCode; }
    const std::string& ErrorMessage() const noexcept { return FErrorMessage; }

    // The text the table gives a code (EngineMessage for -8).
    static std::string MessageForCode(std::int32_t ErrorCode, std::string_view EngineMessage);

private:
    std::int32_t FErrorCode;
    std::string FErrorMessage;
};

// After an engine call: nothing for code 0, else raises ECVXEngineError.
void CheckEngineError(std::int32_t ErrorCode, std::string_view EngineMessage);

}  // namespace dbengine
