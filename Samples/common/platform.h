// What the programs need of the console and the clock.
#pragma once
#include <cstdint>

// Prints the banner (its first line, then the key prompt), flushes it and
// waits for one key: without echo on a terminal, else one byte of input
// (end of input counts as the key).
void show_banner_and_wait();

// A monotonic high-resolution counter and its counts per second.
int64_t counter_frequency();
int64_t counter_now();

// Milliseconds between two counter readings.
double elapsed_ms(int64_t t0, int64_t t1, int64_t frequency);
