// Tells an LV2 host every parameter's current value.
//
// JUCE 7's LV2 wrapper writes a patch:Set to the plug-in's output port for each
// parameter it has heard change since the last run, and nothing else: it does
// not answer patch:Get. A host therefore starts from 0 for every parameter on a
// fresh insert and after a restore. Re-sending each value through the
// parameter's listeners marks it as changed, so the next run announces all of
// them (528 small atoms fit the output port's declared minimum size).
//
// That next run may not reach the host's controls: Ardour runs a new instance
// once on scratch buffers to read its latency, and the announcement made at
// instantiation goes there. So the announcement is repeated by the message
// thread's timer once the host has run at least two blocks since it was asked
// for, which only a host that is really playing us does.
//
// Other formats query values themselves; announcing there would only make a
// host think the user edited 528 parameters, so this is LV2 only.
#include "core/PluginProcessor.h"

namespace
{
void sendEveryValue(juce::AudioProcessor& p)
{
    for (auto* param : p.getParameters())
        param->sendValueChangedMessageToListeners(param->getValue());
}
} // namespace

void DorviEQAudioProcessor::announceParameterValuesToHost()
{
    if (wrapperType != wrapperType_LV2)
        return;
    sendEveryValue(*this);
    announceRequestedAt.store((int64_t) hostBlocks.load(std::memory_order_relaxed));
}

void DorviEQAudioProcessor::announceAgainOnceRunning()
{
    int64_t at = announceRequestedAt.load();
    if (at < 0 || (int64_t) hostBlocks.load(std::memory_order_relaxed) - at < 2)
        return;
    if (announceRequestedAt.compare_exchange_strong(at, -1))
        sendEveryValue(*this);
}
