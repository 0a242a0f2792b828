/*
 * Turns the numeric outcome of a record change into an exception that carries the code, its bare
 * text and a prefixed message.
 */
#include "dbengine/components/CVXEngineError.h"

namespace dbengine {

namespace {

// Code -12 gives "Corvanex Engine Error # -12 Record is locked"; a code outside the table leaves
// just the number and a trailing space.
std::string FullMessage(std::int32_t code, const std::string& text) {
    return "Corvanex Engine Error # " + std::to_string(code) + " " + text;
}

}  // namespace

std::string ECVXEngineError::MessageForCode(std::int32_t ErrorCode, std::string_view EngineMessage) {
    switch (ErrorCode) {
        case -1: return "Error adding record";
        case -2: return "Error updating record";
        case -3: return "Error deleting record";
        case -4: return "Error updating record - record was modified by other process";
        case -5: return "Error deleting record - record was modified by other process";
        case -6: return "Error updating record - record was deleted by other process";
        case -7: return "Error deleting record - record was deleted by other process";
        // Copied into an owned string, because the view's buffer may be gone when the exception is
        // caught.
        case -8: return std::string(EngineMessage);
        case -9: return "Cannot update record in temporary mode";
        case -10: return "Cannot delete record in temporary mode";
        case -11: return "Cannot cancel operation in temporary mode";
        case -12: return "Record is locked";
        case -13: return "Table is locked";
        default: return {};
    }
}

// The base receives the prefixed line and FErrorMessage the bare text, so a handler can show
// either.
ECVXEngineError::ECVXEngineError(std::int32_t ErrorCode, std::string_view EngineMessage)
    : data::EDatabaseError(FullMessage(ErrorCode, MessageForCode(ErrorCode, EngineMessage))),
      FErrorCode(ErrorCode),
      FErrorMessage(MessageForCode(ErrorCode, EngineMessage)) {}

void CheckEngineError(std::int32_t ErrorCode, std::string_view EngineMessage) {
    if (ErrorCode != 0) throw ECVXEngineError(ErrorCode, EngineMessage);
}

}  // namespace dbengine
