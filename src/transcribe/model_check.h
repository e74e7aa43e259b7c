// Checking a whisper.cpp ggml model file before the library loads it. The
// library trusts its input: it aborts the process on an unknown weight type,
// crashes in the encoder on 32-bit float weights, reads past a torn file and
// runs a header-only file as an empty test model. Here the whole file is
// walked (header, mel filters, vocabulary, tensor table) without reading the
// weights, and anything but a complete, runnable model is refused.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "util/error.h"

namespace whisper {

// The hyperparameters at the head of a model file, in file order.
struct HParams {
    int32_t n_vocab = 0;
    int32_t n_audio_ctx = 0;
    int32_t n_audio_state = 0;
    int32_t n_audio_head = 0;
    int32_t n_audio_layer = 0;
    int32_t n_text_ctx = 0;
    int32_t n_text_state = 0;
    int32_t n_text_head = 0;
    int32_t n_text_layer = 0;
    int32_t n_mels = 0;
    int32_t ftype = 0;  // ggml file type (weights), plus 1000 × the quantisation version
};

inline constexpr uint32_t kGgmlMagic = 0x67676d6c;  // "ggml", little-endian
// Mel filter bins: 1 + 400 / 2 for whisper's 400-point FFT.
inline constexpr int32_t kMelFftBins = 201;
// The lowest vocabulary size: the special tokens sit at fixed ids below it.
inline constexpr int32_t kMinVocab = 51864;
// ggml tensor types that the tensors use (ggml's numbering).
inline constexpr int32_t kTypeF32 = 0;
inline constexpr int32_t kTypeF16 = 1;

// One tensor the library expects: its name, shape (ggml order: ne0 first,
// missing dimensions 1) and ggml type.
struct TensorSpec {
    std::string name;
    std::array<int64_t, 3> ne{1, 1, 1};
    int32_t type = kTypeF32;
};

// The ggml type of the large weights for a file type; -1 for file types the
// library cannot run (32-bit float weights crash its encoder) or does not know.
int32_t weight_type(int32_t ftype);

// The tensors of a model with these hyperparameters, in the library's order.
// The hyperparameters must have passed the header check.
std::vector<TensorSpec> expected_tensors(const HParams& hp);

// Bytes of a tensor's data.
uint64_t tensor_bytes(const TensorSpec& t);

// Walks the file; success when the library can load and run it. Errors
// describe the fault ("it is not a ggml model file", "tensor '{}' is missing",
// "the file ends inside tensor '{}'", ...), for "loading the Whisper model: {}".
util::Status check_model_file(const std::filesystem::path& path);

}  // namespace whisper
