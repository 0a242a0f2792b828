// The dataset framework driven through a vector-backed dataset: opening,
// navigation, the edit verbs and their events, errors with their texts,
// bookmarks, temporary states and the data-link notifications.

#include "platform/data/DB.h"

#include <gtest/gtest.h>

#include "tests/platform/data/TestDataSet.h"

namespace data {
namespace {

using testing::MessageOf;

using testing::PeopleColumns;
using testing::TTestDataSet;
using Events = std::vector<std::string>;

// Three people, ids 1..3.
struct People : ::testing::Test {
    TTestDataSet ds{PeopleColumns()};
    void SetUp() override {
        ds.AddRow({1, u"Ana", TVariant::FromDateTime(rtl::EncodeDate(1990, 5, 1)), true});
        ds.AddRow({2, u"Ben", TVariant(), false});
        // Active is null here, not False; the filter test relies on it reading as False.
        ds.AddRow({3, u"Cy", TVariant::FromDateTime(rtl::EncodeDate(2001, 1, 31)), TVariant()});
        ds.Open();
        // Drops the events of opening, so that a test sees just what it causes itself.
        ds.Log.clear();
    }
    Events Take() {
        Events e;
        // The swap leaves the log empty, so each call returns the events since the one before.
        e.swap(ds.Log);
        return e;
    }
};

TEST_F(People, OpeningCreatesDefaultFieldsFromDefinitionsAndStandsOnTheFirstRecord) {
    ASSERT_EQ(ds.FieldCount(), 4);
    EXPECT_EQ(ds.Fields()[1].FieldName(), u"Name");
    EXPECT_EQ(ds.Fields()[1].FieldNo(), 2);
    // Required comes from the column definition; a later test relies on it when a post without a
    // name is refused.
    EXPECT_TRUE(ds.Fields()[1].Required);
    EXPECT_EQ(ds.FieldByName(u"name").DataType(), ftString);
    EXPECT_EQ(ds.State(), dsBrowse);
    EXPECT_TRUE(ds.Bof());
    EXPECT_FALSE(ds.Eof());
    EXPECT_EQ(ds.FieldByName(u"ID").AsInteger(), 1);

    ds.Close();
    EXPECT_EQ(ds.State(), dsInactive);
    EXPECT_EQ(ds.FieldCount(), 0);  // default fields go with the cursor
    EXPECT_EQ(Take(), (Events{"BeforeClose", "InternalClose", "AfterClose"}));
}

TEST(DataSet, OpeningAnEmptyDatasetIsBofAndEofAndAFailedOpenLeavesItClosed) {
    TTestDataSet empty(PeopleColumns());
    empty.Open();
    EXPECT_TRUE(empty.Bof() && empty.Eof() && empty.IsEmpty());
    // Fields can be read without any record and give null instead of raising.
    EXPECT_TRUE(empty.FieldByName(u"Name").IsNull());
    EXPECT_EQ(empty.Log, (Events{"BeforeOpen", "InternalOpen", "AfterOpen"}));  // no record, no AfterScroll

    TTestDataSet failing(PeopleColumns());
    // Makes the open fail with an error of the test dataset's own, whose text must reach the
    // caller unchanged.
    failing.FailOpen = true;
    EXPECT_EQ(MessageOf([&] { failing.Open(); }), "cannot open");
    EXPECT_FALSE(failing.Active());
    EXPECT_EQ(failing.State(), dsInactive);
}

TEST_F(People, NavigationMovesThroughTheRowsAndStopsAtBothEnds) {
    struct Step {
        const char* Verb;
        std::int32_t Id;
        bool Bof, Eof;
    };
    // The steps build on one another. Arriving on row 3 by Next does not set Eof; the next call
    // finds no further row, sets it and stays on 3. Prior mirrors this with Bof on row 1, while
    // Last and First set their flag at once.
    const Step steps[] = {
        {"Next", 2, false, false}, {"Next", 3, false, false}, {"Next", 3, false, true},
        {"Prior", 2, false, false}, {"Prior", 1, false, false}, {"Prior", 1, true, false},
        {"Last", 3, false, true},  {"First", 1, true, false},
    };
    for (const Step& s : steps) {
        const std::string verb = s.Verb;
        if (verb == "Next") ds.Next();
        if (verb == "Prior") ds.Prior();
        if (verb == "Last") ds.Last();
        if (verb == "First") ds.First();
        SCOPED_TRACE(verb + " to " + std::to_string(s.Id));
        EXPECT_EQ(ds.CurrentId(), s.Id);
        EXPECT_EQ(ds.Bof(), s.Bof);
        EXPECT_EQ(ds.Eof(), s.Eof);
    }
    // The result is the distance really moved, not the one asked for: from row 1 of three, 5
    // becomes 2.
    EXPECT_EQ(ds.MoveBy(5), 2);  // from the first: two rows further, then the end
    EXPECT_EQ(ds.RecNo(), 3);
}

TEST_F(People, EachVerbRaisesItsEventsInTheFrameworksOrder) {
    struct Case {
        const char* Name;
        std::function<void(TDataSet&)> Run;
        Events Expected;
    };
    // An insert scrolls, because a new record becomes current, and cancelling it ends with another
    // AfterScroll for the return to a row. Cancelling or posting an edit stays on the same record
    // and raises no scroll event. A refresh makes no InternalXxx entry in the log.
    const Case cases[] = {
        {"Next", [](TDataSet& d) { d.Next(); }, {"BeforeScroll", "AfterScroll"}},
        {"Edit", [](TDataSet& d) { d.Edit(); }, {"BeforeEdit", "InternalEdit", "AfterEdit"}},
        {"Post edit",
         [](TDataSet& d) {
             d.Edit();
             d.FieldByName(u"Name").SetAsString(u"Eve");
             d.Post();
         },
         {"BeforeEdit", "InternalEdit", "AfterEdit", "BeforePost", "InternalPost", "AfterPost"}},
        {"Insert", [](TDataSet& d) { d.Insert(); },
         {"BeforeInsert", "BeforeScroll", "InternalInsert", "OnNewRecord", "AfterInsert", "AfterScroll"}},
        {"Cancel insert",
         [](TDataSet& d) {
             d.Insert();
             d.Cancel();
         },
         {"BeforeInsert", "BeforeScroll", "InternalInsert", "OnNewRecord", "AfterInsert", "AfterScroll",
          "BeforeCancel", "InternalCancel", "AfterCancel", "AfterScroll"}},
        {"Cancel edit",
         [](TDataSet& d) {
             d.Edit();
             d.Cancel();
         },
         {"BeforeEdit", "InternalEdit", "AfterEdit", "BeforeCancel", "InternalCancel", "AfterCancel"}},
        {"Delete", [](TDataSet& d) { d.Delete(); },
         {"BeforeDelete", "BeforeScroll", "InternalDelete", "AfterDelete", "AfterScroll"}},
        {"Refresh", [](TDataSet& d) { d.Refresh(); }, {"BeforeRefresh", "AfterRefresh"}},
        {"Close and open",
         [](TDataSet& d) {
             d.Close();
             d.Open();
         },
         {"BeforeClose", "InternalClose", "AfterClose", "BeforeOpen", "InternalOpen", "AfterOpen", "AfterScroll"}},
        // Moving while editing an unchanged record cancels the edit first.
        {"Next while editing",
         [](TDataSet& d) {
             d.Edit();
             d.Next();
         },
         {"BeforeEdit", "InternalEdit", "AfterEdit", "BeforeCancel", "InternalCancel", "AfterCancel", "BeforeScroll",
          "AfterScroll"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // Reopening puts the dataset back in browse state on the first row, whatever state the
        // last case left. Changes to the rows stay: after Delete, two rows remain, enough for the
        // Next at the end.
        ds.Close();
        ds.Open();
        // Throws away the events of closing and reopening.
        Take();
        c.Run(ds);
        EXPECT_EQ(Take(), c.Expected);
    }
}

TEST_F(People, EditPostAndCancelChangeTheRowOnlyOnPost) {
    ds.Next();  // Ben
    ds.Edit();
    EXPECT_EQ(ds.State(), dsEdit);
    EXPECT_FALSE(ds.Modified());
    ds.FieldByName(u"Name").SetAsString(u"Benedict");
    EXPECT_TRUE(ds.Modified());
    // RowById looks at the stored row, while FieldByName reads the record being edited.
    EXPECT_EQ(ds.RowById(2)->Values[1], TVariant(u"Ben"));  // stored only by Post
    ds.Cancel();
    EXPECT_EQ(ds.State(), dsBrowse);
    EXPECT_EQ(ds.FieldByName(u"Name").AsString(), u"Ben");

    ds.Edit();
    ds.FieldByName(u"Name").SetAsString(u"Benedict");
    ds.Post();
    EXPECT_EQ(ds.State(), dsBrowse);
    EXPECT_EQ(ds.RowById(2)->Values[1], TVariant(u"Benedict"));
    EXPECT_EQ(ds.CurrentId(), 2);

    // A modified edit is posted by a move.
    ds.Edit();
    ds.FieldByName(u"Active").SetAsBoolean(true);
    // The post does not use up the move: the dataset stores Ben's change and then goes on to Cy.
    ds.Next();
    EXPECT_EQ(ds.RowById(2)->Values[3], TVariant(true));
    EXPECT_EQ(ds.CurrentId(), 3);
}

TEST_F(People, InsertGoesBeforeTheCurrentRowAppendAfterTheLastAndCancelReturns) {
    ds.Next();  // Ben
    ds.Insert();
    EXPECT_EQ(ds.State(), dsInsert);
    // An unsaved record has no position yet.
    EXPECT_EQ(ds.RecNo(), -1);
    EXPECT_TRUE(ds.FieldByName(u"Name").IsNull());
    // Cancel returns to the row that was current before Insert, here Ben.
    ds.Cancel();
    EXPECT_EQ(ds.CurrentId(), 2);
    EXPECT_EQ(ds.RecordCount(), 3);

    ds.Insert();
    ds.FieldByName(u"ID").SetAsInteger(10);
    ds.FieldByName(u"Name").SetAsString(u"Dee");
    ds.Post();
    // Ids lists the row ids that the test dataset assigns, not the ID column. The new row has id 4
    // while its ID field holds 10, and it stands before Ben, where Insert was called.
    EXPECT_EQ(ds.Ids(), (std::vector<std::int32_t>{1, 4, 2, 3}));
    EXPECT_EQ(ds.CurrentId(), 4);
    EXPECT_EQ(ds.FieldByName(u"ID").AsInteger(), 10);

    // Called from the second row, yet the record goes behind the last one, unlike with Insert.
    ds.Append();
    ds.FieldByName(u"Name").SetAsString(u"Zed");
    ds.Post();
    EXPECT_EQ(ds.Ids(), (std::vector<std::int32_t>{1, 4, 2, 3, 5}));
    EXPECT_EQ(ds.CurrentId(), 5);
}

TEST_F(People, DeleteMovesToTheNextRowThenThePriorAndFinallyLeavesItEmpty) {
    ds.Next();
    ds.Delete();
    // The row after the deleted one moves up and becomes current.
    EXPECT_EQ(ds.CurrentId(), 3);
    ds.Delete();  // the last row: the prior one becomes current
    EXPECT_EQ(ds.CurrentId(), 1);
    ds.Delete();
    EXPECT_TRUE(ds.IsEmpty());
    // 0 stands for no current row, as the row ids start at 1.
    EXPECT_EQ(ds.CurrentId(), 0);
    EXPECT_TRUE(ds.FieldByName(u"Name").IsNull());

    // Edit on an empty dataset starts an insert.
    ds.Edit();
    EXPECT_EQ(ds.State(), dsInsert);
    // Cancelling this insert has no row to return to, so the dataset is simply empty again.
    ds.Cancel();
    EXPECT_TRUE(ds.IsEmpty());
}

TEST_F(People, RefusedOperationsRaiseThePlatformsTexts) {
    TTestDataSet closed(PeopleColumns());
    TTestDataSet named(PeopleColumns());
    // A dataset with a name puts it in front of its own errors, as in "People: Field 'Nope' not
    // found"; the unnamed ds gives the bare text.
    named.SetName(u"People");
    named.Open();
    struct Case {
        const char* Name;
        std::function<void()> Run;
        std::string Message;
    };
    // The order matters for ds: the cases that need browse state come before the last one, which
    // leaves it in insert state. Four fields are numbered 0 to 3, so index 4 is the first one out
    // of range.
    const Case cases[] = {
        {"edit closed", [&] { closed.Edit(); }, "Cannot perform this operation on a closed dataset"},
        {"next closed", [&] { closed.Next(); }, "Cannot perform this operation on a closed dataset"},
        {"post in browse", [&] { ds.Post(); }, "Dataset not in edit or insert mode"},
        {"set field in browse", [&] { ds.FieldByName(u"Name").SetAsString(u"X"); },
         "Dataset not in edit or insert mode"},
        {"delete empty", [&] { named.Delete(); }, "People: Cannot perform this operation on an empty dataset"},
        {"missing field", [&] { named.FieldByName(u"Nope"); }, "People: Field 'Nope' not found"},
        {"field index", [&] { ds.Fields()[4]; }, "Field index out of range"},
        {"required", [&] {
             ds.Insert();
             ds.Post();
         },
         "Field 'Name' must have a value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(MessageOf(c.Run), c.Message);
    }
    EXPECT_EQ(ds.State(), dsInsert);  // a refused post keeps the insert
    ds.Cancel();
    // Empties the log, so that the check at the end sees just the read-only attempts.
    Take();

    ds.ReadOnly = true;
    EXPECT_EQ(MessageOf([&] { ds.Edit(); }), "Cannot modify a read-only dataset");
    EXPECT_EQ(MessageOf([&] { ds.Insert(); }), "Cannot modify a read-only dataset");
    EXPECT_EQ(ds.State(), dsBrowse);
    EXPECT_EQ(Take(), Events{});  // refused before any event or cursor call
}

TEST_F(People, PostErrorEventDecidesBetweenFailAbortAndRetry) {
    ds.Edit();
    ds.FieldByName(u"Name").SetAsString(u"Ann");
    // Stays set until the handler clears it, so the first two posts both fail.
    ds.PostFailure = "Record is locked";
    int calls = 0;
    // The handler captures this by reference, so changing it between the posts changes the next
    // answer.
    TDataAction answer = daFail;
    ds.OnPostError = [&](TDataSet& d, EDatabaseError& e, TDataAction& action) {
        ++calls;
        EXPECT_EQ(d.State(), dsEdit);
        EXPECT_STREQ(e.what(), "Record is locked");
        // Cleared before the retry is requested; otherwise the repeated post would fail again and
        // call the handler without end.
        if (answer == daRetry) static_cast<TTestDataSet&>(d).PostFailure.clear();
        action = answer;
    };
    // daFail passes the original error on, whereas daAbort below raises EAbort in its place. Both
    // leave the edit open, so the same change can be posted again.
    EXPECT_THROW(ds.Post(), EDatabaseError);
    answer = daAbort;
    EXPECT_THROW(ds.Post(), EAbort);
    EXPECT_EQ(ds.State(), dsEdit);
    answer = daRetry;
    // The handler's retry happens inside this one call. The repeat succeeds without asking it
    // again, which makes three calls in all.
    ds.Post();
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(ds.State(), dsBrowse);
    EXPECT_EQ(ds.RowById(1)->Values[1], TVariant(u"Ann"));
}

TEST_F(People, BookmarksReturnToTheirRowCompareAndFailForADeletedRow) {
    ds.Next();
    const TBookmark ben = ds.GetBookmark();
    ASSERT_EQ(ben.size(), 4u);
    ds.Last();
    const TBookmark cy = ds.GetBookmark();
    // Bookmarks compare by the order of their rows: Ben comes before Cy, so the result is
    // negative, and swapping the two turns the sign.
    EXPECT_LT(ds.CompareBookmarks(ben, cy), 0);
    EXPECT_GT(ds.CompareBookmarks(cy, ben), 0);

    Take();
    ds.GotoBookmark(ben);
    EXPECT_EQ(ds.CurrentId(), 2);
    // Going to a bookmark counts as a scroll, so it raises the same events as Next.
    EXPECT_EQ(Take(), (Events{"BeforeScroll", "AfterScroll"}));

    ds.Insert();
    EXPECT_TRUE(ds.GetBookmark().empty());  // an unsaved record has none
    ds.Cancel();

    // Cancel went back to Ben, so this deletes the row that the first bookmark refers to.
    ds.Delete();  // Ben
    EXPECT_FALSE(ds.BookmarkValid(ben));
    // BookmarkValid tests without raising, while GotoBookmark raises for the same bookmark.
    EXPECT_EQ(MessageOf([&] { ds.GotoBookmark(ben); }), "Record not found");
    EXPECT_TRUE(ds.BookmarkValid(cy));
}

TEST_F(People, TemporaryStatesAreSilentAndKeepTheModifiedFlag) {
    int stateChanges = 0;
    TDataSource src;
    src.OnStateChange = [&](TDataSource&) { ++stateChanges; };
    src.SetDataSet(&ds);
    ds.Edit();
    ds.FieldByName(u"Name").SetAsString(u"Anna");
    // Attaching and editing have already been counted, so the count starts again for the temporary
    // state.
    stateChanges = 0;

    // SetTempState returns the state it replaces, and that value must go back through
    // RestoreState. Here it is dsEdit, so the edit continues with its modified flag.
    const TDataSetState saved = ds.SetTempState(dsCalcFields);
    EXPECT_EQ(ds.State(), dsCalcFields);
    ds.RestoreState(saved);
    EXPECT_EQ(ds.State(), dsEdit);
    EXPECT_TRUE(ds.Modified());
    EXPECT_EQ(stateChanges, 0);
}

TEST_F(People, RecordFilterSeesTheCandidateInFilterState) {
    std::vector<rtl::String> seen;
    ds.FilterOnRead = true;
    // While the handler runs, the fields read the row under test, not the current one, and the
    // dataset is back in browse state afterwards.
    ds.SetOnFilterRecord([&](TDataSet& d, bool& accept) {
        EXPECT_EQ(d.State(), dsFilter);
        seen.push_back(d.FieldByName(u"Name").AsString());
        // Null reads as False, so Cy is refused just as Ben is.
        accept = d.FieldByName(u"Active").AsBoolean();
    });
    ds.SetFiltered(true);
    ds.First();
    EXPECT_EQ(ds.CurrentId(), 1);
    // Tries Ben and Cy, finds both refused and reaches the end with Ana still current. Each row
    // was offered to the handler once over the whole run.
    ds.Next();
    EXPECT_TRUE(ds.Eof());
    EXPECT_EQ(ds.CurrentId(), 1);
    EXPECT_EQ(seen, (std::vector<rtl::String>{u"Ana", u"Ben", u"Cy"}));
    EXPECT_EQ(ds.State(), dsBrowse);
}

// Records what a link is told, one line per notification.
class TRecordingLink : public TDataLink {
public:
    Events Log;

protected:
    // The notification carries no value, so the link asks for the state, which has already changed
    // by then.
    void ActiveChanged() override { Log.push_back(Active() ? "Active" : "Inactive"); }
    void EditingChanged() override { Log.push_back(Editing() ? "Editing" : "NotEditing"); }
    void DataSetChanged() override { Log.push_back("DataSetChanged"); }
    void DataSetScrolled(int distance) override { Log.push_back("Scrolled " + std::to_string(distance)); }
    // A null field means that the record as a whole may have changed, not one particular field.
    void RecordChanged(TField* field) override {
        Log.push_back("RecordChanged " + (field ? rtl::U8(field->FieldName()) : std::string("-")));
    }
    void UpdateData() override { Log.push_back("UpdateData"); }
    void CheckBrowseMode() override { Log.push_back("CheckBrowseMode"); }
};

TEST_F(People, DataLinksHearStateScrollAndFieldChanges) {
    TDataSource src;
    TRecordingLink link;
    // Linked while the source has no dataset, so attaching the dataset below gives the single
    // Active entry.
    link.SetDataSource(&src);
    src.SetDataSet(&ds);
    EXPECT_EQ(link.Log, Events{"Active"});
    link.Log.clear();

    struct Case {
        const char* Name;
        std::function<void()> Run;
        Events Expected;
    };
    // Each case starts where the one before ended: the field is set in the edit just begun, and
    // the post stores it. UpdateData comes first in a post, so that a control can still write its
    // text into the field. An assignment names its field, while starting an edit reports a null
    // one.
    const Case cases[] = {
        {"next", [&] { ds.Next(); }, {"CheckBrowseMode", "Scrolled 1"}},
        {"edit", [&] { ds.Edit(); }, {"CheckBrowseMode", "Editing", "RecordChanged -"}},
        {"field", [&] { ds.FieldByName(u"Name").SetAsString(u"B"); }, {"RecordChanged Name"}},
        {"post", [&] { ds.Post(); },
         {"UpdateData", "CheckBrowseMode", "NotEditing", "DataSetChanged"}},
        {"close", [&] { ds.Close(); }, {"Inactive"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        c.Run();
        EXPECT_EQ(link.Log, c.Expected);
        // Cleared after each case, so every expectation covers one operation.
        link.Log.clear();
    }
}

TEST_F(People, DisabledControlsGetOneDataSetChangeWhenEnabledAgain) {
    TDataSource src;
    TRecordingLink link;
    link.SetDataSource(&src);
    src.SetDataSet(&ds);
    link.Log.clear();
    // The calls nest: after two of them, one EnableControls still leaves the controls disabled.
    // The three moves in between report no scroll and end in one DataSetChanged at the last
    // enable.
    ds.DisableControls();
    ds.DisableControls();
    ds.Next();
    ds.Next();
    ds.Prior();
    ds.EnableControls();
    EXPECT_TRUE(ds.ControlsDisabled());
    ds.EnableControls();
    // Only the browse-mode checks reach the link while disabled.
    EXPECT_EQ(link.Log, (Events{"CheckBrowseMode", "CheckBrowseMode", "CheckBrowseMode", "DataSetChanged"}));
}

// A dataset that follows a data source, as a detail table follows its master.
class TDetail : public TTestDataSet {
public:
    using TTestDataSet::TTestDataSet;
    TDataSource* Source = nullptr;
    // The circle check follows this from dataset to source to dataset, so an override must return
    // the source really in use.
    TDataSource* GetDataSource() const override { return Source; }
};

TEST_F(People, ALinkChainLeadingBackToItsDatasetIsRefused) {
    TDetail detail(PeopleColumns());
    TDataSource masterSource, detailSource;
    masterSource.SetDataSet(&ds);
    detail.Source = &masterSource;
    detailSource.SetDataSet(&detail);
    // The chain from masterSource leads to ds and ends there, since ds follows no source. From
    // detailSource it leads through detail and masterSource back to ds, so the check further down
    // answers true.
    EXPECT_FALSE(detail.IsLinkedTo(&masterSource));
    // The master following its own detail would close a circle.
    EXPECT_TRUE(ds.IsLinkedTo(&detailSource));
    // So would a dataset whose own source is handed its dataset.
    TDetail selfFollower(PeopleColumns());
    TDataSource own;
    selfFollower.Source = &own;
    // The check comes before the assignment takes effect, so the refused source is left without a
    // dataset.
    EXPECT_EQ(MessageOf([&] { own.SetDataSet(&selfFollower); }), "Circular datalinks are not allowed");
    EXPECT_EQ(own.DataSet(), nullptr);
}

TEST_F(People, MasterLinkReportsMasterMovesAndKeyFieldChanges) {
    TTestDataSet detail(PeopleColumns());
    detail.Open();
    TDataSource src;
    src.SetDataSet(&ds);
    TMasterDataLink master(detail);
    Events log;
    master.OnMasterChange = [&] { log.push_back("change " + std::to_string(ds.FieldByName(u"ID").AsInteger())); };
    master.OnMasterDisable = [&] { log.push_back("disable"); };
    // Set before there is a source, so the names cannot be resolved yet; attaching the open master
    // below turns them into fields.
    master.SetFieldNames(u"ID");
    master.SetDataSource(&src);
    ASSERT_EQ(master.Fields().size(), 1u);
    // The log can be followed step by step. Attaching gave change 1, and this move gives change 2.
    // Edit reports change 2 again, because it announces the whole record. Name adds nothing, ID
    // gives change 20, Cancel brings back change 2, and Close disables.
    ds.Next();
    ds.Edit();
    ds.FieldByName(u"Name").SetAsString(u"other");  // not a master field
    ds.FieldByName(u"ID").SetAsInteger(20);
    ds.Cancel();
    ds.Close();
    // No master yet when the field names are set: disabled first.
    EXPECT_EQ(log, (Events{"disable", "change 1", "change 2", "change 2", "change 20", "change 2", "disable"}));
}

}  // namespace
}  // namespace data

namespace data {
namespace {

// A dataset with a key-editing state of its own, as the table component has.
class TKeyedDataSet : public testing::TTestDataSet {
public:
    using TTestDataSet::TTestDataSet;
    // Enters the key state directly, as the tests need nothing else of a key edit.
    void SetKey() { SetState(dsSetKey); }
    std::vector<bool> Ended;

protected:
    // The override has to leave the key state itself; here it does so by returning to browse.
    void EndKeyEdit(bool commit) override {
        Ended.push_back(commit);
        SetState(dsBrowse);
    }
};

TEST(DataSetKeyEdits, PostCancelAndCheckBrowseModeEndAKeyEditThroughTheDescendant) {
    TKeyedDataSet ds{testing::PeopleColumns()};
    ds.AddRow({1, u"Ana", TVariant(), true});
    ds.Open();
    // The calls go through the base type, as from code that knows nothing of key edits, and must
    // still reach the override.
    TDataSet& base = ds;
    ds.SetKey();
    base.Post();
    ds.SetKey();
    base.Cancel();
    ds.SetKey();
    base.CheckBrowseMode();
    // Post and CheckBrowseMode commit the key edit, while Cancel ends it with false.
    EXPECT_EQ(ds.Ended, (std::vector<bool>{true, false, true}));
    EXPECT_EQ(ds.State(), dsBrowse);
    // Outside the key state the hook is not asked.
    base.Cancel();
    EXPECT_EQ(ds.Ended.size(), 3u);
}

TEST(DataSetKeyEdits, ApplicationExceptionHandlerReceivesWhatEscapedAnEventHandler) {
    std::string seen;
    SetApplicationExceptionHandler([&](std::exception_ptr e) {
        try {
            // An exception_ptr cannot be read directly; throwing it again and catching it gives
            // access to the message.
            std::rethrow_exception(e);
        } catch (const std::exception& x) {
            seen = x.what();
        }
    });
    try {
        throw std::runtime_error("handler failed");
    } catch (...) {
        // Takes no argument and so depends on being called inside a catch block, where the
        // exception is still the current one.
        ApplicationHandleException();
    }
    EXPECT_EQ(seen, "handler failed");
    // A handler that itself throws does not take the caller down.
    SetApplicationExceptionHandler([](std::exception_ptr) { throw std::logic_error("again"); });
    try {
        throw std::runtime_error("x");
    } catch (...) {
        EXPECT_NO_THROW(ApplicationHandleException());
    }
    // The handler is shared by the whole process, so the throwing one must not stay behind for
    // later tests.
    SetApplicationExceptionHandler(nullptr);
}

}  // namespace
}  // namespace data
