#include "demux/transport_stream.h"
namespace ombrel {
// STUB: replaced by the transport stream demultiplexer.
int ts_process_input(transport_stream_input*) { return 0; }
}  // namespace ombrel
