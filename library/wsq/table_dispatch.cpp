// Dispatch of table and comment segments to their readers.
#include "wsq/table_dispatch.h"

#include <cstdio>
#include <cstdlib>

#include "wsq/huffman.h"
#include "wsq/markers.h"
#include "wsq/transform_table.h"

int getc_table_wsq(uint16_t marker, const uint8_t** position, const uint8_t* end) {
  switch (marker) {
    case DTT_WSQ:
      return getc_transform_table(position, end);
    case DQT_WSQ:
      return getc_dqt_table(position, end);
    case DHT_WSQ:
      return getc_huffman_table_wsq(position, end);
    case COM_WSQ: {
      // The keyed comment is read on its own; here a comment is skipped.
      char* comment = nullptr;
      const int ret = getc_comment(&comment, position, end);
      if (ret) return ret;
      std::free(comment);
      return 0;
    }
    default:
      std::fprintf(stderr, "ERROR: getc_table_wsq : Invalid table defined -> {%u}\n", marker);
      return -93;
  }
}
