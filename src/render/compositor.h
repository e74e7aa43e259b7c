// The compositor: turns one frame description plus the project's style into
// pixels with the layer shader, in two passes: the screen group (shadow,
// device parts, window, masks) into an offscreen layer, then the background,
// the layer and everything above it into the target.
//
// A Renderer belongs to one thread at a time (the caller's); it binds that
// thread's context of its GPU device itself. Problems that must not stop a
// frame (a texture too large for the GPU, an image that cannot be read, a GL
// error) leave the offending piece out and are collected for take_problems().
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/frame.h"
#include "util/geom.h"
#include "project/recording.h"
#include "project/style.h"
#include "render/gpu.h"
#include "render/image_data.h"
#include "render/shader.h"
#include "render/text.h"
#include "render/texture_cache.h"
#include "util/error.h"

namespace render {

// Key of the texture table.
struct TexId {
    enum class Tag : uint8_t { Blank, Screen, Camera, Background, Layer, MarkGlow, Mark, BrandLogo, Cursor, Text };
    Tag tag = Tag::Blank;
    uint64_t payload = 0;  // cursor index or text key

    static const TexId Blank, Screen, Camera, Background, Layer, MarkGlow, Mark, BrandLogo;
    static constexpr TexId Cursor(uint32_t index) { return TexId{Tag::Cursor, index}; }
    static constexpr TexId Text(uint64_t key) { return TexId{Tag::Text, key}; }

    bool operator==(const TexId&) const = default;
};
inline constexpr TexId TexId::Blank{TexId::Tag::Blank, 0};
inline constexpr TexId TexId::Screen{TexId::Tag::Screen, 0};
inline constexpr TexId TexId::Camera{TexId::Tag::Camera, 0};
inline constexpr TexId TexId::Background{TexId::Tag::Background, 0};
inline constexpr TexId TexId::Layer{TexId::Tag::Layer, 0};
inline constexpr TexId TexId::MarkGlow{TexId::Tag::MarkGlow, 0};
inline constexpr TexId TexId::Mark{TexId::Tag::Mark, 0};
inline constexpr TexId TexId::BrandLogo{TexId::Tag::BrandLogo, 0};

struct TexIdHash {
    size_t operator()(const TexId& id) const noexcept {
        return std::hash<uint64_t>()(id.payload * 16 + uint64_t(id.tag));
    }
};

// One texture of the table: the size of the image or frame given (before any
// clamping) and the texture that draws use.
struct Tex {
    uint32_t width = 0, height = 0;
    std::shared_ptr<gpu::Texture> texture;
    bool video = false;  // made by upload_video (reused while the size stays)
};

// A borrowed BGRA video frame in CPU memory, rows from the top.
struct BgraView {
    std::span<const uint8_t> bytes;  // at least stride × height bytes
    uint32_t stride = 0;             // bytes per row, at least 4 × width
    uint32_t width = 0, height = 0;
};

// Hot spot (fractions of the image) and height factor of a cursor texture.
struct CursorShape {
    util::geom::Vec2 hotspot;
    double height = 1;
};

// Marker index in cursor_shapes: its height holds the skin the cursor
// textures were built for.
inline constexpr uint32_t kCursorMarker = 0xFFFFFFFFu;

// A draw: the record and the texture it samples.
struct DrawCall {
    Draw draw;
    TexId tex;
    // Left, top, right, bottom (output pixels) of an area that a later draw
    // of the same pass paints opaque for certain: the draw leaves the pixels
    // whose centres lie in it alone, which changes no pixel of the result.
    // Empty unless right > left and bottom > top.
    Vec4f covered{};
    // A MASK draw's pieces: their coverage is laid down first (once for
    // consecutive draws that share them), then the draw blurs the screen
    // under it. None: the record's own shape is the one piece.
    std::shared_ptr<const std::vector<MaskPiece>> pieces{};
};

// Rectangles (left, top, width, height) that together hold every piece
// within the w × h frame: the frame's 64 px tiles that any piece touches,
// joined into runs along each row and runs of equal rows; a few large
// rectangles once they would be many. A MASK draw over them touches about
// the masked area, not the frame.
std::vector<Vec4f> mask_areas(std::span<const MaskPiece> pieces, uint32_t w, uint32_t h);

class Renderer {
public:
    // Compiles the layer shader and fills Blank, MarkGlow and Mark.
    static util::Result<Renderer> create(gpu::Gpu gpu);
    ~Renderer();
    Renderer(Renderer&&) noexcept;
    Renderer& operator=(Renderer&&) noexcept;

    // --- uploads ---
    // Puts an RGBA image into the table, with a mip chain when asked. An image
    // larger than the GPU's largest texture is refused: the id is removed and
    // the problem returned (and collected).
    util::Status upload(TexId id, const Image& image, bool mipmapped);
    // Copies a BGRA frame into a reusable video texture under id.
    util::Status upload_video(TexId id, const BgraView& frame);
    // Binds a zero-copy texture under id; the last 8 stay alive.
    void set_wrapped(TexId id, interop::Wrapped wrapped);

    // --- style assets ---
    // Builds the background, brand logo and cursor textures of a style and
    // recording; cheap when nothing relevant changed. Never fails: files that
    // cannot be read leave their texture out (problems are collected).
    void prepare(const project::model::Style& style, const project::recording::Recording& recording,
                 const std::optional<std::filesystem::path>& package);

    // --- frames ---
    // Draws the frame over the whole target texture (normally the frame's size).
    void render(const engine::scene::Frame& frame, const project::model::Style& style, const gpu::Texture& target);
    // Renders into a new texture of the frame's rounded size and reads it back
    // as premultiplied RGBA rows. A frame that rounds to 0 × 0 gives an empty
    // image; one larger than the GPU's largest texture fails.
    util::Result<Image> render_to_image(const engine::scene::Frame& frame, const project::model::Style& style);

    // Draws prepared lists: the layer list into the offscreen layer (which
    // must exist; render() makes it), then the target list into the target.
    void submit(const std::vector<DrawCall>& layer, const std::vector<DrawCall>& target, const gpu::Texture& out);
    // Makes the offscreen layer texture w × h unless it already is.
    void ensure_layer(uint32_t w, uint32_t h);

    // The draw lists that render() would use for this frame (texts are
    // rasterised and uploaded on the way): layer list, then target list.
    std::pair<std::vector<DrawCall>, std::vector<DrawCall>> build(const engine::scene::Frame& frame,
                                                                  const project::model::Style& style);

    // --- state the callers set ---
    bool screen_bound = false;
    bool camera_bound = false;
    bool fast_sampling = false;
    // Off: every draw goes through the general program rather than the
    // variant made for its record (the two draw the same pixels).
    bool use_variants = true;

    // --- inspection ---
    const Tex* find(TexId id) const;
    size_t texture_count() const { return textures_.size(); }
    const std::unordered_map<uint32_t, CursorShape>& cursor_shapes() const { return cursor_shapes_; }
    std::pair<double, double> background_size() const { return background_size_; }
    size_t kept_wrapped() const { return kept_wrapped_.size(); }
    // How many times the offscreen layer texture has been (re)created.
    uint64_t layer_creations() const { return layer_creations_; }
    // File reads done by prepare() so far (background, logo, cursor images).
    uint64_t file_reads() const { return file_reads_; }
    const gpu::Gpu& gpu() const { return gpu_; }
    // Problems since the last call, oldest first.
    std::vector<util::Error> take_problems();

private:
    Renderer(gpu::Gpu gpu) : gpu_(std::move(gpu)) {}
    void remove(TexId id) { textures_.erase(id); }
    void problem(util::Error e);
    void text_step(const engine::scene::Frame& frame, std::vector<DrawCall>& target);
    void mask_draws(const engine::scene::Frame& frame, std::vector<DrawCall>& layer);
    void draw_pass(unsigned fbo, uint32_t w, uint32_t h, const std::vector<DrawCall>& draws, size_t first_slot,
                   const float clear[4]);
    // Lays the pieces' coverage into the coverage texture (w × h, cleared
    // within `area` first); false when it cannot be drawn.
    bool draw_coverage(std::span<const MaskPiece> pieces, uint32_t w, uint32_t h, Vec4f area);
    util::Result<Image> load_image(const std::filesystem::path& file);

    gpu::Gpu gpu_;
    std::unique_ptr<text::TextCache> text_cache_;
    std::vector<uint64_t> used_text_keys_;
    std::deque<interop::Wrapped> kept_wrapped_;
    std::optional<std::pair<uint32_t, uint32_t>> layer_size_;
    uint64_t layer_creations_ = 0;
    // Program variants by mode and features, compiled on first use; a
    // variant that failed to build is not tried again.
    std::unordered_map<uint64_t, Program> programs_;
    std::unordered_set<uint64_t> program_failed_;
    const Program* program_for(std::optional<Variant> v);
    unsigned draws_buffer_ = 0;
    size_t draws_capacity_ = 0;  // slots
    size_t slot_bytes_ = kDrawSlot;
    unsigned sampler_ = 0;
    std::unordered_map<TexId, Tex, TexIdHash> textures_;
    std::unordered_map<uint32_t, CursorShape> cursor_shapes_;
    std::pair<double, double> background_size_{0, 0};
    // What prepare() last built, keyed by the resolved file where a file is involved.
    struct PreparedBackground {
        project::model::Background value;
        std::string file_key;  // resolved file identity for images
    };
    std::optional<PreparedBackground> prepared_background_;
    std::optional<std::string> prepared_logo_;  // resolved file identity of the logo, "" for none readable
    bool prepared_logo_set_ = false;
    std::string prepared_cursor_key_;  // package and recorded cursor images the cursor textures came from
    uint64_t file_reads_ = 0;
    std::vector<util::Error> problems_;
    // The mask coverage pass: its program, instance buffer, vertex array,
    // framebuffer and texture, made on first use (the texture at the size of
    // the pass that needs it).
    struct Cover {
        CoverProgram program;
        bool failed = false;
        unsigned vao = 0, vbo = 0, fbo = 0;
        std::shared_ptr<gpu::Texture> texture;
    };
    Cover cover_;
    bool moved_from_ = false;
};

// Premultiplies straight-alpha RGBA bytes in place: c becomes (c × a + 127) / 255.
void premultiply(std::span<uint8_t> rgba);

}  // namespace render
