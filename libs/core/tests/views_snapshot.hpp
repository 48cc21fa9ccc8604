#pragma once

// Hand-made bus snapshots for the tests of the device views (the shared
// builders) and the UI language for one test.

#include "kalvera_testing/language_scope.hpp"
#include "kalvera_testing/snapshot_builder.hpp"

namespace views_test {

using namespace kalvera_testing;  // NOLINT(google-build-using-namespace)

}  // namespace views_test
