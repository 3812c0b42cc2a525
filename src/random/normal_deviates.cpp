// normal_deviates.cpp - standard and scaled normal deviates on R's generator.
//
// gasdev: a standard normal deviate by the polar method, one bracketed load,
// draw and save per uniform, through the cache shared by every routine of the
// library that needs standard normals.
// Rgasdev: mean + sqrt(variance) * z, z from the same method on bare uniforms
// with a private cache; the caller loads and saves R's state.
#include <cmath>

#include "boundary.h"
#include "host_random.h"
#include "pemrix.h"

namespace hr = pemrix::host_random;

extern "C" double gasdev(void) {
    return pemrix::host::guarded([&]() -> double {
        return hr::standard_normal();
    });
}

extern "C" double Rgasdev(double mean, double variance) {
    return pemrix::host::guarded([&]() -> double {
        return mean + std::sqrt(variance) * hr::private_standard_normal();
    });
}
