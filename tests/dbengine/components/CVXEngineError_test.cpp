// The components' engine error: its message for every code of the table, the
// engine's own text for -8, an empty text for codes outside the table, and
// nothing raised for 0.
#include "dbengine/components/CVXEngineError.h"

#include <gtest/gtest.h>

namespace {

using dbengine::CheckEngineError;
using dbengine::ECVXEngineError;

// Each code is raised with the same engine text, so a row shows whether the table's own message or
// the passed text wins. Only -8 takes the passed one.
TEST(CVXEngineError, EveryCodeOfTheTableGivesItsMessage) {
    struct Case {
        int Code;
        const char* Text;
    };
    // The last two rows lie outside the table on either side of zero. They still raise, with an
    // empty text, so the full message for 7 is "Corvanex Engine Error # 7 " with its trailing
    // space.
    const Case cases[] = {
        {-1, "Error adding record"},
        {-2, "Error updating record"},
        {-3, "Error deleting record"},
        {-4, "Error updating record - record was modified by other process"},
        {-5, "Error deleting record - record was modified by other process"},
        {-6, "Error updating record - record was deleted by other process"},
        {-7, "Error deleting record - record was deleted by other process"},
        {-8, "Key violation in index 'main'"},
        {-9, "Cannot update record in temporary mode"},
        {-10, "Cannot delete record in temporary mode"},
        {-11, "Cannot cancel operation in temporary mode"},
        {-12, "Record is locked"},
        {-13, "Table is locked"},
        {-14, ""},
        {7, ""},
    };
    for (const Case& c : cases) {
        try {
            CheckEngineError(c.Code, "Key violation in index 'main'");
            // Without this line a code that raised nothing would pass, because the expectations
            // sit in the handler.
            ADD_FAILURE() << "code " << c.Code << " raised nothing";
        } catch (const ECVXEngineError& e) {
            EXPECT_EQ(e.ErrorCode(), c.Code);
            EXPECT_EQ(e.ErrorMessage(), c.Text) << c.Code;
            EXPECT_EQ(e.Message(), "Corvanex Engine Error # " + std::to_string(c.Code) + " " + c.Text);
        }
    }
}

TEST(CVXEngineError, RecordLockedReadsAsThePlatformShowsIt) {
    try {
        // The second argument must not show up in the message, as -12 has a text of its own.
        CheckEngineError(-12, "ignored");
        FAIL();
    } catch (const data::EDatabaseError& e) {  // one handler catches the components' errors
        EXPECT_EQ(e.Message(), "Corvanex Engine Error # -12 Record is locked");
    }
}

// Zero means success, even when a text comes with it.
TEST(CVXEngineError, CodeZeroRaisesNothing) { EXPECT_NO_THROW(CheckEngineError(0, "anything")); }

}  // namespace
