/*
 * Checks the contents of a trial record: its default markers, the exact storage of a supplied
 * point and evaluation, and its flag word. The typed tests run once for each listed dimension and
 * read mostly through the base class, whose accessors must find arrays whose size depends on N.
 * The remaining tests pin numeric conventions that other engine code relies on, namely the flag
 * bits and the encoding of faces as negative indices.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "engine/solver.hpp"
#include "tests/engine/tested_dimensions.hpp"

using namespace QuorlithSolver;

template <class T>
class TrialRecords : public ::testing::Test {};
TYPED_TEST_SUITE(TrialRecords, QuorlithTest::TestedDimensions);

TYPED_TEST(TrialRecords, DefaultRecordHoldsTheMarkers) {
    constexpr unsigned N = TypeParam::value;
    const typename Solver<N>::Test t;
    const SolverBase::TestBase& view = t;
    EXPECT_EQ(view.LoadFlags(), 0u);
    EXPECT_EQ(view.GetEvaluation().index, -1);
    EXPECT_EQ(view.GetEvaluation().value, DBL_MAX);
    EXPECT_EQ(view.GetRadius(), FltMax);
    EXPECT_EQ(view.GetCombination(), 0x7fffffffu);
    EXPECT_EQ(t.slope, FltMax);
    for (unsigned j = 0; j < N; ++j) EXPECT_EQ(view.GetPoint()[j], DBL_MAX);
    // A record has room for 3 * N neighbours, and unused slots must be recognisable by their
    // markers.
    for (unsigned s = 0; s < 3 * N; ++s) {
        EXPECT_EQ(view.GetNeighbours()[s].index, NoIndex);
        EXPECT_EQ(view.GetNeighbours()[s].globalCharacteristic, DBL_MAX);
        EXPECT_EQ(view.GetNeighbours()[s].localCharacteristic, DBL_MAX);
    }
    // Only the first box entry carries the marker; the others start at zero, so a check for an
    // unbuilt box has to look at entry 0.
    EXPECT_EQ(t.box[0], DBL_MAX);
    for (unsigned k = 1; k < 2 * N; ++k) EXPECT_EQ(t.box[k], 0.0);
}

TYPED_TEST(TrialRecords, RecordFromAPointKeepsPointCombinationAndEvaluationExactly) {
    constexpr unsigned N = TypeParam::value;
    double x[N];
    // The first coordinate becomes 1e-17, which a detour through float or through an added offset
    // would change. The comparison is therefore made on bytes.
    for (unsigned j = 0; j < N; ++j) x[j] = 0.1 * j + 1e-17;
    // Negative zero compares equal to 0.0, so the sign bit is checked separately below.
    const Evaluation e{3, -0.0};
    const typename Solver<N>::Test t(x, 41, e);
    const SolverBase::TestBase& view = t;
    EXPECT_EQ(std::memcmp(view.GetPoint(), x, sizeof x), 0);
    EXPECT_EQ(view.GetCombination(), 41u);
    // The combination follows the coordinates in the point.
    EXPECT_EQ(static_cast<const typename Solver<N>::Point&>(t).combination, 41u);
    const Evaluation got = view.GetEvaluation();
    EXPECT_EQ(got.index, 3);
    EXPECT_TRUE(std::signbit(got.value));
    EXPECT_EQ(got.value, 0.0);
    EXPECT_EQ(view.GetRadius(), FltMax);
    EXPECT_EQ(t.box[0], DBL_MAX);
}

// Each flag is its own bit, so sets and clears combine freely. The word goes from 32 + 2 = 34 to
// 47 after adding 13, then 39 without 8, then 35 without 4. Clearing a bit that is already off
// changes nothing.
TEST(TrialFlags, BitsAndTheirAtomicChanges) {
    EXPECT_EQ(LocalMinimum, 1u);
    EXPECT_EQ(LocalStep, 2u);
    EXPECT_EQ(InNeighbourhood, 4u);
    EXPECT_EQ(NeighboursBuilt, 8u);
    EXPECT_EQ(TouchesBoundary, 16u);
    EXPECT_EQ(ModelPoint, 32u);

    Solver<2>::Test t;
    t.SetFlags(ModelPoint);
    t.SetFlags(LocalStep);
    EXPECT_EQ(t.LoadFlags(), ModelPoint | LocalStep);
    t.SetFlags(InNeighbourhood | NeighboursBuilt | LocalMinimum);
    t.ClearFlags(NeighboursBuilt);
    EXPECT_EQ(t.LoadFlags(), ModelPoint | LocalStep | InNeighbourhood | LocalMinimum);
    t.ClearFlags(InNeighbourhood | NeighboursBuilt);
    EXPECT_EQ(t.LoadFlags(), ModelPoint | LocalStep | LocalMinimum);
    EXPECT_TRUE(t.HasFlags(LocalMinimum | LocalStep));
    // HasFlags needs every requested bit: LocalMinimum is set here but TouchesBoundary is not, so
    // the answer is false.
    EXPECT_FALSE(t.HasFlags(LocalMinimum | TouchesBoundary));

    // A copy carries the word with it.
    const Solver<2>::Test copy = t;
    EXPECT_EQ(copy.LoadFlags(), t.LoadFlags());
}

// The complement keeps faces apart from trial indices, which are zero or more: face 0 becomes -1,
// whereas plain negation would confuse it with trial 0. Applying ~ again gives the face back.
TEST(TrialRecords, FaceIndexIsTheComplementOfTheFaceNumber) {
    // Upper face of coordinate 1 is face 3.
    EXPECT_EQ(~3, -4);
    EXPECT_EQ(~(-4), 3);
}
