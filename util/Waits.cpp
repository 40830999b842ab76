/*
 * Draws each value straight from a std::random_device opened for that call, so no seed or
 * generator state is kept in between.
 */
#include "util/Waits.h"

#include <random>

double Waits::jitter() {
    std::random_device source;
    return std::uniform_real_distribution<double>(0.0, 1.0)(source);
}
