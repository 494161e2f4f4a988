#include <gtest/gtest.h>
#include "app/AppLog.h"

TEST(Smoke, Builds) { kv::applog::write("x"); SUCCEED(); }
