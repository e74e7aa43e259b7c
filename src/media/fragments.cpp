/*
 * Repairs and measures fragmented movies at the container level. cut_torn_fragment walks the
 * top-level boxes by their size and type fields, remembers the last offset up to which the file is
 * whole, and truncates there. video_packets_ms reads packets without decoding them and takes the
 * span of their timestamps. The two share no state, so a caller who wants a repaired file's length
 * cuts first and measures afterwards.
 */
#include "media/fragments.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstring>

#include "media/asset.h"

namespace media {

namespace {

uint64_t be(const uint8_t* p, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}

}  // namespace

util::Result<FragmentCut> cut_torn_fragment(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    auto sys = [&](int err) { return util::os_error(err).context(fmt::format("repairing {}", path.string())); };
    if (fd < 0) return util::fail(sys(errno));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    const off_t size = ::lseek(fd, 0, SEEK_END);
    if (size < 0) return util::fail(sys(errno));

    FragmentCut cut;
    // at is where the next box starts, good is where the file may be cut. A moof moves at but not
    // good, so a moof whose mdat is torn goes together with it.
    uint64_t at = 0, good = 0;
    bool header = false, moof = false;
    for (;;) {
        std::array<uint8_t, 16> h{};
        if (uint64_t(size) - at < 8) break;
        if (::pread(fd, h.data(), 16, off_t(at)) < 8) break;
        // A 32-bit size of 1 means that the real size follows the type as 64 bits.
        uint64_t len = be(h.data(), 4);
        const std::string type(reinterpret_cast<const char*>(h.data() + 4), 4);
        if (len == 1) {
            if (uint64_t(size) - at < 16) break;
            len = be(h.data() + 8, 8);
        }
        // Compared with the bytes left, because at + len could overflow for a huge 64-bit size.
        if (len < 8 || len > uint64_t(size) - at) break;  // torn (or to the end of the file)
        at += len;
        if (type == "moov") header = true, good = at;
        else if (type == "moof") moof = true;
        else if (type == "mdat" && moof) ++cut.fragments, moof = false, good = at;
        else if (!moof) good = at;  // ftyp, free, mfra ... between fragments
    }
    if (!header) return util::failf("{} is not a movie", path.string());
    if (good < uint64_t(size) && ::ftruncate(fd, off_t(good)) != 0) return util::fail(sys(errno));
    cut.kept = good;
    cut.removed = uint64_t(size) - good;
    return cut;
}

util::Result<double> video_packets_ms(const std::filesystem::path& path) {
    auto asset = TRY(open_asset(path));
    const auto v = asset.tracks(AVMEDIA_TYPE_VIDEO);
    if (v.empty()) return util::failf("no video track in {}", path.string());
    const AVStream* st = asset.fmt->streams[v[0]];
    ff::Packet pkt(av_packet_alloc());
    int64_t first = AV_NOPTS_VALUE, end = AV_NOPTS_VALUE;
    while (av_read_frame(asset.fmt.get(), pkt.get()) >= 0) {
        if (pkt->stream_index == v[0] && pkt->pts != AV_NOPTS_VALUE) {
            if (first == AV_NOPTS_VALUE || pkt->pts < first) first = pkt->pts;
            // Packets come in decode order, so the last one read need not end last.
            const int64_t e = pkt->pts + std::max<int64_t>(pkt->duration, 0);
            if (end == AV_NOPTS_VALUE || e > end) end = e;
        }
        av_packet_unref(pkt.get());
    }
    if (first == AV_NOPTS_VALUE) return 0.0;
    return to_ms(end - first, st->time_base);
}

}  // namespace media
