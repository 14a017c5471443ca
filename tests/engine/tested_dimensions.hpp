#pragma once

// The sizes at which the typed engine tests run: the smallest ones, where the
// loops over coordinates meet their edge cases, one in between, and the
// largest instance.

#include <gtest/gtest.h>

#include <type_traits>

namespace QuorlithTest {

using TestedDimensions =
    ::testing::Types<std::integral_constant<unsigned, 1>, std::integral_constant<unsigned, 2>,
                     std::integral_constant<unsigned, 3>, std::integral_constant<unsigned, 5>,
                     std::integral_constant<unsigned, 32>>;

}  // namespace QuorlithTest
