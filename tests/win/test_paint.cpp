#include <gtest/gtest.h>

#include "app/shared_state.h"

TEST(Placeholder, Builds) { SUCCEED(); }
