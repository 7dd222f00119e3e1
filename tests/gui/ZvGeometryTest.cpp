#include "gui/ZvGeometry.h"

#include <gtest/gtest.h>

using namespace Zelvora::Gui;

TEST(ZvGeometryTest, Placeholder) { EXPECT_TRUE(ZvRectIsEmpty(ZvZeroRect)); }
