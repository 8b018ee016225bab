// Tells an LV2 host every parameter's current value.
//
// JUCE 7's LV2 wrapper writes a patch:Set to the plug-in's output port for each
// parameter it has heard change since the last run, and nothing else: it does
// not answer patch:Get. A host therefore starts from 0 for every parameter on a
// fresh insert and after a restore. Re-sending each value through the
// parameter's listeners marks it as changed, so the next run announces all of
// them (528 small atoms fit the output port's declared minimum size).
//
// Other formats query values themselves; announcing there would only make a
// host think the user edited 528 parameters, so this is LV2 only.
#include "core/PluginProcessor.h"

void DorviEQAudioProcessor::announceParameterValuesToHost()
{
    if (wrapperType != wrapperType_LV2)
        return;
    for (auto* p : getParameters())
        p->sendValueChangedMessageToListeners(p->getValue());
}
