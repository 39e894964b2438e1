#include "demux/program_stream.h"
namespace ombrel {
// STUB: replaced by the program stream demultiplexer.
int ps_feed(program_stream_demuxer*, const std::uint8_t*, const std::uint8_t*, int) { return 0; }
}  // namespace ombrel
