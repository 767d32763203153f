// Which decoders this build has: each kind's library is linked where the
// platform has it, and PONDREL_HAVE_<kind> says so.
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
#ifdef PONDREL_HAVE_GZIP
        case Packing::gzip: return &kGzipDecoder;
#endif
#ifdef PONDREL_HAVE_ZSTD
        case Packing::zstd: return &kZstdDecoder;
#endif
#ifdef PONDREL_HAVE_XZ
        case Packing::xz: return &kXzDecoder;
        case Packing::lzma: return &kLzmaDecoder;
#endif
#ifdef PONDREL_HAVE_LZ4
        case Packing::lz4: return &kLz4Decoder;
        case Packing::lz4_legacy: return &kLz4LegacyDecoder;
#endif
#ifdef PONDREL_HAVE_BZIP2
        case Packing::bzip2: return &kBzip2Decoder;
#endif
#ifdef PONDREL_HAVE_LZOP
        case Packing::lzop: return &kLzopDecoder;
#endif
        default: return nullptr;
    }
}

}  // namespace pondrel
