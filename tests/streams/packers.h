#pragma once
// bzip2 and xz streams made in the tests by the libraries themselves, so the
// block sizes are known: compressible bytes that differ from block to block.
#include <bzlib.h>
#include <gtest/gtest.h>
#include <lzma.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/damage.h"

namespace testing_support {

inline std::string sample(size_t n, uint32_t seed) {
    std::string s;
    while (s.size() < n) {
        s += text_lines(40, seed);
        s += clean_binary(2000, seed + 1);
        seed += 2;
    }
    s.resize(n);
    return s;
}

inline std::string bzip2_packed(const std::string& plain, int level) {
    std::vector<char> out(plain.size() + plain.size() / 50 + 1024);
    auto n = static_cast<unsigned>(out.size());
    int ret = BZ2_bzBuffToBuffCompress(out.data(), &n, const_cast<char*>(plain.data()),
                                       static_cast<unsigned>(plain.size()), level, 0, 0);
    EXPECT_EQ(ret, BZ_OK);
    return std::string(out.data(), n);
}

inline std::string xz_encoded(lzma_stream& z, const std::string& plain) {
    std::string out(plain.size() + plain.size() / 2 + 4096, '\0');
    z.next_in = reinterpret_cast<const uint8_t*>(plain.data());
    z.avail_in = plain.size();
    z.next_out = reinterpret_cast<uint8_t*>(out.data());
    z.avail_out = out.size();
    lzma_ret ret = LZMA_OK;
    while (ret == LZMA_OK) ret = lzma_code(&z, LZMA_FINISH);
    EXPECT_EQ(ret, LZMA_STREAM_END);
    out.resize(out.size() - z.avail_out);
    lzma_end(&z);
    return out;
}

// As xz -T writes it: blocks of `block` bytes, each header with its sizes.
inline std::string xz_blocks(const std::string& plain, uint64_t block, lzma_check check = LZMA_CHECK_CRC32) {
    lzma_stream z = LZMA_STREAM_INIT;
    lzma_mt mt{};
    mt.threads = 2;
    mt.block_size = block;
    mt.preset = 1;
    mt.check = check;
    EXPECT_EQ(lzma_stream_encoder_mt(&z, &mt), LZMA_OK);
    return xz_encoded(z, plain);
}

// As xz writes it on one thread: one block, no sizes in its header.
inline std::string xz_one_block(const std::string& plain) {
    lzma_stream z = LZMA_STREAM_INIT;
    EXPECT_EQ(lzma_easy_encoder(&z, 1, LZMA_CHECK_CRC64), LZMA_OK);
    return xz_encoded(z, plain);
}

// As xz writes it on one thread with --block-size: blocks of `block` bytes
// whose headers lack their sizes, which only the index tells.
inline std::string xz_unsized_blocks(const std::string& plain, size_t block) {
    lzma_stream z = LZMA_STREAM_INIT;
    EXPECT_EQ(lzma_easy_encoder(&z, 0, LZMA_CHECK_CRC32), LZMA_OK);
    std::string out(plain.size() + plain.size() / 2 + 4096, '\0');
    z.next_out = reinterpret_cast<uint8_t*>(out.data());
    z.avail_out = out.size();
    for (size_t at = 0; at < plain.size(); at += block) {
        z.next_in = reinterpret_cast<const uint8_t*>(plain.data()) + at;
        z.avail_in = std::min(block, plain.size() - at);
        lzma_action action = at + block < plain.size() ? LZMA_FULL_FLUSH : LZMA_FINISH;
        lzma_ret ret = LZMA_OK;
        while (ret == LZMA_OK) ret = lzma_code(&z, action);
        EXPECT_EQ(ret, LZMA_STREAM_END);
    }
    out.resize(out.size() - z.avail_out);
    lzma_end(&z);
    return out;
}

// Where each block header of a one-stream xz file stands, from its index.
inline std::vector<uint64_t> xz_block_offsets(const std::string& stream) {
    auto* bytes = reinterpret_cast<const uint8_t*>(stream.data());
    lzma_stream_flags footer{};
    EXPECT_EQ(lzma_stream_footer_decode(&footer, bytes + stream.size() - 12), LZMA_OK);
    lzma_index* index = nullptr;
    uint64_t memlimit = UINT64_MAX;
    size_t in_pos = stream.size() - 12 - footer.backward_size;
    EXPECT_EQ(lzma_index_buffer_decode(&index, &memlimit, nullptr, bytes, &in_pos, stream.size() - 12), LZMA_OK);
    std::vector<uint64_t> at;
    lzma_index_iter it;
    lzma_index_iter_init(&it, index);
    while (!lzma_index_iter_next(&it, LZMA_INDEX_ITER_BLOCK)) at.push_back(it.block.compressed_file_offset);
    lzma_index_end(index, nullptr);
    return at;
}

}  // namespace testing_support
