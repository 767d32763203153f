// The decoder of each kind of compressed stream; every build links all of
// their libraries.
#include "streams/stream_decoder.h"

namespace pondrel {

extern const Decoder kGzipDecoder;
extern const Decoder kZstdDecoder;
extern const Decoder kXzDecoder;
extern const Decoder kLzmaDecoder;
extern const Decoder kLz4Decoder;
extern const Decoder kLz4LegacyDecoder;
extern const Decoder kBzip2Decoder;
extern const Decoder kLzopDecoder;

const Decoder* decoder_for(Packing p) {
    switch (p) {
        case Packing::gzip: return &kGzipDecoder;
        case Packing::zstd: return &kZstdDecoder;
        case Packing::xz: return &kXzDecoder;
        case Packing::lzma: return &kLzmaDecoder;
        case Packing::lz4: return &kLz4Decoder;
        case Packing::lz4_legacy: return &kLz4LegacyDecoder;
        case Packing::bzip2: return &kBzip2Decoder;
        case Packing::lzop: return &kLzopDecoder;
        default: return nullptr;
    }
}

}  // namespace pondrel
