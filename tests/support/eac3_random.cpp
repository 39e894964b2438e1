/*
 * Turns a seed and a set of options into random E-AC-3 frames, plus a second stream of the same
 * frames restated for FFmpeg. The stream's layout is fixed once; then each frame is drawn in
 * dependency order: extension, coupling, exponents, allocation, mantissas. Each step reads what
 * the earlier ones left in the per-frame members, so the order cannot be changed freely. Whether a
 * frame fits is found out by building it, and the allocation is redrawn with lower SNR offsets
 * until it does. The functions at the end rewrite a frame description so that state carried from
 * block to block is sent outright.
 */
#include "support/eac3_random.h"

#include <algorithm>
#include <random>
#include <stdexcept>

#include "decoder/eac3_tables.h"
#include "decoder/spectral_extension.h"
#include "support/eac3_enhanced_coupling.h"

namespace ombrel::test {
namespace {

constexpr int fbw_channels[8] = {2, 1, 2, 3, 3, 4, 4, 5};
constexpr int sample_rates[3] = {48000, 44100, 32000};

// One object makes one stream. The random engine, the counters and spx_at_frame_end_ run on from
// frame to frame, while draw_spx and draw_coupling refill the per-frame arrays. All draws share
// one engine, so adding, removing or reordering a draw changes everything after it for the same
// seed.
class generator {
  public:
    generator(std::uint32_t seed, const eac3_random_options& options)
        : rng_(seed), options_(options) {}

    eac3_random_stream stream();

  private:
    // lo must not exceed hi, which the distribution requires; callers bound hi with that in mind.
    // The standard leaves the algorithm of the distributions to the library, so a seed names the
    // same stream only under one library.
    int range(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    // Calls are mostly written as use(tool) && chance(p), so a tool that is switched off also
    // skips its draw and shifts the ones that follow.
    bool use(unsigned tool) const { return !(options_.without & tool); }
    bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng_) < p; }
    template <typename T>
    T pick(const std::vector<T>& v) {
        // v must not be empty: the upper bound would become -1.
        return v[static_cast<std::size_t>(range(0, static_cast<int>(v.size()) - 1))];
    }
    std::vector<std::uint8_t> bytes(int count) {
        std::vector<std::uint8_t> out(static_cast<std::size_t>(count));
        for (auto& b : out) b = static_cast<std::uint8_t>(range(0, 255));
        return out;
    }

    void draw_bsi(eac3_frame_desc& f);
    void draw_spx(eac3_frame_desc& f);
    void draw_frame_tools(eac3_frame_desc& f);
    void draw_coupling(eac3_frame_desc& f);
    void draw_enhanced_coupling_strategy(eac3_block_desc& b, int blk);
    void draw_enhanced_coupling_params(eac3_block_desc& b, int blk);
    void draw_exponents(eac3_frame_desc& f);
    void draw_allocation(eac3_frame_desc& f, int snr_cut);
    void draw_block_misc(eac3_frame_desc& f);
    void draw_mantissas(eac3_frame_desc& f, const eac3_built_frame& built);
    void draw_hybrid_channels(eac3_frame_desc& f, std::array<int, 6>& cplexpstr,
                              std::array<std::array<int, 5>, 6>& chexpstr);
    void draw_hybrid_mantissas(eac3_frame_desc& f, const eac3_block_allocation& a);
    std::vector<int> exponent_walk(int start, std::size_t groups, bool gentle = false);
    std::vector<delta_segment> segments();
    std::vector<delta_segment> coupling_segments(int blk);
    eac3_frame_desc ffmpeg_copy(const eac3_frame_desc& f) const;
    void count(const std::string& what, int n = 1) { counts_[what] += n; }

    std::mt19937 rng_;
    eac3_random_options options_;
    std::map<std::string, int> counts_;

    // Stream-wide choices.
    int acmod_ = 0, lfeon_ = 0, fscod_ = 0, fscod2_ = 0, numblkscod_ = 3, nblks_ = 6;
    int nfchans_ = 2;
    bool dither_ = false;
    int snr_strategy_ = 0;
    bool spx_ = false, spx_noise_ = false;

    // Per frame, filled by draw_spx for draw_coupling and draw_exponents.
    std::array<bool, 6> spx_inu_{}, spx_moved_{};
    // Bit ch is set while channel ch is extended, bit 0 being the first channel; chincpl_ below is
    // laid out the same way.
    std::array<unsigned, 6> chinspx_{};
    std::array<int, 6> spx_begin_{};  // first extended bin
    bool spx_at_frame_end_ = false;   // the previous frame's last block extends
    std::array<std::array<double, 5>, 6> spx_gain_{};  // see eac3_random_stream

    // Per frame, filled by draw_coupling for draw_exponents.
    std::array<bool, 6> cpl_new_{};                     // a new coupling strategy in this block
    std::array<std::array<bool, 5>, 6> ch_must_new_{};  // channel needs new exponents
    std::array<int, 6> cplinu_{};
    std::array<unsigned, 6> chincpl_{};
    // Bins, with the end exclusive, and the number of bands after merging. These three are not
    // cleared between frames, so they mean something only in blocks where cplinu_ is set.
    std::array<int, 6> cpl_start_{}, cpl_end_{}, ncplbnd_{};
};

// A gentle walk changes seldom and by one step: its bins lie at a like
// height over their mask, so that a whole channel gets similar allocations.
std::vector<int> generator::exponent_walk(int start, std::size_t groups, bool gentle) {
    std::vector<int> out;
    int value = start;
    const int step = gentle ? 1 : 2;
    for (std::size_t g = 0; g < groups; ++g) {
        int d[3];
        for (int& delta : d) {
            // The bounds keep the running exponent within 0 to 24. At value 23 a normal step is
            // cut to -2..1, and at value 1 to -1..2.
            const int lo = std::max(-step, -value), hi = std::min(step, 24 - value);
            delta = gentle && chance(0.8) ? 0 : range(lo, hi);
            value += delta;
        }
        out.push_back(exponent_group(d[0], d[1], d[2]));
    }
    return out;
}

// Offset and length are each bounded by what is left up to band 49, so the sum cannot run past the
// last band. Once band 49 is reached, the remaining segments come out with offset 0 and length 0.
std::vector<delta_segment> generator::segments() {
    std::vector<delta_segment> segs(static_cast<std::size_t>(range(1, 8)));
    int band = 0;
    for (auto& s : segs) {
        // Every segment starts inside the 50 bands.
        s.deltoffst = range(0, std::min(31, 49 - band));
        band += s.deltoffst;
        s.deltlen = range(0, std::min(15, 49 - band));
        band += s.deltlen;
        s.deltba = range(0, 7);
    }
    count("delta_segments", static_cast<int>(segs.size()));
    return segs;
}

// The coupling channel's segments count from band 0 too, so they mostly
// start past it: inside the coupling range, reached past band 31 by a first
// segment of length 0. At times they fall anywhere, partly outside it.
// The frame as FFmpeg is to read it (see with_explicit_block_state), with
// its layout of per-block SNR offsets where only block 0 sends them.
eac3_frame_desc generator::ffmpeg_copy(const eac3_frame_desc& f) const {
    // The inner call has to come first. It turns the coupling segments into ones counted from the
    // first coupled band and fills in gains where a block sent none; the outer call then
    // overwrites the later blocks with block 0's values, already in that form. The other way
    // round, the filled-in gains would replace block 0's.
    eac3_frame_desc copy = with_steady_hybrid_coupling(with_explicit_block_state(f));
    copy.snroffste_in_block0 = !options_.later_snr_offsets && f.snroffststr != 0;
    return copy;
}

std::vector<delta_segment> generator::coupling_segments(int blk) {
    if (chance(0.25)) return segments();
    // Both bands come from bins in the coupling range. The last coupled bin is cpl_end_ - 1, so
    // adding 1 to its band gives an exclusive end.
    const int first = band_of_bin(cpl_start_[blk]);
    const int end = band_of_bin(cpl_end_[blk] - 1) + 1;
    std::vector<delta_segment> segs;
    int band = 0;
    const int start = first + range(0, end - first - 1);
    // An offset field reaches 31 at most, so a farther start takes two segments: for start 40 the
    // first has offset 31 and length 0, and the next one has offset 9.
    if (start > 31) {
        segs.push_back({31, 0, range(0, 7)});
        band = 31;
    }
    // With the lead-in segment above, seven makes eight, the same limit as in segments().
    const int wanted = range(1, 7);
    for (int i = 0; i < wanted && band < end; ++i) {
        delta_segment seg;
        // The first offset leads exactly to the chosen start. Later ones stop at end - 1, so that
        // every segment begins inside the coupling range; the loop condition keeps that bound from
        // going negative.
        seg.deltoffst = i == 0 ? start - band : range(0, std::min(31, end - 1 - band));
        band += seg.deltoffst;
        seg.deltlen = range(0, std::min(15, end - band));
        band += seg.deltlen;
        seg.deltba = range(0, 7);
        segs.push_back(seg);
    }
    return segs;
}

// Fills the header fields from the stream-wide choices, which stay the same in every frame, and
// draws the rest anew for each frame. Only 1+1 (acmod 0) gets the second dialnorm and compr, one
// set per programme.
void generator::draw_bsi(eac3_frame_desc& f) {
    f.strmtyp = use(EAC3_CONVERTED) && chance(0.15) ? 2 : 0;
    f.substreamid = 0;
    f.fscod = fscod_;
    f.fscod2 = fscod2_;
    f.numblkscod = numblkscod_;
    f.acmod = acmod_;
    f.lfeon = lfeon_;
    f.bsid = chance(0.8) ? 16 : range(12, 15);
    f.dialnorm = range(1, 31);
    if (chance(0.3)) f.compr = range(0, 255);
    if (acmod_ == 0) {
        f.dialnorm2 = range(1, 31);
        if (chance(0.3)) f.compr2 = range(0, 255);
    }
    if (use(EAC3_MIXING_METADATA) && chance(0.3)) {
        count("mixmdate");
        eac3_mixing_metadata m;
        m.dmixmod = range(0, 3);
        m.ltrtcmixlev = range(0, 7);
        m.lorocmixlev = range(0, 7);
        m.ltrtsurmixlev = range(0, 7);
        m.lorosurmixlev = range(0, 7);
        if (chance(0.5)) m.lfemixlevcod = range(0, 31);
        if (chance(0.5)) m.pgmscl = range(0, 63);
        if (chance(0.5)) m.pgmscl2 = range(0, 63);
        if (chance(0.5)) m.extpgmscl = range(0, 63);
        m.mixdef = range(0, 3);
        m.premixcmpsel = range(0, 1);
        m.drcsrc = range(0, 1);
        m.premixcmpscl = range(0, 7);
        m.mixdata12 = range(0, 4095);
        m.mixdata = bytes(range(2, 12));
        if (chance(0.5)) m.pan = eac3_pan_info{range(0, 255), range(0, 63)};
        if (chance(0.5)) m.pan2 = eac3_pan_info{range(0, 255), range(0, 63)};
        m.frmmixcfginfoe = chance(0.5);
        for (auto& c : m.blkmixcfginfo)
            if (chance(0.5)) c = range(0, 31);
        f.mixmdat = m;
    }
    if (use(EAC3_INFO_METADATA) && chance(0.3)) {
        count("infomdate");
        eac3_info_metadata m;
        m.bsmod = range(0, 7);
        m.copyrightb = range(0, 1);
        m.origbs = range(0, 1);
        // Surround-encoded 2/0 (dsurmod 2) changes the delivered layout, and
        // a stream's layout stays the same from frame to frame here.
        m.dsurmod = pick(std::vector<int>{0, 1, 3});
        m.dheadphonmod = range(0, 3);
        m.dsurexmod = range(0, 3);
        if (chance(0.5)) m.audprodi = eac3_production_info{range(0, 31), range(0, 3), range(0, 1)};
        if (chance(0.5)) m.audprodi2 = eac3_production_info{range(0, 31), range(0, 3), range(0, 1)};
        m.sourcefscod = range(0, 1);
        f.infomdat = m;
    }
    f.convsync = use(EAC3_CONVERTER_FIELDS) ? range(0, 1) : 0;
    // A converted frame of six blocks always carries this field. With fewer blocks a flag says
    // whether it follows, so it is left out at times.
    if (f.strmtyp == 2 && (nblks_ == 6 || chance(0.5))) f.frmsizecod = range(0, 37);
    if (use(EAC3_ADDBSI) && chance(0.2)) {
        count("addbsie");
        f.addbsi = bytes(range(1, 8));
    }
    f.encinfo = range(0, 1);
}

namespace {

// Sum over the extension's bands of coordinate times band size.
double extension_gain(const spx_coords& c, const std::vector<int>& sizes, int begin, int end) {
    double sum = 0.0;
    int bin = begin;
    for (std::size_t b = 0; b < sizes.size() && b < c.bands.size(); ++b) {
        const auto& [exp, mant] = c.bands[b];
        // The blend varies over the bins, so each band is taken at its centre: a band of 24 bins
        // that begins at bin 25 is evaluated at bin 37 and weighted by 24.
        sum += sizes[b] * spx_gain(static_cast<unsigned>(c.mstrspxco), static_cast<unsigned>(exp),
                                   static_cast<unsigned>(mant), static_cast<unsigned>(c.spxblnd),
                                   bin + sizes[b] / 2, end)
                              .signal;
        bin += sizes[b];
    }
    return sum;
}

}  // namespace

// Works through the blocks in order and records what is in force in each one, whether sent there
// or carried over from the block before. The arrays are cleared even for a stream without the
// extension, because draw_coupling and draw_exponents read them in any case.
void generator::draw_spx(eac3_frame_desc& f) {
    for (auto& g : spx_gain_) g.fill(0.0);
    spx_inu_.fill(false);
    spx_moved_.fill(false);
    chinspx_.fill(0);
    spx_begin_.fill(0);
    if (!spx_) return;
    // The band structure in force, by absolute sub-band. It starts from the default in each frame,
    // and an accepted strategy overwrites only the sub-bands it covers.
    std::array<int, 17> structure{};
    for (int sb = 0; sb < 17; ++sb) structure[sb] = eac3_default_spx_band_struct(sb);
    int nbands = 0;
    // The strategy in force: band sizes, end bin, each channel's gain.
    std::vector<int> sizes;
    int spx_end = 0;
    std::array<double, 5> gain{};
    int begf_in_force = 0, endf_in_force = 0;
    // Some six-block frames keep block 0's strategy throughout, which lets
    // extended channels (and the coupling channel) take the hybrid transform.
    const bool steady = nblks_ == 6 && use(EAC3_HYBRID) && chance(0.4);
    for (int blk = 0; blk < nblks_; ++blk) {
        eac3_block_desc& b = f.blocks[blk];
        b.spxstre = blk == 0 || (!steady && chance(0.3));
        const bool was = blk > 0 && spx_inu_[blk - 1];
        const unsigned was_channels = blk > 0 ? chinspx_[blk - 1] : 0;
        const int was_begin = blk > 0 ? spx_begin_[blk - 1] : 0;
        if (!b.spxstre) {
            spx_inu_[blk] = was;
            chinspx_[blk] = was_channels;
            spx_begin_[blk] = was_begin;
        } else {
            // FFmpeg keeps whether a channel's coordinates were sent from the
            // frame before until a block 0 uses the extension, so a frame
            // after one that ends extended starts extended here.
            b.spxinu = (blk == 0 && spx_at_frame_end_) || chance(0.85);
            spx_inu_[blk] = b.spxinu;
            // At times a later strategy keeps the range and bands in force
            // (changing the copy start or the channels), and channels that
            // stay extended may keep their coordinates across it.
            const bool keep_range = blk > 0 && was && options_.spx_kept_range_share > 0 &&
                                    chance(options_.spx_kept_range_share);
            if (b.spxinu) {
                count("spx_strategy");
                // A lower bound of 0 now and then gives an extension that is in use with no
                // channel extended. Mono has one channel to extend and always does.
                b.chinspx =
                    acmod_ == 1
                        ? 1u
                        : static_cast<unsigned>(range(chance(0.05) ? 0 : 1, (1 << nfchans_) - 1));
                int first = 0, last = 0, blend_floor = 0;
                // Without noise the blend must cover the last band's centre.
                do {
                    b.spxbegf = keep_range ? begf_in_force : range(0, 7);
                    b.spxendf = keep_range ? endf_in_force : range(0, 7);
                    first = eac3_spx_begin_subband(b.spxbegf);
                    last = eac3_spx_end_subband(b.spxendf);
                    // Here continue goes on to the loop's condition, which is true, so the range
                    // is drawn again. A kept range cannot loop for ever: it was accepted before
                    // with the same structure and passes both tests again.
                    if (first >= last) continue;
                    b.spxbndstrc.reset();
                    // FFmpeg loads the default structure only in a block 0
                    // that uses the extension, so a frame whose block 0 does
                    // not sends the structure with every later strategy.
                    if (keep_range) {
                        // The structure in force is sent again bit for bit, so the bands, and with
                        // them any kept coordinates, still match.
                        if (!spx_inu_[0]) {
                            unsigned strc = 0;
                            for (int sb = first + 1; sb < last; ++sb)
                                strc |= static_cast<unsigned>(structure[sb]) << (sb - first - 1);
                            b.spxbndstrc = strc;
                        }
                    } else if (chance(0.6) || (blk > 0 && !spx_inu_[0])) {
                        // Bit 0 belongs to sub-band first + 1, since the first sub-band always
                        // opens a band and needs no bit. A set bit merges its sub-band into the
                        // band before it.
                        unsigned strc = 0;
                        for (int sb = first + 1; sb < last; ++sb)
                            if (chance(0.4)) strc |= 1u << (sb - first - 1);
                        b.spxbndstrc = strc;
                    } else {
                        count("spx_default_bands");
                    }
                    // The candidate is kept apart until the range is accepted; a rejected draw
                    // would otherwise leave its bits in the structure for later blocks.
                    std::array<int, 17> next = structure;
                    if (b.spxbndstrc)
                        for (int sb = first + 1; sb < last; ++sb)
                            next[sb] = static_cast<int>((*b.spxbndstrc >> (sb - first - 1)) & 1u);
                    int last_band_start = first;
                    nbands = 0;
                    sizes.clear();
                    // Every sub-band holds 12 bins. With first 2, last 5 and only sub-band 3
                    // merged, sub-bands 2 and 3 make a band of 24 bins and sub-band 4 one of 12,
                    // so nbands is 2.
                    for (int sb = first; sb < last; ++sb) {
                        if (sb == first || !next[sb]) {
                            ++nbands, last_band_start = sb;
                            sizes.push_back(12);
                        } else {
                            sizes.back() += 12;
                        }
                    }
                    const int end = 25 + 12 * last;
                    const int centre = (25 + 12 * last_band_start + end) / 2;
                    // The smallest blend code whose 32nds of the end bin reach the last band's
                    // centre, rounded up. With last 17 the end is 229: a last band of one sub-band
                    // has its centre at 223 and would need code 32, so the draw is rejected, while
                    // a last band of two has it at 217 and needs 31.
                    blend_floor = (32 * centre + end - 1) / end;
                    if (!spx_noise_ && blend_floor > 31) continue;
                    structure = next;
                    break;
                } while (true);
                // The copy starts below the first extended sub-band, so there is at least one
                // sub-band to copy from.
                b.spxstrtf = range(0, std::min(3, first - 1));
                count("spxbegf" + std::to_string(b.spxbegf));
                count("spxendf" + std::to_string(b.spxendf));
                chinspx_[blk] = b.chinspx;
                spx_begin_[blk] = 25 + 12 * first;
                spx_end = 25 + 12 * last;
                begf_in_force = b.spxbegf;
                endf_in_force = b.spxendf;
                // A new range comes with new coordinates.
                for (int ch = 0; ch < nfchans_; ++ch) {
                    spx_coords& c = b.spxco[ch];
                    const bool stays = ((was_channels & b.chinspx) >> ch) & 1u;
                    // Old coordinates fit only if the band count is unchanged and the channel was
                    // extended just before. gain[ch] is left alone as well, because the
                    // coordinates, sizes and range it was computed from still hold.
                    if (keep_range && stays && chance(0.5)) {
                        c.spxcoe = false;
                        count("spx_coords_kept");
                        continue;
                    }
                    c.spxcoe = true;
                    c.spxblnd = spx_noise_ ? range(0, 31) : range(blend_floor, 31);
                    c.mstrspxco = range(0, 3);
                    c.bands.clear();
                    for (int band = 0; band < nbands; ++band)
                        c.bands.push_back({range(0, 15), range(0, 3)});
                    gain[ch] = extension_gain(c, sizes, spx_begin_[blk], spx_end);
                }
            }
        }
        // Set where the extension starts, stops or begins at another bin. draw_coupling uses it to
        // send a new coupling strategy, as the coupling range ends where the extension begins.
        spx_moved_[blk] = blk > 0 && (spx_inu_[blk] != was || spx_begin_[blk] != was_begin);
        if (!spx_inu_[blk]) continue;
        count("blocks_spx");
        // Without a new strategy a channel may send new coordinates or go on with the old ones,
        // and then its gain stays too. The largest blend code satisfies every floor accepted
        // above, so the floor itself need not be remembered.
        if (!b.spxstre) {
            for (int ch = 0; ch < nfchans_; ++ch) {
                spx_coords& c = b.spxco[ch];
                c.spxcoe = chance(0.5);
                if (!c.spxcoe) continue;
                count("spx_coords");
                // The last band's centre sits where the strategy put it.
                c.spxblnd = spx_noise_ ? range(0, 31) : 31;
                c.mstrspxco = range(0, 3);
                c.bands.clear();
                for (int band = 0; band < nbands; ++band)
                    c.bands.push_back({range(0, 15), range(0, 3)});
                gain[ch] = extension_gain(c, sizes, spx_begin_[blk], spx_end);
            }
        }
        // Gains are recorded only for extended channels; the others keep the 0 set at the start,
        // even if coordinates were drawn for them.
        for (int ch = 0; ch < nfchans_; ++ch)
            if ((chinspx_[blk] >> ch) & 1u) spx_gain_[blk][ch] = gain[ch];
    }
    spx_at_frame_end_ = spx_inu_[nblks_ - 1];
}

// Either tool may be switched on with no channel using it, since each channel is drawn separately.
// The attenuation is tied to the stream having the extension, not to the extension being in use in
// this frame.
void generator::draw_frame_tools(eac3_frame_desc& f) {
    if (use(EAC3_TRANSIENT) && chance(0.2)) {
        count("transproce");
        f.transproce = 1;
        for (int ch = 0; ch < nfchans_; ++ch)
            if (chance(0.5)) f.transproc[ch] = eac3_transient{range(0, 1023), range(0, 255)};
    }
    if (spx_ && chance(0.4)) {
        count("spxattene");
        f.spxattene = 1;
        for (int ch = 0; ch < nfchans_; ++ch)
            if (chance(0.6)) f.spxattencod[ch] = range(0, 31);
    }
}

// Decides block by block whether coupling runs, over which channels and bins, and with which
// coordinates. It needs the results of draw_spx for the upper end of the range, and it leaves
// ch_must_new_ and cpl_new_ for draw_exponents, which may reuse exponents only where these are
// false.
void generator::draw_coupling(eac3_frame_desc& f) {
    cplinu_.fill(0);
    chincpl_.fill(0);
    cpl_new_.fill(false);
    bool was_in_use = false, steady = false;
    unsigned was_chincpl = 0;
    int was_start = -1;
    for (int blk = 0; blk < nblks_; ++blk) {
        eac3_block_desc& b = f.blocks[blk];
        if (acmod_ > 1) {
            // Coupling that goes on where the extension moves ends anew. Some
            // six-block frames couple throughout with one strategy, as a
            // coupling channel under the hybrid transform needs.
            if (blk == 0)
                steady = nblks_ == 6 && use(EAC3_HYBRID) && use(EAC3_COUPLING) && chance(0.15);
            // spx_moved_ is false in block 0, so the block before it is never read.
            const bool moved = spx_moved_[blk] && cplinu_[blk - 1];
            f.cplstre[blk] = blk == 0 || moved ? 1 : !steady && chance(0.35);
            // With a non-zero SNR strategy a block where coupling starts has to send offsets (see
            // draw_allocation). If later blocks may not send any, coupling can only start in block
            // 0 or go on from the block before.
            const bool may_start =
                blk == 0 || cplinu_[blk - 1] || snr_strategy_ == 0 || options_.later_snr_offsets;
            if (f.cplstre[blk])
                f.cplinu[blk] = use(EAC3_COUPLING) && (steady || chance(0.6)) && may_start;
        }
        const bool stre = acmod_ > 1 && f.cplstre[blk];
        // Without a strategy the previous block's state goes on. In block 0 that can only happen
        // for mono and 1+1, which have no coupling.
        cplinu_[blk] = stre ? f.cplinu[blk] : (blk ? cplinu_[blk - 1] : 0);
        if (stre && cplinu_[blk]) {
            count("cpl_strategy");
            cpl_new_[blk] = true;
            if (acmod_ == 2) {
                b.chincpl = 3;
                b.phsflginu = range(0, 1);
            } else {
                // Coupling needs at least two channels. In 2/0 that means both, so the mask is not
                // drawn there.
                do {
                    b.chincpl = static_cast<unsigned>(range(1, (1 << nfchans_) - 1));
                } while (__builtin_popcount(b.chincpl) < 2);
            }
            int nsub = 0;
            if (spx_inu_[blk]) {
                // Coupling ends where the extension begins (cplendf is not sent).
                count("cpl_with_spx");
                // The last sub-band that still lies below the extension. If that begins at bin 61
                // the limit is 1: cplbegf 0 gives two sub-bands, bins 37 to 60, and cplbegf 1
                // gives one, bins 49 to 60.
                const int limit = (spx_begin_[blk] - 37) / 12 - 1;
                do {
                    b.cplbegf = range(0, std::min(12, limit));
                } while (options_.ecpl_twin && !ecpl_has_begin(b.cplbegf));
                nsub = limit + 1 - b.cplbegf;
            } else {
                do {
                    b.cplbegf = range(0, 12);
                } while (options_.ecpl_twin && !ecpl_has_begin(b.cplbegf));
                // The end may be coded up to two below the begin and still leave a sub-band:
                // cplbegf 5 with cplendf 3 gives 3 + 3 - 5 = 1.
                b.cplendf = range(std::max(0, b.cplbegf - 2), 15);
                nsub = 3 + b.cplendf - b.cplbegf;
            }
            int joined = 0;
            // The structure is left out only in block 0, where the default applies. Later
            // strategies send their own, so the band count here never depends on an earlier
            // structure. Each merged sub-band lowers the number of bands by one.
            if (blk == 0 && chance(0.5)) {
                count("cpl_default_bands");
                for (int s = 0; s < nsub - 1; ++s)
                    joined += eac3_default_cpl_band_struct(b.cplbegf + 1 + s);
            } else {
                unsigned strc = 0;
                for (int s = 0; s < nsub - 1; ++s) {
                    // Sub-band n here is n + 4 on the enhanced grid.
                    if (options_.ecpl_twin &&
                        b.cplbegf + 1 + s + 4 < enhanced_coupling_first_mergeable)
                        continue;
                    if (chance(0.4)) strc |= 1u << s, ++joined;
                }
                b.cplbndstrc = strc;
            }
            chincpl_[blk] = b.chincpl;
            cpl_start_[blk] = 37 + 12 * b.cplbegf;
            cpl_end_[blk] = cpl_start_[blk] + 12 * nsub;
            ncplbnd_[blk] = nsub - joined;
            // Enhanced coupling has its own sub-band grid, so this replaces the range and band
            // count set just above. It must run before the exponents are considered below, since
            // they end at cpl_start_.
            if (options_.ecpl) draw_enhanced_coupling_strategy(b, blk);
        } else if (cplinu_[blk]) {
            chincpl_[blk] = chincpl_[blk - 1];
            cpl_start_[blk] = cpl_start_[blk - 1];
            cpl_end_[blk] = cpl_end_[blk - 1];
            ncplbnd_[blk] = ncplbnd_[blk - 1];
        }
        if (cplinu_[blk]) count("blocks_coupled");
        if (spx_inu_[blk] && !cplinu_[blk]) count("spx_without_cpl");

        // Channels whose bandwidth changes need new exponents.
        for (int ch = 0; ch < nfchans_; ++ch) {
            const bool was = was_in_use && ((was_chincpl >> ch) & 1u);
            const bool is = cplinu_[blk] && ((chincpl_[blk] >> ch) & 1u);
            const bool in_spx = spx_inu_[blk] && ((chinspx_[blk] >> ch) & 1u);
            const bool was_spx = blk > 0 && spx_inu_[blk - 1] && ((chinspx_[blk - 1] >> ch) & 1u);
            // A coupled channel's own exponents stop where coupling begins, so a moved start
            // counts but a moved end does not. The test for block 0 comes first and keeps the last
            // comparison from reading a block before it.
            ch_must_new_[blk][ch] = blk == 0 || was != is || (is && cpl_start_[blk] != was_start) ||
                                    in_spx != was_spx ||
                                    (in_spx && spx_begin_[blk] != spx_begin_[blk - 1]);
        }
        was_in_use = cplinu_[blk];
        was_chincpl = chincpl_[blk];
        was_start = cpl_start_[blk];

        if (cplinu_[blk] && options_.ecpl) {
            draw_enhanced_coupling_params(b, blk);
        } else if (cplinu_[blk]) {
            for (int ch = 0; ch < nfchans_; ++ch) {
                if (!((chincpl_[blk] >> ch) & 1u)) continue;
                coupling_coords& c = b.cplco[ch];
                // A new strategy may change the bands, so every coupled channel then sends
                // coordinates. Otherwise it may go on with the old ones.
                c.cplcoe = cpl_new_[blk] || chance(0.5);
                c.mstrcplco = range(0, 3);
                c.bands.clear();
                for (int band = 0; band < ncplbnd_[blk]; ++band) {
                    std::array<int, 2> co;
                    // For a twin, coordinates are redrawn until they have an exact counterpart
                    // among the enhanced coupling amplitudes; a negative result means there is
                    // none.
                    do {
                        co = {range(0, 15), range(0, 15)};
                    } while (options_.ecpl_twin &&
                             ecpl_amplitude_code(c.mstrcplco, co[0], co[1]) < 0);
                    c.bands.push_back(co);
                }
            }
            b.phsflg = static_cast<unsigned>(range(0, 0xFFFF));
        }
        if (acmod_ == 2) {
            b.rematstr = chance(0.5);
            b.rematflg = use(EAC3_REMATRIX) ? static_cast<unsigned>(range(0, 15)) : 0;
            if (blk == 0 || b.rematstr) {
                count("remat");
                // The extension's start sets the band count where coupling is off.
                if (spx_inu_[blk] && !cplinu_[blk])
                    count(spx_begin_[blk] <= 61 ? "remat_spx_3_bands" : "remat_spx_4_bands");
            }
        }
    }
}

void generator::draw_enhanced_coupling_strategy(eac3_block_desc& b, int blk) {
    count("ecpl_strategy");
    eac3_ecpl_strategy e;
    // Under spectral extension the range ends where the extension begins.
    const int spx_end = spx_inu_[blk] ? enhanced_coupling_subband_of_bin(spx_begin_[blk]) : 23;
    int begin;
    do {
        e.ecplbegf = range(0, 15);
        begin = enhanced_coupling_begin_subband(e.ecplbegf);
    } while (begin >= spx_end);
    // The lower bound makes the end lie at least one sub-band past the begin. Under the extension
    // the drawn value does not set the end, which is then spx_end.
    e.ecplendf = range(std::max(0, begin + 1 - enhanced_coupling_end_offset), 15);
    const int end = spx_inu_[blk] ? spx_end : e.ecplendf + enhanced_coupling_end_offset;
    if (begin < 4) count("ecpl_below_37");
    int joined = 0;
    if (chance(0.3)) {
        for (int sb = begin + 1; sb < end; ++sb)
            joined += default_enhanced_coupling_band_structure[sb];
    } else {
        // Bit 0 belongs to the sub-band after the first. Sub-bands below
        // enhanced_coupling_first_mergeable keep a 0 bit and are not counted as joined.
        unsigned strc = 0;
        for (int sb = std::max(begin + 1, enhanced_coupling_first_mergeable); sb < end; ++sb)
            if (chance(0.4)) strc |= 1u << (sb - begin - 1), ++joined;
        e.ecplbndstrc = strc;
    }
    b.ecpl = e;
    cpl_start_[blk] = enhanced_coupling_subband_start[begin];
    cpl_end_[blk] = enhanced_coupling_subband_start[end];
    ncplbnd_[blk] = end - begin - joined;
}

// Runs after the strategy for the block is settled, because ncplbnd_ gives the length of each
// list. Both parameter sets are sent with a new strategy and at random after that; chaos is 0 in
// every band.
void generator::draw_enhanced_coupling_params(eac3_block_desc& b, int blk) {
    const std::size_t bands = static_cast<std::size_t>(ncplbnd_[blk]);
    for (int ch = 0; ch < nfchans_; ++ch) {
        if (!((chincpl_[blk] >> ch) & 1u)) continue;
        eac3_ecpl_channel& c = b.ecpl_params.channel[ch];
        c.param1e = cpl_new_[blk] || chance(0.5);
        c.param2e = cpl_new_[blk] || chance(0.5);
        c.amplitude.clear();
        c.angle.clear();
        c.chaos.assign(bands, 0);
        for (std::size_t band = 0; band < bands; ++band) {
            c.amplitude.push_back(range(0, 31));
            c.angle.push_back(chance(0.3) ? 32 : 0);
        }
    }
}

// Draws the strategies first, lets draw_hybrid_channels rewrite them, and only then draws
// exponents for the blocks that send new ones. Needs the results of draw_spx and draw_coupling for
// the bandwidths.
void generator::draw_exponents(eac3_frame_desc& f) {
    // Strategies first: per block, or one frame code per channel.
    std::array<int, 6> cplexpstr{};
    std::array<std::array<int, 5>, 6> chexpstr{};
    f.expstre = nblks_ == 6 && use(EAC3_FRAME_EXPSTR) ? chance(0.5) : 1;
    count(f.expstre ? "expstre1" : "expstre0");
    if (f.expstre) {
        for (int blk = 0; blk < nblks_; ++blk) {
            cplexpstr[blk] = cpl_new_[blk] ? range(1, 3) : (chance(0.5) ? 0 : range(1, 3));
            for (int ch = 0; ch < nfchans_; ++ch)
                chexpstr[blk][ch] =
                    ch_must_new_[blk][ch] ? range(1, 3) : (chance(0.5) ? 0 : range(1, 3));
        }
    } else {
        // Collects the frame codes that send new exponents in every block that needs them; in the
        // other blocks a code may do either. For a channel that needs them in blocks 0 and 3, a
        // code that reuses in block 3 is dropped.
        auto row_for = [&](auto needs_new) {
            std::vector<int> rows;
            for (int code = 0; code < 32; ++code) {
                bool ok = true;
                for (int blk = 0; blk < 6; ++blk)
                    if (needs_new(blk) && !eac3_frame_exponent_strategy(code, blk)) ok = false;
                if (ok) rows.push_back(code);
            }
            return pick(rows);
        };
        f.frmcplexpstr = row_for([&](int blk) { return cpl_new_[blk]; });
        for (int ch = 0; ch < nfchans_; ++ch)
            f.frmchexpstr[ch] = row_for([&](int blk) { return ch_must_new_[blk][ch]; });
        for (int blk = 0; blk < 6; ++blk) {
            cplexpstr[blk] = eac3_frame_exponent_strategy(f.frmcplexpstr, blk);
            for (int ch = 0; ch < nfchans_; ++ch)
                chexpstr[blk][ch] = eac3_frame_exponent_strategy(f.frmchexpstr[ch], blk);
        }
    }
    // Has to run before the strategies are copied into the blocks below, since it clears those
    // after block 0 for channels under the hybrid transform.
    draw_hybrid_channels(f, cplexpstr, chexpstr);
    // Only independent frames have this field. With six blocks it is always sent, with fewer a
    // flag says whether it follows.
    if (f.strmtyp == 0 && (nblks_ == 6 || (use(EAC3_CONVERTER_FIELDS) && chance(0.5)))) {
        std::array<int, 5> conv{};
        for (int& c : conv) c = range(0, 31);
        f.convexpstr = conv;
    }

    std::array<int, 5> endmant{};
    for (int blk = 0; blk < nblks_; ++blk) {
        eac3_block_desc& b = f.blocks[blk];
        b.cplexpstr = cplexpstr[blk];
        b.chexpstr = chexpstr[blk];
        if (cplinu_[blk] && cplexpstr[blk]) {
            const bool gentle = f.cplahtinu && chance(0.7);
            b.cplabsexp = gentle ? range(0, 4) : range(0, 12);
            // A group codes three differences, each for one, two or four bins, so strategies 1, 2
            // and 3 take 3, 6 and 12 bins a group. A range of 24 bins under strategy 2 has 24 / 6
            // = 4 groups. The walk starts at twice cplabsexp, which is sent halved.
            const int g = 3 << (cplexpstr[blk] - 1);
            b.cpl_exp_groups = exponent_walk(
                2 * b.cplabsexp, static_cast<std::size_t>((cpl_end_[blk] - cpl_start_[blk]) / g),
                gentle);
        }
        for (int ch = 0; ch < nfchans_; ++ch) {
            const int strategy = chexpstr[blk][ch];
            if (!strategy) continue;
            count("chexpstr" + std::to_string(strategy));
            const bool coupled = cplinu_[blk] && ((chincpl_[blk] >> ch) & 1u);
            // Coupling is tested before the extension because it begins lower: a channel in both
            // codes its own bins only up to the coupling start. A channel in neither has a
            // bandwidth code, and code 60 gives the full 73 + 180 = 253 bins.
            if (coupled) {
                endmant[ch] = cpl_start_[blk];
            } else if (spx_inu_[blk] && ((chinspx_[blk] >> ch) & 1u)) {
                endmant[ch] = spx_begin_[blk];
            } else {
                b.chbwcod[ch] = chance(0.2) ? 60 : range(0, 60);
                endmant[ch] = 73 + 3 * b.chbwcod[ch];
            }
            // Channels under the hybrid transform mostly walk gently, so that
            // their bins carry mantissas throughout (see draw_allocation).
            const bool gentle = ((f.chahtinu >> ch) & 1u) && chance(0.7);
            b.absexp[ch] = gentle ? range(0, 8) : range(0, 15);
            b.exp_groups[ch] = exponent_walk(
                b.absexp[ch], static_cast<std::size_t>(fbw_exponent_groups(strategy, endmant[ch])),
                gentle);
            b.gainrng[ch] = range(0, 3);
        }
        if (lfeon_) {
            // Under the hybrid transform the LFE, like the other channels, sends its exponents in
            // block 0 only.
            b.lfeexpstr = blk == 0 || (!f.lfeahtinu && chance(0.3));
            if (b.lfeexpstr) {
                b.lfe_absexp = range(0, 15);
                // The LFE has seven bins: the absolute exponent and two groups of three.
                b.lfe_exp_groups = exponent_walk(b.lfe_absexp, 2);
            }
        }
    }
}

// Six-block frames may put channels under the hybrid transform: their
// exponents are then sent in block 0 only, which the strategies drawn so far
// allow where coupling does not change after block 0.
void generator::draw_hybrid_channels(eac3_frame_desc& f, std::array<int, 6>& cplexpstr,
                                     std::array<std::array<int, 5>, 6>& chexpstr) {
    // Returning here leaves all hybrid flags unset, so the strategies stay as drawn. Streams with
    // enhanced coupling, and the twins made to match them, never use the transform.
    if (nblks_ != 6 || !use(EAC3_HYBRID) || options_.ecpl_twin || options_.ecpl || !chance(0.5))
        return;
    f.ahte = 1;
    count("ahte");
    auto only_block_0 = [](int blk) { return blk == 0 ? 1 : 0; };
    for (int ch = 0; ch < nfchans_; ++ch) {
        bool fixed = true;
        for (int blk = 1; blk < 6; ++blk) fixed = fixed && !ch_must_new_[blk][ch];
        if (!fixed || !chance(0.7)) continue;
        f.chahtinu |= 1u << ch;
        if (spx_inu_[0] && ((chinspx_[0] >> ch) & 1u)) count("aht_spx");
        // Frame code 0 replaces whatever code was drawn, and the loop below then reads the
        // strategies back from it. With per-block strategies block 0 keeps its own and the rest
        // become 0.
        if (!f.expstre) f.frmchexpstr[ch] = 0;  // D15, then reuse
        for (int blk = 0; blk < 6; ++blk)
            chexpstr[blk][ch] = f.expstre ? chexpstr[0][ch] * only_block_0(blk)
                                          : eac3_frame_exponent_strategy(0, blk);
    }
    // The coupling channel qualifies only if coupling runs in all six blocks on block 0's
    // strategy. Even a strategy sent again later rules it out.
    bool cpl_fixed = true;
    for (int blk = 0; blk < 6; ++blk) cpl_fixed = cpl_fixed && cplinu_[blk];
    for (int blk = 1; blk < 6; ++blk) cpl_fixed = cpl_fixed && !cpl_new_[blk] && !f.cplstre[blk];
    if (cpl_fixed && chance(0.6)) {
        f.cplahtinu = 1;
        if (spx_inu_[0]) count("aht_cpl_spx");
        if (!f.expstre) f.frmcplexpstr = 0;
        for (int blk = 0; blk < 6; ++blk)
            cplexpstr[blk] =
                f.expstre ? cplexpstr[0] * only_block_0(blk) : eac3_frame_exponent_strategy(0, blk);
    }
    f.lfeahtinu = lfeon_ && chance(0.6);
}

// The allocation marks hybrid channels in one mask: bits 0 to 4 for the full-bandwidth channels,
// 32 for the LFE, 64 for coupling. Block 0 holds the mantissas of all six blocks, so only its
// description is filled.
void generator::draw_hybrid_mantissas(eac3_frame_desc& f, const eac3_block_allocation& a) {
    eac3_block_desc& b = f.blocks[0];
    // Channels FFmpeg decodes to float precision: no bin without mantissas.
    auto exact = [&](const std::array<std::int8_t, 256>& hebap, int from, int to) {
        // A single bin without mantissas in the range ends the check, so the counters cover only
        // channels that are coded in every bin.
        if (std::find(hebap.begin() + from, hebap.begin() + to, 0) != hebap.begin() + to) return;
        count("aht_exact");
        if (std::find(hebap.begin() + from, hebap.begin() + to, 4) != hebap.begin() + to)
            count("aht_exact_hebap4");
    };
    for (int ch = 0; ch < nfchans_; ++ch) {
        if (!((a.aht >> ch) & 1u)) continue;
        count("aht_ch");
        b.fbw_aht[ch] =
            random_hybrid_mantissas(rng_, a.fbw_bap[ch].data(), 0, a.endmant[ch], counts_);
        exact(a.fbw_bap[ch], 0, a.endmant[ch]);
    }
    if (a.aht & 64) {
        count("aht_cpl");
        b.cpl_aht =
            random_hybrid_mantissas(rng_, a.cpl_bap.data(), a.cpl_start, a.cpl_end, counts_);
        exact(a.cpl_bap, a.cpl_start, a.cpl_end);
    }
    if (a.aht & 32) {
        count("aht_lfe");
        b.lfe_aht = random_hybrid_mantissas(rng_, a.lfe_bap.data(), 0, 7, counts_);
        exact(a.lfe_bap, 0, 7);
    }
}

// May run several times for one frame, each time with a larger snr_cut. Each run redraws the
// gains, deltas and skip fields as well as the offsets, and the counters take in every run.
void generator::draw_allocation(eac3_frame_desc& f, int snr_cut) {
    f.snroffststr = snr_strategy_;
    f.bamode = use(EAC3_BAMODE) && chance(0.5);
    f.frmfgaincode = use(EAC3_FAST_GAIN) && chance(0.5);
    f.dbaflde = use(EAC3_DELTA) && chance(0.4);
    f.skipflde = use(EAC3_SKIP) && chance(0.3);
    // Higher offsets under the hybrid transform leave fewer bins without
    // mantissas, which FFmpeg would fill with noise.
    // Low ones, with gentle exponents, give whole channels of vector codes.
    const bool low = f.ahte && chance(0.5);
    // Without the transform the coarse offset is drawn from 10 to 40; with it, from either 1 to 14
    // or 15 to 45. The cut is taken off after the draw and the result held at 1 or more: a draw of
    // 20 with a cut of 12 gives 8, and with a cut of 24 gives 1.
    const int csnr_low = low ? 1 : f.ahte ? 15 : 10;
    const int csnr_high = low ? 14 : csnr_low + 30;
    auto csnr = [&] { return std::max(1, range(csnr_low, csnr_high) - snr_cut); };
    f.frmcsnroffst = csnr();
    f.frmfsnroffst = range(0, 15);
    bool cpl_prev = false;
    for (int blk = 0; blk < nblks_; ++blk) {
        eac3_block_desc& b = f.blocks[blk];
        b.baie = blk == 0 || chance(0.3);
        if (f.bamode && b.baie) count("baie");
        b.sdcycod = range(0, 3);
        b.fdcycod = range(0, 3);
        b.sgaincod = range(0, 3);
        b.dbpbcod = range(0, 3);
        b.floorcod = range(0, 7);
        // With per-block offsets the coupling channel's offset is only sure
        // once a block sends offsets while it is in use (readers differ on
        // whether a block offset sent before coupling starts covers it), so
        // a block where coupling starts sends them.
        const bool cpl_starts = cplinu_[blk] && (blk == 0 || !cplinu_[blk - 1]);
        b.snroffste = blk == 0 || (options_.later_snr_offsets &&
                                   ((snr_strategy_ != 0 && cpl_starts) || chance(0.4)));
        b.csnroffst = csnr();
        b.blkfsnroffst = range(0, 15);
        b.cpl_fsnroffst = range(0, 15);
        b.lfe_fsnroffst = range(0, 15);
        for (int& v : b.fsnroffst) v = range(0, 15);
        b.fgaincode = chance(0.5);
        if (f.frmfgaincode && b.fgaincode) count("fgaincode");
        b.cpl_fgaincod = range(0, 7);
        b.lfe_fgaincod = range(0, 7);
        for (int& v : b.fgaincod) v = range(0, 7);
        if (use(EAC3_CONVERTER_FIELDS) && chance(0.2)) b.convsnroffst = range(0, 1023);
        b.cplleake = chance(0.4);
        b.cplfleak = range(0, 7);
        b.cplsleak = range(0, 7);

        b.deltbaie = chance(blk == 0 ? 0.7 : 0.4);
        if (f.dbaflde && b.deltbaie) count("deltbaie");
        const bool cpl_reuse_ok = cpl_prev && cplinu_[blk] && !cpl_new_[blk];
        // 0 reuses, 1 sends new segments and 2 means none. The coupling channel reuses only if the
        // block before was coupled and no new strategy came, as the segments were drawn for the
        // old range.
        b.cpl_deltbae = blk > 0 && cpl_reuse_ok && chance(0.3) ? 0 : range(1, 2);
        if (b.cpl_deltbae == 1 && cplinu_[blk]) {
            b.cpl_segments = coupling_segments(blk);
            if (f.dbaflde && b.deltbaie) count("cpl_delta");
        }
        for (int ch = 0; ch < nfchans_; ++ch) {
            // A reuse may come before the channel has sent any segments in this frame;
            // with_explicit_block_state turns that into none.
            b.deltbae[ch] = blk > 0 && chance(0.3) ? 0 : range(1, 2);
            if (b.deltbae[ch] == 1) b.segments[ch] = segments();
        }
        cpl_prev = cplinu_[blk];

        b.skiple = f.skipflde && chance(0.4);
        if (b.skiple) {
            count("skiple");
            // Mostly short, as skipped bytes take room from the mantissas; one in twenty may use
            // the whole range of the length field, up to 511.
            b.skip_bytes = bytes(chance(0.05) ? range(0, 511) : range(0, 30));
        }
    }
}

void generator::draw_block_misc(eac3_frame_desc& f) {
    f.blkswe = use(EAC3_BLOCK_SWITCH) && chance(0.4);
    if (dither_) {
        f.dithflage = chance(0.5);
    } else {
        // When the flags are not sent, the standard takes dither as on. A stream without dither
        // therefore has to send them, all 0.
        f.dithflage = 1;
    }
    for (int blk = 0; blk < nblks_; ++blk) {
        eac3_block_desc& b = f.blocks[blk];
        if (f.blkswe && chance(0.3)) {
            // Usually all channels switch together; at times each one is drawn by itself, which
            // mixes long and short transforms in a block.
            const bool mixed = chance(0.3);
            for (int ch = 0; ch < nfchans_; ++ch) b.blksw[ch] = mixed ? range(0, 1) : 1;
            count("blksw");
        }
        for (int ch = 0; ch < nfchans_; ++ch) b.dithflag[ch] = dither_ ? range(0, 1) : 0;
        // 1+1 streams tie compression words to programmes; they get none.
        if (acmod_ != 0 && use(EAC3_DYNRNG) && chance(0.5)) {
            b.dynrng[0] = range(-128, 127);
            count("dynrnge");
        }
    }
    // A frame of one block has no later block whose start could be given, and its syntax has no
    // such field.
    if (nblks_ > 1 && use(EAC3_BLOCK_START) && chance(0.3)) {
        f.blkstrtinfo = static_cast<std::uint8_t>(range(0, 255));
        count("blkstrtinfoe");
    }
}

// Draws one legal code for each bin the allocation covers, so built must come from the same
// description f. The lists are cleared first, and a block without coupling keeps an empty coupling
// list.
void generator::draw_mantissas(eac3_frame_desc& f, const eac3_built_frame& built) {
    auto code = [&](int bap) {
        if (bap == 0) return 0;
        // Quantizers with a fixed number of levels are drawn by level, the others by word length:
        // three levels give codes 0 to 2, a five-bit word 0 to 31.
        const int levels = eac3_mantissa_levels(bap);
        return range(0, levels ? levels - 1 : (1 << eac3_mantissa_bits(bap)) - 1);
    };
    for (int blk = 0; blk < nblks_; ++blk) {
        eac3_block_desc& b = f.blocks[blk];
        const eac3_block_allocation& a = built.allocation[blk];
        for (int ch = 0; ch < nfchans_; ++ch) {
            b.fbw_mant[ch].clear();
            for (int k = 0; k < a.endmant[ch]; ++k)
                b.fbw_mant[ch].push_back(code(a.fbw_bap[ch][k]));
        }
        b.cpl_mant.clear();
        if (a.chincpl)
            for (int k = a.cpl_start; k < a.cpl_end; ++k) b.cpl_mant.push_back(code(a.cpl_bap[k]));
        b.lfe_mant.clear();
        if (lfeon_)
            for (int k = 0; k < 7; ++k) b.lfe_mant.push_back(code(a.lfe_bap[k]));
    }
    draw_hybrid_mantissas(f, built.allocation[0]);
}

// What of a frame FFmpeg decodes otherwise than the standard, and the copy
// of the frame that it decodes as the standard does (see eac3_random.h).
unsigned hybrid_noise(const eac3_built_frame& built, int nfchans) {
    const eac3_block_allocation& a = built.allocation[0];
    auto any_zero = [](const std::array<std::int8_t, 256>& hebap, int from, int to) {
        for (int k = from; k < to; ++k)
            if (hebap[k] == 0) return true;
        return false;
    };
    // One bit per channel, and 32 for the LFE. Noise in the coupling channel reaches every channel
    // rebuilt from it: with channels 0 and 2 coupled, one empty coupling bin gives 5. Rematrixing
    // is handled last, so that noise which came in through coupling spreads as well.
    unsigned noise = 0;
    for (int ch = 0; ch < nfchans; ++ch)
        if (((a.aht >> ch) & 1u) && any_zero(a.fbw_bap[ch], 0, a.endmant[ch])) noise |= 1u << ch;
    if ((a.aht & 64) && any_zero(a.cpl_bap, a.cpl_start, a.cpl_end)) noise |= a.chincpl;
    // FFmpeg also empties the coupling bins that a later block's allocation
    // leaves without bits (see with_steady_hybrid_coupling).
    if (a.aht & 64)
        for (int blk = 1; blk < 6; ++blk)
            if (any_zero(built.allocation[blk].cpl_later_hebap, a.cpl_start, a.cpl_end))
                noise |= a.chincpl;
    if ((a.aht & 32) && any_zero(a.lfe_bap, 0, 7)) noise |= 32;
    // Rematrixing carries one channel's noise into the other (2/0; taken for
    // 1+1 too).
    if (nfchans == 2 && (noise & 3)) noise |= 3;
    return noise;
}

// The allocation tells which rows hold hebap 4, so it has to match the mantissas stored in copy.
// Only the copy changes; the frame it was made from keeps its codes.
void shift_hebap4_for_ffmpeg(eac3_frame_desc& copy, const eac3_block_allocation& a, int nfchans) {
    eac3_block_desc& b = copy.blocks[0];
    for (int ch = 0; ch < nfchans; ++ch)
        if ((a.aht >> ch) & 1u)
            shift_hebap4_rows(b.fbw_aht[ch], a.fbw_bap[ch].data(), 0, a.endmant[ch]);
    if (a.aht & 64) shift_hebap4_rows(b.cpl_aht, a.cpl_bap.data(), a.cpl_start, a.cpl_end);
    if (a.aht & 32) shift_hebap4_rows(b.lfe_aht, a.lfe_bap.data(), 0, 7);
}

// Large gain-adaptive mantissas make a frame longer than its size with
// every code 0; dropping them brings it back.
void drop_large_mantissas(eac3_frame_desc& f) {
    auto drop = [](eac3_hybrid_mantissas& m) {
        for (auto& bin : m.bins) {
            // large has one bit per block, and only the flagged codes are zeroed: a value of 5
            // clears blocks 0 and 2 and leaves the other four.
            for (int blk = 0; blk < 6; ++blk)
                if ((bin.large >> blk) & 1u) bin.code[blk] = 0;
            bin.large = 0;
        }
    };
    eac3_block_desc& b = f.blocks[0];
    for (auto& m : b.fbw_aht) drop(m);
    drop(b.cpl_aht);
    drop(b.lfe_aht);
}

// Fixes the layout, then repeats for each frame: draw the description, lower the offsets until it
// fits, fill in the mantissas, and write both the frame and its copy for FFmpeg. A negative option
// for the mode, the LFE, the rate or the block count means that it is drawn.
eac3_random_stream generator::stream() {
    eac3_random_stream s;
    acmod_ = options_.acmod >= 0 ? options_.acmod : range(0, 7);
    lfeon_ = options_.lfeon >= 0 ? options_.lfeon : range(0, 1);
    fscod_ = options_.fscod >= 0 ? options_.fscod : (chance(0.2) ? 3 : range(0, 2));
    fscod2_ = range(0, 2);
    // The half-rate streams (fscod 3) have six blocks a frame, whatever the options ask for.
    numblkscod_ = fscod_ == 3 ? 3 : options_.numblkscod >= 0 ? options_.numblkscod : range(0, 3);
    nblks_ = numblkscod_ == 3 ? 6 : numblkscod_ + 1;
    nfchans_ = fbw_channels[acmod_];
    dither_ = chance(options_.dither_share);
    snr_strategy_ = pick(options_.snr_offset_strategies);
    // Enhanced coupling twins are written without the extension.
    spx_ = use(EAC3_SPX) && chance(options_.spx_share);
    spx_noise_ = spx_ && chance(options_.spx_noise_share);
    s.spx_noise = spx_noise_;
    s.acmod = acmod_;
    s.lfeon = lfeon_;
    s.blocks_per_frame = nblks_;
    // In a half-rate stream fscod2_ picks the full rate that is halved: 0 gives 48000 / 2 = 24000.
    s.sample_rate = fscod_ == 3 ? sample_rates[fscod2_] / 2 : sample_rates[fscod_];
    s.dither = dither_;

    const int total_blocks = range(options_.min_blocks, options_.max_blocks);
    // Rounded up to whole frames: 7 blocks at 3 a frame make 3 frames.
    const int frames = std::max(1, (total_blocks + nblks_ - 1) / nblks_);
    for (int i = 0; i < frames; ++i) {
        eac3_frame_desc f;
        draw_bsi(f);
        draw_spx(f);
        draw_frame_tools(f);
        draw_coupling(f);
        draw_exponents(f);
        draw_block_misc(f);
        // Mantissa codes do not change a frame's size, so its allocation and
        // size are known from a build with every code 0.
        eac3_built_frame built;
        // Each round lowers the coarse offsets by 6. The highest draw is 45, so from a cut of 48
        // on they are all 1 and a further try can differ only in the other fields. A failure at 66
        // is passed on to the caller.
        for (int cut = 0;; cut += 6) {
            draw_allocation(f, cut);
            try {
                built = build_eac3_frame(f);
                // The copy must fit too; FFmpeg has no copy of enhanced coupling.
                if (!options_.ecpl) build_eac3_frame(ffmpeg_copy(f));
                break;
            } catch (const std::invalid_argument&) {
                if (cut > 60) throw;
                count("frames_snr_lowered");
            }
        }
        draw_mantissas(f, built);
        if (use(EAC3_PADDING) && chance(0.3)) {
            // The field counts 16-bit words less one: a frame of 800 bytes has 399, and up to 40
            // more words are padding. It is 11 bits wide, hence the limit of 2047.
            f.frmsiz = static_cast<int>(built.bytes.size() / 2) - 1 + range(0, 40);
            f.frmsiz = std::min(f.frmsiz, 2047);
        }
        eac3_built_frame final_frame;
        // Three tries at most: as drawn, then without padding, then without large mantissas as
        // well. Both the frame and its copy have to fit before the loop ends.
        for (int attempt = 0;; ++attempt) {
            try {
                final_frame = build_eac3_frame(f);
                if (!options_.ecpl) build_eac3_frame(ffmpeg_copy(f));
                break;
            } catch (const std::invalid_argument&) {
                if (attempt == 2) throw;
                // Wider block start fields no longer fit: no padding; then
                // no large mantissas.
                if (attempt == 0) f.frmsiz = -1;
                if (attempt == 1) drop_large_mantissas(f), count("frames_without_large");
            }
        }
        s.bytes.insert(s.bytes.end(), final_frame.bytes.begin(), final_frame.bytes.end());
        // For enhanced coupling the frame itself is judged, and ffmpeg_bytes stays empty.
        // Otherwise the value is replaced below by that of the copy, since the copy is what FFmpeg
        // decodes.
        unsigned noise = hybrid_noise(final_frame, nfchans_);
        if (!options_.ecpl) {
            eac3_frame_desc for_ffmpeg = ffmpeg_copy(f);
            shift_hebap4_for_ffmpeg(for_ffmpeg, built.allocation[0], nfchans_);
            const eac3_built_frame copy = build_eac3_frame(for_ffmpeg);
            s.ffmpeg_bytes.insert(s.ffmpeg_bytes.end(), copy.bytes.begin(), copy.bytes.end());
            noise = hybrid_noise(copy, nfchans_);
        }
        s.ffmpeg_noise.push_back(noise);
        // One entry per block over the whole stream: block blk of frame i is at i *
        // blocks_per_frame + blk.
        for (int blk = 0; blk < nblks_; ++blk) s.spx_gain.push_back(spx_gain_[blk]);
        // f is given up here, so everything that reads it has to come before.
        s.frames.push_back(std::move(f));
        count("frames");
    }
    s.counts = counts_;
    return s;
}

// Coupling segments counted from band 0 as segments counted from the first
// coupled band, with the same deltas in the bands first..end-1.
std::vector<delta_segment> from_coupling_start(const std::vector<delta_segment>& segs, int first,
                                               int end) {
    std::vector<delta_segment> out;
    // band runs on from 0 as the input counts it, while written is where the last output segment
    // ended. With first 38 and end 44, a segment over bands 36 to 39 is clipped to offset 0 and
    // length 2. One that lies outside the range is dropped, and the next offset makes up the gap.
    int band = 0, written = first;
    for (const delta_segment& seg : segs) {
        band += seg.deltoffst;
        const int from = std::max(band, first), to = std::min(band + seg.deltlen, end);
        band += seg.deltlen;
        if (from >= to) continue;
        out.push_back({from - written, to - from, seg.deltba});
        written = to;
    }
    return out;
}

}  // namespace

// Works on a copy and walks its blocks in order, tracking coupling, the extension and each
// channel's delta segments as a decoder would. Where a block relies on a default or on an earlier
// block in a way listed below, the value is written into the block itself. The frame passed in is
// not changed.
eac3_frame_desc with_explicit_block_state(const eac3_frame_desc& frame) {
    eac3_frame_desc f = frame;
    f.cpl_delta_from_cpl_start = true;
    const int nblks = f.blocks_per_frame();
    int prev = 0;
    int first_band = 0, end_band = 0;  // of the coupling range in force
    bool spxinu = false;
    int spx_begin = 0;  // where coupling ends while the extension is in use
    // Per channel (coupling last): the segments last sent in this frame and
    // whether they apply. A "reuse" applies them (none before any were sent),
    // "none" switches them off, a block without delta fields changes nothing.
    struct delta_state {
        std::vector<delta_segment> sent;
        bool apply = false;
    };
    std::array<delta_state, 6> delta{};
    auto resolve = [](delta_state& d, int& deltbae, std::vector<delta_segment>& segments) {
        // None switches the segments off but keeps them in sent, so that send, none, reuse ends
        // with the first segments written out again in the third block.
        if (deltbae == 1) d.sent = segments;
        d.apply = deltbae == 1 || (deltbae == 0 && !d.sent.empty());
        deltbae = d.apply ? 1 : 2;
        segments = d.apply ? d.sent : std::vector<delta_segment>{};
    };
    auto as_in_force = [](const delta_state& d, int& deltbae,
                          std::vector<delta_segment>& segments) {
        // For blocks that had no delta fields: it writes out what applies already and leaves the
        // tracked state as it was.
        deltbae = d.apply ? 1 : 2;
        segments = d.apply ? d.sent : std::vector<delta_segment>{};
    };
    // Coupling segments in the copy count from the first coupled band, so a
    // block that moves the range while segments apply sends them again.
    auto to_coupling_start = [&](eac3_block_desc& b) {
        if (b.cpl_deltbae != 1) return;
        // Only the block's list is converted. delta[5].sent keeps counting from band 0, so the
        // same segments can be converted again for a later range.
        b.cpl_segments = from_coupling_start(b.cpl_segments, first_band, end_band);
        // If no segment touches the coupling range, nothing is left to send, and the block says
        // none instead of carrying an empty list.
        if (b.cpl_segments.empty()) b.cpl_deltbae = 2;
    };
    for (int blk = 0; blk < nblks; ++blk) {
        const int inu = f.acmod > 1 && (blk == 0 || f.cplstre[blk]) ? f.cplinu[blk] : prev;
        eac3_block_desc& b = f.blocks[blk];
        const bool starts = blk > 0 && inu && !prev;
        bool moved = false;
        if (blk == 0 || b.spxstre) {
            spxinu = b.spxinu;
            spx_begin = 25 + 12 * eac3_spx_begin_subband(b.spxbegf);
        }
        if (inu && (blk == 0 || f.cplstre[blk])) {
            const int first = band_of_bin(37 + 12 * b.cplbegf);
            // The same end as in draw_coupling: the extension's first bin if it is in use,
            // otherwise three sub-bands past cplendf. With cplendf 2 that is bin 37 + 60 = 97.
            const int end = band_of_bin((spxinu ? spx_begin : 37 + 12 * (b.cplendf + 3)) - 1) + 1;
            // A changed range matters only while coupling segments apply, because their offsets
            // count from its first band.
            moved = blk > 0 && prev && (first != first_band || end != end_band) && delta[5].apply;
            first_band = first;
            end_band = end;
        }
        // A block that sends no gains falls back to the default code 4. The copy sends that
        // default itself if the frame has gain fields at all, or if coupling starts in this block.
        if (blk > 0 && !(f.frmfgaincode && b.fgaincode) && (f.frmfgaincode || starts)) {
            if (!f.frmfgaincode) {
                // draw_allocation sets fgaincode whether or not the frame uses it. Turning on the
                // frame flag would bring such leftover values to life, so they are cleared first;
                // each later block then comes through this branch and sends the default.
                for (auto& other : f.blocks) other.fgaincode = false;
                f.frmfgaincode = 1;
            }
            b.fgaincode = true;
            b.cpl_fgaincod = b.lfe_fgaincod = 4;
            b.fgaincod.fill(4);
        }
        if ((starts || moved) && !(f.dbaflde && b.deltbaie)) {
            if (!f.dbaflde) {
                // As with the gains, leftover block flags are cleared before the frame flag makes
                // them count.
                for (auto& other : f.blocks) other.deltbaie = false;
                f.dbaflde = 1;
            }
            b.deltbaie = true;
            for (int ch = 0; ch < 5; ++ch) as_in_force(delta[ch], b.deltbae[ch], b.segments[ch]);
            as_in_force(delta[5], b.cpl_deltbae, b.cpl_segments);
            to_coupling_start(b);
            // This block is finished: the segments just written must not go through resolve below,
            // which would store the converted coupling segments as the ones sent. prev has to be
            // updated here because the end of the loop is skipped.
            prev = inu;
            continue;
        }
        if (f.dbaflde && b.deltbaie) {
            for (int ch = 0; ch < 5; ++ch) resolve(delta[ch], b.deltbae[ch], b.segments[ch]);
            // The coupling delta fields are present only while coupling is in use. In other blocks
            // the drawn values are not sent and must not touch the tracked state.
            if (inu) {
                resolve(delta[5], b.cpl_deltbae, b.cpl_segments);
                to_coupling_start(b);
            }
        }
        prev = inu;
    }
    // The added fields can make the frame longer, so a size drawn for the original no longer
    // holds.
    f.frmsiz = -1;
    return f;
}

// Gives the coupling channel block 0's fast gain and delta segments in all later blocks, and lets
// no later block change the leak values. A frame whose coupling channel is not under the hybrid
// transform comes back unchanged, its drawn size included.
eac3_frame_desc with_steady_hybrid_coupling(const eac3_frame_desc& frame) {
    eac3_frame_desc f = frame;
    if (!f.ahte || !f.cplahtinu) return f;
    const eac3_block_desc& first = f.blocks[0];
    // Block 0's values count only if it really sends them. If it does not, the defaults are in
    // force, and the later blocks get gain code 4 and no segments.
    const bool gains = f.frmfgaincode && first.fgaincode;
    const bool deltas = f.dbaflde && first.deltbaie;
    for (int blk = 1; blk < f.blocks_per_frame(); ++blk) {
        eac3_block_desc& b = f.blocks[blk];
        b.cpl_fgaincod = gains ? first.cpl_fgaincod : 4;
        b.cplleake = false;
        b.cpl_deltbae = deltas ? first.cpl_deltbae : 2;
        b.cpl_segments = deltas ? first.cpl_segments : std::vector<delta_segment>{};
    }
    f.frmsiz = -1;
    return f;
}

// Each call uses a new generator, so no state passes between streams and the result depends on the
// seed and the options alone.
eac3_random_stream make_random_eac3_stream(std::uint32_t seed, const eac3_random_options& options) {
    return generator(seed, options).stream();
}

}  // namespace ombrel::test
