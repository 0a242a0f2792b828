# Seconds the slow tests take on two cores, read by CTest, which starts the
# tests of highest cost first: a long test then never begins while the other
# core has nothing left to do. Tests not named here count as quick; a name no
# binary has is ignored. Rough figures do: only the order matters. Measured
# with `ctest -j 1` (the run times in Testing/Temporary/LastTest.log).
if(VK_SANITIZER_TREE)
  set(_vk_costs
    Stores/UpdateIndexUpkeep.EveryIndexFollowsEveryShapeOfUpdate/Memory 120
    MemoryAndFile/GatheredSubqueryKeys.AKeyedCorrelatedSetLeavesTheRowsOfAnUnkeyedSearch/File 90
    CVXJournal.NewPagesAndChangedPagesCommitAtomically 70
    StoredGrouping.ManyTextKeysGroupByTheirBytes 55
    JoinFilteredDrivingRows.CountedRunsSeekKeysOfEveryIntegerType 34
    JoinChains.ItemsOrdersCustomersMeetAsSqliteSays 33
    OnePassGrouping.GroupsComeInKeyOrderWithNullFirst 30
    CVXFreeSpace.ShrinkKeepsMapPagesTogetherAtEveryPageSize 15
    ResultSort.RowsSortedInMemoryComeAsAnIndexOrdersThem 13
    PPM.RoundTripsTextBinaryAndIncompressibleData 10
    OnePassGrouping.MoreGroupsThanThePassKeepsAreGroupedThroughAnIndex 8
    CompressedBLOBStream.ValuesSpanningBlocksReadBackWithAnIndependentReader 6
    RSAPrimitives.FlippedCiphertextBitFailsDecryption 6
    CompressBuffer.EveryAlgorithmAndModeRoundTrips 5
    ProcessExit.EndsCleanlyWithoutFinalisingTheEngine 5
    CompressedBLOBStream.PiecesOfAnySizeStoreTheSameBlocksOnce 5
    BTreeRecordIndex.IntegerSeeksLandWhereTheWalkSaysHoweverTheValuesSpread 4
    BTreeBulkFill.BuildsTheTreeInsertsWouldForEveryKeyKindAndPageSize 4
    ProcessExit.EndsCleanlyAfterTheProgramsFinalisation 4
    ResultSort.AResultSortedInMemoryIsReadWithoutAnIndex 3
    PPM.CompressorGrowsItsBufferInsteadOfOverflowingIt 3
    DiskTableUndo.AFailedUpdateLeavesNoHalfOfItself 3
    CompressBuffer.DataThatInflatesFarBeyondTheExpectedSizeIsRefused 3
    RSAPrimitives.SizesForA1024BitModulus 2
    RSAKeyPair.GeneratedPairsPassTheKeyChecks 2
    Maintenance.CompactShrinksTheFileAndKeepsTheRows 2
    DiskTableUndo.AFailedInsertLeavesNoHalfOfItself 2
    RSAPrimitives.OaepRoundTripsAndItsLimits 2
    RSAKeyPair.CloneBurnAndNominalLength 2
    RSAEngine.HybridMessagesRoundTrip 2
    DiskTableUndo.AFailedDeleteLeavesNoHalfOfItself 2
    CVXPageCipher.ManyPagesAtOnceCodeAsEachAlone 2
    PreparedQuery.ChangesOfTheTableAfterARunAreNeitherBlockedNorMissed 2
    PreparedQuery.AProjectedJoinResultServesEveryRunUnderItsSelection 2
    PPM.HeaderOfEveryLevelCarriesOrderMemoryAndVariant 2
    DiskTableCrash.EveryCommittedRecordSurvivesACrashAtAnyWrite 2
    RSAEngine.DamagedHybridCiphertextFailsCleanly 2
    SelectDifferential.JoinsReadKeysTheySelectNot 2
    PreparedQuery.ResultTablesServeTheNextRunEmptiedAndNeverPileUp 2
    PPM.CorruptAndTruncatedDataFailsOrDecodesWithinBounds 2
    DiskTableCrash.AWriterKilledAtRandomMomentsKeepsEveryCommittedRecord 2
    DiskTableVolume.HundredThousandRecordsWithIndexesAndBlobsSurviveReopen 2
    BTreeRecordIndex.RandomSoakWithDuplicatesAndNullsEndsAsOneEmptyRootLeaf 2
    CVXDiskPageManager.ACommitOfRunsOfPagesStoresEachPageAsAloneAndIsAllOrNothing 2
    TableCopy.ThousandRecordsReportAfterTheFirstThenEveryEleventh 2
    SHA2Hashes.AllLengthsUpTo300AgreeWithHashlib 2
    NumberTheory.SmallPrimesAreTheFirst200Primes 2
    CompressedBLOBStream.AppendingToAStoredPartialBlockMovesTheValueOnce 2
    CompressedBLOBStream.AFlipInAnyPayloadByteFailsTheRead 1
    NameEncodingTest.EveryLatin1CharacterRoundTripsAtEveryPosition 2
  )
else()
  set(_vk_costs
    MemoryAndFile/GatheredSubqueryKeys.AKeyedCorrelatedSetLeavesTheRowsOfAnUnkeyedSearch/File 8
    Stores/UpdateIndexUpkeep.EveryIndexFollowsEveryShapeOfUpdate/Memory 6
    CVXFreeSpace.ShrinkKeepsMapPagesTogetherAtEveryPageSize 7
    CompressedBLOBStream.ValuesSpanningBlocksReadBackWithAnIndependentReader 6
    NoteCipherTest.OpensslAndPythonReadWhatWeWrite 4
    NoteCipherTest.WeReadWhatOpensslAndPythonWrite 4
    CompressedBLOBStream.PiecesOfAnySizeStoreTheSameBlocksOnce 3
    CipherRoundTrip.EveryHashThroughTheHashFramework 2
    DiskTableCrash.EveryCommittedRecordSurvivesACrashAtAnyWrite 2
    DiskTableUndo.AFailedInsertLeavesNoHalfOfItself 2
    DiskTableUndo.AFailedUpdateLeavesNoHalfOfItself 2
    DiskTableVolume.HundredThousandRecordsWithIndexesAndBlobsSurviveReopen 2
    MD5Hash.FinalBlocksAndTheirCount 2
    SelectDifferential.QueriesAgreeWithSqliteOverSeededData 2
    DiskTableCrash.AWriterKilledAtRandomMomentsKeepsEveryCommittedRecord 1
    DiskTableData.FilesOfANewTable 1
    DiskTableUndo.AFailedDeleteLeavesNoHalfOfItself 1
    PPM.RoundTripsTextBinaryAndIncompressibleData 1
    RSAPrimitives.PssSignaturesVerifyHereAndInThePythonModel 1
    SHA2Hashes.FullBlockPendingAtTheEndIsFinishedToo 1
    SHA2Hashes.PendingBytesAtThePaddingBoundaries 1
    SpreadGrid.PrintingASelectionMakesPagesForRowsAndColumnBands 1
  )
endif()
list(LENGTH _vk_costs _n)
math(EXPR _last "${_n} - 1")
set(_vk_suites)
foreach(_i RANGE 0 ${_last} 2)
  math(EXPR _j "${_i} + 1")
  list(GET _vk_costs ${_i} _name)
  list(GET _vk_costs ${_j} _cost)
  if(VK_TEST_PER_SUITE)
    # A suite is one test: it costs what its slow tests cost together.
    string(REGEX REPLACE "\\..*" "" _suite "${_name}")
    if(NOT DEFINED _vk_cost_${_suite})
      set(_vk_cost_${_suite} 0)
      list(APPEND _vk_suites ${_suite})
    endif()
    math(EXPR _vk_cost_${_suite} "${_vk_cost_${_suite}} + ${_cost}")
  else()
    set_tests_properties(${_name} PROPERTIES COST ${_cost})
  endif()
endforeach()
foreach(_suite IN LISTS _vk_suites)
  set_tests_properties(${_suite} PROPERTIES COST ${_vk_cost_${_suite}})
endforeach()
