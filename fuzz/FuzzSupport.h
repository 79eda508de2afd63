#pragma once

// Shared by the fuzz targets: the input as text, and the check that ends a run
// when an entry point produced more than its bound allows.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace ridgeloom::fuzz {

inline std::string_view text(const uint8_t* data, size_t size) { return {reinterpret_cast<const char*>(data), size}; }

// Stops the run (libFuzzer keeps the input) when `produced` passes `ratio` times the input's size plus `slack`.
inline void bound(size_t produced, size_t inputSize, size_t ratio, size_t slack = 16)
{
    if (produced > inputSize * ratio + slack) __builtin_trap();
}

} // namespace ridgeloom::fuzz
