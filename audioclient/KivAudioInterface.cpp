// The buffers every audio interface owns: one period of floats per channel, in and out.
#include "KivAudioInterface.h"

namespace ruv
{
KivAudioInterface::KivAudioInterface(uint32_t numChannels, uint32_t bufferSize, uint32_t sampleRate)
    : numChannels(numChannels), bufferSize(bufferSize), sampleRate(sampleRate),
      inputStore(numChannels, std::vector<float>(bufferSize, 0.0f)),
      outputStore(numChannels, std::vector<float>(bufferSize, 0.0f))
{
    for (uint32_t c = 0; c < numChannels; ++c) {
        inputPointers.push_back(inputStore[c].data());
        outputPointers.push_back(outputStore[c].data());
    }
    inputBuffers = inputPointers.data();
    outputBuffers = outputPointers.data();
}

KivAudioInterface::~KivAudioInterface() = default;

bool KivAudioInterface::setAudioCallback(KivAudioCallback newCallback, void* newUserData)
{
    callback = newCallback;
    userData = newUserData;
    return true;
}
}  // namespace ruv
