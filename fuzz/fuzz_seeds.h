// Seeds a fuzz target offers to the replay driver (optional).
#pragma once
#include <cstdint>
#include <vector>

using FuzzInput = std::vector<uint8_t>;

// Defined by a target that wants its mutations to start from valid inputs.
std::vector<FuzzInput> fuzz_seeds() __attribute__((weak));

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
