#pragma once

// FluidSynth pins a gcem commit that has gcem::fabs; the 1.17.0 release we
// build it with has the same function under the name abs only.
#include "gcem-1.17.0/include/gcem.hpp"

namespace gcem {

template <typename T> constexpr T fabs(const T x) noexcept
{
    return gcem::abs(x);
}

} // namespace gcem
