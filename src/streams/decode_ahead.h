#pragma once
// Unpacking on a thread of its own, ahead of the extraction, so decoding and
// writing files overlap as they would in a pipeline of two processes.
#include <cstdint>

#include "streams/stream_decoder.h"
#include "core/run_state.h"

namespace pondrel {

// Starts the stream's decoder on its thread; it then alone touches the
// decoder and the outer bytes until finish_ahead.
// `damaged`: the decoder met damage already and goes on after it first.
void start_ahead(Run& run, const Decoder& d, bool damaged = false);
// Fills `dst` from `made` on towards `n` with what the thread unpacked, as
// Decoder::unpack would.
// From a pipe it may stop short with `waiting` set: the thread has made no
// more yet, and what came is handed on.
Unpack take_ahead(Run& run, unsigned char* dst, uint32_t n, uint32_t& made, bool& waiting);
// Waits for the thread to end; the stream's record is the caller's again.
void finish_ahead(Run& run);

}  // namespace pondrel
