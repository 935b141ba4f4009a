#pragma once

#include <cstddef>
#include <cstdint>

// The two functions libFuzzer calls in a harness, declared once for the harnesses that define them.
extern "C" int LLVMFuzzerInitialize (int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);
