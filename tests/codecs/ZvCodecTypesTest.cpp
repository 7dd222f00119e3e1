#include "audio/codecs/ZvCodecTypes.h"

#include <gtest/gtest.h>
