// The entry point of libquon_codecs.so: FFmpeg's decoder and encoder behind the codec table.

#include "platform/QVAudioFileCodecs.h"
#include "platform/QVAudioFileDecoder.h"
#include "platform/QVAudioFileEncoder.h"

namespace {

OSStatus openDecoder(const std::string& path, std::unique_ptr<QVAudioFileDecoding>& decoder)
{
    // The concrete type needs its own local: a reference to a unique_ptr of the base class cannot
    // bind to one of the derived class.
    std::unique_ptr<QVAudioFileDecoder> opened;
    const OSStatus status = QVAudioFileDecoder::open(path, opened);
    // Runs whatever the status, so a failed open that leaves the local null also empties the
    // caller's pointer.
    decoder = std::move(opened);
    return status;
}

OSStatus createEncoder(const std::string& path, uint32_t fileType, const AudioStreamBasicDescription& dataFormat,
                       uint32_t flags, std::unique_ptr<QVAudioFileEncoding>& encoder)
{
    std::unique_ptr<QVAudioFileEncoder> created;
    const OSStatus status = QVAudioFileEncoder::create(path, fileType, dataFormat, flags, created);
    encoder = std::move(created);
    return status;
}

// The loader compares the version before it calls either function pointer.
constexpr QVAudioFileCodecTable kTable{kQVAudioFileCodecTableVersion, &openDecoder, &createEncoder};

}  // namespace

// C linkage keeps the name unmangled, as the loader's dlsym lookup needs; the table is static, so
// the pointer stays valid while the module is loaded.
extern "C" __attribute__((visibility("default"))) const QVAudioFileCodecTable* quonAudioFileCodecs()
{
    return &kTable;
}
