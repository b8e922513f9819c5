// Packers (encode one frame, decide whether it may be left out) and unpackers (jitter buffer by
// tick, one frame period of PCM on every request) over the codec wrappers.
#pragma once

#include <pthread.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <list>
#include <memory>
#include <vector>

#include "audio/AudioCodec.h"
#include "audio/AudioLog.h"
#include "audio/AudioTypes.h"
#include "audio/G711.h"

namespace quenda::audio {

// Turns PCM into coded frames one period at a time: Input codes a frame and holds it, Pack hands
// it out, so they are called in pairs. Release ends the object's life.
class IAudioPacker {
  public:
    virtual void Release() = 0;
    virtual bool Input(const void* pcm, unsigned pcmLen) = 0;
    virtual bool Pack(void* out, unsigned& outLen, bool& bCngPacket, bool& bSuppressible) = 0;
    virtual bool Reset() = 0;
    virtual unsigned GetProcPeriod() = 0;
    virtual unsigned GetMaxFrmLen() = 0;
    virtual ~IAudioPacker() = default;
};

class IAudioUnpacker {
  public:
    virtual void Release() = 0;
    virtual bool Unpack(const void* payload, unsigned payloadLen, unsigned tick,
                        AUDIOTYPE type) = 0;
    virtual bool Output(void* pcm, unsigned& pcmLen, unsigned& info) = 0;
    virtual bool Reset() = 0;
    virtual unsigned GetProcPeriod() = 0;
    virtual unsigned GetMaxFrmLen() = 0;
    virtual ~IAudioUnpacker() = default;
};

// A recursive mutex: a thread may enter again while it holds it.
class CriticalSectionPosix {
  public:
    static CriticalSectionPosix* Create() { return new CriticalSectionPosix; }
    virtual ~CriticalSectionPosix() { pthread_mutex_destroy(&mutex_); }
    void Enter() { pthread_mutex_lock(&mutex_); }
    void Leave() { pthread_mutex_unlock(&mutex_); }

  private:
    CriticalSectionPosix() {
        pthread_mutexattr_t attr;
        pthread_mutexattr_init(&attr);
        pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
        pthread_mutex_init(&mutex_, &attr);
        pthread_mutexattr_destroy(&attr);
    }
    pthread_mutex_t mutex_;
};

// Holds the lock for the length of a scope, early returns included. Copying is deleted because a
// second destructor would leave the mutex once too often.
class CriticalSectionGuard {
  public:
    explicit CriticalSectionGuard(CriticalSectionPosix& lock) : lock_(lock) { lock_.Enter(); }
    ~CriticalSectionGuard() { lock_.Leave(); }
    CriticalSectionGuard(const CriticalSectionGuard&) = delete;
    CriticalSectionGuard& operator=(const CriticalSectionGuard&) = delete;

  private:
    CriticalSectionPosix& lock_;
};

// Jitter estimate and the depths of the buffer (ms): start playing at nStartDepth, drop
// non-speech above nCompactDepth, drop anything above nDepth.
class CAudioBucket {
  public:
    virtual ~CAudioBucket() = default;
    bool TrackJitter(int sample);
    bool UpdateParameters(unsigned span);
    void Reset();

    // Smoothed deviation of arrival times; at 15, four times it is below the floor of 90, which
    // matches the three depths set here.
    double dJitter = 15.0;
    unsigned nStartDepth = 90;
    unsigned nCompactDepth = 450;
    unsigned nDepth = 720;
    bool bFilling = true;
};

// A frame may be left out when it and the frames before it (nCount in all) were untransmitted.
class CAudioSuppressor {
  public:
    // The cap keeps nIndex and the counting loop inside aInfo.
    explicit CAudioSuppressor(unsigned count) : nCount(std::min(count, 8u)) {}
    virtual ~CAudioSuppressor() = default;
    bool IsSuppressible(unsigned info);
    void Reset();

    unsigned nCount;
    unsigned nIndex = 0;
    unsigned aInfo[8] = {};
};

// Couples an encoder with the suppressor. The coded frame waits in staging_ between Input and
// Pack, both under pLock; Period is the frame length in milliseconds.
template <class Encoder, unsigned Period>
class CAudioBasePacker : public IAudioPacker {
  public:
    // The 15 extra bytes are 12 for the three leading fields and 3 after the payload. The vector
    // starts zeroed, so a Pack before any Input gives length 0.
    CAudioBasePacker()
        : suppressor_(4),
          staging_(encoder_.GetMaxEncLen(Period) + 15),
          pLock(CriticalSectionPosix::Create()) {}

    // The object has to come from new, and no pointer to it may be used afterwards.
    void Release() override { delete this; }

    bool Input(const void* pcm, unsigned pcmLen) override {
        CriticalSectionGuard guard(*pLock);
        // The staging frame holds the coded form of one period: longer input is refused.
        if (pcmLen > frameBytes()) {
            return false;
        }
        unsigned len = 0;
        unsigned info = 0;
        bool ok = encoder_.Encode(pcm, pcmLen, payload(), len, info);
        // A failed frame leaves the length and info of the one before in place, so the caller has
        // to heed the result before calling Pack.
        if (ok) {
            setField(1, len);
            setField(2, info);
        }
        return ok;
    }

    // The buffer out needs room for GetMaxFrmLen() bytes. Each call enters the frame into the
    // suppressor's history, so packing one frame twice would count it twice.
    bool Pack(void* out, unsigned& outLen, bool& bCngPacket, bool& bSuppressible) override {
        CriticalSectionGuard guard(*pLock);
        bCngPacket = false;
        unsigned len = field(1);
        std::memcpy(out, payload(), len);
        outLen = len;
        bSuppressible = suppressor_.IsSuppressible(field(2));
        return true;
    }

    bool Reset() override {
        encoder_.Reset();
        suppressor_.Reset();
        return true;
    }
    unsigned GetProcPeriod() override { return Period; }
    unsigned GetMaxFrmLen() override { return encoder_.GetMaxEncLen(Period); }

  private:
    unsigned frameBytes() {
        return encoder_.GetSampleRateKHz() * Period * 2 * (encoder_.IsStereo() ? 2 : 1);
    }
    uint8_t* payload() { return staging_.data() + 12; }
    unsigned field(int index) {
        uint32_t value;
        std::memcpy(&value, staging_.data() + 4 * index, 4);
        return value;
    }
    void setField(int index, uint32_t value) {
        std::memcpy(staging_.data() + 4 * index, &value, 4);
    }

    // Declared before staging_, whose size is asked from it during construction.
    Encoder encoder_;
    CAudioSuppressor suppressor_;
    // Laid out like a segment: tick (never set), payload length, info bits, payload.
    std::vector<uint8_t> staging_;
    std::unique_ptr<CriticalSectionPosix> pLock;
};

// One buffered coded frame.
struct _tagSEGMENT {
    uint32_t tick;
    uint32_t length;
    uint32_t info;
    std::vector<uint8_t> payload;
};

// Compares across the 32-bit wrap: 0xFFFFFFF0 minus 0x10 is -32 as a signed value, so it is
// earlier. Holds for ticks less than 2^31 apart; equal ticks give false.
inline bool tickEarlier(uint32_t a, uint32_t b) {
    return static_cast<int32_t>(a - b) < 0;
}

// Keeps coded frames sorted by tick and decodes them only when they fall due at nPlayTick. Unpack
// files the frames and Output moves play time on; bucket_ decides when to start, and CompactBuffer
// bounds the backlog. Both entry points hold pLock.
template <class Decoder, unsigned Period>
class CAudioBaseUnpacker : public IAudioUnpacker {
  public:
    CAudioBaseUnpacker() : pLock(CriticalSectionPosix::Create()) {}

    void Release() override { delete this; }

    bool Unpack(const void* payload, unsigned payloadLen, unsigned tick, AUDIOTYPE type) override {
        CriticalSectionGuard guard(*pLock);
        // Counted for frames dropped below as well, since their arrival still tells about the
        // jitter.
        TrackTick(tick);
        unsigned length = 0;
        unsigned info = 0;
        if (type == AUDIOTYPE_CNG) {
            length = payloadLen;
            info = kInfoComfortNoise;
        } else {
            // The prefix is at most two bytes; a shorter payload reads as zero-padded.
            uint8_t head[2] = {};
            std::memcpy(head, payload, std::min(payloadLen, 2u));
            decoder_.QueryInfo(payloadLen >= 2 ? payload : head, length, info);
        }
        // The length named by the payload must fit both the bytes received and the segment's
        // buffer. A frame that fails this is left out, yet the result stays true.
        if (length <= payloadLen && length <= GetMaxFrmLen()) {
            BufferSegment(payload, length, info, tick);
        }
        return true;
    }

    // Picks a plan first and writes the PCM afterwards: a due frame is decoded, a gap is
    // concealed, and silence stands in before the first playback or when concealment fails. The
    // buffer pcm needs room for one whole output of the decoder, both channels.
    bool Output(void* pcm, unsigned& pcmLen, unsigned& info) override {
        CriticalSectionGuard guard(*pLock);
        enum class Plan { kSilence, kConceal, kDecoded };
        Plan plan = Plan::kSilence;
        bool result = true;
        unsigned decodedLen = 0;
        if (bStarted) {
            // Time from the play position to the end of the newest frame: play 1000, newest 1080
            // and Period 20 give 100.
            unsigned span = nNewestTick - nPlayTick + Period;
            bucket_.UpdateParameters(span);
            if (bucket_.bFilling) {
                // Play time stands still while the buffer fills. Before anything was played there
                // is nothing to conceal from, so silence goes out.
                plan = bFirstOutput ? Plan::kSilence : Plan::kConceal;
            } else {
                bFirstOutput = false;
                for (;;) {
                    if (segments_.empty()) {
                        // Moving on with nothing buffered brings span down towards 0, at which the
                        // bucket starts filling again.
                        nPlayTick += Period;
                        plan = Plan::kConceal;
                        break;
                    }
                    _tagSEGMENT& oldest = segments_.front();
                    ++nWalkSteps;
                    if (!tickEarlier(nPlayTick, oldest.tick)) {
                        result = decoder_.Decode(oldest.payload.data(), oldest.length,
                                                 scratch_.data(), decodedLen);
                        // Taken before pop_front, which destroys the frame that oldest refers to.
                        info = oldest.info;
                        segments_.pop_front();
                        nPlayTick += Period;
                        plan = Plan::kDecoded;
                        break;
                    }
                    // The oldest frame is not due yet. While the buffer holds at least the
                    // compaction depth, play time catches up by whole periods without a sound;
                    // below it, one period is concealed. Both are taken in one jump: a frame
                    // can lie up to 2^31 ms ahead.
                    uint32_t due = (oldest.tick - nPlayTick + Period - 1) / Period;
                    // With span 500, nCompactDepth 450 and Period 20, free is 50 / 20 + 1 = 3, as
                    // three steps bring span to 440. A frame 50 ms ahead has due (50 + 19) / 20 =
                    // 3 and is decoded in this same call.
                    uint32_t free =
                        span >= bucket_.nCompactDepth ? (span - bucket_.nCompactDepth) / Period + 1
                                                      : 0;
                    if (due <= free) {
                        nPlayTick += due * Period;
                        span -= due * Period;
                        continue;
                    }
                    // The free periods are skipped and one more is concealed: with free 3 and
                    // Period 20, play time moves by 80.
                    nPlayTick += (free + 1) * Period;
                    plan = Plan::kConceal;
                    break;
                }
            }
        }
        if (plan == Plan::kDecoded) {
            if (!result) {
                pcmLen = 0;
                return false;
            }
            emit(pcm, pcmLen, decodedLen);
            return true;
        }
        if (plan == Plan::kConceal) {
            unsigned concealInfo = 0;
            // If concealment fails, control falls through to a full period of silence.
            if (decoder_.Conceal(scratch_.data(), decodedLen, concealInfo)) {
                info = concealInfo;
                emit(pcm, pcmLen, decodedLen);
                return true;
            }
        }
        pcmLen = decoder_.GetSampleRateKHz() * Period * 2 * (decoder_.IsStereo() ? 2 : 1);
        std::memset(pcm, 0, pcmLen);
        info = kInfoSilence;
        return true;
    }

    bool Reset() override {
        decoder_.Reset();
        bucket_.Reset();
        segments_.clear();
        bStarted = false;
        // Zero in nLastTick and nLastLocalTick tells TrackTick that no frame came before.
        nPlayTick = nNewestTick = nLastTick = nLastLocalTick = 0;
        bFirstOutput = true;
        return true;
    }
    unsigned GetProcPeriod() override { return Period; }
    unsigned GetMaxFrmLen() override { return decoder_.GetMaxEncLen(Period); }

    // For tests: the buffer as the unpacker holds it.
    size_t SegmentCount() const { return segments_.size(); }
    // How often the play position was compared with the oldest frame, over all outputs.
    uint64_t WalkSteps() const { return nWalkSteps; }
    const CAudioBucket& Bucket() const { return bucket_; }

    // Passes on how far the arrival gap differs from the tick gap: frames 20 apart that arrive 35
    // apart give 15, early ones a negative value. Unsigned subtraction keeps this right over a
    // wrap.
    void TrackTick(uint32_t tick) {
        uint32_t local = CountTicks();
        if (nLastTick != 0 && nLastLocalTick != 0) {
            bucket_.TrackJitter(static_cast<int>((local - nLastLocalTick) - (tick - nLastTick)));
        }
        nLastTick = tick;
        nLastLocalTick = local;
    }

    // Files a frame at its place in tick order. The length must not exceed GetMaxFrmLen(), which
    // Unpack checks. The first frame sets both the play position and the newest tick.
    void BufferSegment(const void* payload, unsigned length, unsigned info, uint32_t tick) {
        _tagSEGMENT segment{tick, length, info, std::vector<uint8_t>(GetMaxFrmLen() + 3)};
        std::memcpy(segment.payload.data(), payload, length);
        if (!bStarted) {
            segments_.push_back(std::move(segment));
            nNewestTick = nPlayTick = tick;
            bStarted = true;
            return;
        }
        // Play time has already passed this frame, so it can no longer be heard.
        if (tickEarlier(tick, nPlayTick)) {
            return;
        }
        bool wasEmpty = segments_.empty();
        if (tickEarlier(nNewestTick, tick)) {
            nNewestTick = tick;
            segments_.push_back(std::move(segment));
        } else {
            auto it = segments_.begin();
            while (it != segments_.end() && tickEarlier(it->tick, tick)) {
                ++it;
            }
            // A repeated tick replaces the stored frame, so no tick appears twice.
            if (it != segments_.end() && it->tick == tick) {
                *it = std::move(segment);
            } else {
                segments_.insert(it, std::move(segment));
            }
        }
        if (!wasEmpty) {
            CompactBuffer();
        } else {
            // With nothing else buffered, play time jumps to this frame rather than concealing up
            // to it.
            nPlayTick = tick;
        }
    }

    // Bounds the backlog in three stages: trivial frames, then other non-speech, both down to
    // nCompactDepth, and at last the oldest frames of any kind down to nDepth. With Period 20 and
    // nCompactDepth 450, 23 frames (460) lose one if it may be dropped. nPlayTick stays as it is;
    // Output deals with the resulting gaps.
    void CompactBuffer() {
        unsigned valid = static_cast<unsigned>(segments_.size()) * Period;
        auto dropWith = [&](unsigned bit) {
            int lost = 0;
            for (auto it = segments_.begin();
                 it != segments_.end() && valid > bucket_.nCompactDepth;) {
                if (it->info & bit) {
                    it = segments_.erase(it);
                    valid -= Period;
                    ++lost;
                } else {
                    ++it;
                }
            }
            return lost;
        };
        if (valid > bucket_.nCompactDepth) {
            if (int lost = dropWith(kInfoTrivial); lost > 0) {
                audioLog(kFile, "CompactBuffer", "Delete trivial segments, lost : %d.", lost);
            }
        }
        if (valid > bucket_.nCompactDepth) {
            if (int lost = dropWith(kInfoNonSpeech); lost > 0) {
                audioLog(kFile, "CompactBuffer", "Delete unvoiced segments, lost : %d.", lost);
            }
        }
        int lost = 0;
        while (valid > bucket_.nDepth && !segments_.empty()) {
            segments_.pop_front();
            valid -= Period;
            ++lost;
        }
        if (lost > 0) {
            audioLog(kFile, "CompactBuffer", "nValidPeriod > nDepth, lost : %d.", lost);
        }
    }

  private:
    static constexpr const char* kFile = "audio/AudioBasePack.cpp";

    // Decoded or concealed PCM to the caller; two channels arrive as the left channel's
    // samples then the right channel's and go out as interleaved pairs.
    void emit(void* pcm, unsigned& pcmLen, unsigned decodedLen) {
        if (!decoder_.IsStereo()) {
            std::memcpy(pcm, scratch_.data(), decodedLen);
            pcmLen = decodedLen;
            return;
        }
        // For stereo, decodedLen counts one channel: 640 bytes are 320 samples per side, the right
        // one starting at index 320, and 1280 bytes go out.
        unsigned samples = decodedLen / 2;
        const auto* in = reinterpret_cast<const int16_t*>(scratch_.data());
        auto* out = static_cast<int16_t*>(pcm);
        for (unsigned i = 0; i < samples; ++i) {
            out[2 * i] = in[i];
            out[2 * i + 1] = in[samples + i];
        }
        pcmLen = decodedLen * 2;
    }

    Decoder decoder_;
    CAudioBucket bucket_;
    std::list<_tagSEGMENT> segments_;
    bool bStarted = false;
    uint32_t nPlayTick = 0;
    // Latest tick buffered since the start, kept even after that frame has been played.
    uint32_t nNewestTick = 0;
    uint32_t nLastTick = 0;
    uint32_t nLastLocalTick = 0;
    bool bFirstOutput = true;
    uint64_t nWalkSteps = 0;
    std::unique_ptr<CriticalSectionPosix> pLock;
    // For two channels emit reads twice decodedLen from here.
    std::vector<uint8_t> scratch_ = std::vector<uint8_t>(2 * kMaxDecodedBytes);
};

}  // namespace quenda::audio
