// Precompiled for the benchmarks: the application set and Google Benchmark.
#pragma once

#include "app.h"

#include <benchmark/benchmark.h>
