/*
 * Has libsndfile convert a whole WAV to interleaved 16-bit samples, in a buffer of frames times
 * channels; a failed open returns zero channels and no samples.
 */
#include "support/wav_reader.h"

#include <sndfile.h>

WavSamples read_wav_file(const std::string& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr)
        return {};
    WavSamples wav{info.channels, info.samplerate, {}};
    wav.samples.resize(static_cast<std::size_t>(info.frames) * static_cast<std::size_t>(info.channels));
    sf_read_short(file, wav.samples.data(), static_cast<sf_count_t>(wav.samples.size()));
    sf_close(file);
    return wav;
}

std::vector<int16_t> read_wav(const std::string& path) { return read_wav_file(path).samples; }
