/*
 * Exercises single scan conditions and the array that owns them, without a real expression tree or
 * database. A scripted expression stands at the other end of the interface: the array asks it for
 * conditions, offers it conditions to extend, tells it to remove the chosen nodes and later gives
 * those nodes back. The last test walks through that sequence in order, and its steps depend on
 * each other because item positions shift when unused conditions are dropped. Refused calls are
 * checked by their numeric error codes through CodeOf.
 */
#include "dbengine/storage/CVXScanConditions.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "dbengine/storage/CVXExcept.h"
#include "dbengine/storage/CVXMemory.h"
#include "tests/dbengine/storage/StorageTestSupport.h"

using namespace dbengine;
using namespace storagetest;

namespace {

// An expression whose AND-parts are scripted: it adds the conditions it was
// given, extends multi-column conditions a set number of times, and records
// the nodes it gives away and gets back.
class TFakeExpression : public ICVXExpression {
public:
    std::vector<std::int32_t> IndexesToAdd;
    int Extensions = 0;
    std::vector<void*> Returned;
    int Removals = 0;

    void CreateIndexScanConditions(TCVXScanSearchConditionArray& Conditions, TCVXIndexDefs&, std::int32_t) override {
        for (std::int32_t id : IndexesToAdd) {
            TCVXScanSearchCondition c;
            c.IndexID = id;
            c.Condition = scEqual;
            c.KeyFieldCount = 1;
            c.ParentExpressions.push_back(this);
            // The node is a number dressed as a pointer, never dereferenced here. Index 3 gives
            // 0x103, which lets the last test tell which node came back.
            c.ParentExpressionNodes.push_back(reinterpret_cast<void*>(static_cast<std::intptr_t>(0x100 + id)));
            Conditions.AddCondition(c);
        }
    }
    // Extensions is a budget: each success uses one and widens the key by a column, and false
    // tells the caller to stop asking. With the default of 0 the expression never extends
    // anything.
    bool ExtendMultiFieldIndexCondition(TCVXScanSearchCondition& Condition, TCVXIndexDefs&) override {
        if (Extensions == 0) return false;
        --Extensions;
        ++Condition.KeyFieldCount;
        return true;
    }
    void RemoveExtractedNodes(TCVXScanSearchConditionArray&, std::int32_t, std::int32_t) override { ++Removals; }
    void AddNode(void* Node) override { Returned.push_back(Node); }
};

}  // namespace

TEST(ScanSearchCondition, CopiesOwnTheirKeyBuffer) {
    const std::uint8_t key[5] = {1, 2, 3, 4, 5};
    // The constructor argument true marks the key buffer as borrowed, which is why a const array
    // can be lent through the const_cast: clearing the condition must drop the pointer without
    // freeing it. Assign makes a copy with its own buffer of 5 bytes from the memory manager.
    TCVXScanSearchCondition external(true);
    external.KeyRecordBuffer = const_cast<std::uint8_t*>(key);
    external.KeyRecordBufferSize = 5;
    external.IndexID = 9;
    external.Condition = scGreaterEqual;
    external.PartialCompare = true;
    TCVXScanSearchCondition copy;
    copy.Assign(external);
    EXPECT_NE(copy.KeyRecordBuffer, external.KeyRecordBuffer);
    EXPECT_FALSE(copy.ExternalKeyRecordBuffer());
    EXPECT_EQ(0, std::memcmp(copy.KeyRecordBuffer, key, 5));
    EXPECT_EQ(MemoryManager().GetMemoryBufferSize(copy.KeyRecordBuffer), 5);
    EXPECT_EQ(copy.Condition, scGreaterEqual);
    EXPECT_TRUE(copy.PartialCompare);
    external.ClearKeyRecordBuffer();  // external: nothing is freed, the reference goes
    EXPECT_EQ(external.KeyRecordBuffer, nullptr);
    EXPECT_EQ(key[0], 1);
}

TEST(ScanSearchConditionArray, AddDeleteAndTheirCodes) {
    TCVXScanSearchConditionArray a;
    TCVXScanSearchCondition empty;
    // A condition with neither an index nor an expression says nothing and is refused with 10388.
    // AddExpression gets past this with a placeholder item: scNone, index -1, tied to its
    // expression.
    EXPECT_EQ(CodeOf([&] { a.AddCondition(empty); }), 10388);
    TFakeExpression e;
    a.AddExpression(&e);
    EXPECT_EQ(a.Items(0).Condition, scNone);
    EXPECT_EQ(a.Items(0).IndexID, -1);
    TCVXScanSearchCondition onIndex;
    onIndex.IndexID = 4;
    a.AddCondition(onIndex);
    EXPECT_EQ(a.Count(), 2);
    // With two items the valid positions are 0 and 1, so 2 is the first one past the end.
    EXPECT_EQ(CodeOf([&] { a.Delete(2); }), 10413);
    EXPECT_EQ(CodeOf([&] { a.Delete(-1); }), 10413);
    a.Delete(0);
    EXPECT_EQ(a.Items(0).IndexID, 4);
}

TEST(ScanSearchConditionArray, ATakenConditionIsTheItemItself) {
    TCVXScanSearchConditionArray a;
    EXPECT_EQ(CodeOf([&] { a.AddCondition(std::unique_ptr<TCVXScanSearchCondition>()); }), 10388);
    EXPECT_EQ(CodeOf([&] { a.AddCondition(std::make_unique<TCVXScanSearchCondition>()); }), 10388);
    EXPECT_EQ(a.Count(), 0);
    auto c = std::make_unique<TCVXScanSearchCondition>();
    c->IndexID = 3;
    c->SetZeroKeyRecordBuffer(8);
    ASSERT_NE(c->KeyRecordBuffer, nullptr);
    EXPECT_EQ(c->KeyRecordBufferSize, 8);
    EXPECT_FALSE(c->ExternalKeyRecordBuffer());
    for (int i = 0; i < 8; ++i) EXPECT_EQ(static_cast<const std::uint8_t*>(c->KeyRecordBuffer)[i], 0) << i;
    // The address is saved first because c is null after the move. Finding it again in the array
    // proves that ownership was transferred and nothing was copied.
    const TCVXScanSearchCondition* item = c.get();
    a.AddCondition(std::move(c));
    ASSERT_EQ(a.Count(), 1);
    EXPECT_EQ(&a.Items(0), item);
    TCVXScanSearchCondition none;
    none.SetZeroKeyRecordBuffer(0);
    EXPECT_EQ(none.KeyRecordBuffer, nullptr);
}

TEST(ScanSearchConditionArray, KeepItemsReordersAndDropsTheRest) {
    TCVXScanSearchConditionArray a;
    for (const std::int32_t index : {10, 11, 12, 13}) {
        TCVXScanSearchCondition c;
        c.IndexID = index;
        a.AddCondition(c);
    }
    // A position twice or outside the array changes nothing.
    EXPECT_EQ(CodeOf([&] { a.KeepItems({1, 1}); }), 10413);
    EXPECT_EQ(CodeOf([&] { a.KeepItems({0, 4}); }), 10413);
    EXPECT_EQ(CodeOf([&] { a.KeepItems({-1}); }), 10413);
    ASSERT_EQ(a.Count(), 4);
    EXPECT_EQ(a.Items(3).IndexID, 13);
    // The list gives the new order by old position: 3, 0, 2 turns indexes 10, 11, 12, 13 into 13,
    // 10, 12, and position 1, index 11, is destroyed.
    a.KeepItems({3, 0, 2});
    ASSERT_EQ(a.Count(), 3);
    EXPECT_EQ(a.Items(0).IndexID, 13);
    EXPECT_EQ(a.Items(1).IndexID, 10);
    EXPECT_EQ(a.Items(2).IndexID, 12);
    a.KeepItems({});
    EXPECT_EQ(a.Count(), 0);
}

TEST(ScanSearchConditionArray, ExpressionsAddExtendAndGetTheirNodesBack) {
    TCVXIndexDefs indexes;
    // Conditions refer to an index by ObjectID, so the IDs 1 and 3 here must match the IndexID
    // values used below.
    TCVXIndexDef& single = indexes.AddCreated();
    single.ObjectID = 1;
    single.SetColumnCount(1);
    TCVXIndexDef& triple = indexes.AddCreated();
    triple.ObjectID = 3;
    triple.SetColumnCount(3);

    TFakeExpression e1, e2;
    e1.IndexesToAdd = {1, 3};
    e2.IndexesToAdd = {1};
    e2.Extensions = 10;  // would go on for ever; the index has only 3 columns
    TCVXScanSearchConditionArray a;
    a.AddExpression(&e1);
    a.AddExpression(&e2);
    TCVXScanSearchCondition given;
    given.IndexID = 3;
    given.KeyFieldCount = 1;
    a.AddCondition(given);
    // Items 0 and 1 are the placeholders of e1 and e2 and item 2 is the given condition, so the
    // three new ones take positions 3 to 5. e1 has no extensions to offer; the growth comes from
    // e2.
    a.CreateIndexScanConditionsFromExpressions(indexes, 0);
    // e1's two and e2's one appended after the given condition, marked as made from expressions.
    ASSERT_EQ(a.Count(), 6);
    EXPECT_FALSE(a.Items(2).CreatedFromExpression);
    EXPECT_TRUE(a.Items(3).CreatedFromExpression);
    EXPECT_TRUE(a.Items(5).CreatedFromExpression);
    // The conditions on the three-column index grew; the single-column ones did not.
    EXPECT_GT(a.Items(2).KeyFieldCount, 1);
    EXPECT_EQ(a.Items(3).KeyFieldCount, 1);

    // Items 3 (index 1, from e1), 4 (index 3, from e1), 5 (index 1, from e2).
    std::int32_t start = 4, end = 300;  // 300 never counts as chosen
    // Both positions are passed by reference and follow the removal: start goes from 4 to 3, and
    // even the unmatched 300 drops to 299. Item 2 is not chosen either but stays, as it was not
    // made from an expression.
    a.RemoveUnusedConditionsCreatedFromExpressions(start, end);
    // Item 3 went (not chosen, before the last); item 4 moved down to 3; the last stays.
    ASSERT_EQ(a.Count(), 5);
    EXPECT_EQ(start, 3);
    EXPECT_EQ(end, 299);
    EXPECT_EQ(a.Items(3).IndexID, 3);
    EXPECT_EQ(a.Items(4).IndexID, 1);

    // Both expressions are told once, although the chosen item came from e1 alone.
    a.ExtractChosenConditionsFromExpressions(start, start);
    EXPECT_EQ(e1.Removals, 1);
    EXPECT_EQ(e2.Removals, 1);
    // start is given as both ends of the range, so the same item must not hand its node back
    // twice.
    a.ReturnExtractedConditionsToExpressions(start, start);  // one item: its node goes back once
    ASSERT_EQ(e1.Returned.size(), 1u);
    EXPECT_EQ(e1.Returned[0], reinterpret_cast<void*>(static_cast<std::intptr_t>(0x103)));
    // Item 4 came from e2. With -1 as the other end, its node is the only one returned.
    a.ReturnExtractedConditionsToExpressions(4, -1);
    EXPECT_EQ(e2.Returned.size(), 1u);
}
