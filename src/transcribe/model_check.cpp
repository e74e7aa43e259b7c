/*
 * Walks a model file from front to back and refuses it at the first thing that does not fit.
 * check_model_file opens the file and wraps it in a Reader, which compares each read or skip with
 * the bytes left. The header goes through check_hparams first, because the later steps build on
 * its numbers. expected_tensors then turns those numbers into a list of names, shapes and types.
 * Each tensor in the file is struck off that list, and tensor_bytes says how far to skip to reach
 * the next one. Success needs an empty list exactly at the end of the file.
 */
#include "transcribe/model_check.h"

#include <ggml.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <memory>
#include <set>

#include <fmt/format.h>

namespace whisper {

namespace fs = std::filesystem;

namespace {

// These limits bound the work a header can cause. The layer limit caps the loops in
// expected_tensors and the name limit caps one string's allocation. With a width of at most 65536,
// the largest square matrix product, 4 * s * s, is 2^34 values, far inside 64 bits.
constexpr int32_t kMaxLayers = 1024;
constexpr int32_t kMaxWidth = 1 << 16;
constexpr int32_t kMaxNameLength = 1024;

struct FileClose {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// Little-endian reads with the file's remaining size always known.
class Reader {
public:
    Reader(std::FILE* f, uint64_t size) : f_(f), size_(size) {}
    uint64_t left() const { return size_ - pos_; }
    bool at_end() const { return pos_ == size_; }
    // Assembles the value from unsigned bytes, so the host's byte order does not matter. The bytes
    // 6c 6d 67 67 give 0x67676d6c. On failure v keeps its old value.
    bool i32(int32_t& v) {
        unsigned char b[4];
        if (!bytes(b, 4)) return false;
        v = static_cast<int32_t>(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
        return true;
    }
    // pos_ moves only after a full read and never passes size_, so the subtraction in left()
    // cannot wrap.
    bool bytes(void* out, uint64_t n) {
        if (n > left() || std::fread(out, 1, n, f_) != n) return false;
        pos_ += n;
        return true;
    }
    // The check against left() is needed because seeking past the end of a file succeeds. It also
    // keeps pos_ + n from overflowing.
    bool skip(uint64_t n) {
        if (n > left() || fseeko(f_, static_cast<off_t>(pos_ + n), SEEK_SET) != 0) return false;
        pos_ += n;
        return true;
    }

private:
    std::FILE* f_;
    uint64_t size_;
    uint64_t pos_ = 0;
};

// The order matters: sizes are proved positive before the heads are used as divisors. A width of
// 512 with 8 heads passes, with 7 heads it is refused.
util::Status check_hparams(const HParams& hp) {
    const int32_t positive[] = {hp.n_vocab,     hp.n_audio_ctx, hp.n_audio_state, hp.n_audio_head, hp.n_audio_layer,
                                hp.n_text_ctx,  hp.n_text_state, hp.n_text_head,  hp.n_text_layer, hp.n_mels};
    for (const int32_t v : positive)
        if (v <= 0) return util::fail("its header holds a size that is not positive");
    if (hp.n_audio_layer > kMaxLayers || hp.n_text_layer > kMaxLayers || hp.n_audio_state > kMaxWidth ||
        hp.n_text_state > kMaxWidth || hp.n_mels > kMaxWidth)
        return util::fail("its header holds sizes too large for a Whisper model");
    // Cross-attention in the decoder takes the encoder's output, yet its key and value matrices
    // are sized by the text width alone.
    if (hp.n_audio_state != hp.n_text_state) return util::fail("its audio and text widths differ");
    if (hp.n_audio_state % hp.n_audio_head != 0 || hp.n_text_state % hp.n_text_head != 0)
        return util::fail("its width is not a multiple of its attention heads");
    if (hp.n_vocab < kMinVocab) return util::failf("its vocabulary is smaller than {} tokens", kMinVocab);
    // Drops the quantisation version: 2007 becomes 7. 32-bit floats get their own message here, as
    // weight_type would only report them as -1.
    const int32_t ftype = hp.ftype % GGML_QNT_VERSION_FACTOR;
    if (ftype == GGML_FTYPE_ALL_F32)
        return util::fail("its weights are 32-bit floats, which whisper.cpp cannot run here");
    if (weight_type(hp.ftype) < 0) return util::failf("its weight type {} is unknown", ftype);
    return {};
}

}  // namespace

int32_t weight_type(int32_t ftype) {
    // The remainder of a negative number is zero or negative in C++, so -1000 would otherwise pass
    // for file type 0.
    if (ftype < 0) return -1;
    switch (ftype % GGML_QNT_VERSION_FACTOR) {
        case GGML_FTYPE_MOSTLY_F16:
        case GGML_FTYPE_MOSTLY_Q4_0:
        case GGML_FTYPE_MOSTLY_Q4_1:
        case GGML_FTYPE_MOSTLY_Q8_0:
        case GGML_FTYPE_MOSTLY_Q5_0:
        case GGML_FTYPE_MOSTLY_Q5_1:
        case GGML_FTYPE_MOSTLY_Q2_K:
        case GGML_FTYPE_MOSTLY_Q3_K:
        case GGML_FTYPE_MOSTLY_Q4_K:
        case GGML_FTYPE_MOSTLY_Q5_K:
        case GGML_FTYPE_MOSTLY_Q6_K:
            return ggml_ftype_to_ggml_type(static_cast<ggml_ftype>(ftype % GGML_QNT_VERSION_FACTOR));
        default:
            return -1;
    }
}

// Gives 7 encoder and 4 decoder tensors plus 15 per audio layer and 24 per text layer. With 6
// layers each that is 7 + 90 + 4 + 144 = 245. An unchecked file type would put -1 into the specs
// as a type.
std::vector<TensorSpec> expected_tensors(const HParams& hp) {
    const int32_t w = weight_type(hp.ftype);
    // The convolution kernels stay 16-bit floats whatever the file type; only the matrices added
    // with w follow it.
    const int32_t conv = kTypeF16;
    const int64_t as = hp.n_audio_state, ts = hp.n_text_state;
    std::vector<TensorSpec> t;
    // Dimensions left out become 1, the same filler check_model_file uses, so the two shape arrays
    // can be compared whole.
    auto add = [&](std::string name, int32_t type, int64_t ne0, int64_t ne1 = 1, int64_t ne2 = 1) {
        t.push_back({std::move(name), {ne0, ne1, ne2}, type});
    };
    // One attention block's tensors ("attn" or "cross_attn"), width s.
    auto attention = [&](const std::string& p, const std::string& a, int64_t s) {
        add(p + a + "_ln.weight", kTypeF32, s);
        add(p + a + "_ln.bias", kTypeF32, s);
        add(p + a + ".query.weight", w, s, s);
        add(p + a + ".query.bias", kTypeF32, s);
        // The key projection has no bias, unlike query, value and out. Adding one here would make
        // every complete model fail as missing a tensor.
        add(p + a + ".key.weight", w, s, s);
        add(p + a + ".value.weight", w, s, s);
        add(p + a + ".value.bias", kTypeF32, s);
        add(p + a + ".out.weight", w, s, s);
        add(p + a + ".out.bias", kTypeF32, s);
    };
    // The block widens four times and narrows back, with the input width in ne0: for s = 512 the
    // shapes are 512 x 2048, then 2048 x 512.
    auto mlp = [&](const std::string& p, int64_t s) {
        add(p + "mlp_ln.weight", kTypeF32, s);
        add(p + "mlp_ln.bias", kTypeF32, s);
        add(p + "mlp.0.weight", w, s, 4 * s);
        add(p + "mlp.0.bias", kTypeF32, 4 * s);
        add(p + "mlp.2.weight", w, 4 * s, s);
        add(p + "mlp.2.bias", kTypeF32, s);
    };

    add("encoder.positional_embedding", kTypeF32, as, hp.n_audio_ctx);
    add("encoder.conv1.weight", conv, 3, hp.n_mels, as);
    // The bias is stored with two dimensions, 1 x width. A one-dimensional bias of the same length
    // would fail the shape comparison.
    add("encoder.conv1.bias", kTypeF32, 1, as);
    add("encoder.conv2.weight", conv, 3, as, as);
    add("encoder.conv2.bias", kTypeF32, 1, as);
    add("encoder.ln_post.weight", kTypeF32, as);
    add("encoder.ln_post.bias", kTypeF32, as);
    for (int32_t i = 0; i < hp.n_audio_layer; ++i) {
        const std::string p = fmt::format("encoder.blocks.{}.", i);
        mlp(p, as);
        attention(p, "attn", as);
    }
    add("decoder.positional_embedding", kTypeF32, ts, hp.n_text_ctx);
    add("decoder.token_embedding.weight", w, ts, hp.n_vocab);
    add("decoder.ln.weight", kTypeF32, ts);
    add("decoder.ln.bias", kTypeF32, ts);
    for (int32_t i = 0; i < hp.n_text_layer; ++i) {
        const std::string p = fmt::format("decoder.blocks.{}.", i);
        mlp(p, ts);
        attention(p, "attn", ts);
        attention(p, "cross_attn", ts);
    }
    return t;
}

// Row bytes times the other two dimensions: 16-bit floats of shape 3 x 80 x 512 take 6 * 80 * 512
// = 245760 bytes. ne[0] must be whole blocks of the type, which check_model_file tests beforehand.
uint64_t tensor_bytes(const TensorSpec& t) {
    const auto type = static_cast<ggml_type>(t.type);
    return static_cast<uint64_t>(ggml_row_size(type, t.ne[0])) * static_cast<uint64_t>(t.ne[1]) *
           static_cast<uint64_t>(t.ne[2]);
}

util::Status check_model_file(const fs::path& path) {
    std::unique_ptr<std::FILE, FileClose> file(std::fopen(path.c_str(), "rb"));
    if (!file) return util::fail(util::errno_text(errno));
    struct stat st {};
    // Asks the open handle, not the path, so the size belongs to the file being read even if the
    // path is replaced meanwhile.
    if (::fstat(fileno(file.get()), &st) != 0) return util::fail(util::errno_text(errno));
    // The Reader depends on a true size, which pipes and devices do not report.
    if (!S_ISREG(st.st_mode)) return util::fail("it is not a regular file");
    Reader in(file.get(), static_cast<uint64_t>(st.st_size));

    int32_t magic = 0;
    if (!in.i32(magic) || static_cast<uint32_t>(magic) != kGgmlMagic)
        return util::fail("it is not a ggml model file");
    HParams hp;
    for (int32_t* v : {&hp.n_vocab, &hp.n_audio_ctx, &hp.n_audio_state, &hp.n_audio_head, &hp.n_audio_layer,
                       &hp.n_text_ctx, &hp.n_text_state, &hp.n_text_head, &hp.n_text_layer, &hp.n_mels, &hp.ftype})
        if (!in.i32(*v)) return util::fail("the file ends inside its header");
    TRY(check_hparams(hp));

    int32_t n_mel = 0, n_fft = 0;
    if (!in.i32(n_mel) || !in.i32(n_fft)) return util::fail("the file ends before its mel filters");
    if (n_mel != hp.n_mels || n_fft != kMelFftBins) return util::fail("its mel filters do not fit its header");
    // The filters are 4-byte values: 80 bands of 201 bins make 64320 bytes to skip.
    if (!in.skip(uint64_t(n_mel) * uint64_t(n_fft) * 4)) return util::fail("the file ends inside its mel filters");

    int32_t n_tokens = 0;
    if (!in.i32(n_tokens)) return util::fail("the file ends before its vocabulary");
    // Fewer tokens than the header's vocabulary size are accepted, more are not.
    if (n_tokens < 0 || n_tokens > hp.n_vocab) return util::fail("its vocabulary does not fit its header");
    bool has_blank = false;
    for (int32_t i = 0; i < n_tokens; ++i) {
        int32_t len = 0;
        if (!in.i32(len)) return util::fail("the file ends inside its vocabulary");
        // A negative length turns into a huge one, -1 into 4294967295, so the bounds check in skip
        // covers it too.
        const auto n = static_cast<uint32_t>(len);
        // Only one-byte tokens can be the blank, so these alone are read, and only until it is
        // found. The rest are skipped unread.
        if (n == 1 && !has_blank) {
            char c = 0;
            if (!in.bytes(&c, 1)) return util::fail("the file ends inside its vocabulary");
            has_blank = c == ' ';
        } else if (!in.skip(n)) {
            return util::fail("the file ends inside its vocabulary");
        }
    }
    // The decoder looks the blank token up to suppress it at the start.
    if (!has_blank) return util::fail("its vocabulary has no blank token");

    // Entries are erased as their tensors turn up, so what remains after the loop is what the file
    // lacks.
    std::map<std::string, TensorSpec> expected;
    for (auto& t : expected_tensors(hp)) {
        // ggml refuses (aborts on) a quantised row that is not whole blocks.
        if (t.ne[0] % ggml_blck_size(static_cast<ggml_type>(t.type)) != 0)
            return util::fail("its width does not suit its weight type");
        expected.emplace(t.name, t);
    }
    std::set<std::string> seen;
    std::size_t loaded = 0;
    // Stray bytes after the last tensor are not ignored: they are read as another tensor header
    // and fail one of the checks below.
    while (!in.at_end()) {
        int32_t n_dims = 0, name_len = 0, type = 0;
        if (!in.i32(n_dims) || !in.i32(name_len) || !in.i32(type))
            return util::fail("the file ends inside a tensor header");
        // Must come before the loop and the string below: ne has room for three dimensions, and
        // the name length sizes an allocation.
        if (n_dims < 1 || n_dims > 3 || name_len < 1 || name_len > kMaxNameLength)
            return util::fail("it holds a malformed tensor header");
        std::array<int64_t, 3> ne{1, 1, 1};
        for (int32_t d = 0; d < n_dims; ++d) {
            int32_t v = 0;
            if (!in.i32(v)) return util::fail("the file ends inside a tensor header");
            // Zero or negative dimensions need no check of their own, as they cannot equal the
            // expected shape.
            ne[d] = v;
        }
        std::string name(static_cast<std::size_t>(name_len), '\0');
        if (!in.bytes(name.data(), name.size())) return util::fail("the file ends inside a tensor header");
        if (name.find('\0') != std::string::npos) return util::fail("it holds a malformed tensor name");
        // Tested before the lookup, because a first occurrence has already left the list and a
        // repeat would be reported as unknown.
        if (!seen.insert(name).second) return util::failf("tensor '{}' appears twice", name);
        auto it = expected.find(name);
        if (it == expected.end()) return util::failf("it holds an unknown tensor '{}'", name);
        // A copy, since erasing the entry destroys the original.
        const TensorSpec spec = it->second;
        expected.erase(it);
        if (ne != spec.ne) return util::failf("tensor '{}' has the wrong shape", name);
        if (type != spec.type) return util::failf("tensor '{}' has the wrong type", name);
        if (!in.skip(tensor_bytes(spec))) return util::failf("the file ends inside tensor '{}'", name);
        ++loaded;
    }
    // The list is never empty at the start, so this case would also fail below; here it gets a
    // plainer message.
    if (loaded == 0) return util::fail("it holds no weights");
    if (!expected.empty()) return util::failf("tensor '{}' is missing", expected.begin()->first);
    return {};
}

}  // namespace whisper
