// Reading of the table and comment segments met between markers.
#pragma once
#include <cstdint>

// Reads the segment of `marker` (already read; the position stands on the
// segment's length) with the reader that owns it. A comment is skipped.
int getc_table_wsq(uint16_t marker, const uint8_t** position, const uint8_t* end);
