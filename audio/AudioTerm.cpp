/*
 * Implements the voice terminal: PCM becomes a run of records and records become PCM, in memory or
 * from a voice file to a WAV file. A record is type, payload length and tick, four little-endian
 * bytes each, then the payload and three zero bytes. Encoding goes through pPacker, decoding
 * through pUnpacker, and a frame of another type swaps the one concerned. The C functions that
 * encode, decode and convert work on one current terminal, which CreateAudioTerm must set up
 * first.
 */
#include "audio/AudioTerm.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "audio/AudioBasePack.h"
#include "audio/AudioLog.h"
#include "audio/G711.h"

namespace quenda::audio {

namespace {

constexpr const char* kFile = "audio/AudioTerm.cpp";
constexpr unsigned kRecordHeader = 12;
constexpr unsigned kRecordFiller = 3;
constexpr unsigned kRecordOverhead = kRecordHeader + kRecordFiller;
constexpr unsigned kMaxRecordPayload = 5760;
constexpr unsigned kWavHeaderBytes = 44;

// Built byte by byte, so neither the alignment of p nor the host's byte order matters: 78 56 34 12
// reads as 0x12345678.
uint32_t readU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void writeU32(uint8_t* p, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

void writeU16(uint8_t* p, uint16_t value) {
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
}

// Describes plain 16-bit PCM. The RIFF size leaves out its own first 8 bytes, hence 44 - 8 = 36
// plus the data; mono at 16000 Hz gives a byte rate of 32000 and a block of 2.
void wavHeader(uint8_t* h, uint32_t dataBytes, uint16_t channels, uint32_t sampleRate) {
    std::memcpy(h, "RIFF", 4);
    writeU32(h + 4, dataBytes + 36);
    std::memcpy(h + 8, "WAVE", 4);
    std::memcpy(h + 12, "fmt ", 4);
    writeU32(h + 16, 16);
    writeU16(h + 20, 1);
    writeU16(h + 22, channels);
    writeU32(h + 24, sampleRate);
    writeU32(h + 28, channels * sampleRate * 2);
    writeU16(h + 32, static_cast<uint16_t>(channels * 2));
    writeU16(h + 34, 16);
    std::memcpy(h + 36, "data", 4);
    writeU32(h + 40, dataBytes);
}

// Closes the files, and removes the temporary output unless it was handed over.
struct ConversionFiles {
    FILE* in = nullptr;
    FILE* out = nullptr;
    std::string tempPath;
    ~ConversionFiles() {
        if (in != nullptr) {
            std::fclose(in);
        }
        if (out != nullptr) {
            std::fclose(out);
        }
        // An empty path means that no temporary file exists or that it already has its final name.
        if (!tempPath.empty()) {
            std::remove(tempPath.c_str());
        }
    }
};

}  // namespace

uint32_t audioTypeSampleRate(AUDIOTYPE type) {
    switch (type) {
        case 3:
        case 4:
        case 5:
        case 10:
            return 16000;
        case 6:
        case 7:
        case 8:
        case 11:
            return 32000;
        default:
            return 8000;
    }
}

bool audioTypeStereo(AUDIOTYPE type) {
    return type >= 9 && type <= 11;
}

// The first tick is whatever RandomTick() returns, so ticks mean something only by their
// differences.
CAudioTerm::CAudioTerm() : nTick(static_cast<uint32_t>(RandomTick())) {}

CAudioTerm* CAudioTerm::Create() {
    auto* term = new (std::nothrow) CAudioTerm;
    if (term == nullptr) {
        return nullptr;
    }
    term->pPacker = CreateAudioPacker(term->nSndAudioType);
    term->pUnpacker = CreateAudioUnpacker(term->nRevAudioType);
    if (term->pPacker == nullptr || term->pUnpacker == nullptr) {
        audioLog(kFile, "CAudioTerm", "Create audio packer and / or unpacker failed.");
        // The destructor also releases whichever side was created.
        delete term;
        return nullptr;
    }
    return term;
}

CAudioTerm::~CAudioTerm() {
    if (pPacker != nullptr) {
        pPacker->Release();
    }
    if (pUnpacker != nullptr) {
        pUnpacker->Release();
    }
}

void CAudioTerm::Release() {
    delete this;
}

namespace {

// One side's switch: drop the old packer or unpacker, take the type's rate and channels, create
// the new one (none for a type without a codec).
template <class Side>
bool switchSide(AUDIOTYPE type, AUDIOTYPE& current, uint32_t& sampleRate, bool& stereo, Side*& side,
                Side* (*create)(AUDIOTYPE), const char* function, const char* message) {
    // Also true when an earlier switch to this type failed and left side null, so callers test the
    // pointer themselves; the creation is not tried again.
    if (type == current) {
        return true;
    }
    current = type;
    // Whatever the old side still held, such as buffered frames, goes with it.
    if (side != nullptr) {
        side->Release();
        side = nullptr;
    }
    sampleRate = audioTypeSampleRate(type);
    stereo = audioTypeStereo(type);
    side = create(type);
    if (side == nullptr) {
        return false;
    }
    audioLog(kFile, function, message, static_cast<int>(type));
    return true;
}

}  // namespace

bool CAudioTerm::SetSndAudioType(AUDIOTYPE type) {
    return switchSide(type, nSndAudioType, nSndSampleRate, bSndStereo, pPacker, CreateAudioPacker,
                      "SetSndAudioType", "Succeed to set the sending audio type (%d).");
}

bool CAudioTerm::SetRevAudioType(AUDIOTYPE type) {
    return switchSide(type, nRevAudioType, nRevSampleRate, bRevStereo, pUnpacker,
                      CreateAudioUnpacker, "SetRevAudioType",
                      "Succeed to set the receiving audio type (%d).");
}

// The input has to be a whole number of frames, and out needs up to GetMaxFrmLen() + 15 bytes for
// each. If a frame fails, outLen still counts the records written before it.
bool CAudioTerm::EncodeFrame(const void* pcm, unsigned pcmLen, void* out, unsigned* outLen,
                             AUDIOTYPE type) {
    // The result can be ignored, as a failed switch leaves pPacker null for the check below.
    if (type != nSndAudioType) {
        SetSndAudioType(type);
    }
    if (pPacker == nullptr) {
        return false;
    }
    unsigned period = pPacker->GetProcPeriod();
    // For example, 8000 Hz mono with a period of 30 gives 8 * 30 * 2 = 480 bytes. An input of 0
    // bytes passes the check and yields no record.
    unsigned frameBytes = nSndSampleRate / 1000 * period * 2 * (bSndStereo ? 2 : 1);
    if (pcmLen % frameBytes != 0) {
        audioLog(kFile, "EncodeFrame",
                 "Error: input data length must be the integer times of encoder's frame length.");
        return false;
    }
    *outLen = 0;
    const auto* in = static_cast<const uint8_t*>(pcm);
    auto* record = static_cast<uint8_t*>(out);
    std::vector<uint8_t> scratch(pPacker->GetMaxFrmLen());
    for (unsigned offset = 0; offset < pcmLen; offset += frameBytes) {
        // Moves on for suppressed frames too, so the receiver sees the pause as a gap in the
        // ticks.
        nTick += period;
        unsigned len = 0;
        bool cng = false;
        bool suppressible = false;
        // A frame the codec could not code would otherwise go out as the previous frame.
        if (!pPacker->Input(in + offset, frameBytes)) {
            return false;
        }
        pPacker->Pack(scratch.data(), len, cng, suppressible);
        audioLog(kFile, "EncodeFrame",
                 "Assemble one packeted data: bCngPacket(%d), bSuppressible(%d).", cng ? 1 : 0,
                 suppressible ? 1 : 0);
        if (suppressible) {
            continue;
        }
        writeU32(record, cng ? AUDIOTYPE{AUDIOTYPE_CNG} : nSndAudioType);
        writeU32(record + 4, len);
        writeU32(record + 8, nTick);
        std::memcpy(record + kRecordHeader, scratch.data(), len);
        std::memset(record + kRecordHeader + len, 0, kRecordFiller);
        record += len + kRecordOverhead;
        *outLen += len + kRecordOverhead;
    }
    return true;
}

// Feeds each record to the unpacker and takes one period out, so the PCM lags behind the records:
// with a fresh unpacker and steady 20 ms frames the first four give silence and the fifth plays
// the first frame. The buffer pcm needs room for one output per record; pcmLen counts what was
// written before a failure as well.
bool CAudioTerm::DecodeFrame(const void* records, unsigned recordsLen, void* pcm,
                             unsigned* pcmLen) {
    *pcmLen = 0;
    const auto* in = static_cast<const uint8_t*>(records);
    auto* out = static_cast<uint8_t*>(pcm);
    uint64_t remaining = recordsLen;
    // The smallest record is 15 bytes of overhead and 1 of payload.
    while (remaining >= kRecordOverhead + 1) {
        AUDIOTYPE type = readU32(in);
        uint32_t len = readU32(in + 4);
        uint32_t tick = readU32(in + 8);
        // Added in 64 bits, so a length near 2^32 cannot wrap and pass.
        if (len == 0 || remaining < static_cast<uint64_t>(len) + kRecordOverhead) {
            audioLog(kFile, "DecodeFrame", "Error in packeted data.");
            return false;
        }
        // Comfort noise goes to the unpacker in place and must not replace it; any other change of
        // type discards the buffered frames.
        if (type != AUDIOTYPE_CNG && type != nRevAudioType) {
            SetRevAudioType(type);
        }
        if (pUnpacker == nullptr) {
            return false;
        }
        pUnpacker->Unpack(in + kRecordHeader, len, tick, type);
        unsigned produced = 0;
        unsigned info = 0;
        if (!pUnpacker->Output(out, produced, info)) {
            audioLog(kFile, "DecodeFrame", "Fail to read one frame of unpacketed audio data.");
            return false;
        }
        audioLog(kFile, "DecodeFrame", "Read one frame of unpacketed audio data (%d, %d).",
                 static_cast<int>(produced), static_cast<int>(info));
        out += produced;
        *pcmLen += produced;
        in += len + kRecordOverhead;
        remaining -= len + kRecordOverhead;
    }
    // Between 1 and 15 bytes are left, too few for a record; the PCM already written stands.
    if (remaining > 0) {
        audioLog(kFile, "DecodeFrame", "Error in packeted data.");
        return false;
    }
    return true;
}

// Reads the voice file record by record, decodes each through DecodeFrame and writes the PCM to a
// temporary file that is renamed at the end. It uses this terminal's unpacker, so it shares the
// jitter buffer and the receiving type with other decoding. ConversionFiles cleans up on the early
// returns.
bool CAudioTerm::CovertEncodedWavFileToRawWavFile(const char* voicePath, const char* wavPath) {
    constexpr const char* kFunction = "CovertEncodedWavFileToRawWavFile";
    if (voicePath == nullptr || wavPath == nullptr) {
        audioLog(kFile, kFunction,
                 "Error: input and / or output wav file name should not be NULL.");
        return false;
    }
    ConversionFiles files;
    files.in = std::fopen(voicePath, "rb");
    if (files.in == nullptr) {
        audioLog(kFile, kFunction, "Error: open input wav file failed.");
        return false;
    }
    // The WAV is written beside its final name and renamed only once it is whole, so a failed
    // conversion never leaves a file that a later call would take for a finished one.
    int fd = -1;
    std::string temp;
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        temp = std::string(wavPath) + ".part" + std::to_string(getpid()) + "-" +
               std::to_string(RandomTick());
        // Created like any other file of the user (mode 0666 less the umask), never over one.
        fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        // Only a name already taken is worth another try with a new one.
        if (fd < 0 && errno != EEXIST) {
            break;
        }
    }
    if (fd >= 0) {
        // Set as soon as the file exists, so it is removed even if fdopen fails.
        files.tempPath = temp;
        files.out = fdopen(fd, "wb");
        if (files.out == nullptr) {
            // Without a stream the destructor has nothing to close, so the descriptor is closed
            // here.
            close(fd);
        }
    }
    if (files.out == nullptr) {
        audioLog(kFile, kFunction, "Error: open output wav file failed.");
        return false;
    }
    if (fseeko(files.in, 0, SEEK_END) != 0) {
        audioLog(kFile, kFunction, "Error: open input wav file failed.");
        return false;
    }
    off_t size = ftello(files.in);
    std::rewind(files.in);
    // A failed ftello gives -1, treated like an empty file: the WAV then holds a header alone.
    uint64_t remaining = size > 0 ? static_cast<uint64_t>(size) : 0;
    uint32_t dataBytes = 0;
    std::vector<uint8_t> record(kMaxRecordPayload + kRecordOverhead);
    std::vector<uint8_t> pcm(kMaxRecordPayload);
    uint8_t header[kWavHeaderBytes] = {};
    // Reserves the 44 bytes; the real header needs dataBytes and is written over them at the end.
    if (std::fwrite(header, 1, kWavHeaderBytes, files.out) != kWavHeaderBytes) {
        audioLog(kFile, kFunction, "Error: write output wav file failed.");
        return false;
    }
    if (size > 0) {
        while (remaining >= kRecordOverhead + 1) {
            if (std::fread(record.data(), 1, kRecordOverhead + 1, files.in) !=
                kRecordOverhead + 1) {
                audioLog(kFile, kFunction, "Error: read input wav file failed.");
                return false;
            }
            uint32_t len = readU32(record.data() + 4);
            if (len == 0 || remaining < static_cast<uint64_t>(len) + kRecordOverhead) {
                audioLog(kFile, kFunction, "Error: data packet is not integrated.");
                return false;
            }
            // Has to come before the read below, which would otherwise overrun the 5775-byte
            // record buffer.
            if (len > kMaxRecordPayload) {
                audioLog(kFile, kFunction,
                         "Error: data packet of %u bytes is longer than a record may hold.", len);
                return false;
            }
            // The first 16 bytes held the header and the first 4 bytes of the rest.
            size_t rest = len - 1;
            // For a payload of 40 the record has 55 bytes: 16 are read and 39 are left. A payload
            // of 1 leaves nothing to read.
            if (std::fread(record.data() + kRecordOverhead + 1, 1, rest, files.in) != rest) {
                audioLog(kFile, kFunction, "Error: read input wav file failed.");
                return false;
            }
            unsigned produced = 0;
            // A record that fails to decode leaves produced at 0 and adds nothing to the file; the
            // conversion goes on.
            DecodeFrame(record.data(), len + kRecordOverhead, pcm.data(), &produced);
            if (produced > 0 && std::fwrite(pcm.data(), 1, produced, files.out) != produced) {
                audioLog(kFile, kFunction, "Error: write output wav file failed.");
                return false;
            }
            dataBytes += produced;
            remaining -= len + kRecordOverhead;
        }
        if (remaining > 0) {
            audioLog(kFile, kFunction, "Error: file end is arrived and left file size (%d).",
                     static_cast<int>(remaining));
            return false;
        }
        audioLog(kFile, kFunction, "File end is arrived.");
    }
    // Rate and channels are taken after the loop, because records may have switched the receiving
    // type.
    wavHeader(header, dataBytes, bRevStereo ? 2 : 1, nRevSampleRate);
    std::rewind(files.out);
    bool written = std::fwrite(header, 1, kWavHeaderBytes, files.out) == kWavHeaderBytes;
    FILE* out = files.out;
    // Cleared first so that the destructor does not close the stream again.
    files.out = nullptr;
    // The fclose stands first in the test because it must run in any case and can report a late
    // write error.
    written = std::fclose(out) == 0 && written;
    if (!written || std::rename(files.tempPath.c_str(), wavPath) != 0) {
        audioLog(kFile, kFunction, "Error: write output wav file failed.");
        return false;
    }
    files.tempPath.clear();
    return true;
}

}  // namespace quenda::audio

using quenda::audio::CAudioTerm;
using quenda::audio::IAudioTerm;

namespace {
IAudioTerm* pgAudioTerm = nullptr;
}

extern "C" {

// Gives a separate terminal that the caller owns and ends with Release; pgAudioTerm is not
// touched.
IAudioTerm* autmCoCreateInstance(void) {
    return CAudioTerm::Create();
}

bool CreateAudioTerm(void) {
    // A terminal that is still current is released rather than left unreachable.
    ReleaseAudioTerm();
    // If this fails there is no current terminal at all, as the old one is already gone.
    pgAudioTerm = autmCoCreateInstance();
    return pgAudioTerm != nullptr;
}

void ReleaseAudioTerm(void) {
    if (pgAudioTerm != nullptr) {
        pgAudioTerm->Release();
        pgAudioTerm = nullptr;
    }
}

// Without a current terminal the result is false and outLen is left as it was.
bool EncodeFrameAudioTerm(const void* pcm, unsigned pcmLen, void* out, unsigned* outLen,
                          AUDIOTYPE type) {
    return pgAudioTerm != nullptr && pgAudioTerm->EncodeFrame(pcm, pcmLen, out, outLen, type);
}

bool DecodeFrameAudioTerm(const void* records, unsigned recordsLen, void* pcm, unsigned* pcmLen) {
    return pgAudioTerm != nullptr && pgAudioTerm->DecodeFrame(records, recordsLen, pcm, pcmLen);
}

bool CovertEncodedWavFileToRawWavFileAudioTerm(const char* voicePath, const char* wavPath) {
    return pgAudioTerm != nullptr &&
           pgAudioTerm->CovertEncodedWavFileToRawWavFile(voicePath, wavPath);
}

}  // extern "C"
