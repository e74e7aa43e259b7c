// Precompiled for the test program: the application set and GoogleTest.
#pragma once

#include "app.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
