/*
 * Finds the picture files a style or recording names and keeps the renderer's background, logo and
 * cursor textures in step with them. Names are first resolved to a real file plus a key that
 * changes when the file does. Renderer::prepare builds such a key for each of its three steps,
 * compares it with the one kept from the last call and loads or draws again only on a difference.
 * Failures are reported through problem and do not stop the later steps, except when the GPU
 * context cannot be made current.
 */
#include "render/assets.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>

#include "project/package.h"
#include "render/art.h"
#include "render/compositor.h"

namespace render::assets {

namespace fs = std::filesystem;

namespace {

// The key joins the real path with device, inode, size and modification time, so a file that is
// replaced or edited under the same name gets a new key and is loaded again.
util::Result<Resolved> identify(const fs::path& file) {
    std::error_code ec;
    // Follows links and fails when the file does not exist.
    fs::path canon = fs::canonical(file, ec);
    if (ec) return util::fail(util::os_error(ec.value()).context(fmt::format("reading {}", file.string())));
    struct stat st {};
    if (::stat(canon.c_str(), &st) != 0)
        return util::fail(util::os_error(errno).context(fmt::format("reading {}", file.string())));
    // Refuses folders, pipes and devices before anything tries to read them as a picture.
    if (!S_ISREG(st.st_mode)) return util::failf("{} is not a regular file", file.string());
    return Resolved{canon, fmt::format("{}|{}:{}:{}:{}.{}", canon.string(), st.st_dev, st.st_ino, st.st_size,
                                       st.st_mtim.tv_sec, st.st_mtim.tv_nsec)};
}

// The text in shown is what the error messages quote; for cursors it is the bare name, without the
// folders that were put in front.
util::Result<Resolved> inside(const fs::path& package, const fs::path& relative, const std::string& shown) {
    if (relative.empty() || relative.is_absolute()) return util::failf("{:?} is not a file of the project", shown);
    // Compares whole path parts: a..b.png passes, while x/../y.png is refused even though it would
    // stay inside.
    for (const auto& part : relative)
        if (part == "..") return util::failf("{:?} leaves the project package", shown);
    // A link inside the package must not lead out of it.
    return identify(TRY(project::resolve_inside(package, relative)));
}

}  // namespace

util::Result<Resolved> resolve(const std::string& text, const std::optional<fs::path>& package) {
    if (text.empty()) return util::fail("an empty file name");
    // An absolute path may point anywhere and needs no package. The empty text was turned away
    // above, so front() has a character to read.
    if (text.front() == '/') return identify(fs::path(text));
    if (!package) return util::failf("{:?} is relative but there is no project package", text);
    return inside(*package, fs::path(text), text);
}

// Accepts a bare file name only: a.png passes, sub/a.png does not. A lone .. has no parent path
// and gets through this test, but inside refuses it.
util::Result<Resolved> resolve_cursor(const std::string& file, const fs::path& package) {
    fs::path rel(file);
    if (file.empty() || rel.is_absolute() || rel.has_parent_path())
        return util::failf("{:?} is not a cursor image of the recording", file);
    return inside(package, fs::path("recording") / "cursors" / rel, file);
}

}  // namespace render::assets

namespace render {

namespace fs = std::filesystem;

util::Result<Image> Renderer::load_image(const std::filesystem::path& file) {
    // Counted before decoding, so failed reads are included.
    ++file_reads_;
    auto img = TRY(Image::from_png(file));
    // The picture's size is known only once it is decoded, so this check comes after the read.
    const uint32_t max = gpu_.max_texture_size();
    if (img.width > max || img.height > max)
        return util::failf("{} is {}×{} pixels, larger than the GPU's largest texture of {} pixels", file.string(),
                           img.width, img.height, max);
    return img;
}

// Can be called repeatedly; with nothing changed it touches no texture. Since a key is kept even
// when its load failed, a failure is reported once and not again until the key changes.
void Renderer::prepare(const project::model::Style& style, const project::recording::Recording& recording,
                       const std::optional<std::filesystem::path>& package) {
    using project::model::Background;
    // On failure nothing kept from earlier calls is altered, so the next call compares and tries
    // again.
    if (auto st = gpu_.make_current(); !st) {
        problem(std::move(st).error());
        return;
    }

    // Step 1: background. An image is identified by the file it resolves to,
    // so a renderer reused for another project never keeps a stale picture.
    {
        const auto& bg = style.background;
        // Stays empty for backgrounds that are not pictures; for those the style value alone
        // decides whether something changed.
        std::string key;
        std::optional<assets::Resolved> file;
        util::Error why;
        bool resolved_ok = false;
        if (auto* img = std::get_if<Background::Image>(&bg.v)) {
            auto r = assets::resolve(img->path, package);
            if (r) {
                file = *r;
                key = r->key;
                resolved_ok = true;
            } else {
                // Real keys start with an absolute path, so this prefix cannot match one, and a
                // file that becomes readable later is noticed. The package is included so that the
                // same missing name in another project counts as new.
                key = "unreadable|" + (package ? package->string() : std::string()) + "|" + img->path;
                why = r.error();
            }
        }
        bool same = prepared_background_ && prepared_background_->value == bg && prepared_background_->file_key == key;
        if (!same) {
            // Stored before the load, so a picture that fails is not read again on every call.
            prepared_background_ = PreparedBackground{bg, key};
            if (auto* w = std::get_if<Background::Wallpaper>(&bg.v)) {
                auto img = art::wallpaper(w->id, 1920, 1200);
                if (img) {
                    background_size_ = {double(img->width), double(img->height)};
                    (void)upload(TexId::Background, *img, true);
                } else {
                    problem(std::move(img).error().context("drawing the wallpaper"));
                    // Without this the previous background would stay on show under the new style.
                    remove(TexId::Background);
                }
            } else if (std::holds_alternative<Background::Image>(bg.v)) {
                // The file is set only when resolving worked; otherwise the stored reason becomes
                // the error, so both failures are reported in one place.
                auto img = resolved_ok ? load_image(file->path) : util::Result<Image>(util::fail(why));
                if (img) {
                    background_size_ = {double(img->width), double(img->height)};
                    (void)upload(TexId::Background, *img, true);
                } else {
                    problem(std::move(img).error().context("loading the background picture"));
                    remove(TexId::Background);
                }
            } else {
                remove(TexId::Background);
            }
        }
    }

    // Step 2: brand logo, identified by its resolved file as well.
    {
        const auto& logo = style.brand.logo;
        if (!logo) {
            if (prepared_logo_) {
                prepared_logo_.reset();
                remove(TexId::BrandLogo);
            }
        } else {
            auto r = assets::resolve(*logo, package);
            // Built by the same rule as the background key.
            std::string key = r ? r->key : "unreadable|" + (package ? package->string() : std::string()) + "|" + *logo;
            if (!prepared_logo_ || *prepared_logo_ != key) {
                prepared_logo_ = key;
                auto img = r ? load_image(r->path) : util::Result<Image>(util::fail(r.error()));
                if (img) {
                    (void)upload(TexId::BrandLogo, *img, true);
                } else {
                    problem(std::move(img).error().context("loading the brand logo"));
                    remove(TexId::BrandLogo);
                }
            }
        }
    }

    // Step 3: cursors, rebuilt when the skin, the package or the recording's
    // cursor images change.
    {
        const auto skin = style.cursor.skin;
        // The key lists just what the skin draws from: System uses files, names, hotspots and
        // sizes, Vector the ids and names, and the remaining case the ids alone.
        std::string key = fmt::format("{}|", int(skin));
        if (skin == project::model::CursorSkin::System) {
            std::error_code ec;
            // The weak form accepts a path that does not exist, and the error code keeps it from
            // throwing.
            if (package) key += fs::weakly_canonical(*package, ec).string();
            // The \x01 stands for an absent value, so that it differs from an empty string.
            for (const auto& c : recording.cursors)
                key += fmt::format("|{}:{}:{}:{}:{}:{}:{}", c.id, c.file.value_or("\x01"), c.system.value_or("\x01"),
                                   c.hotspot.first, c.hotspot.second, c.size.first, c.size.second);
        } else if (skin == project::model::CursorSkin::Vector) {
            for (const auto& c : recording.cursors) key += fmt::format("|{}:{}", c.id, c.system.value_or("\x01"));
        } else {
            for (const auto& c : recording.cursors) key += fmt::format("|{}", c.id);
        }
        // A reserved entry in the shape map whose height field holds the skin number, not a size.
        // Without it the shapes count as not prepared.
        auto marker = cursor_shapes_.find(kCursorMarker);
        if (!cursor_shapes_.empty() && marker != cursor_shapes_.end() && marker->second.height == double(int(skin)) &&
            prepared_cursor_key_ == key)
            return;
        cursor_shapes_.clear();
        // Textures go together with the shapes, otherwise those of cursors missing from the new
        // recording would remain.
        std::erase_if(textures_, [](const auto& kv) { return kv.first.tag == TexId::Tag::Cursor; });
        // Keeps a shape only when its texture was uploaded, so the two stay paired. If an id
        // occurs twice, the last one counts.
        auto put = [&](uint32_t id, const art::CursorArt& art) {
            if (upload(TexId::Cursor(id), art.image, true))
                cursor_shapes_[id] = CursorShape{{art.hotspot[0], art.hotspot[1]}, art.height};
            else
                cursor_shapes_.erase(id);
        };
        if (!recording.cursors.empty()) {
            for (const auto& c : recording.cursors) {
                std::optional<std::string_view> name;
                if (c.system) name = *c.system;
                if (skin == project::model::CursorSkin::System) {
                    // Stays empty when there is no package or file, or when loading fails; the
                    // vector cursor for the same name then takes its place. Only a failed load is
                    // reported.
                    std::optional<art::CursorArt> made;
                    if (package && c.file) {
                        auto r = assets::resolve_cursor(*c.file, *package);
                        auto img = r ? load_image(r->path) : util::Result<Image>(util::fail(r.error()));
                        // The drawn height is the recorded height divided by 23, so a cursor 46
                        // high gets 2.0.
                        if (img)
                            made = art::CursorArt{std::move(*img), {c.hotspot.first, c.hotspot.second},
                                                  c.size.second / 23.0};
                        else
                            problem(std::move(img).error().context("loading a recorded cursor image"));
                    }
                    put(c.id, made ? *made : art::vector_cursor(name));
                } else if (skin == project::model::CursorSkin::Vector) {
                    put(c.id, art::vector_cursor(name));
                } else {
                    put(c.id, art::touch_cursor());
                }
            }
        } else {
            // A recording without cursor entries still gets one shape, under id 0: the touch disc
            // for the Touch skin and the arrow for the others.
            put(0, skin == project::model::CursorSkin::Touch ? art::touch_cursor()
                                                              : art::vector_cursor(std::string_view("arrow")));
        }
        // The clear above removed the marker, so it is put back once the cursors are done;
        // otherwise the next call would rebuild them all.
        cursor_shapes_[kCursorMarker] = CursorShape{{0, 0}, double(int(skin))};
        prepared_cursor_key_ = key;
    }
}

}  // namespace render
